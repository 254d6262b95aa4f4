// Timer 1 on the fake clock: the decay, the owner check and the coalescing table refresh.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest } from '../order-entry/testSupport';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import {
  decayedFreshness,
  FreshnessUpdateTimer,
  getAssetFreshnessDuration,
  reduceFreshnessOverTime,
  type FreshnessHooks,
} from './freshnessTimer';

const MIN = 60_000;

beforeEach(() => {
  startOrderRoadTest();
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT']);
});
afterEach(() => {
  endOrderRoadTest();
});

describe('the period', () => {
  it.each([
    [null, 3],
    ['0', 3],
    ['61', 3],
    ['2.5', 3],
    ['1', 1],
    ['60', 60],
  ])('from a stored %s is %d minutes', (stored, minutes) => {
    if (stored !== null) window.localStorage.setItem('assetFreshnessDuration', stored);
    expect(getAssetFreshnessDuration()).toBe(minutes);
  });
});

describe('the decay', () => {
  it.each([
    // [S0, period min, minutes since the fill, freshness]
    [3, 3, 10, 2.7],
    [3, 3, 120, 1],
    [3, 3, 2, 3],
    [5, 1, 5, 4.5],
    [2, 3, 0, 2],
  ])('with S0 %d and a %d-minute period, a fill %d minutes ago gives %d', (start, period, ago, value) => {
    const now = Date.now();
    expect(decayedFreshness(now - ago * MIN, now, period * MIN, start)).toBe(value);
  });

  it('writes the map, sets assets without a fill to 1 and announces only a change', () => {
    window.localStorage.setItem('freshnessCountdownInitial', '3');
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: Date.now() - 10 * MIN }));
    const announced = vi.fn();
    window.addEventListener('tradeFreshnessUpdated', announced);
    reduceFreshnessOverTime();
    expect(JSON.parse(window.localStorage.getItem('tradeFreshnessMap') ?? '{}')).toEqual({ BTCUSDT: 2.7, ETHUSDT: 1 });
    reduceFreshnessOverTime();
    window.removeEventListener('tradeFreshnessUpdated', announced);
    expect(announced).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem('freshness_last_updated')).toBe(String(Date.now()));
  });

  it.each([
    // [stored S0, used]
    ['0', 2],
    ['6', 2],
    ['4', 4],
  ])('takes S0 %s as %d', (stored, used) => {
    window.localStorage.setItem('freshnessCountdownInitial', stored);
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: Date.now() }));
    reduceFreshnessOverTime();
    expect(JSON.parse(window.localStorage.getItem('tradeFreshnessMap') ?? '{}').BTCUSDT).toBe(used);
  });
});

function hooks(): FreshnessHooks & { table: ReturnType<typeof vi.fn>; snapshots: Set<string>[]; release: () => void } {
  let release: () => void = () => undefined;
  const snapshots: Set<string>[] = [];
  const table = vi.fn(
    () =>
      new Promise<void>((resolve) => {
        release = resolve;
      }),
  );
  return {
    table,
    snapshots,
    release: () => release(),
    refreshTable: table,
    refreshSnapshot: async (pending) => {
      snapshots.push(pending);
    },
  };
}

describe('the timer', () => {
  it('a run of an instance that no longer owns the timer stops it and decays nothing', async () => {
    const h = hooks();
    const older = new FreshnessUpdateTimer(systemClock, h);
    await older.startTimer();
    h.release();
    const newer = new FreshnessUpdateTimer(systemClock, hooks());
    await newer.startTimer();
    window.localStorage.removeItem('freshness_last_updated');
    await older.runFreshnessCycle();
    expect(older.isTimerRunning()).toBe(false);
    expect(window.localStorage.getItem('freshness_last_updated')).toBeNull();
    expect(newer.isTimerRunning()).toBe(true);
    newer.stopTimer();
  });

  it('runs once per period and stops when the run finds the user logged out', async () => {
    const h = hooks();
    const t = new FreshnessUpdateTimer(systemClock, h);
    const runs = vi.fn();
    window.addEventListener('timer1CycleCompleted', runs);
    await t.startTimer();
    expect(runs).toHaveBeenCalledTimes(1); // the leading run
    await vi.advanceTimersByTimeAsync(3 * MIN);
    expect(runs).toHaveBeenCalledTimes(2);
    const { useAppStore } = await import('../shell/store');
    useAppStore.setState({ isAuthenticated: false });
    await vi.advanceTimersByTimeAsync(3 * MIN);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    window.removeEventListener('timer1CycleCompleted', runs);
    expect(runs).toHaveBeenCalledTimes(2);
    expect(t.isTimerRunning()).toBe(false);
  });

  it('turns two fills between runs into one table refresh with both symbols', async () => {
    const h = hooks();
    const t = new FreshnessUpdateTimer(systemClock, h);
    await t.startTimer();
    h.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.table).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new CustomEvent('orderFilled', { detail: { symbol: 'btcusdt' } }));
    window.dispatchEvent(new CustomEvent('orderFilled', { detail: { symbol: 'ETHUSDT' } }));
    t.triggerTableRefresh();
    t.triggerTableRefresh(); // asked again while the first runs: it waits as one pending refresh
    expect(h.table).toHaveBeenCalledTimes(2);
    h.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.snapshots.at(-1)).toEqual(new Set(['BTCUSDT', 'ETHUSDT']));
    // The pending request runs once after the first finished.
    expect(h.table).toHaveBeenCalledTimes(3);
    h.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.table).toHaveBeenCalledTimes(3);
    t.stopTimer();
  });

  it('refreshes without a fill only when a minute passed since the last refresh', async () => {
    const h = hooks();
    const t = new FreshnessUpdateTimer(systemClock, h);
    t.triggerTableRefresh();
    h.release();
    await vi.advanceTimersByTimeAsync(0);
    t.triggerTableRefresh();
    expect(h.table).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(MIN);
    t.triggerTableRefresh();
    expect(h.table).toHaveBeenCalledTimes(2);
    h.release();
    t.stopTimer();
  });
});
