import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({
  invoke: vi.fn(async () => null),
  sendCommand: vi.fn(async () => null),
  listen: vi.fn(async () => () => undefined),
}));

import { sendCommand } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { guardedInvoke, loadRequestDeduplicator, loadStreamChecker, shouldBypassRestCallsAsync } from './guardedInvoke';
import { apiRateLimiter } from './rateLimiter';
import { isNotSent } from './retry';
import { endGuardTest, startGuardTest, track } from './testSupport';

const invokeMock = vi.mocked(sendCommand);

beforeEach(() => {
  startGuardTest();
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
});
afterEach(endGuardTest);

describe('guardedInvoke', () => {
  it('counts the call at the limiter, then invokes the command with its arguments', async () => {
    invokeMock.mockResolvedValueOnce([{ symbol: 'BTCUSDT' }]);
    await expect(guardedInvoke('get_futures_orders', { userCode: 'u1', symbol: null })).resolves.toEqual([
      { symbol: 'BTCUSDT' },
    ]);
    expect(invokeMock).toHaveBeenCalledWith('get_futures_orders', { userCode: 'u1', symbol: null });
    expect(apiRateLimiter.getStats()).toMatchObject({ currentCalls: 1, currentWeight: 40, minuteWeight: 40 });
  });

  it('does not reach the native side during a ban', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
    await expect(guardedInvoke('create_futures_limit_order', { symbol: 'BTCUSDT', side: 'BUY', quantity: 1, price: 1 })).rejects.toThrow('BAN ACTIVE');
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('passes the weight override and priority to the limiter', async () => {
    await guardedInvoke('get_futures_position_mode', { userCode: 'u1' });
    const heavy = track(guardedInvoke('get_filled_orders_and_stats_bulk', { userCode: 'u1', symbols: [] }, { weight: 20 }));
    const urgent = track(guardedInvoke('get_futures_positions', { userCode: 'u1' }, { priority: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(heavy.settled()).toBe(false);
    expect(urgent.settled()).toBe(true);
  });

  it('retries only when asked to', async () => {
    invokeMock.mockRejectedValue('connection reset');
    await expect(guardedInvoke('get_futures_positions', { userCode: 'u1' })).rejects.toBe('connection reset');
    expect(invokeMock).toHaveBeenCalledTimes(1);

    invokeMock.mockReset();
    invokeMock.mockRejectedValueOnce('connection reset').mockResolvedValueOnce([]);
    const retried = track(guardedInvoke('get_futures_positions', { userCode: 'u1' }, { retry: { options: { baseDelay: 1000 } } }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(retried.value()).toEqual([]);
    expect(invokeMock).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['before the limiter', [false]],
    ['once the limiter let it go (the market was switched meanwhile)', [true, false]],
  ])('drops a call its caller no longer wants %s: unsent, and not retried', async (_case, answers) => {
    const asked = [...answers];
    const stillWanted = vi.fn(() => asked.shift() ?? false);
    const read = guardedInvoke('get_futures_orders', { userCode: 'u1', marketType: 'futures' }, { stillWanted, retry: { options: { baseDelay: 10 } } });
    const failure = read.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(1000);
    expect(isNotSent(await failure)).toBe(true);
    expect(invokeMock).not.toHaveBeenCalled();
    expect(stillWanted).toHaveBeenCalledTimes(answers.length);
  });

  it('shares one call among concurrent callers of the same key', async () => {
    await loadRequestDeduplicator();
    let finish: (value: unknown) => void = () => undefined;
    invokeMock.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const a = track(guardedInvoke('get_futures_positions', { userCode: 'u1' }, { dedupeKey: 'get_futures_positions_table' }));
    const b = track(guardedInvoke('get_futures_positions', { userCode: 'u1' }, { dedupeKey: 'get_futures_positions_table' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    finish(['p']);
    await vi.advanceTimersByTimeAsync(0);
    expect(a.value()).toEqual(['p']);
    expect(b.value()).toEqual(['p']);
  });
});

describe('RequestDeduplicator', () => {
  it('hands joiners the same promise and frees the key once it settles', async () => {
    const deduplicator = await loadRequestDeduplicator();
    let fail: (reason: unknown) => void = () => undefined;
    const request = vi.fn(() => new Promise((_resolve, reject) => (fail = reject)));
    const first = deduplicator.deduplicate('get_futures_positions_app', request);
    const second = deduplicator.deduplicate('get_futures_positions_app', request);
    expect(second).toBe(first);
    expect(request).toHaveBeenCalledTimes(1);
    expect(deduplicator.isPending('get_futures_positions_app')).toBe(true);

    fail(new Error('timeout'));
    await expect(first).rejects.toThrow('timeout');
    await expect(second).rejects.toThrow('timeout');
    expect(deduplicator.isPending('get_futures_positions_app')).toBe(false);

    const again = vi.fn(async () => 'fresh');
    await expect(deduplicator.deduplicate('get_futures_positions_app', again)).resolves.toBe('fresh');
    expect(again).toHaveBeenCalledTimes(1);
  });

  it('a request that throws at once still frees its key', async () => {
    const deduplicator = await loadRequestDeduplicator();
    const broken = () => {
      throw new Error('bad');
    };
    await expect(deduplicator.deduplicate('k', broken)).rejects.toThrow('bad');
    expect(deduplicator.isPending('k')).toBe(false);
  });
});

describe('shouldBypassRestCalls', () => {
  it.each([
    ['stream live', { isAccountWebSocketConnected: true, isListenKeyObtained: true }, false, true],
    ['no listen key', { isAccountWebSocketConnected: true, isListenKeyObtained: false }, false, false],
    ['not connected', { isAccountWebSocketConnected: false, isListenKeyObtained: true }, false, false],
    [
      'reconnecting with both flags still set',
      { isAccountWebSocketConnected: true, isListenKeyObtained: true, accountWebSocketReconnecting: true },
      false,
      false,
    ],
    ['REST forced', { isAccountWebSocketConnected: true, isListenKeyObtained: true }, true, false],
  ])('%s → %s', async (_label, state, forceRest, expected) => {
    useAppStore.setState(state);
    (window as unknown as Record<string, unknown>).__forceRestCalls = forceRest;
    const check = await loadStreamChecker();
    expect(check()).toBe(expected);
    await expect(shouldBypassRestCallsAsync()).resolves.toBe(expected);
  });

  it('answers false when the store cannot be read', async () => {
    const check = await loadStreamChecker();
    vi.spyOn(useAppStore, 'getState').mockImplementation(() => {
      throw new Error('store gone');
    });
    expect(check()).toBe(false);
  });
});
