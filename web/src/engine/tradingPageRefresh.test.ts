// The page refresh after a fill: the trades re-read once a minute per symbol, what follows from
// them, the freshness reset, and the re-pricing of the order opposite the fill.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { getLastRealizedTradePrice } from './strictPriceRule';
import { configureTradingPageClock, PAGE_REFRESH_COOLDOWN_MS, resetTradingPageRefresh, updateTradingPageForSymbol } from './tradingPageRefresh';

const reprice = vi.hoisted(() => vi.fn(async () => true));
vi.mock('./reconcile', async (importOriginal) => ({ ...(await importOriginal<typeof import('./reconcile')>()), forceUpdateOppositeOrder: reprice }));

let road: OrderRoadTest;
let trades: unknown;
let events: string[];
const onEvent = (e: Event): void => {
  events.push(e.type);
};
const EVENTS = ['tradeFreshnessUpdated', 'updateTradingPage', 'filledOrderDetected'];
const stored = (key: string): unknown => JSON.parse(window.localStorage.getItem(key) ?? 'null');
const reads = (): number => road.invoked().filter((c) => c === 'get_merged_user_trades').length;

function trade(time: number, side: string, price: string, extra: Record<string, unknown> = {}) {
  return { symbol: 'BTCUSDT', orderId: time, side, price, qty: '0.1', time, ...extra };
}

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});
beforeEach(() => {
  road = startOrderRoadTest({
    get_merged_user_trades: () => (trades instanceof Error ? Promise.reject(trades) : trades),
    get_futures_positions: () => [{ symbol: 'BTCUSDT', long_qty: 0.1, short_qty: 0 }],
  });
  const now = Date.now();
  trades = [trade(now - 3_000, 'BUY', '99'), trade(now - 1_000, 'SELL', '101'), trade(now - 2_000, 'BUY', '98')];
  configureTradingPageClock(systemClock);
  resetTradingPageRefresh();
  reprice.mockClear();
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  events = [];
  for (const name of EVENTS) window.addEventListener(name, onEvent);
});
afterEach(() => {
  for (const name of EVENTS) window.removeEventListener(name, onEvent);
  endOrderRoadTest();
});

describe('the page refresh after a fill', () => {
  it('follows the newest trades: realised prices, the executed caches, the fill time, and the announcements', async () => {
    const now = Date.now();
    await updateTradingPageForSymbol('btcusdt', 'BUY');
    expect([getLastRealizedTradePrice('BTCUSDT', 'BUY'), getLastRealizedTradePrice('BTCUSDT', 'SELL')]).toEqual([98, 101]);
    const cache = stored('tooltip_cached_data_futures') as { assetGroups: Record<string, { price: string }[]>; filledOrders: unknown[] };
    expect(cache.assetGroups.BTCUSDT.map((t) => t.price)).toEqual(['101', '98', '99']);
    expect(cache.filledOrders).toHaveLength(3);
    expect((stored('last_filled_order_times') as Record<string, number>).BTCUSDT).toBe(now - 1_000);
    expect(events).toEqual(['tradeFreshnessUpdated', 'updateTradingPage', 'filledOrderDetected']);
    expect(reprice).toHaveBeenCalledWith('BTCUSDT', 'BUY');
  });

  it.each([
    // [case, filled direction, tracked, re-priced]
    ['a tracked symbol with a filled direction', 'SELL', true, true],
    ['no filled direction (a counter order already priced the other side)', undefined, true, false],
    ['a symbol outside close tracking', 'SELL', false, false],
  ])('re-prices the opposite order for %s: %s', async (_case, direction, tracked, repriced) => {
    if (!tracked) useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['ETHUSDT']);
    await updateTradingPageForSymbol('BTCUSDT', direction);
    expect(reprice.mock.calls.length > 0).toBe(repriced);
  });

  it.each([
    // [stored start, freshness after the fill]
    ['4', 4],
    ['9', 2],
    [null, 2],
  ])('resets the freshness from a start of %s to %d', async (start, value) => {
    if (start !== null) window.localStorage.setItem('freshnessCountdownInitial', start);
    window.localStorage.setItem('tradeFreshnessMap', JSON.stringify({ BTCUSDT: 1.3, ETHUSDT: 1.1 }));
    await updateTradingPageForSymbol('BTCUSDT');
    expect(stored('tradeFreshnessMap')).toEqual({ BTCUSDT: value, ETHUSDT: 1.1 });
  });

  it('reads the trades at most once a minute per symbol', async () => {
    await updateTradingPageForSymbol('BTCUSDT');
    await updateTradingPageForSymbol('BTCUSDT');
    expect(reads()).toBe(1);
    vi.advanceTimersByTime(PAGE_REFRESH_COOLDOWN_MS);
    await updateTradingPageForSymbol('BTCUSDT');
    expect(reads()).toBe(2);
  });

  it('frees the symbol again after a failed read, and keeps the stored fill time', async () => {
    window.localStorage.setItem('last_filled_order_times', JSON.stringify({ BTCUSDT: 5 }));
    trades = new Error('read failed');
    await updateTradingPageForSymbol('BTCUSDT', 'BUY');
    expect(stored('last_filled_order_times')).toEqual({ BTCUSDT: 5 });
    expect(reprice).not.toHaveBeenCalled();
    trades = [];
    await updateTradingPageForSymbol('BTCUSDT');
    expect(reads()).toBe(2);
    expect(stored('last_filled_order_times')).toEqual({ BTCUSDT: 0 });
  });
});
