// Timer 2's per-symbol reconciliation on the fake clock of the order-road set-up: the duplicate
// purge, the re-pricing thresholds at their boundaries, the quantity mismatch, the missing
// orders, and no re-post without a confirmed cancel. The unified price and quantity are
// stubbed so each case names the price and size the rules would give now.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { OrderLockManager, type OrderRecord } from '../order-entry';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { setOpenOrders } from './openOrders';
import {
  checkAndUpdateOrder,
  checkAndUpdateSymbolOrders,
  configureReconcile,
  forceUpdateOppositeOrder,
  isBelowRepriceThreshold,
  isDuplicatePrice,
  isQuantityMismatch,
  reconcileSymbolStep,
} from './reconcile';
import { wireTickerPriceForTest } from './testSupport';
import { resetSkippedSides, useSkippedSidesStore } from './skippedSides';
import { declareCounterChunks, recordChunkPosted, resetCounterChunks } from '../order-entry/counterChunks';

// The price the rules give now, per side word, and the size they give (null: the base size).
const unified = vi.hoisted(() => ({ price: 100 as number | null, sell: null as number | null, qty: null as number | null }));
vi.mock('./unifiedPrice', () => ({
  calculateUnifiedOrderPrice: vi.fn(async (_s: string, side: string) => (side === 'SATIŞ' && unified.sell !== null ? unified.sell : unified.price)),
  calculateUnifiedOrderQty: vi.fn(async (_s: string, _d: string, base: number) => ({
    finalQty: unified.qty ?? base,
    globalMultiplier: 1,
    assetMultiplier: 1,
  })),
}));

let road: OrderRoadTest;
let cancelAnswer: () => unknown;
let posted: Set<string>;

const order = (orderId: number, side: string, price: string, extra: Record<string, unknown> = {}): OrderRecord => ({
  orderId,
  symbol: 'BTCUSDT',
  side,
  price,
  origQty: '0.2',
  positionSide: side === 'BUY' ? 'LONG' : 'SHORT',
  status: 'NEW',
  ...extra,
});

function calls(cmd: string): Record<string, unknown>[] {
  return road.shell.commands.filter((c) => c.cmd === cmd).map((c) => c.args);
}

async function run<T>(work: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(60_000);
  return work;
}

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});

beforeEach(() => {
  cancelAnswer = () => ({ status: 'CANCELED' });
  road = startOrderRoadTest({
    cancel_futures_order: () => cancelAnswer(),
    get_futures_order: () => ({ status: 'NEW' }),
    get_merged_user_trades: () => [],
  });
  unified.price = 100;
  unified.sell = null;
  unified.qty = null;
  posted = new Set();
  configureReconcile({ clock: systemClock, posted, random: () => 0 });
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.001);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  wireTickerPriceForTest((s) => (s.toUpperCase().startsWith('BTC') ? 100 : null));
  useAppStore.setState({ isAgingOrderPriceCheckEnabled: true });
  window.localStorage.setItem('upperVolumeLimitPerOrder', '20');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '20');
});
afterEach(() => {
  endOrderRoadTest();
});

describe('the thresholds, exactly at their boundaries', () => {
  it.each([
    // [price, kept, duplicate]
    [100, 100.0001, true],
    [100.1, 100, true], // 0.1 % of the kept price
    [100.11, 100, false],
    [0.05, 0.0501, true], // 0.0001 absolute, though 0.2 %
    [0.05011, 0.05, false],
  ])('%d next to a kept %d is a duplicate: %s', (price, kept, expected) => {
    expect(isDuplicatePrice(price, kept)).toBe(expected);
  });

  it.each([
    // [old, new, stays]
    [100, 100.04, true],
    [100, 100.05, false], // exactly 0.05 % moves it
    [100, 99.95, false],
    [0.3, 0.30015, false],
  ])('an order at %d with a new price %d stays: %s', (oldPrice, newPrice, expected) => {
    expect(isBelowRepriceThreshold(oldPrice, newPrice)).toBe(expected);
  });

  it.each([
    // [quantity, target, mismatch]
    [9.8, 10, true],
    [9.9, 10, true], // exactly 1 %
    [9.91, 10, false],
    [10.1, 10, false], // 0.99 % of the larger
    [0, 10, false],
  ])('a size of %d against a target of %d is a mismatch: %s', (quantity, target, expected) => {
    expect(isQuantityMismatch(quantity, target)).toBe(expected);
  });
});

describe('re-pricing one order', () => {
  it.each([
    // [case, order, new price, target size, re-posted at]
    ['a move of 0.04 % leaves it', order(7, 'BUY', '90'), 90.036, 0.2, null],
    ['a move of 0.05 % re-prices it', order(7, 'BUY', '90'), 90.045, 0.2, 90.05],
    ['a 2 % size mismatch re-posts it at the same price', order(7, 'BUY', '90', { origQty: '9.8' }), 90, 10, 90],
    ['a sell moved 2 % is re-priced', order(8, 'SELL', '102'), 104.04, 0.2, 104.04],
  ])('%s', async (_case, o, newPrice, target, expected) => {
    unified.price = newPrice;
    unified.qty = target;
    const done = await run(checkAndUpdateOrder(o, 100, 'BTCUSDT'));
    expect(done).toBe(expected !== null);
    if (expected === null) {
      expect(calls('cancel_futures_order')).toEqual([]);
      expect(road.orderCalls()).toEqual([]);
      return;
    }
    const commands = road.invoked();
    expect(calls('cancel_futures_order')).toEqual([expect.objectContaining({ symbol: 'BTCUSDT', orderId: o.orderId })]);
    expect(commands.indexOf('cancel_futures_order')).toBeLessThan(commands.indexOf('create_futures_limit_order_smart'));
    expect(road.orderCalls()).toEqual([expect.objectContaining({ price: expected, positionSide: o.positionSide })]);
    expect([...posted]).toEqual(['BTCUSDT']);
  });

  it.each([
    // [tick, order, new price, re-posted at]: the nearest tick, not a whole number put on the tick.
    [0.5, order(7, 'BUY', '90'), 92.3, 92.5],
    [10, order(8, 'SELL', '102'), 114.9, 110],
  ])('re-prices straight onto a tick of %d', async (tick, o, newPrice, expected) => {
    road.shell.onCommand('get_asset_precision', () => [tick, 0.001]);
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', tick, 0.001);
    unified.price = newPrice;
    expect(await run(checkAndUpdateOrder(o, 100, 'BTCUSDT'))).toBe(true);
    expect(road.orderCalls()).toEqual([expect.objectContaining({ price: expected })]);
  });

  it.each([
    // [case, order size, what the quantity rule gives before the step]
    // 0.0209 is 4 % above 0.02, but the re-post would send 0.020 on the step of 0.001.
    ['a size that matches once floored onto the step is no mismatch', '0.02', 0.0209],
    ['a re-post that would floor to nothing leaves the order working', '0.2', 0.0004],
  ])('%s', async (_case, origQty, target) => {
    unified.price = 90.01;
    unified.qty = target;
    expect(await run(checkAndUpdateOrder(order(7, 'BUY', '90', { origQty }), 100, 'BTCUSDT'))).toBe(false);
    expect(calls('cancel_futures_order')).toEqual([]);
    expect(road.orderCalls()).toEqual([]);
  });

  it.each([
    ['the exchange still lists it', () => ({ status: 'NEW' })],
    ['the cancel fails', () => Promise.reject(new Error('network'))],
    ['it filled meanwhile', () => ({ status: 'FILLED' })],
  ])('posts nothing when the cancel is not confirmed: %s', async (_case, answer) => {
    cancelAnswer = answer;
    unified.price = 92;
    expect(await run(checkAndUpdateOrder(order(7, 'BUY', '90'), 100, 'BTCUSDT'))).toBe(false);
    expect(calls('cancel_futures_order').length).toBeGreaterThan(0);
    expect(road.orderCalls()).toEqual([]);
  });

  it('skips, without cancelling, while another mechanism holds the side', async () => {
    OrderLockManager.getInstance().acquireLock('BTCUSDT', 'ALIŞ', '30s-guard');
    unified.price = 92;
    expect(await run(checkAndUpdateOrder(order(7, 'BUY', '90'), 100, 'BTCUSDT'))).toBe(false);
    expect(calls('cancel_futures_order')).toEqual([]);
    OrderLockManager.getInstance().releaseLock('BTCUSDT', 'ALIŞ');
  });

  it.each([
    ['a manual order', order(7, 'BUY', '90', { clientOrderId: 'manual_1' })],
    ['an order within 0.1501 % of the live price', order(7, 'BUY', '99.9')],
  ])('leaves %s alone', async (_case, o) => {
    unified.price = 92;
    expect(await run(checkAndUpdateOrder(o, 100, 'BTCUSDT'))).toBe(false);
    expect(road.invoked()).not.toContain('cancel_futures_order');
  });
});

describe('one symbol of a cycle', () => {
  // A buy whose price and size are what the rules give now (20 USDT at 90).
  const sized = order(1, 'BUY', '90', { origQty: '0.222' });
  beforeEach(() => {
    unified.price = 90;
  });

  it('cancels the twins of a side, keeps the manual one, and re-prices only the nearest', async () => {
    unified.price = 90.09;
    unified.sell = 110.11;
    const entry = {
      buy: [order(1, 'BUY', '90'), order(2, 'BUY', '89.95'), order(3, 'BUY', '89.9999', { clientOrderId: 'manual_3' }), order(4, 'BUY', '85')],
      sell: [order(5, 'SELL', '110'), order(6, 'SELL', '110.0001')],
    };
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', entry));
    const cancelled = calls('cancel_futures_order').map((c) => c.orderId);
    // 2 is within 0.1 % of 1, 6 within 0.0001 of 5; manual 3 and far 4 stay; then 1 and 5 are re-priced.
    expect(cancelled).toEqual([2, 6, 1, 5]);
    expect(result).toEqual({ total: 2, updated: 2, missing: 0 });
    expect(road.orderCalls().map((o) => [o.userDirection, o.price])).toEqual([
      ['ALIŞ', 90.09],
      ['SATIŞ', 110.11],
    ]);
  });

  it('creates the missing side sized from its volume limit, and counts it', async () => {
    unified.price = 90;
    unified.sell = 104;
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [sized], sell: [] }));
    expect(result.missing).toBe(1);
    // 20 USDT / 104 on a 0.001 step.
    expect(road.orderCalls()).toEqual([expect.objectContaining({ userDirection: 'SATIŞ', quantity: 0.192, price: 104 })]);
  });

  it.each([
    // [case, stored sell limit, step, the limit and minimum the report names]
    ['no stored limit is no default: nothing goes out', null, 0.001, [null, 5]],
    ['a limit below one step at the price is reported with the minimum', '20', 1, [20, 104]],
  ] as const)('%s', async (_case, limit, step, [reportedLimit, minimum]) => {
    if (limit === null) window.localStorage.removeItem('upperVolumeLimitPerOrder');
    else window.localStorage.setItem('upperVolumeLimitPerOrder', limit);
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, step);
    resetSkippedSides();
    unified.price = 90;
    unified.sell = 104;
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [sized], sell: [] }));
    expect(result.missing).toBe(0);
    expect(road.orderCalls()).toEqual([]);
    expect(useSkippedSidesStore.getState().skipped['BTCUSDT:SELL']).toEqual({
      symbol: 'BTCUSDT',
      side: 'SELL',
      limit: reportedLimit,
      minimumUsdt: minimum,
      market: 'futures',
    });
  });

  it('keeps every chunk of a counter order after a reload, and still purges a twin of another order', async () => {
    // Three chunks placed at 104 before the reload; the page then starts with fresh memory.
    const token = declareCounterChunks('BTCUSDT', 'SELL', 104, 3);
    for (const id of [21, 22, 23]) recordChunkPosted(token, 'BTCUSDT:SELL', 104, id, 0, 0);
    resetCounterChunks();
    unified.sell = 104;
    const chunks = [21, 22, 23].map((id) => order(id, 'SELL', '104', { origQty: '0.192' }));
    await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [sized, order(2, 'BUY', '89.99')], sell: chunks }));
    expect(calls('cancel_futures_order').map((c) => c.orderId)).toEqual([2]);
  });

  it('does not count a missing order whose side is locked elsewhere', async () => {
    OrderLockManager.getInstance().acquireLock('BTCUSDT', 'SATIŞ', '30s-guard');
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [sized], sell: [] }));
    expect(result.missing).toBe(0);
    expect(road.orderCalls()).toEqual([]);
    OrderLockManager.getInstance().releaseLock('BTCUSDT', 'SATIŞ');
  });

  it('skips a missing order whose size floors to nothing instead of inventing one', async () => {
    window.localStorage.setItem('upperVolumeLimitPerOrder', '0');
    unified.qty = 0.0004;
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [sized], sell: [] }));
    expect(result.missing).toBe(0);
    expect(road.orderCalls()).toEqual([]);
  });

  it('re-prices nothing while the aging check is off', async () => {
    useAppStore.setState({ isAgingOrderPriceCheckEnabled: false });
    unified.price = 92;
    const result = await run(checkAndUpdateSymbolOrders('BTCUSDT', { buy: [order(1, 'BUY', '90')], sell: [order(2, 'SELL', '120')] }));
    expect(result).toEqual({ total: 0, updated: 0, missing: 0 });
    expect(road.invoked()).not.toContain('cancel_futures_order');
  });

  it("Timer 2's step takes all the symbol's working orders from the cache, so twins beyond the nearest are seen", async () => {
    const sell = order(5, 'SELL', '120', { origQty: '0.167' });
    setOpenOrders([sized, order(2, 'BUY', '89.99'), sell, order(9, 'BUY', '89.99', { status: 'FILLED' })]);
    unified.sell = 120;
    const result = await run(reconcileSymbolStep('BTCUSDT', sized, sell));
    expect(calls('cancel_futures_order').map((c) => c.orderId)).toEqual([2]);
    expect(result.created).toBe(0);
  });
});

describe('the order opposite a fill', () => {
  it('is the NEW sell nearest the market after a buy fill; a partly filled one is not considered', async () => {
    setOpenOrders([order(5, 'SELL', '103', { status: 'PARTIALLY_FILLED' }), order(6, 'SELL', '104'), order(7, 'SELL', '106'), order(1, 'BUY', '99')]);
    unified.sell = 105;
    expect(await run(forceUpdateOppositeOrder('BTCUSDT', 'BUY'))).toBe(true);
    expect(calls('cancel_futures_order').map((c) => c.orderId)).toEqual([6]);
  });

  it('is left alone for a symbol outside close tracking', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['ETHUSDT']);
    setOpenOrders([order(6, 'SELL', '104')]);
    expect(await run(forceUpdateOppositeOrder('BTCUSDT', 'BUY'))).toBe(false);
    expect(road.invoked()).not.toContain('cancel_futures_order');
  });
});
