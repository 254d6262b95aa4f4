import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => undefined) }));

import { useAppStore } from '../shell/store';
import { ApiRetryExecutor, apiRetryExecutor, executeWithRetry } from './retry';
import { endGuardTest, startGuardTest, track } from './testSupport';

beforeEach(() => {
  startGuardTest();
});
afterEach(endGuardTest);

function failing(error: unknown) {
  return vi.fn(async () => {
    throw error;
  });
}

describe('executeWithRetry', () => {
  it('makes 2 attempts by default, 500 ms apart, and passes on the last error', async () => {
    const errors = [new Error('first'), new Error('second')];
    const call = vi.fn(async () => {
      throw errors[call.mock.calls.length - 1];
    });
    const result = track(executeWithRetry(call, 'get_futures_positions'));
    await vi.advanceTimersByTimeAsync(499);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call).toHaveBeenCalledTimes(2);
    expect(result.error()).toBe(errors[1]);
  });

  it('returns the result of a successful retry', async () => {
    const call = vi.fn().mockRejectedValueOnce(new Error('flaky')).mockResolvedValueOnce([1, 2]);
    const result = track(executeWithRetry(call, 'get_futures_orders', { baseDelay: 1000, maxDelay: 10_000 }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(result.value()).toEqual([1, 2]);
  });

  it.each([
    [1, undefined, 500],
    [2, undefined, 1000],
    [3, undefined, 2000],
    [5, undefined, 8000],
    [6, undefined, 15_000],
    [1, 3000, 3000],
    [1, 120_000, 15_000],
  ])('calculateDelay(%i, %s) is %i ms', (attempt, wait, expected) => {
    expect(apiRetryExecutor.calculateDelay(attempt, wait)).toBe(expected);
  });

  it('refuses at once while the store holds a ban end', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 9 * 60_000 + 1 });
    const call = vi.fn(async () => 'never');
    await expect(executeWithRetry(call)).rejects.toThrow('🚫 BAN ACTIVE: API call blocked (10m remaining)');
    expect(call).not.toHaveBeenCalled();
  });

  it('does not repeat a ban refusal of the limiter', async () => {
    const call = failing(new Error('🚫 BAN ACTIVE: API call blocked. 🕐 Post-ban cooldown: 30sn kaldı'));
    await expect(executeWithRetry(call)).rejects.toThrow('BAN ACTIVE');
    expect(call).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a 10-digit end as seconds', (end: number) => String(Math.floor(end / 1000)), (end: number) => Math.floor(end / 1000) * 1000],
    ['a 13-digit end as milliseconds', (end: number) => String(end), (end: number) => end],
  ])('reads %s, stores it and waits the 15 s cap before the second attempt', async (_label, format, stored) => {
    const banEnd = Date.now() + 120_000;
    const error = new Error(`Way too many requests; IP(1.2.3.4) banned until ${format(banEnd)}. Please use websocket.`);
    const call = failing(error);
    const result = track(executeWithRetry(call, 'get_futures_orders'));
    await vi.advanceTimersByTimeAsync(0);
    expect(useAppStore.getState().accountWebSocketBanUntil).toBe(stored(banEnd));
    expect(apiRetryExecutor.getRateLimitStatus()).toEqual({ get_futures_orders: 15_000 });
    await vi.advanceTimersByTimeAsync(14_999);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(2);
    expect(result.error()).toBe(error);
  });

  it('waits 3 s for a ban ending in 3 s, then makes the second attempt', async () => {
    const call = vi.fn().mockRejectedValueOnce({ code: -1003, msg: `banned until ${Date.now() + 3000}` }).mockResolvedValue('ok');
    const result = track(executeWithRetry(call, 'get_futures_positions'));
    await vi.advanceTimersByTimeAsync(2999);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.value()).toBe('ok');
  });

  it('a rate-limit answer holds every caller of that endpoint back', async () => {
    const call = vi.fn().mockRejectedValueOnce({ code: 429 }).mockResolvedValue('ok');
    const first = track(executeWithRetry(call, 'get_binance_ticker_USDTTRY'));
    await vi.advanceTimersByTimeAsync(0);
    const other = vi.fn(async () => 'other');
    const otherEndpoint = vi.fn(async () => 'free');
    const second = track(executeWithRetry(other, 'get_binance_ticker_USDTTRY'));
    await expect(executeWithRetry(otherEndpoint, 'get_futures_orders')).resolves.toBe('free');
    await vi.advanceTimersByTimeAsync(499);
    expect(other).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(first.value()).toBe('ok');
    expect(second.value()).toBe('other');
  });

  it('reads "Remaining time: N seconds" only when no "banned until" is present', () => {
    const executor = new ApiRetryExecutor();
    expect(executor.extractRetryAfter('429 Remaining time: 42 seconds')).toBe(42_000);
    expect(useAppStore.getState().accountWebSocketBanUntil).toBe(Date.now() + 42_000);
    expect(executor.extractRetryAfter(`banned until ${Date.now() - 5000}; Remaining time: 42 seconds`)).toBeNull();
    expect(executor.extractRetryAfter('429 Too many requests')).toBeNull();
  });

  it.each([
    [{ code: 418 }, true],
    [{ status: 429 }, true],
    [{ code: -1003 }, true],
    [{ code: 400, message: 'Way too many requests' }, true],
    [{ msg: 'rate limit reached' }, true],
    ['IP banned until 1767614400000', true],
    ['HTTP 418', true],
    ['IP address changed', false],
    ['Timestamp for this request is outside of the recvWindow', false],
    [{ code: 400, message: 'bad symbol' }, false],
    [null, false],
    [42, false],
  ])('isRateLimitError(%j) is %s', (error, expected) => {
    expect(apiRetryExecutor.isRateLimitError(error)).toBe(expected);
  });

  it('clearRateLimits frees every endpoint', () => {
    apiRetryExecutor.setEndpointRateLimit('a', 5000);
    expect(apiRetryExecutor.isEndpointRateLimited('a')).toBe(true);
    apiRetryExecutor.clearRateLimits();
    expect(apiRetryExecutor.isEndpointRateLimited('a')).toBe(false);
    expect(apiRetryExecutor.getRateLimitStatus()).toEqual({});
  });
});
