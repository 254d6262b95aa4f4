// Fill handling on the fake clock of the order-road set-up: one fill, one counter order; the
// refill; the replacement of a cancelled order; the queue's spacing and the processed set.
// Fills that must be announced come in the way the program gets them: through the broker.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadStreamChecker } from '../exchange-guards';
import { endOrderRoadTest, loggedLine, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { generateManualClientOrderId, OrderLockManager, type OrderRecord } from '../order-entry';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import {
  configureFillClock,
  counterChunks,
  createCounterOrder,
  detectFillsByRest,
  FILL_BASELINE_KEY,
  handleOrderUpdate,
  processedOrderKeys,
  ProcessedKeys,
  PROCESSED_KEY_LIMIT,
  queuedFills,
  resetFillHandling,
} from './fills';
import { systemClock } from './clock';
import { AccountWebSocketEventBroker } from '../streams';
import { subscribeFillHandling } from './fills';
import { calculateUnifiedOrderPrice } from './unifiedPrice';
import { storeVolumeLimits, wireTickerPriceForTest } from './testSupport';

let road: OrderRoadTest;
let lines: { type: string; message: string; at: number }[];
let filledAt: number[];
let announced: Record<string, unknown>[];
let broker: AccountWebSocketEventBroker | undefined;
let stopFills: () => void;
let book: OrderRecord[];
let postedAt: number[];
const onLine = (e: Event): void => {
  lines.push({ ...loggedLine(e), at: Date.now() });
};
// One entry per fill the queue worked through.
const onDetected = (): void => {
  filledAt.push(Date.now());
};
const onAnnounced = (e: Event): void => {
  announced.push((e as CustomEvent<Record<string, unknown>>).detail);
};

/** An order update as the native account stream hands it to the page. */
function fromStream(update: Record<string, unknown>): void {
  road.shell.emitNative('order-update', update);
}

function fill(orderId: number, side: 'BUY' | 'SELL', quantity: string, price = '100', extra: Record<string, unknown> = {}) {
  return {
    symbol: 'BTCUSDT',
    orderId,
    side,
    orderStatus: 'FILLED',
    originalQuantity: quantity,
    cumulativeFilledQty: quantity,
    lastFilledPrice: price,
    price,
    positionSide: side === 'BUY' ? 'LONG' : 'SHORT',
    transactionTime: Date.now(),
    ...extra,
  };
}

const resting = (orderId: number, side: string, price: string): OrderRecord => ({ orderId, symbol: 'BTCUSDT', side, price, status: 'NEW' });

function orderSides(): string[] {
  return road.orderCalls().map((o) => String(o.userDirection));
}

// The stream check is loaded on first use; loaded here, it is not left racing the fake clock.
beforeAll(async () => {
  await loadStreamChecker();
});

beforeEach(() => {
  book = [];
  postedAt = [];
  road = startOrderRoadTest({
    get_futures_orders: () => book,
  });
  storeVolumeLimits(100, 20);
  const post = road.shell;
  let id = 5000;
  post.onCommand('create_futures_limit_order_smart', (args) => {
    postedAt.push(Date.now());
    const side = String(args.userDirection) === 'ALIŞ' ? 'BUY' : 'SELL';
    id += 1;
    book.push(resting(id, side, String(args.price)));
    return { orderId: id, clientOrderId: args.clientOrderId ?? 'cid' };
  });
  lines = [];
  filledAt = [];
  announced = [];
  window.addEventListener('addEvent', onLine);
  window.addEventListener('filledOrderDetected', onDetected);
  window.addEventListener('orderFilled', onAnnounced);
  resetFillHandling();
  configureFillClock(systemClock);
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  // A fill of 0.2 is countered by one order unless a case lowers the limit.
  window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
  wireTickerPriceForTest((s) => (s.toUpperCase().startsWith('BTC') ? 100 : null));
  useAppStore.setState({ autoOrderEnabled: true, isAccountWebSocketConnected: true, isListenKeyObtained: true });
  broker ??= new AccountWebSocketEventBroker();
  stopFills = subscribeFillHandling(broker);
  return broker.setupShellListeners();
});
afterEach(() => {
  window.removeEventListener('addEvent', onLine);
  window.removeEventListener('filledOrderDetected', onDetected);
  window.removeEventListener('orderFilled', onAnnounced);
  stopFills();
  void broker?.cleanupShellListeners();
  resetFillHandling();
  endOrderRoadTest();
});

/** Lets the queue run its course on the fake clock. */
async function settle(ms = 10_000): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('a fill', () => {
  it('gets exactly one counter order at the filled-mode price and a refill of its emptied side', async () => {
    window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle();
    const counterPrice = await calculateUnifiedOrderPrice('BTCUSDT', 'SATIŞ', 100, 'filled');
    const counters = road.orderCalls().filter((o) => o.userDirection === 'SATIŞ');
    expect(counters).toHaveLength(1);
    expect(counters[0]).toMatchObject({ symbol: 'BTCUSDT', quantity: 0.2, price: counterPrice, positionSide: 'SHORT' });
    expect(orderSides().filter((s) => s === 'ALIŞ')).toHaveLength(1);
  });

  it.each([
    // [case, second delivery]
    ['the stream delivers it twice', { detail: fill(1, 'BUY', '0.2') }],
    ['a reconnect replays it as a bare payload', fill(1, 'BUY', '0.2')],
  ])('stays one counter order when %s', async (_case, again) => {
    book = [resting(3, 'BUY', '99')];
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await handleOrderUpdate(again);
    expect(queuedFills().length).toBeLessThanOrEqual(1);
    await settle();
    await handleOrderUpdate(again);
    await settle();
    expect(orderSides()).toEqual(['SATIŞ']);
    // The REST fallback looks at the same set before it counters a fill.
    expect(processedOrderKeys.has('BTCUSDT_1')).toBe(true);
  });

  it('is countered in volume chunks of 0.4, 0.4 and 0.1, 200 ms apart, each through the order road', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.1);
    window.localStorage.setItem('upperVolumeLimitPerOrder', '41');
    book = [resting(3, 'BUY', '99')];
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.9') });
    await settle();
    // The chunks are declared to the road, so its one-working-order-per-side rule lets
    // exactly these through; the refill is not needed (a buy still rests).
    const sells = road.orderCalls().filter((o) => o.userDirection === 'SATIŞ');
    expect(sells.map((o) => o.quantity)).toEqual([0.4, 0.4, 0.1]);
    expect(new Set(sells.map((o) => o.price)).size).toBe(1);
    expect(postedAt[1] - postedAt[0]).toBeGreaterThanOrEqual(200);
    expect(postedAt[2] - postedAt[1]).toBeGreaterThanOrEqual(200);
    expect(lines.filter((l) => l.message.includes('(counterOrder)'))).toEqual([]);
  });

  it('stops its chunks at the first one the road refuses', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.1);
    window.localStorage.setItem('upperVolumeLimitPerOrder', '41');
    // A sell at the counter price was claimed moments ago: the first chunk is refused, and with
    // it the whole counter order.
    book = [resting(3, 'BUY', '99')];
    const price = await calculateUnifiedOrderPrice('BTCUSDT', 'SATIŞ', 100, 'filled');
    window.__orderPostClaimGlobal = new Map([['BTCUSDT:SELL', { ts: Date.now(), price: price ?? 0 }]]);
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.9') });
    await settle();
    expect(road.orderCalls().filter((o) => o.userDirection === 'SATIŞ')).toEqual([]);
    expect(lines.filter((l) => l.message.includes('CLAIM-DEDUPE') && l.message.includes('(counterOrder)'))).toHaveLength(1);
  });

  it('of a second order arriving meanwhile is handled right after the first, 500 ms later', async () => {
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await handleOrderUpdate({ detail: fill(2, 'SELL', '0.2', '101') });
    expect(queuedFills()).toHaveLength(1);
    await settle(20_000);
    expect(filledAt).toHaveLength(2);
    expect(filledAt[1] - filledAt[0]).toBeGreaterThanOrEqual(500);
    expect(road.orderCalls().filter((o) => o.userDirection === 'SATIŞ')).toHaveLength(1);
  });

  it('leaves the refill out while an order of that side is still NEW', async () => {
    book = [resting(3, 'BUY', '98')];
    window.localStorage.setItem('futures_orders_data', JSON.stringify(book));
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle();
    expect(orderSides()).toEqual(['SATIŞ']);
  });

  it('of a symbol outside close tracking gets neither counter nor refill, but is still announced', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['ETHUSDT']);
    fromStream(fill(1, 'BUY', '0.2'));
    await settle();
    expect(road.orderCalls()).toEqual([]);
    expect(filledAt).toHaveLength(1);
    // The broker's announcement with the exchange side, then the panel's own with the Turkish one.
    expect(announced).toEqual([
      expect.objectContaining({ symbol: 'BTCUSDT', side: 'BUY', orderId: '1', filledQuantity: 0.2 }),
      expect.objectContaining({ marketType: 'futures', symbol: 'BTCUSDT', side: 'ALIŞ', orderId: '1', filledQuantity: 0.2, price: 100 }),
    ]);
  });

  it('with the counter switch off still refills its side while the stream is live', async () => {
    useAppStore.setState({ autoOrderEnabled: false });
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle();
    expect(orderSides()).toEqual(['ALIŞ']);
  });

  it('for the other market type is dropped', async () => {
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2', '100', { marketType: 'spot' }) });
    await settle();
    expect(road.orderCalls()).toEqual([]);
    expect(processedOrderKeys.size).toBe(0);
  });
});

describe('the counter order', () => {
  it.each([
    // [case, filled order, warning part]
    ['a non-FILLED status', { status: 'PARTIALLY_FILLED' }, 'FILLED değil'],
    ['an unknown side', { side: 'LONG' }, 'Bilinmeyen side'],
    ['a zero quantity', { filledQuantity: 0 }, 'geçersiz miktar'],
    ['a quantity flooring to 0 on the step', { filledQuantity: 0.0004 }, 'miktar adıma yuvarlanınca 0'],
  ])('is not posted for %s, with a warning', async (_case, change, warning) => {
    await createCounterOrder({ symbol: 'BTCUSDT', side: 'BUY', filledQuantity: 0.2, filledPrice: 100, orderId: 1, ...change });
    expect(road.orderCalls()).toEqual([]);
    expect(lines.some((l) => l.type === 'warning' && l.message.includes(warning))).toBe(true);
  });

  it('is not posted without a live price', async () => {
    wireTickerPriceForTest(() => null);
    await createCounterOrder({ symbol: 'BTCUSDT', side: 'SELL', filledQuantity: 0.2, filledPrice: 100, orderId: 1 });
    expect(road.orderCalls()).toEqual([]);
  });

  it.each([
    // [total, chunk, step, chunks]
    [0.9, 0.4, 0.1, [0.4, 0.4, 0.1]],
    [0.8, 0.4, 0.1, [0.4, 0.4]],
    [0.2, 0, 0.001, [0.2]],
    [0.2, 0.5, 0.001, [0.2]],
    [0.3, 0.1, 0.1, [0.1, 0.1, 0.1]],
    [0.25, 0.1, 0.1, [0.1, 0.1]],
    [0.0004, 0, 0.001, []],
  ])('of %d in chunks of %d on step %d is %j', (total, chunk, step, chunks) => {
    expect(counterChunks(total, chunk, step)).toEqual(chunks);
  });
});

describe('the counter order while the engine already works an order on that side', () => {
  /** The cancels the fake got, answered with `cancelStatus` (the status read answers alike). */
  function cancelsAnswered(cancelStatus: string): string[] {
    const log: string[] = [];
    road.shell.onCommand('cancel_futures_order', (args) => {
      log.push(`cancel ${String(args.orderId)}`);
      if (cancelStatus === 'CANCELED') book = book.filter((o) => String(o.orderId) !== String(args.orderId));
      return { orderId: args.orderId, status: cancelStatus };
    });
    road.shell.onCommand('get_futures_order', (args) => ({ orderId: args.orderId, status: cancelStatus === 'CANCELED' ? 'CANCELED' : 'NEW' }));
    return log;
  }

  it.each([
    // [case, the working sell, cancel answer, cancels, counter posts]
    ['an engine sell whose cancel is confirmed is replaced by the counter sell', {}, 'CANCELED', ['cancel 4'], 1],
    ['an engine sell whose cancel is not confirmed stays, and no counter sell goes out', {}, 'NEW', ['cancel 4'], 0],
    ['a manual sell is never cancelled for a counter order', { clientOrderId: 'manual' }, 'CANCELED', [], 0],
    // The working sell's own post moments ago: the confirmed cancel drops it, the counter sell goes out.
    ['an engine sell posted moments ago is replaced by the counter sell', { post: [103, '4'] }, 'CANCELED', ['cancel 4'], 1],
    ['an engine sell posted moments ago before its id was known is replaced too', { post: [103.2] }, 'CANCELED', ['cancel 4'], 1],
    // Another order's post moments ago: the road would refuse the counter sell as its repeat, the working sell stays.
    ['another sell posted moments ago keeps the working sell, and no counter sell goes out', { post: [105, '9'] }, 'CANCELED', [], 0],
    ['a post of unknown id at another price keeps the working sell', { post: [105] }, 'CANCELED', [], 0],
  ])('%s', async (_case, change: { clientOrderId?: string; post?: (number | string)[] }, cancelStatus, cancels, counters) => {
    const log = cancelsAnswered(cancelStatus);
    if (change.post) {
      const [price, id] = change.post;
      OrderLockManager.getInstance().recordOrderPost('BTCUSDT', 'SATIŞ', Number(price), id === undefined ? undefined : String(id));
    }
    const sell: OrderRecord = resting(4, 'SELL', '103');
    if ('clientOrderId' in change) sell.clientOrderId = generateManualClientOrderId();
    book = [resting(3, 'BUY', '99'), sell];
    window.__futuresAllOrders = [...book];
    window.localStorage.setItem('futures_orders_data', JSON.stringify(book));
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle(60_000);
    expect([...new Set(log)]).toEqual(cancels);
    const sells = road.orderCalls().filter((o) => o.userDirection === 'SATIŞ');
    expect(sells).toHaveLength(counters);
    if (counters > 0) {
      // The cancel was confirmed before the counter order went out, at the filled-mode price.
      const commands = road.shell.commands;
      const firstCancel = commands.findIndex((c) => c.cmd === 'cancel_futures_order');
      const counterPost = commands.findIndex((c) => c.cmd === 'create_futures_limit_order_smart' && c.args.userDirection === 'SATIŞ');
      expect(firstCancel).toBeGreaterThanOrEqual(0);
      expect(firstCancel).toBeLessThan(counterPost);
      expect(sells[0]).toMatchObject({ quantity: 0.2, price: await calculateUnifiedOrderPrice('BTCUSDT', 'SATIŞ', 100, 'filled') });
    }
  });
});

describe('a partly filled order', () => {
  const partial = (orderId: number, filled: string, price: string, extra: Record<string, unknown> = {}) => ({
    symbol: 'BTCUSDT',
    orderId,
    side: 'SELL',
    orderStatus: 'PARTIALLY_FILLED',
    originalQuantity: '0.3',
    cumulativeFilledQty: filled,
    lastFilledQty: '0.1',
    lastFilledPrice: price,
    price: '103',
    positionSide: 'SHORT',
    transactionTime: Date.now(),
    ...extra,
  });
  const ended = (orderId: number, status: string, filled: string) => ({
    ...partial(orderId, filled, '0'),
    orderStatus: status,
    lastFilledQty: '0',
  });

  it.each([
    // [case, the working sell as the cache holds it, stream reports before the fill]
    ['the cache lists it partly filled', { status: 'PARTIALLY_FILLED', executedQty: '0.1' }, []],
    ['only the stream reported its part fill', {}, [partial(4, '0.1', '103')]],
  ])('is never cancelled to make room for a counter order: %s', async (_case, change, before) => {
    const cancels: string[] = [];
    road.shell.onCommand('cancel_futures_order', (args) => {
      cancels.push(String(args.orderId));
      return { orderId: args.orderId, status: 'CANCELED' };
    });
    road.shell.onCommand('get_futures_order', (args) => ({ orderId: args.orderId, status: 'CANCELED' }));
    book = [resting(3, 'BUY', '99'), { ...resting(4, 'SELL', '103'), ...change }];
    window.__futuresAllOrders = [...book];
    window.localStorage.setItem('futures_orders_data', JSON.stringify(book));
    for (const update of before) fromStream(update);
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle(60_000);
    expect(cancels).toEqual([]);
    expect(road.orderCalls().filter((o) => o.userDirection === 'SATIŞ')).toEqual([]);
    expect(lines.some((l) => l.type === 'warning' && l.message.includes('kısmen dolmuş emir duruyor'))).toBe(true);
  });

  it.each([
    // [case, stream updates of sell 4, counter buy quantity, fill price the counter is priced from]
    ['cancelled after a part fill of 0.1 at 103.5', [partial(4, '0.1', '103.5'), ended(4, 'CANCELED', '0.1')], 0.1, 103.5],
    ['expired after part fills of 0.1 at 103 and 0.1 at 104', [partial(4, '0.1', '103'), partial(4, '0.2', '104'), ended(4, 'EXPIRED', '0.2')], 0.2, 103.5],
    ['cancelled with its part fill named only in the cancel', [ended(4, 'CANCELED', '0.1')], 0.1, 103],
    ['cancelled after a part fill, the cancel delivered twice', [partial(4, '0.1', '103'), ended(4, 'CANCELED', '0.1'), ended(4, 'CANCELED', '0.1')], 0.1, 103],
    ['filled in full after a part fill', [partial(4, '0.1', '103'), fill(4, 'SELL', '0.3', '103')], 0.3, 103],
    ['cancelled without any fill', [ended(4, 'CANCELED', '0')], null, 0],
  ])('that ends is countered for what it filled: %s', async (_case, updates, quantity, fillPrice) => {
    book = [resting(4, 'SELL', '103')];
    window.__futuresAllOrders = [...book];
    for (const update of updates) {
      // The exchange's book no longer lists the order once it ended.
      if (update.orderStatus !== 'PARTIALLY_FILLED') book = book.filter((o) => o.orderId !== 4);
      fromStream(update);
      await settle(1_000);
    }
    await settle(30_000);
    const buys = road.orderCalls().filter((o) => o.userDirection === 'ALIŞ');
    if (quantity === null) {
      expect(buys).toEqual([]);
      expect(announced).toEqual([]);
    } else {
      expect(buys).toHaveLength(1);
      expect(buys[0]).toMatchObject({ quantity, price: await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', fillPrice, 'filled') });
      expect(announced.filter((a) => a.side === 'SATIŞ')).toEqual([expect.objectContaining({ orderId: '4', filledQuantity: quantity })]);
    }
    // The sell side gets one order again: the replacement or the refill, never both.
    expect(road.orderCalls().filter((o) => o.userDirection === 'SATIŞ')).toHaveLength(1);
  });

  it('of the other market is not countered when it ends', async () => {
    window.__futuresAllOrders = [resting(4, 'SELL', '103')];
    await handleOrderUpdate({ detail: { ...ended(4, 'CANCELED', '0.1'), marketType: 'spot' } });
    await settle(30_000);
    expect(road.orderCalls().filter((o) => o.userDirection === 'ALIŞ')).toEqual([]);
  });
});

describe('the native order-flow lines', () => {
  it('are printed while the fill handling runs, and not after it stopped', async () => {
    const printed = vi.spyOn(console, 'log');
    await vi.advanceTimersByTimeAsync(0);
    road.shell.emitNative('order-flow-log', { level: 'info', message: 'FILLED: BTCUSDT BUY @ 100' });
    stopFills();
    stopFills = () => undefined;
    road.shell.emitNative('order-flow-log', { level: 'info', message: 'FILLED: BTCUSDT SELL @ 101' });
    const lines = printed.mock.calls.map((c) => String(c[0])).filter((l) => l.startsWith('📡'));
    expect(lines).toEqual(['📡 Backend order flow [info]: FILLED: BTCUSDT BUY @ 100']);
  });
});

describe('a cancelled or expired order', () => {
  it.each(['CANCELED', 'EXPIRED'])('%s of a tracked symbol is replaced once, even when the update comes twice', async (status) => {
    book = [resting(7, 'SELL', '101')];
    window.__futuresAllOrders = [resting(6, 'BUY', '99'), resting(7, 'SELL', '101')];
    const update = { symbol: 'BTCUSDT', orderId: 6, side: 'BUY', orderStatus: status, positionSide: 'LONG' };
    await handleOrderUpdate({ detail: update });
    await handleOrderUpdate({ detail: update });
    await settle();
    expect(orderSides()).toEqual(['ALIŞ']);
  });

  it('of the other market type still goes on for a tracked symbol', async () => {
    window.__futuresAllOrders = [resting(7, 'SELL', '101')];
    await handleOrderUpdate({ detail: { symbol: 'BTCUSDT', orderId: 6, side: 'BUY', orderStatus: 'CANCELED', marketType: 'spot' } });
    await settle();
    expect(orderSides()).toEqual(['ALIŞ']);
  });

  it.each([
    // [case, the side's post record: [price, id], kept]
    ["drops the order's own post record", [99, '6'], false],
    ['drops a post record of unknown id at its price', [99.1, undefined], false],
    ["keeps another order's post record", [99, '8'], true],
  ])('%s', async (_case, [price, id], kept) => {
    // ETH is not close-tracked: no replacement posts a record of its own.
    OrderLockManager.getInstance().recordOrderPost('ETHUSDT', 'BUY', Number(price), id === undefined ? undefined : String(id));
    await handleOrderUpdate({ detail: { symbol: 'ETHUSDT', orderId: 6, side: 'BUY', price: '99', orderStatus: 'CANCELED' } });
    await settle();
    expect(OrderLockManager.getInstance().wasRecentlyPosted('ETHUSDT', 'BUY')).toBe(kept);
    expect(road.orderCalls()).toEqual([]);
  });

  it('is not replaced while another mechanism holds the lock of that side', async () => {
    const { OrderLockManager } = await import('../order-entry');
    OrderLockManager.getInstance().acquireLock('BTCUSDT', 'ALIŞ', '30s-guard');
    window.__futuresAllOrders = [];
    await handleOrderUpdate({ detail: { symbol: 'BTCUSDT', orderId: 6, side: 'BUY', orderStatus: 'CANCELED' } });
    await settle(1_000);
    expect(road.orderCalls()).toEqual([]);
    OrderLockManager.getInstance().releaseLock('BTCUSDT', 'ALIŞ');
  });
});

describe('the processed set', () => {
  it(`keeps the newest ${PROCESSED_KEY_LIMIT} keys and forgets the oldest`, () => {
    const keys = new ProcessedKeys();
    keys.add('BTCUSDT_0');
    for (let i = 1; i <= PROCESSED_KEY_LIMIT - 1; i += 1) keys.add(`BTCUSDT_${i}`);
    expect([keys.size, keys.has('BTCUSDT_0')]).toEqual([PROCESSED_KEY_LIMIT, true]);
    keys.add('BTCUSDT_1000');
    expect([keys.size, keys.has('BTCUSDT_0'), keys.has('BTCUSDT_1'), keys.has('BTCUSDT_1000')]).toEqual([PROCESSED_KEY_LIMIT, false, true, true]);
  });

  it('handles a late duplicate again once its key has been pushed out', async () => {
    book = [resting(3, 'BUY', '99')];
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle();
    for (let i = 0; i < PROCESSED_KEY_LIMIT; i += 1) processedOrderKeys.add(`OTHER_${i}`);
    await handleOrderUpdate({ detail: fill(1, 'BUY', '0.2') });
    await settle();
    expect(filledAt).toHaveLength(2);
  });
});

describe('the REST fallback while the stream is down', () => {
  const filledOrder = { symbol: 'BTCUSDT', orderId: 12, side: 'BUY', status: 'FILLED', executed_quantity: '0.2', avg_price: '100' };

  beforeEach(() => {
    useAppStore.setState({ isAccountWebSocketConnected: false, isListenKeyObtained: false });
    window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
    window.localStorage.setItem(FILL_BASELINE_KEY, JSON.stringify({ BTCUSDT: 11 }));
    road.shell.onCommand('get_merged_user_trades', () => [{ orderId: 12, side: 'BUY', time: Date.now() }]);
    road.shell.onCommand('get_futures_order', () => filledOrder);
  });

  async function detect(): Promise<void> {
    const done = detectFillsByRest();
    await settle();
    await done;
  }

  it('counters a new fill past the baseline once and moves the baseline on', async () => {
    await detect();
    await detect();
    expect(orderSides()).toEqual(['SATIŞ']);
    expect(JSON.parse(window.localStorage.getItem(FILL_BASELINE_KEY) ?? '{}')).toEqual({ BTCUSDT: 12 });
  });

  it.each([
    // [case, how the one fill reaches the page]
    ['the stream, then the REST fallback', ['stream', 'rest']],
    ['the REST fallback, then the stream replaying it', ['rest', 'stream']],
    ['the stream while the REST fallback reads the order', ['rest-with-stream-during-read']],
    ['the stream twice around the REST fallback', ['stream', 'rest', 'stream']],
  ])('is one announcement and one counter order when it comes by %s', async (_case, roads) => {
    road.shell.onCommand('get_futures_order', () => {
      if (roads.includes('rest-with-stream-during-read')) fromStream(fill(12, 'BUY', '0.2'));
      return filledOrder;
    });
    for (const way of roads) {
      if (way === 'stream') {
        fromStream(fill(12, 'BUY', '0.2'));
        await settle();
      } else {
        await detect();
      }
    }
    await settle();
    expect(road.orderCalls().filter((o) => o.userDirection === 'SATIŞ')).toHaveLength(1);
    // One announcement of the exchange fill; the panel's own follows only a fill its queue handled.
    expect(announced.filter((a) => a.orderId === '12' && a.side === 'BUY')).toHaveLength(1);
    expect(announced.filter((a) => a.orderId === '12' && a.side !== 'BUY').length).toBeLessThanOrEqual(1);
    // Not even a second attempt that the order road would have to refuse.
    expect(lines.filter((l) => l.message.includes('(counterOrder)')).map((l) => l.message)).toEqual([]);
  });

  it('reads the newest trade afresh on every run: a fill after an empty answer is countered on the next run', async () => {
    let trades: unknown[] = [];
    road.shell.onCommand('get_merged_user_trades', () => trades);
    await detect();
    expect(road.orderCalls()).toEqual([]);
    trades = [{ orderId: 12, side: 'BUY', time: Date.now() }];
    await detect();
    expect(orderSides()).toEqual(['SATIŞ']);
  });

  it('adds nothing for a fill the stream already handled', async () => {
    await handleOrderUpdate({ detail: fill(12, 'BUY', '0.2') });
    await settle();
    expect(orderSides()).toEqual(['SATIŞ']);
    await detect();
    expect(orderSides()).toEqual(['SATIŞ']);
  });

  it.each([
    ['a trade at the baseline', 11, 'FILLED'],
    ['an order that is not FILLED', 12, 'CANCELED'],
  ])('posts nothing for %s', async (_case, id, status) => {
    road.shell.onCommand('get_merged_user_trades', () => [{ orderId: id, side: 'BUY' }]);
    road.shell.onCommand('get_futures_order', () => ({ ...filledOrder, orderId: id, status }));
    await detect();
    expect(road.orderCalls()).toEqual([]);
  });
});
