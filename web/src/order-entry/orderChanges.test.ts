import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { OrderLockManager } from './orderLocks';
import {
  cancelAndConfirmOrder,
  closePositionWithFreeQtyPreservation,
  INVALID_CHANGE_TEXT,
  modifyOrReplaceOrder,
  purgeCancelledOrderFromMemory,
  type CancelConfirmResult,
} from './orderChanges';
import { PAPER_MODE_KEY, VirtualTradingManager } from './paperTrading';
import { endOrderRoadTest, loggedLine, startOrderRoadTest, USER, type LoggedLine, type OrderRoadTest } from './testSupport';
import { wireTickerPriceForTest } from '../engine/testSupport';

let road: OrderRoadTest;
let logged: LoggedLine[];
const onLog = (e: Event): void => {
  logged.push(loggedLine(e));
};

beforeEach(() => {
  road = startOrderRoadTest();
  road.shell.onCommand('set_market_type', () => null);
  // One-way mode: the order road passes the position side it is given through unchanged.
  window.__cachedPositionMode = false;
  logged = [];
  window.addEventListener('addEvent', onLog);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  window.removeEventListener('addEvent', onLog);
  endOrderRoadTest();
  vi.restoreAllMocks();
});

/** Answers the command from a script, one entry per call; the last entry repeats. */
function script(cmd: string, steps: (unknown | Error | 'hang')[]): void {
  let i = 0;
  road.shell.onCommand(cmd, () => {
    const step = steps[Math.min(i++, steps.length - 1)];
    if (step === 'hang') return new Promise(() => undefined);
    if (step instanceof Error) throw step;
    return step;
  });
}

const calls = (cmd: string) => road.shell.commands.filter((c) => c.cmd === cmd);

async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true));
  for (let i = 0; i < 200 && !done; i++) await vi.advanceTimersByTimeAsync(1_000);
  return promise;
}

describe('cancelAndConfirmOrder', () => {
  const cases: {
    name: string;
    cancel: (unknown | Error | 'hang')[];
    query?: (unknown | Error | 'hang')[];
    result: CancelConfirmResult;
    cancels: number;
    queries: number;
    purged: boolean;
  }[] = [
    { name: 'CANCELED answer', cancel: [{ status: 'canceled' }], result: { success: true, status: 'CANCELED' }, cancels: 1, queries: 0, purged: true },
    {
      name: 'CANCELED answer of a partly filled order tells its filled quantity',
      cancel: [{ status: 'CANCELED', origQty: '0.010', executedQty: '0.0040' }],
      result: { success: true, status: 'CANCELED', executedQty: '0.004' },
      cancels: 1,
      queries: 0,
      purged: true,
    },
    {
      name: 'the query that finds it CANCELED tells its filled quantity',
      cancel: [new Error('net')],
      query: [{ status: 'CANCELED', executedQty: '0.002' }],
      result: { success: true, status: 'CANCELED', executedQty: '0.002' },
      cancels: 1,
      queries: 1,
      purged: true,
    },
    {
      name: 'FILLED answer',
      cancel: [{ status: 'FILLED' }],
      result: { success: false, status: 'FILLED', error: 'Order was filled' },
      cancels: 1,
      queries: 0,
      purged: false,
    },
    {
      name: 'unknown order on cancel and query',
      cancel: [new Error('Order cancellation failed: 400 {"code":-2011}')],
      query: [new Error('Order does not exist')],
      result: { success: true, status: 'CANCELED' },
      cancels: 1,
      queries: 1,
      purged: true,
    },
    {
      name: '"Unknown order" from the query',
      cancel: [{ status: 'NEW' }],
      query: [new Error('Unknown order sent.')],
      result: { success: true, status: 'CANCELED' },
      cancels: 1,
      queries: 1,
      purged: true,
    },
    {
      name: 'query keeps answering NEW',
      cancel: [{ status: 'NEW' }],
      query: [{ status: 'NEW' }],
      result: { success: false, status: 'ACTIVE', error: 'Order 42 remains NEW on Binance' },
      cancels: 5,
      queries: 5,
      purged: false,
    },
    {
      name: 'a re-cancel succeeds',
      cancel: [{ status: 'NEW' }, { status: 'CANCELED' }],
      query: [{ status: 'NEW' }],
      result: { success: true, status: 'CANCELED' },
      cancels: 2,
      queries: 1,
      purged: true,
    },
    {
      name: 'query shows EXPIRED',
      cancel: [new Error('boom')],
      query: [new Error('net'), { status: 'EXPIRED' }],
      result: { success: true, status: 'CANCELED' },
      cancels: 1,
      queries: 2,
      purged: true,
    },
    {
      name: 'query shows FILLED',
      cancel: [{ status: 'NEW' }],
      query: [{ status: 'FILLED' }],
      result: { success: false, status: 'FILLED', error: 'Order was filled' },
      cancels: 1,
      queries: 1,
      purged: false,
    },
    {
      name: 'first cancel and every query time out',
      cancel: ['hang'],
      query: ['hang'],
      result: { success: false, status: 'UNKNOWN', error: 'Cancel error: Cancel request timeout (15s)' },
      cancels: 1,
      queries: 5,
      purged: false,
    },
    {
      name: 'another status, then five failed queries',
      cancel: [{ status: 'PENDING_CANCEL' }],
      query: [new Error('net')],
      result: { success: false, status: 'UNKNOWN', error: 'Could not confirm order status on Binance' },
      cancels: 1,
      queries: 5,
      purged: false,
    },
  ];

  it.each(cases)('$name', async ({ cancel, query, result, cancels, queries, purged }) => {
    script('cancel_futures_order', cancel);
    script('get_futures_order', query ?? [new Error('not expected')]);
    window.__futuresAllOrders = [{ orderId: 42, symbol: 'BTCUSDT' }, { orderId: 7 }];
    expect(await settle(cancelAndConfirmOrder(USER, 'BTCUSDT', 42))).toEqual(result);
    expect(calls('cancel_futures_order')).toHaveLength(cancels);
    expect(calls('get_futures_order')).toHaveLength(queries);
    expect(calls('cancel_futures_order')[0].args).toMatchObject({ userCode: USER, symbol: 'BTCUSDT', orderId: 42, marketType: 'futures' });
    expect(calls('cancel_futures_order')[0].args.timestamp).toEqual(expect.any(Number));
    expect((window.__futuresAllOrders as unknown[]).length).toBe(purged ? 1 : 2);
    expect(calls('set_market_type')).toHaveLength(0);
  });

  it('queries 300 ms apart and races the first cancel for 15 s', async () => {
    script('cancel_futures_order', ['hang', { status: 'NEW' }]);
    script('get_futures_order', [{ status: 'NEW' }]);
    const done = cancelAndConfirmOrder(USER, 'BTCUSDT', 42);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls('get_futures_order')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls('get_futures_order')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(299);
    expect(calls('get_futures_order')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls('get_futures_order')).toHaveLength(2);
    await settle(done);
  });

  it('brackets every call on another market with switches, also when the call fails', async () => {
    script('cancel_futures_order', [new Error('net')]);
    script('get_futures_order', [{ status: 'CANCELED' }]);
    expect(await settle(cancelAndConfirmOrder(USER, 'BTCUSDT', 42, 'spot'))).toEqual({ success: true, status: 'CANCELED' });
    expect(road.invoked().filter((c) => c !== 'get_futures_position_mode')).toEqual([
      'set_market_type',
      'cancel_futures_order',
      'set_market_type',
      'set_market_type',
      'get_futures_order',
      'set_market_type',
    ]);
    expect(calls('set_market_type').map((c) => c.args.marketType)).toEqual(['spot', 'futures', 'spot', 'futures']);
    expect(calls('get_futures_order')[0].args.marketType).toBe('spot');
  });

  it('in paper mode cancels the virtual order and makes no native call', async () => {
    localStorage.setItem(PAPER_MODE_KEY, 'true');
    const missing = await settle(cancelAndConfirmOrder(USER, 'BTCUSDT', 99));
    expect(missing).toEqual({ success: false, status: 'CANCELED' });
    expect(road.shell.commands).toHaveLength(0);
  });
});

describe('purgeCancelledOrderFromMemory', () => {
  it('drops the entry by orderId, order_id or id, keeps id-less entries, mirrors and announces', () => {
    window.__futuresAllOrders = [{ orderId: 5 }, { order_id: '5' }, { id: 5 }, { orderId: 6 }, { symbol: 'X' }];
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('orderPurgedFromMemory', listener);
    purgeCancelledOrderFromMemory(5, 'BTCUSDT', 'BUY');
    window.removeEventListener('orderPurgedFromMemory', listener);
    const kept = [{ orderId: 6 }, { symbol: 'X' }];
    expect(window.__futuresAllOrders).toEqual(kept);
    expect(JSON.parse(localStorage.getItem('futures_orders_data')!)).toEqual(kept);
    expect(seen).toEqual([{ orderId: 5, symbol: 'BTCUSDT', side: 'BUY', filteredOrders: kept }]);
  });
});

describe('modifyOrReplaceOrder', () => {
  const base = { userCode: USER, symbol: 'btcusdt', orderId: 42, price: 101, quantity: 0.5, side: 'BUY' };

  it('uses the single-call modify first and posts nothing more', async () => {
    script('modify_futures_order', [{ orderId: 43, status: 'NEW' }]);
    expect(await settle(modifyOrReplaceOrder(base))).toEqual({ success: true, singleCallUsed: true, newOrderId: 43 });
    expect(calls('modify_futures_order')[0].args).toMatchObject({
      symbol: 'BTCUSDT',
      orderId: 42,
      price: 101,
      quantity: 0.5,
      side: 'BUY',
      positionSide: 'LONG',
      marketType: 'futures',
    });
    expect(road.orderCalls()).toHaveLength(0);
  });

  it('puts a change on the stored tick and step before it is sent', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.5, 0.001);
    script('modify_futures_order', [{ orderId: 43, status: 'NEW' }]);
    await settle(modifyOrReplaceOrder({ ...base, price: 101.3, quantity: 0.5678 }));
    expect(calls('modify_futures_order')[0].args).toMatchObject({ price: 101.5, quantity: 0.567 });
  });

  it.each([
    ['a price that rounds to 0', { price: 0.2 }],
    ['a quantity below one step', { quantity: 0.0004 }],
    ['a price that is no number', { price: Number.NaN }],
  ])('sends nothing, not even the cancel, for %s', async (_name, change) => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.5, 0.001);
    const result = await settle(modifyOrReplaceOrder({ ...base, ...change }));
    expect(result).toEqual({ success: false, singleCallUsed: false, error: INVALID_CHANGE_TEXT });
    expect(road.shell.commands).toEqual([]);
  });

  it('recognises a spot cancel-replace answer and posts nothing more', async () => {
    script('modify_futures_order', [{ cancelResult: 'SUCCESS', newOrderResult: 'SUCCESS', newOrderResponse: { orderId: 77 } }]);
    const result = await settle(modifyOrReplaceOrder({ ...base, marketType: 'spot' }));
    expect(result).toEqual({ success: true, singleCallUsed: true, newOrderId: 77 });
    expect(calls('cancel_futures_order')).toHaveLength(0);
    expect(road.orderCalls()).toHaveLength(0);
  });

  it('falls back to a verified cancel and then one post through the order road', async () => {
    script('modify_futures_order', [new Error('Order modification failed: -4028')]);
    script('cancel_futures_order', [{ status: 'CANCELED' }]);
    const result = await settle(modifyOrReplaceOrder({ ...base, side: 'SATIŞ', price: 99 }));
    expect(result).toEqual({ success: true, singleCallUsed: false, cancelVerified: true });
    expect(road.invoked().indexOf('cancel_futures_order')).toBeLessThan(road.invoked().indexOf('create_futures_limit_order_smart'));
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0]).toMatchObject({ symbol: 'BTCUSDT', userDirection: 'SATIŞ', price: 99 });
    expect(road.orderCalls()[0].positionSide).toBeUndefined();
    expect(OrderLockManager.getInstance().isLocked('BTCUSDT', 'SATIŞ')).toBe(false);
  });

  it('posts nothing when the cancel cannot be verified', async () => {
    script('modify_futures_order', [{}]);
    script('cancel_futures_order', [{ status: 'NEW' }]);
    script('get_futures_order', [{ status: 'NEW' }]);
    const result = await settle(modifyOrReplaceOrder(base));
    expect(result).toMatchObject({ success: false, singleCallUsed: false, cancelVerified: false });
    expect(result.error).toBe('Existing order cancel failed or could not be verified on Binance: Order 42 remains NEW on Binance');
    expect(road.orderCalls()).toHaveLength(0);
  });

  it('sends no cancel while the lock is held', async () => {
    script('modify_futures_order', [new Error('no')]);
    OrderLockManager.getInstance().acquireLock('BTCUSDT', 'ALIŞ', 'engine');
    const result = await settle(modifyOrReplaceOrder(base));
    expect(result).toEqual({ success: false, singleCallUsed: false, error: 'Order modify lock busy' });
    expect(calls('cancel_futures_order')).toHaveLength(0);
  });

  it('in paper mode cancels and posts through the simulator and invokes no native command', async () => {
    localStorage.setItem(PAPER_MODE_KEY, 'true');
    const paper = VirtualTradingManager.getInstance();
    const placed = paper.createOrder({ symbol: 'BTCUSDT', side: 'BUY', price: 100, quantity: 0.5 } as never) as { orderId?: number };
    const oldId = placed.orderId ?? paper.getOpenOrders()[0]?.orderId;
    const result = await settle(modifyOrReplaceOrder({ ...base, orderId: Number(oldId) }));
    expect(result).toEqual({ success: true, singleCallUsed: false, cancelVerified: true });
    expect(road.shell.commands.map((c) => c.cmd).filter((c) => c !== 'get_futures_position_mode' && c !== 'get_asset_precision')).toEqual([]);
    const open = paper.getOpenOrders();
    expect(open).toHaveLength(1);
    expect(Number(open[0].price)).toBe(101);
  });
});

describe('closePositionWithFreeQtyPreservation', () => {
  // Pending SELL closes of a LONG at increasing distance from the market price 100.
  const orders = [
    { orderId: 3, symbol: 'BTCUSDT', side: 'SELL', price: '110', quantity: '5', positionSide: 'LONG' },
    { orderId: 1, symbol: 'BTCUSDT', side: 'SELL', price: '102', quantity: '2', positionSide: 'LONG' },
    { orderId: 2, symbol: 'BTCUSDT', side: 'SELL', price: '105', origQty: '3', positionSide: 'LONG' },
    { orderId: 9, symbol: 'BTCUSDT', side: 'BUY', price: '99', quantity: '1' },
  ];

  beforeEach(() => {
    wireTickerPriceForTest((s) => (s === 'BTCUSDT' ? 100 : null));
    // The native command answers the number of market orders the exchange accepted.
    road.shell.onCommand('panic_close_all_positions', () => 1);
  });

  it('closes at market, cancels the nearest covering closes and re-posts the leftover once', async () => {
    road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 2, failures: [] }));
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 4, futuresOrders: orders, lang: 'EN' }));
    expect(road.invoked().filter((c) => c !== 'get_futures_position_mode' && c !== 'get_asset_precision')).toEqual([
      'panic_close_all_positions',
      'cancel_futures_orders_bulk',
      'create_futures_limit_order_smart',
    ]);
    expect(calls('cancel_futures_orders_bulk')[0].args.orders).toEqual([
      { symbol: 'BTCUSDT', orderId: 1 },
      { symbol: 'BTCUSDT', orderId: 2 },
    ]);
    expect(calls('panic_close_all_positions')[0].args).toEqual({ userCode: USER, marketType: 'futures', side: 'LONG', symbol: 'BTCUSDT', qty: 4 });
    expect(road.orderCalls()[0]).toMatchObject({ symbol: 'BTCUSDT', userDirection: 'SATIŞ', quantity: 1, price: 105, positionSide: 'LONG' });
    expect(logged.map((l) => l.message)).toContain('📋 Free qty preserved: 1 SELL order re-posted at 105.');
  });

  it.each([
    // [working orders left in the cache, lists after the close]
    [[], { nonchecked: [], traded: ['SOLUSDT'] }],
    [[{ orderId: 7, symbol: 'SOLUSDT', side: 'BUY', price: '20', status: 'NEW' }], { nonchecked: ['SOLUSDT'], traded: [] }],
  ])('an untracked asset closed with %j still working moves to %j', async (working, lists) => {
    useActiveAssetsStore.getState().setSymbolsForMarket('futures', []);
    void useActiveAssetsStore.getState().syncAssetLifecycle({ type: 'order_posted', symbol: 'SOLUSDT', marketType: 'futures' });
    window.__futuresAllOrders = working;
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'SOLUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: [] }));
    const state = useActiveAssetsStore.getState();
    expect({ nonchecked: state.nonchecked.futures, traded: state.traded.futures }).toEqual(lists);
  });

  it('re-posts the exact leftover: 0.3 freed less 0.1 closed is 0.2, not a step less', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
    road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 1, failures: [] }));
    const pending = [{ orderId: 1, symbol: 'BTCUSDT', side: 'SELL', price: '102', quantity: '0.3', positionSide: 'LONG' }];
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 0.1, futuresOrders: pending }));
    expect(road.orderCalls()[0]).toMatchObject({ quantity: 0.2, price: 102 });
  });

  it('counts only the orders whose bulk cancel succeeded', async () => {
    road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 1, failures: [{ symbol: 'BTCUSDT', orderId: 2, error: 'x' }] }));
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: orders }));
    // Cancelled 2 (order 1) minus closed 1 leaves 1, priced from order 1 only.
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0]).toMatchObject({ quantity: 1, price: 102 });
    expect(logged.map((l) => l.message)).toContain('🧹 1 adet bekleyen yakın close emri iptal edildi (free miktar korunacak).');
  });

  it('cancels all and re-posts nothing when the close exceeds them; only closes without pending orders', async () => {
    road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 3, failures: [] }));
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 20, futuresOrders: orders }));
    expect((calls('cancel_futures_orders_bulk')[0].args.orders as unknown[]).length).toBe(3);
    expect(road.orderCalls()).toHaveLength(0);

    road.shell.commands.length = 0;
    await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'SHORT', closeQty: 1, futuresOrders: orders.slice(0, 3) }));
    expect(road.invoked()).toEqual(['panic_close_all_positions']);
  });

  it('ends with an error before any cancel when the close closed nothing or failed', async () => {
    const answers: (unknown | Error)[] = [0, null, { closed: 1 }, new Error('Failed to get futures positions: x')];
    for (const answer of answers) {
      for (const pendingOrders of [orders, orders.slice(3)]) {
        road.shell.commands.length = 0;
        script('panic_close_all_positions', [answer]);
        road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 2, failures: [] }));
        const closing = closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 4, futuresOrders: pendingOrders });
        const outcome = await settle(closing.then(() => null, (e: unknown) => e));
        expect(outcome).toBeInstanceOf(Error);
        expect((outcome as Error).message).toContain(answer instanceof Error ? answer.message : 'Position close failed');
        expect(road.invoked()).toEqual(['panic_close_all_positions']);
      }
    }
  });

  describe('on a hedge-mode account', () => {
    // The SHORT side's SELL openers lie nearest the market; the LONG side's closers further out.
    const hedgeOrders = [
      { orderId: 21, symbol: 'BTCUSDT', side: 'SELL', price: '101', quantity: '2', positionSide: 'SHORT' },
      { orderId: 22, symbol: 'BTCUSDT', side: 'SELL', price: '104', quantity: '3', positionSide: 'LONG' },
      { orderId: 23, symbol: 'BTCUSDT', side: 'SELL', price: '102', quantity: '1' },
    ];

    it.each([
      // [case, cached position mode, the mode the exchange answers]
      ['known', true, null],
      ['read for the close', undefined, true],
      ['unreadable', undefined, new Error('read failed')],
    ])('with the mode %s, touches only the closing orders of the position side and re-posts under it', async (_case, cached, answer) => {
      window.__cachedPositionMode = cached;
      // What is left of the long after the market close: the road's hedge side follows it.
      window.localStorage.setItem('futures_positions_snapshot', JSON.stringify([{ symbol: 'BTCUSDT', long_qty: 4, short_qty: 0 }]));
      if (answer !== null) script('get_futures_position_mode', [answer]);
      road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 1, failures: [] }));
      await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: hedgeOrders, lang: 'EN' }));
      expect(calls('cancel_futures_orders_bulk')[0].args.orders).toEqual([{ symbol: 'BTCUSDT', orderId: 22 }]);
      expect(road.orderCalls()).toHaveLength(1);
      expect(road.orderCalls()[0]).toMatchObject({ userDirection: 'SATIŞ', quantity: 2, price: 104, positionSide: 'LONG' });
    });

    it('of a one-way account, counts every SELL as a closer of the long', async () => {
      road.shell.onCommand('cancel_futures_orders_bulk', () => ({ deletedCount: 1, failures: [] }));
      await settle(closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: hedgeOrders, lang: 'EN' }));
      expect(calls('cancel_futures_orders_bulk')[0].args.orders).toEqual([{ symbol: 'BTCUSDT', orderId: 21 }]);
    });
  });

  it('refuses in paper mode and without a user', async () => {
    localStorage.setItem(PAPER_MODE_KEY, 'true');
    await closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: orders });
    expect(road.shell.commands).toHaveLength(0);
    expect(logged).toContainEqual({ type: 'error', message: 'Paper trading: position close not simulated' });

    useAppStore.setState({ loggedInUser: null });
    await expect(
      closePositionWithFreeQtyPreservation({ posSymbol: 'BTCUSDT', posSide: 'LONG', closeQty: 1, futuresOrders: orders }),
    ).rejects.toThrow('User code not found');
  });
});
