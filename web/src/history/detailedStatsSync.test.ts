import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore, type EngineClock } from '../engine';
import { apiRateLimiter } from '../exchange-guards';
import { useGridBotStore } from '../grid/gridStore';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { DetailedStatsSync } from './detailedStatsSync';

let shell: FakeShell;
let time: number;
let pauses: number[];
let trades: Record<string, { id: number; qty: string; price: string; side: string; time: number }[]>;
let banAfter: number;
const clock: EngineClock = {
  now: () => time,
  setTimeout: ((fn: () => void, ms: number) => {
    pauses.push(ms);
    time += ms;
    queueMicrotask(fn);
    return 0;
  }) as unknown as EngineClock['setTimeout'],
  clearTimeout: () => undefined,
  setInterval: (() => 0) as unknown as EngineClock['setInterval'],
  clearInterval: () => undefined,
};
const tradeCalls = () => shell.commands.filter((c) => c.cmd === 'get_user_trades_all_from_id');
const rows = (market: string) => JSON.parse(localStorage.getItem(`tradeHistory:snapshot:u1:${market}`) ?? 'null')?.rowMetricsBySymbol ?? {};
const t = (id: number, side: string, qty: string, price: string) => ({ id, side, qty, price, time: 1_700_000_000_000 + id });

beforeEach(() => {
  localStorage.clear();
  time = 1_800_000_000_000;
  pauses = [];
  banAfter = Infinity;
  window.__lastSyncDetailedStatsTime = 0;
  apiRateLimiter.reset();
  useAppStore.setState({ loggedInUser: { userCode: 'u1' } as never, isAuthenticated: true, binanceEnabled: true, accountWebSocketBanUntil: null, isBanned: false });
  useActiveAssetsStore.setState({ checked: { futures: ['BTCUSDT'], spot: [] }, symbolsByMarket: { futures: ['BTCUSDT', 'XRPUSDT'], spot: [] } });
  useGridBotStore.setState({ sessions: [] });
  trades = { BTCUSDT: [t(1, 'BUY', '1', '100'), t(2, 'BUY', '1', '300'), t(3, 'SELL', '1', '400')], XRPUSDT: [t(7, 'BUY', '10', '1')] };
  shell = new FakeShell().install();
  shell.onCommand('preload_asset_precisions', () => null);
  shell.onCommand('get_asset_precision', () => ['0.1', '0.001']);
  shell.onCommand('get_user_trades_all_from_id', (args) => {
    if (tradeCalls().length >= banAfter) useAppStore.setState({ accountWebSocketBanUntil: time + 600_000 });
    const from = Number(args.startFromId ?? 0);
    return (trades[String(args.symbol)] ?? []).filter((x) => x.id >= from);
  });
});

afterEach(() => vi.restoreAllMocks());

describe('the detailed control-panel sync', () => {
  it('folds every trade of a relevant symbol, skips an irrelevant one without a call, and a second run asks only from nextFromId', async () => {
    const sync = new DetailedStatsSync(clock);
    await sync.run('futures');
    expect(tradeCalls().map((c) => c.args)).toEqual([{ userCode: 'u1', marketType: 'futures', symbol: 'BTCUSDT', deep: true }]);
    expect(rows('futures').BTCUSDT).toMatchObject({ avgBuyPrice: 200, avgSellPrice: 400, totalPnl: 200, nextFromId: 4, precision: { tickSize: 0.1, stepSize: 0.001 } });
    expect(rows('futures').XRPUSDT).toEqual({ precision: { tickSize: 0.1, stepSize: 0.001 } });
    expect(window.__lastSyncDetailedStatsTime).toBe(time);

    trades.BTCUSDT.push(t(4, 'SELL', '0', '500'), t(5, 'SELL', '1', '600'));
    await sync.run('futures', ['BTCUSDT']);
    expect(tradeCalls()[1].args).toEqual({ userCode: 'u1', marketType: 'futures', symbol: 'BTCUSDT', startFromId: 4 });
    expect(rows('futures').BTCUSDT).toMatchObject({ sellQtyTotal: 2, avgSellPrice: 500, nextFromId: 6 });
  });

  it('a forced run recomputes every symbol from the first trade, relevant or not, 120 ms apart', async () => {
    const sync = new DetailedStatsSync(clock);
    await sync.run('futures');
    pauses = [];
    await sync.run('futures', undefined, true);
    expect(tradeCalls().slice(1).map((c) => [c.args.symbol, c.args.deep, c.args.startFromId])).toEqual([
      ['BTCUSDT', true, undefined],
      ['XRPUSDT', true, undefined],
    ]);
    expect(rows('futures').BTCUSDT.buyQtyTotal).toBe(2);
    expect(pauses).toEqual([120]);
  });

  it('a run within 20 s of the last is refused unless forced or given symbols', async () => {
    const sync = new DetailedStatsSync(clock);
    await sync.run('futures');
    time += 5_000;
    await sync.run('futures');
    expect(tradeCalls()).toHaveLength(1);
  });

  it('a refused precision preload ends the run and leaves it free to run again; a "__proto__" symbol never becomes a row', async () => {
    vi.spyOn(apiRateLimiter, 'recordCall').mockRejectedValueOnce(new Error('🚫 BAN ACTIVE: API call blocked.'));
    const sync = new DetailedStatsSync(clock);
    await sync.run('futures', ['__proto__', 'BTCUSDT']);
    expect(tradeCalls()).toHaveLength(0);
    await sync.run('futures', ['__proto__', 'BTCUSDT']);
    expect(tradeCalls().map((c) => c.args.symbol)).toEqual(['BTCUSDT']);
    expect(Object.keys(rows('futures'))).toEqual(['BTCUSDT']);
  });
  // Last: the ban guard's post-ban cool-down outlives the test.
  it('a ban in the futures pass ends it; the spot pass stops at its first relevant symbol; both markets keep what was computed', async () => {
    useActiveAssetsStore.setState({ checked: { futures: ['BTCUSDT', 'XRPUSDT'], spot: ['ETHUSDT'] }, symbolsByMarket: { futures: [], spot: [] } });
    banAfter = 1;
    await new DetailedStatsSync(clock).run();
    expect(tradeCalls().map((c) => c.args.symbol)).toEqual(['BTCUSDT']);
    expect(rows('futures').BTCUSDT.buyQtyTotal).toBe(2);
    expect(Object.keys(rows('futures'))).toEqual(['BTCUSDT']);
    expect(rows('spot')).toEqual({});
  });

});
