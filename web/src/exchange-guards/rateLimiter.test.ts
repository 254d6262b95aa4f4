import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => undefined) }));

import { useAppStore } from '../shell/store';
import { PRIORITY_COMMANDS, apiRateLimiter } from './rateLimiter';
import { ApiTrafficCoordinator } from './trafficCoordinator';
import { endGuardTest, startGuardTest, track } from './testSupport';

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  ({ warn } = startGuardTest());
});
afterEach(endGuardTest);

async function fill(calls: number, name = 'default'): Promise<void> {
  for (let i = 0; i < calls; i += 1) await apiRateLimiter.recordCall(name);
}

function warnings(): string[] {
  return warn.mock.calls.map((args: unknown[]) => String(args[0]));
}

describe('endpoint weights', () => {
  it.each([
    ['get_futures_orders', 40],
    ['GET_FUTURES_ORDERS', 40],
    ['get-futures-orders', 40],
    ['get_futures_position_mode', 30],
    ['get_futures_exchange_info', 10],
    ['some_unknown_command', 1],
    ['constructor', 1],
  ])('%s weighs %i', (name, weight) => {
    expect(apiRateLimiter.getEndpointWeight(name)).toBe(weight);
  });

  it('ignores a weight override of 0 or below and counts a positive one', async () => {
    await apiRateLimiter.recordCall('get_futures_orders_by_symbol', false, 0);
    await apiRateLimiter.recordCall('get_futures_orders_by_symbol', false, -5);
    await apiRateLimiter.recordCall('get_futures_orders_by_symbol', false, 7);
    expect(apiRateLimiter.getCurrentWeight()).toBe(9);
  });
});

describe('short window', () => {
  it('lets 28 calls through at once and queues the next until the window has aged', async () => {
    await fill(28);
    expect(apiRateLimiter.getCurrentCallsCount()).toBe(28);

    const next = track(apiRateLimiter.recordCall('get_futures_ticker'));
    await vi.advanceTimersByTimeAsync(0);
    expect(next.settled()).toBe(false);
    expect(apiRateLimiter.getStats()).toMatchObject({ isBlocking: true, queueLength: 1 });

    await vi.advanceTimersByTimeAsync(2400);
    expect(next.settled()).toBe(false);

    await vi.advanceTimersByTimeAsync(200);
    expect(next.settled()).toBe(true);
    expect(apiRateLimiter.getStats()).toMatchObject({ currentCalls: 1, isBlocking: false, queueLength: 0 });
  });

  it('queues a call whose weight would fill the window, and releases queued calls in order', async () => {
    await apiRateLimiter.recordCall('get_futures_position_mode'); // 30
    const order: string[] = [];
    apiRateLimiter.recordCall('get_futures_exchange_info').then(() => order.push('first'));
    apiRateLimiter.recordCall('get_futures_exchange_info').then(() => order.push('second'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(order).toEqual(['first', 'second']);
  });

  it('reports statistics against the 35-call window', async () => {
    await fill(22);
    expect(apiRateLimiter.getStats()).toMatchObject({
      currentCalls: 22,
      maxCalls: 35,
      percentage: 62.9,
      currentWeight: 22,
      isWarning: true,
      isLimitExceeded: false,
      windowSizeMs: 2500,
      maxMinuteWeight: 1200,
    });
  });

  it('reset lets queued calls go instead of leaving them waiting forever', async () => {
    await fill(28);
    const queued = track(apiRateLimiter.recordCall());
    await vi.advanceTimersByTimeAsync(0);
    apiRateLimiter.reset();
    await vi.advanceTimersByTimeAsync(0);
    expect(queued.settled()).toBe(true);
    expect(apiRateLimiter.getStats()).toMatchObject({ isBlocking: false, queueLength: 0, currentCalls: 1 });
  });
});

describe('priority calls', () => {
  it.each<[string, string, boolean]>([
    ['a flagged read', 'get_futures_order', true],
    ['the order placement label with its flag', 'create_futures_order', true],
    ...[...PRIORITY_COMMANDS].map((name): [string, string, boolean] => [`${name} without the flag`, name, false]),
  ])('%s passes at once at 30 weight and skips the minute window', async (_label, name, flag) => {
    await apiRateLimiter.recordCall('get_futures_position_mode'); // 30
    const call = track(apiRateLimiter.recordCall(name, flag, 5));
    await vi.advanceTimersByTimeAsync(0);
    expect(call.settled()).toBe(true);
    expect(apiRateLimiter.getStats()).toMatchObject({ currentWeight: 35, minuteWeight: 30, queueLength: 0 });
    expect(ApiTrafficCoordinator.getInstance().highPriorityActiveUntil).toBe(Date.now() + 3000);
  });

  it.each([
    ['a read', 'get_futures_order'],
    ['a name that is no order command', 'cancel_futures_all_orders'],
    ['the order placement label', 'create_futures_order'],
  ])('%s without the flag waits at 30 weight', async (_label, name) => {
    await apiRateLimiter.recordCall('get_futures_position_mode');
    const call = track(apiRateLimiter.recordCall(name, false, 5));
    await vi.advanceTimersByTimeAsync(0);
    expect(call.settled()).toBe(false);
  });

  it('the same call without priority waits at 30 weight', async () => {
    await apiRateLimiter.recordCall('get_futures_position_mode');
    const call = track(apiRateLimiter.recordCall('get_futures_order', false, 5));
    await vi.advanceTimersByTimeAsync(0);
    expect(call.settled()).toBe(false);
    expect(ApiTrafficCoordinator.getInstance().highPriorityActiveUntil).toBe(0);
  });
});

describe('minute window', () => {
  it('holds a call that would reach 1200 weight until the oldest entry is a minute old', async () => {
    apiRateLimiter.syncFromBackendWeight(1190);
    const call = track(apiRateLimiter.recordCall('get_futures_exchange_info')); // 10
    await vi.advanceTimersByTimeAsync(59_999);
    expect(call.settled()).toBe(false);
    expect(warnings()).toContain('⏳ [Rate Limiter] Dakika limiti yaklaştı (1190/1200 weight/dk), 60s bekleniyor...');
    await vi.advanceTimersByTimeAsync(1);
    expect(call.settled()).toBe(true);
    expect(apiRateLimiter.getStats().minuteWeight).toBe(10);
  });

  it.each([
    [799, null],
    [800, '⚠️ [Rate Limiter] Dakika weight yüksek: 800/1200 weight/dk (67%)'],
    [1000, '⚠️ [Rate Limiter] Dakika weight yüksek: 1000/1200 weight/dk (83%)'],
  ])('at %i minute weight warns: %s', async (weight, expected) => {
    apiRateLimiter.syncFromBackendWeight(weight);
    warn.mockClear();
    await apiRateLimiter.recordCall();
    const highWeight = warnings().filter((w) => w.includes('Dakika weight yüksek'));
    expect(highWeight).toEqual(expected === null ? [] : [expected]);
  });
});

describe('syncFromBackendWeight', () => {
  it.each([
    [1000, 1000, 2],
    [205, 200, 1],
    [210, 200, 1],
    [211, 211, 2],
    [Number.NaN, 200, 1],
    [0, 200, 1],
    [-1, 200, 1],
    [Number.POSITIVE_INFINITY, 200, 1],
  ])('native %s against 200 counted gives %i in %i entries', (backend, expectedWeight, entries) => {
    apiRateLimiter.syncFromBackendWeight(200);
    apiRateLimiter.syncFromBackendWeight(backend);
    expect(apiRateLimiter.getStats().minuteWeight).toBe(expectedWeight);
    expect(apiRateLimiter.minuteCalls).toHaveLength(entries);
    expect(apiRateLimiter.getCurrentCallsCount()).toBe(0);
  });

  it('logs the top-up', () => {
    apiRateLimiter.syncFromBackendWeight(200);
    apiRateLimiter.syncFromBackendWeight(1000);
    expect(warnings()).toContain('🔄 [Rate Limiter] Backend weight sync: 200 → 1000 (fark: 800 eklendi)');
  });
});

describe('ban gate', () => {
  it('refuses with the ban text and records nothing', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 10 * 60_000 });
    await expect(apiRateLimiter.recordCall('get_futures_positions')).rejects.toThrow(
      '🚫 BAN ACTIVE: API call blocked. 🚫 BAN AKTİF: 10dk 0sn kaldı',
    );
    expect(apiRateLimiter.getStats()).toMatchObject({ currentCalls: 0, minuteWeight: 0 });
  });

  it('refuses a priority call too, after opening the high-priority window', async () => {
    useAppStore.setState({ isBanned: true });
    await expect(apiRateLimiter.recordCall('cancel_futures_order')).rejects.toThrow(
      '🚫 BAN ACTIVE: API call blocked. 🚫 BAN AKTİF (Süre belirsiz)',
    );
    expect(ApiTrafficCoordinator.getInstance().isHighPriorityActive()).toBe(true);
  });

  it('stays closed when the store cannot be read', async () => {
    vi.spyOn(useAppStore, 'getState').mockImplementation(() => {
      throw new Error('store gone');
    });
    await expect(apiRateLimiter.recordCall()).rejects.toThrow(
      '🚫 BAN ACTIVE: API call blocked. Active ban or post-ban cooldown in progress',
    );
  });
});
