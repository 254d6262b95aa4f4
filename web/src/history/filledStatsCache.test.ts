import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { orderUpdateTimer, useActiveAssetsStore, type EngineClock } from '../engine';
import { apiRateLimiter } from '../exchange-guards';
import { tradeReads } from '../exchange-guards/tradeReads';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { FilledStatsCache, readFilledOrderStats, statsKey, syncDerivedStats, type FilledOrderStats } from './filledStatsCache';

let shell: FakeShell;
let time: number;
let answer: () => unknown;
const clock: EngineClock = {
  now: () => time,
  setTimeout: (() => 0) as unknown as EngineClock['setTimeout'],
  clearTimeout: () => undefined,
  setInterval: (() => 0) as unknown as EngineClock['setInterval'],
  clearInterval: () => undefined,
};
const bulkCalls = () => shell.commands.filter((c) => c.cmd === 'get_filled_order_stats_bulk');
const stats = (over: Partial<FilledOrderStats> = {}): FilledOrderStats => ({
  avgBuyPrice: 10,
  avgSellPrice: 12,
  buyQtyTotal: 2,
  sellQtyTotal: 1,
  buyQuoteTotal: 20,
  sellQuoteTotal: 12,
  oldestBuyTime: 1_000,
  oldestSellTime: 2_000,
  minQtyTotal: 1,
  filledOrderCount: 3,
  ...over,
});
const rows = (market = 'futures') => JSON.parse(localStorage.getItem(`tradeHistory:snapshot:u1:${market}`) ?? 'null')?.rowMetricsBySymbol;
const fill = (cache: FilledStatsCache, side: string, price: number, qty = 1) =>
  cache.onFill({ symbol: 'BTCUSDT', side, price, filledQuantity: qty, filledTime: 5_000, marketType: 'futures' });

beforeEach(() => {
  localStorage.clear();
  time = 1_800_000_000_000;
  useAppStore.setState({
    loggedInUser: { userCode: 'u1' } as never,
    isAuthenticated: true,
    binanceEnabled: true,
    autoReconnectEnabled: true,
    marketType: 'futures',
    isBanned: false,
    accountWebSocketBanUntil: null,
  });
  useActiveAssetsStore.setState({ checked: { futures: ['ETHUSDT'], spot: [] } });
  apiRateLimiter.reset();
  answer = () => ({ ETHUSDT: stats() });
  shell = new FakeShell().install();
  shell.onCommand('get_filled_order_stats_bulk', () => answer());
  vi.spyOn(orderUpdateTimer, 'startOrderUpdateTimer').mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('counting fills forward', () => {
  it('two buys at 100 and 300 and a sell at 400: averages 200 / 400, smaller total 1, three fills; the panel echo counts nothing', () => {
    const cache = new FilledStatsCache(clock);
    fill(cache, 'BUY', 100);
    fill(cache, 'ALIŞ', 100); // the orders panel's echo of the broker's fill
    fill(cache, 'alış', 300);
    fill(cache, 'SATIŞ', 400);
    fill(cache, 'sell', 400);
    fill(cache, 'BUY', 0);
    const s = readFilledOrderStats('u1', 'futures')!.statsBySymbol.BTCUSDT;
    expect(s).toMatchObject({ avgBuyPrice: 200, avgSellPrice: 400, minQtyTotal: 1, filledOrderCount: 3, oldestBuyTime: 5_000 });
    expect(JSON.parse(localStorage.getItem('tooltip_cached_data_futures')!).avgPrices.BTCUSDT).toEqual({ buy: 200, sell: 400 });
    expect(rows()).toBeUndefined();
  });
});

describe('the bulk snapshot refresh', () => {
  it('writes the statistics of the asked symbols, never a "__proto__" key, and derives the rows with the version the freshness timer reads', async () => {
    answer = () => JSON.parse('{"ETHUSDT":' + JSON.stringify(stats()) + ',"__proto__":{"filledOrderCount":9}}');
    await new FilledStatsCache(clock).refreshSnapshot(undefined, true);
    expect(bulkCalls()[0].args).toMatchObject({ userCode: 'u1', symbols: ['ETHUSDT'], limit: 1000, marketType: 'futures' });
    const stored = readFilledOrderStats('u1', 'futures')!;
    expect(Object.keys(stored.statsBySymbol)).toEqual(['ETHUSDT']);
    expect(rows().ETHUSDT).toMatchObject({ buyAmount: 20, sellQtyTotal: 1, totalPnl: 2, lastTime: 2_000, firstTradeTime: 1_000 });
    expect(JSON.parse(localStorage.getItem('tradeHistory:snapshot:u1:futures')!).cacheVersion).toBe(3);
    expect(orderUpdateTimer.startOrderUpdateTimer).toHaveBeenCalledWith(true);
  });

  it.each([
    ['a forced refresh 10 s after the last bulk start', 10_000, true, 1],
    ['a forced refresh 16 s after', 16_000, true, 2],
    ['an unforced refresh 16 s after, the stored copy still fresh', 16_000, false, 1],
  ])('%s', async (_name, later, force, calls) => {
    const cache = new FilledStatsCache(clock);
    await cache.refreshSnapshot(undefined, true);
    time += later;
    await cache.refreshSnapshot(undefined, force);
    expect(bulkCalls()).toHaveLength(calls);
  });

  it('with the trade weight at 0 no automatic refresh asks the exchange; a forced snapshot refresh still does', async () => {
    localStorage.setItem('last1000TradesWeightInPrice', '0');
    const cache = new FilledStatsCache(clock);
    await cache.refreshSnapshot();
    await cache.refreshSymbols(['ETHUSDT']);
    expect(bulkCalls()).toHaveLength(0);
    await cache.refreshSnapshot(undefined, true);
    expect(bulkCalls()).toHaveLength(1);
  });

  it('a symbol whose read failed keeps its previous figures; a symbol missing from the answer is dropped', async () => {
    const cache = new FilledStatsCache(clock);
    answer = () => ({ ETHUSDT: stats(), SOLUSDT: stats({ filledOrderCount: 7 }) });
    await cache.refreshSymbols(['ETHUSDT', 'SOLUSDT']);
    tradeReads.clear(); // a minute later: the shared read has run out
    answer = () => ({ ETHUSDT: { ...stats({ filledOrderCount: 0 }), error: 'read failed' } });
    await cache.refreshSymbols(['ETHUSDT', 'SOLUSDT']);
    const s = readFilledOrderStats('u1', 'futures')!.statsBySymbol;
    expect(s.ETHUSDT.filledOrderCount).toBe(3);
    expect(s.SOLUSDT).toBeUndefined();
  });

  it('only the newest per-symbol answer is used', async () => {
    const cache = new FilledStatsCache(clock);
    let release: (v: unknown) => void = () => undefined;
    answer = () => new Promise((r) => (release = r));
    const first = cache.refreshSymbols(['ETHUSDT']);
    const firstRelease = release;
    answer = () => ({ ETHUSDT: stats({ filledOrderCount: 5 }) });
    await cache.refreshSymbols(['ETHUSDT']);
    firstRelease({ ETHUSDT: stats({ filledOrderCount: 1 }) });
    await first;
    expect(readFilledOrderStats('u1', 'futures')!.statsBySymbol.ETHUSDT.filledOrderCount).toBe(5);
  });
});

describe('the derived rows and the drops', () => {
  it("keeps the panel's totals when it counted more buys and only widens the time range", () => {
    localStorage.setItem(
      'tradeHistory:snapshot:u1:futures',
      JSON.stringify({ keep: 1, rowMetricsBySymbol: { ETHUSDT: { buyQtyTotal: 5, avgBuyPrice: 9, lastTime: 1_500, firstTradeTime: 1_200 } } }),
    );
    syncDerivedStats({ userCode: 'u1', marketType: 'futures', updatedAt: time, statsBySymbol: { ETHUSDT: stats() } }, time);
    expect(rows().ETHUSDT).toEqual({ buyQtyTotal: 5, avgBuyPrice: 9, lastTime: 2_000, firstTradeTime: 1_000 });
    expect(JSON.parse(localStorage.getItem('tradeHistory:snapshot:u1:futures')!).keep).toBe(1);
  });

  it('switching from futures to spot drops the futures statistics; a window close drops both markets', async () => {
    const cache = new FilledStatsCache(clock);
    const stop = cache.install();
    await cache.refreshSnapshot(undefined, true);
    localStorage.setItem(statsKey('u1', 'spot'), '{}');
    expect(localStorage.getItem(statsKey('u1', 'futures'))).not.toBeNull();
    useAppStore.setState({ marketType: 'spot' });
    expect(localStorage.getItem(statsKey('u1', 'futures'))).toBeNull();
    expect(localStorage.getItem('tooltip_cached_data_futures')).toBeNull();
    window.dispatchEvent(new Event('beforeunload'));
    expect(localStorage.getItem(statsKey('u1', 'spot'))).toBeNull();
    stop();
    expect(window.__refreshFilledStatsSnapshot).toBeUndefined();
  });
});
