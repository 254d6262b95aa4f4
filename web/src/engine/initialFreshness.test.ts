// The first freshness data after a login, on the fake clock: the one decay without a base map,
// the newest trade of each tracked asset read 1.2 s apart, and what a ban, a limiter refusal
// and a failed read leave in the fill times.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRateLimiter, loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { newestTradeTime, prepareInitialFreshness } from './freshnessTimer';
import { endGuardedReadTest, startGuardedReadTest, type GuardedReadTest } from './guardedReadTest';

const MIN = 60_000;
let road: GuardedReadTest;
let trades: Record<string, unknown>;

const stored = (key: string): string | null => window.localStorage.getItem(key);
const storedJson = (key: string): unknown => JSON.parse(stored(key) ?? 'null');
const tradeReads = (): unknown[] => road.shell.commands.filter((c) => c.cmd === 'get_merged_user_trades').map((c) => c.args.symbol);

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});
beforeEach(() => {
  road = startGuardedReadTest();
  trades = {};
  road.shell.onCommand('get_merged_user_trades', (args) => {
    const answer = trades[String(args.symbol)];
    if (typeof answer === 'function') return (answer as () => unknown)();
    return answer instanceof Error ? Promise.reject(answer) : (answer ?? []);
  });
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT', 'SOLUSDT']);
});
afterEach(() => endGuardedReadTest());

/** Runs it to the end, moving the clock over its waits. */
async function prepare(): Promise<void> {
  const done = prepareInitialFreshness();
  await vi.advanceTimersByTimeAsync(10_000);
  await done;
}

describe('the newest trade time', () => {
  it.each([
    // [trades, ms]
    [[], 0],
    [null, 0],
    [[{ time: 1_700_000_000_000 }, { time: 1_700_000_500_000 }], 1_700_000_500_000],
    [[{ time: 1_700_000_000 }], 1_700_000_000_000],
    [[{ tradeTime: 1_700_000_100_000 }, { time: 'x' }], 1_700_000_100_000],
  ])('of %j is %d', (list, ms) => {
    expect(newestTradeTime(list)).toBe(ms);
  });
});

describe('the first freshness data', () => {
  it('without a base map decays the stored fill times once', async () => {
    useAppStore.setState({ loggedInUser: null });
    window.localStorage.setItem('freshnessCountdownInitial', '3');
    const now = Date.now();
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: now - 10 * MIN, ETHUSDT: now - 2 * MIN }));
    await prepare();
    expect(storedJson('tradeFreshnessMap')).toEqual({ BTCUSDT: 2.7, ETHUSDT: 3, SOLUSDT: 1 });
    expect(stored('freshness_last_filled_at')).toBe(String(now - 2 * MIN));
    expect(stored('freshness_normalized_at')).toBe(String(now));
    // Without a user nothing is read.
    expect(tradeReads()).toEqual([]);
  });

  it('with a base map leaves the freshness map alone', async () => {
    useAppStore.setState({ loggedInUser: null });
    window.localStorage.setItem('freshness_base_map', JSON.stringify({ BTCUSDT: 4 }));
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: Date.now() }));
    await prepare();
    expect(stored('tradeFreshnessMap')).toBeNull();
    expect(stored('freshness_normalized_at')).toBeNull();
  });

  it('reads each tracked asset 1.2 s apart and replaces the fill times with what it read', async () => {
    window.localStorage.setItem('freshness_base_map', '{"BTCUSDT":4}');
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ XRPUSDT: 5 }));
    trades = {
      BTCUSDT: [{ time: 1_700_000_000_000 }, { time: 1_700_000_900 }],
      ETHUSDT: new Error('read failed'),
      SOLUSDT: [],
    };
    const done = prepareInitialFreshness();
    await vi.advanceTimersByTimeAsync(0);
    expect(tradeReads()).toEqual(['BTCUSDT']);
    expect(road.shell.commands[0].args).toEqual({ userCode: 'U1', symbol: 'BTCUSDT', limit: 50 });
    await vi.advanceTimersByTimeAsync(1_199);
    expect(tradeReads()).toEqual(['BTCUSDT']);
    await vi.advanceTimersByTimeAsync(1);
    expect(tradeReads()).toEqual(['BTCUSDT', 'ETHUSDT']);
    await vi.advanceTimersByTimeAsync(1_200);
    await done;
    expect(tradeReads()).toEqual(['BTCUSDT', 'ETHUSDT', 'SOLUSDT']);
    expect(storedJson('last_filled_order_times')).toEqual({ BTCUSDT: 1_700_000_900_000, ETHUSDT: 0, SOLUSDT: 0 });
    expect(stored('freshness_last_filled_at')).toBe('1700000900000');
  });

  it('leaves out an asset the limiter refuses and stops at a ban', async () => {
    window.localStorage.setItem('freshness_base_map', '{"BTCUSDT":4}');
    const record = apiRateLimiter.recordCall.bind(apiRateLimiter);
    let calls = 0;
    vi.spyOn(apiRateLimiter, 'recordCall').mockImplementation(async (...args) => {
      calls += 1;
      if (calls === 1) throw new Error('🚫 BAN ACTIVE: API call blocked. test');
      return record(...args);
    });
    trades = {
      ETHUSDT: () => {
        // The ban begins while this read runs: the next asset is not read.
        useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
        return [{ time: 1_700_000_000_000 }];
      },
      SOLUSDT: [{ time: 1_700_000_500_000 }],
    };
    await prepare();
    expect(tradeReads()).toEqual(['ETHUSDT']);
    expect(storedJson('last_filled_order_times')).toEqual({ ETHUSDT: 1_700_000_000_000 });
  });

  it('keeps the stored fill times when a ban stops it before any read', async () => {
    window.localStorage.setItem('freshness_base_map', '{"BTCUSDT":4}');
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: 7 }));
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
    await prepare();
    expect(tradeReads()).toEqual([]);
    expect(storedJson('last_filled_order_times')).toEqual({ BTCUSDT: 7 });
  });

  it('does nothing during the start-up process', async () => {
    useAppStore.setState({ isStartupProcessActive: true });
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: Date.now() }));
    await prepare();
    expect(road.invoked()).toEqual([]);
    expect(stored('tradeFreshnessMap')).toBeNull();
  });
});
