// One fill, one price for the order opposite it. A buy fills after the market fell, while the
// page's last ticker is still the price from before the fall: the order priced for the fill (the
// counter sell, or the resting sell with the counter mechanism off) must not be moved back towards
// the old price by Timer 2's re-pricing or by the after-fill page refresh. A ticker received
// after the fill re-prices as before, and an order that breaks the strict rule is still put right.
// The real unified price and the real ticker store, on the fake clock of the order road.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { composeWebApp } from '../app/compositionRoot';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { type OrderRecord } from '../order-entry';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { tickerRecord } from '../streams/marketData';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { configureFillClock, handleOrderUpdate, resetFillHandling } from './fills';
import { OrderUpdateTimer } from './orderUpdateTimer';
import { checkAndUpdateOrder, configureReconcile, reconcileSymbolStep } from './reconcile';
import { saveRealizedTradePrice } from './strictPriceRule';
import { resetTradingPageRefresh } from './tradingPageRefresh';
import { wireTickerPriceForTest } from './testSupport';

let road: OrderRoadTest;
let book: OrderRecord[];

const resting = (orderId: number, side: string, price: string): OrderRecord => ({
  orderId,
  symbol: 'BTCUSDT',
  side,
  price,
  origQty: '0.2',
  positionSide: side === 'BUY' ? 'LONG' : 'SHORT',
  status: 'NEW',
});

/** The market as the page's ticker store receives it. */
function ticker(price: number): void {
  useMarketDataStore.getState().updateFuturesTicker('BTCUSDT', tickerRecord('BTCUSDT', price));
}

function sellPrices(): number[] {
  return book.filter((o) => o.side === 'SELL').map((o) => Number(o.price));
}

function buyFill(price: string) {
  return {
    symbol: 'BTCUSDT',
    orderId: 3,
    side: 'BUY',
    orderStatus: 'FILLED',
    originalQuantity: '0.2',
    cumulativeFilledQty: '0.2',
    lastFilledPrice: price,
    price,
    positionSide: 'LONG',
    transactionTime: Date.now(),
  };
}

async function timer2Cycle(): Promise<void> {
  const t = new OrderUpdateTimer(systemClock, reconcileSymbolStep, () => 0);
  t.isRunning = true;
  const done = t.executeCycle();
  await vi.advanceTimersByTimeAsync(60_000);
  await done;
  t.stopOrderUpdateTimer();
}

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});

beforeEach(() => {
  book = [];
  road = startOrderRoadTest({
    get_futures_orders: () => book,
    get_futures_positions: () => [],
    get_futures_order: (args) => ({ orderId: args.orderId, status: book.some((o) => String(o.orderId) === String(args.orderId)) ? 'NEW' : 'CANCELED' }),
    get_merged_user_trades: () => [],
  });
  road.shell.onCommand('cancel_futures_order', (args) => {
    book = book.filter((o) => String(o.orderId) !== String(args.orderId));
    return { orderId: args.orderId, status: 'CANCELED' };
  });
  let id = 5000;
  road.shell.onCommand('create_futures_limit_order_smart', (args) => {
    id += 1;
    book.push(resting(id, String(args.userDirection) === 'ALIŞ' ? 'BUY' : 'SELL', String(args.price)));
    return { orderId: id, clientOrderId: args.clientOrderId ?? 'cid' };
  });
  resetFillHandling();
  resetTradingPageRefresh();
  configureFillClock(systemClock);
  configureReconcile({ clock: systemClock, posted: new Set(), random: () => 0 });
  useMarketDataStore.setState({ futuresTickers: {} });
  composeWebApp();
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  window.localStorage.setItem('upperVolumeLimitPerOrder', '20');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '20');
  useAppStore.setState({ isAccountWebSocketConnected: true, isListenKeyObtained: true, isAgingOrderPriceCheckEnabled: true });
});
afterEach(() => {
  useMarketDataStore.setState({ futuresTickers: {} });
  resetFillHandling();
  endOrderRoadTest();
});

describe('the order opposite a fill after the market fell', () => {
  it.each([
    // [case, counter mechanism, ticker after the fill, Timer 2 runs, the sell moves]
    ['the counter sell stays through the next Timer 2 cycle', true, null, true, false],
    ['the resting sell stays through the after-fill page refresh (counter off)', false, null, false, false],
    ['the resting sell stays through the page refresh and the next Timer 2 cycle (counter off)', false, null, true, false],
    ['a ticker received after the fill re-prices the counter sell as before', true, 100, true, true],
  ])('%s', async (_case, counter, tickerAfter, runTimer2, moves) => {
    useAppStore.setState({ autoOrderEnabled: counter });
    ticker(100);
    book = [resting(3, 'BUY', '98'), resting(4, 'SELL', '99.2')];
    window.__futuresAllOrders = [...book];
    vi.advanceTimersByTime(1_000);
    // The buy at 98 fills; the page's last ticker is still 100.
    await handleOrderUpdate({ detail: buyFill('98') });
    await vi.advanceTimersByTimeAsync(10_000);
    const priced = sellPrices();
    expect(priced).toHaveLength(1);
    expect(priced[0]).toBeLessThan(100);
    if (tickerAfter !== null) ticker(tickerAfter);
    if (runTimer2) await timer2Cycle();
    expect(sellPrices()).toHaveLength(1);
    if (moves) expect(sellPrices()[0]).toBeGreaterThan(priced[0] as number);
    else expect(sellPrices()).toEqual(priced);
  });
});

describe('re-pricing one order after a fill of its symbol', () => {
  it.each([
    // [case, the live price as the engine reads it, order price, re-posted at]
    ['a price of unknown age is taken for one from before the fill', () => wireTickerPriceForTest(() => 100), '99.2', null],
    ['no ticker since the fill (the stream is down) re-prices nothing', () => undefined, '99.2', null],
    // The realised buy at 98 puts the sell limit at 98 × 1.01, ceiled onto the 0.1 tick.
    ['a sell below the strict limit is still put right, onto the limit', () => undefined, '97', 99],
  ])('%s', async (_case, reader, price, repostedAt) => {
    ticker(100);
    vi.advanceTimersByTime(1_000);
    saveRealizedTradePrice('BTCUSDT', 'BUY', 98, Date.now());
    await handleOrderUpdate({ detail: { ...buyFill('98'), orderId: 9 } });
    await vi.advanceTimersByTimeAsync(10_000);
    reader();
    book = [resting(4, 'SELL', price)];
    window.__futuresAllOrders = [...book];
    const done = checkAndUpdateOrder(resting(4, 'SELL', price), 100, 'BTCUSDT');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await done).toBe(repostedAt !== null);
    expect(sellPrices()).toEqual([repostedAt ?? Number(price)]);
  });
});
