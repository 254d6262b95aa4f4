import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PAPER_BALANCE_KEY, PAPER_ORDERS_KEY, PAPER_POSITIONS_KEY, VirtualTradingManager, type PaperOrderUpdate } from './paperTrading';
import { endOrderRoadTest, startOrderRoadTest, wirePaperTradingForTest } from './testSupport';

let updates: PaperOrderUpdate[];
const sim = () => VirtualTradingManager.getInstance();

beforeEach(() => {
  startOrderRoadTest();
  window.localStorage.setItem('paper_trading_mode', 'true');
  updates = [];
  wirePaperTradingForTest({ emitOrderUpdate: (u) => void updates.push(u) });
});
afterEach(endOrderRoadTest);

function buy(price: number, quantity: number, symbol = 'BTC') {
  const result = sim().createOrder({ symbol, direction: 'ALIŞ', quantity, price });
  if (!result.success) throw new Error('not created');
  return result.order;
}

function sell(price: number, quantity: number, symbol = 'BTCUSDT') {
  const result = sim().createOrder({ symbol, direction: 'SELL', quantity, price });
  if (!result.success) throw new Error('not created');
  return result.order;
}

describe('VirtualTradingManager orders', () => {
  it('creates an order record with its twins, stores it and mirrors the open orders into the shared cache', async () => {
    const listed = vi.fn();
    window.addEventListener('futuresOrdersUpdated', listed);
    const order = buy(100, 0.5);
    expect(order).toMatchObject({
      symbol: 'BTCUSDT',
      side: 'BUY',
      quantity: '0.5',
      origQty: '0.5',
      qty: '0.5',
      price: '100',
      status: 'NEW',
      type: 'LIMIT',
      positionSide: 'BOTH',
      position_side: 'BOTH',
      clientOrderId: `paper_${order.orderId}`,
      executed_quantity: '0',
      cum_quote: '0',
    });
    expect(order.order_id).toBe(order.orderId);
    expect(order.orderId - Date.now()).toBeGreaterThanOrEqual(0);
    expect(order.orderId - Date.now()).toBeLessThan(10_000);
    expect(JSON.parse(window.localStorage.getItem(PAPER_ORDERS_KEY)!)).toEqual([order]);
    expect(window.__futuresAllOrders).toEqual([order]);
    expect(listed.mock.calls[0][0].detail).toEqual({ orders: [order] });

    expect(updates).toEqual([]);
    await Promise.resolve();
    expect(updates).toEqual([
      expect.objectContaining({
        symbol: 'BTCUSDT',
        orderId: String(order.orderId),
        executionType: 'NEW',
        orderStatus: 'NEW',
        avgPrice: '0',
        lastFilledQty: '0',
        originalPrice: '100',
        originalQuantity: '0.5',
        orderTradeTime: Date.now(),
        marketType: 'futures',
      }),
    ]);
    window.removeEventListener('futuresOrdersUpdated', listed);
  });

  it('cancels an open order once; a filled one cannot be cancelled and emits nothing', async () => {
    const open = buy(100, 1);
    expect(sim().cancelOrder('BTCUSDT', String(open.orderId))).toEqual({ success: true });
    expect(sim().cancelOrder('BTCUSDT', open.orderId)).toEqual({ success: false });
    expect(window.__futuresAllOrders).toEqual([]);

    const filled = sell(110, 1);
    sim().onPriceUpdate('BTCUSDT', 110);
    await Promise.resolve();
    updates.length = 0;
    expect(sim().cancelOrder('BTCUSDT', filled.orderId)).toEqual({ success: false });
    await Promise.resolve();
    expect(updates).toEqual([]);
    expect(sim().orders.map((o) => o.status)).toEqual(['CANCELED', 'FILLED']);
  });
});

describe('VirtualTradingManager fill engine', () => {
  it.each([
    [100, true],
    [99.5, true],
    [100.01, false],
  ])('a BUY limit at 100 on a price of %d fills: %s, at its limit', async (market, fills) => {
    buy(100, 1);
    sim().onPriceUpdate('BTC', market);
    expect(sim().orders[0].status).toBe(fills ? 'FILLED' : 'NEW');
    if (!fills) return;
    expect(sim().getPositions('BTC')[0]).toMatchObject({ long_qty: 1, long_entry_price: 100 });
    await Promise.resolve();
    expect(updates.at(-1)).toMatchObject({
      executionType: 'TRADE',
      orderStatus: 'FILLED',
      avgPrice: '100',
      lastFilledPrice: '100',
      lastFilledQty: '1',
      cumulativeFilledQty: '1',
    });
  });

  it('nets a short against a larger buy, books the profit and opens the rest long', () => {
    sell(110, 2);
    sim().onPriceUpdate('BTCUSDT', 111);
    buy(100, 3);
    sim().onPriceUpdate('BTCUSDT', 99);
    expect(sim().balance).toBe(1020);
    expect(sim().getPositions('BTCUSDT')[0]).toEqual({
      symbol: 'BTCUSDT',
      long_qty: 1,
      long_entry_price: 100,
      short_qty: 0,
      short_entry_price: 0,
    });
    expect(window.localStorage.getItem(PAPER_BALANCE_KEY)).toBe('1020.00');
    expect(sim().getBalanceSummary()).toEqual({
      total_wallet_balance: 1020,
      total_unrealized_profit: 0,
      total_margin_balance: 1020,
      available_balance: 1020,
    });
  });

  it('nets a long against a larger sell the same way, with the profit of the other sign', () => {
    buy(100, 2);
    sim().onPriceUpdate('BTCUSDT', 99);
    sell(110, 3);
    sim().onPriceUpdate('BTCUSDT', 111);
    expect(sim().balance).toBe(1020);
    expect(sim().getPositions('BTCUSDT')[0]).toEqual({
      symbol: 'BTCUSDT',
      long_qty: 0,
      long_entry_price: 0,
      short_qty: 1,
      short_entry_price: 110,
    });
    sim().onPriceUpdate('BTCUSDT', 111);
    buy(120, 1);
    sim().onPriceUpdate('BTCUSDT', 119);
    expect(sim().balance).toBe(1010);
  });

  it('adds to a position at the weighted entry without touching the balance, and writes the keys the engine reads', () => {
    buy(100, 1);
    sim().onPriceUpdate('BTCUSDT', 100);
    buy(110, 1);
    sim().onPriceUpdate('BTCUSDT', 110);
    expect(sim().getPositions('BTC')[0]).toMatchObject({ long_qty: 2, long_entry_price: 105 });
    expect(sim().balance).toBe(1000);
    for (const key of ['BTC', 'BTCUSDT']) {
      expect(window.localStorage.getItem(`${key}_long_qty`)).toBe('2');
      expect(window.localStorage.getItem(`${key}_short_qty`)).toBe('0');
      expect(window.localStorage.getItem(`${key}_net_position`)).toBe('2');
    }
    expect(JSON.parse(window.localStorage.getItem(PAPER_POSITIONS_KEY)!)).toEqual([
      { symbol: 'BTCUSDT', long_qty: 2, short_qty: 0, long_entry_price: 105, short_entry_price: 0 },
    ]);
  });

  it('keeps quantities exact through fills and writes order texts without exponents', () => {
    sell(100, 0.3);
    sim().onPriceUpdate('BTCUSDT', 100);
    buy(100, 0.1);
    sim().onPriceUpdate('BTCUSDT', 100);
    expect(sim().getPositions('BTC')[0]).toMatchObject({ short_qty: 0.2, long_qty: 0 });
    expect(window.localStorage.getItem('BTC_net_position')).toBe('-0.2');
    expect(buy(0.00000005, 0.0000001)).toMatchObject({ price: '0.00000005', quantity: '0.0000001' });
    sim().balance = 1000.005;
    expect(sim().getBalanceSummary().available_balance).toBe(1000.01);
  });

  it('fills nothing with the mode off, on other symbols or on a price of 0', () => {
    buy(100, 1);
    sim().onPriceUpdate('ETHUSDT', 50);
    sim().onPriceUpdate('BTCUSDT', 0);
    window.localStorage.setItem('paper_trading_mode', 'false');
    sim().onPriceUpdate('BTCUSDT', 90);
    expect(sim().orders[0].status).toBe('NEW');
  });

  it('dispatches no "orderFilled" for a paper fill: the broker does that only for native fills', async () => {
    const filledEvents = vi.fn();
    const positions = vi.fn();
    window.addEventListener('orderFilled', filledEvents);
    window.addEventListener('futuresPositionsUpdated', positions);
    buy(100, 1);
    sim().onPriceUpdate('BTCUSDT', 100);
    await Promise.resolve();
    expect(filledEvents).not.toHaveBeenCalled();
    expect(positions.mock.calls[0][0].detail.positions).toHaveLength(1);
    window.removeEventListener('orderFilled', filledEvents);
    window.removeEventListener('futuresPositionsUpdated', positions);
  });

  it('a broker that throws loses the update, not the state', async () => {
    wirePaperTradingForTest({
      emitOrderUpdate: () => {
        throw new Error('broker gone');
      },
    });
    buy(100, 1);
    sim().onPriceUpdate('BTCUSDT', 100);
    await Promise.resolve();
    expect(sim().orders[0].status).toBe('FILLED');
  });
});

describe('VirtualTradingManager loading', () => {
  it.each([
    [null, 1000, '1000'],
    ['abc', 1000, 'abc'],
    ['1234.5', 1234.5, '1234.5'],
  ])('a stored balance of %s loads as %d', (stored, balance, afterwards) => {
    window.localStorage.clear();
    if (stored !== null) window.localStorage.setItem(PAPER_BALANCE_KEY, stored);
    VirtualTradingManager.initialize('U1');
    expect(sim().balance).toBe(balance);
    expect(window.localStorage.getItem(PAPER_BALANCE_KEY)).toBe(afterwards);
  });

  it('reloads orders and positions from storage and mirrors the open ones', () => {
    const open = buy(100, 1);
    sell(200, 1);
    sim().onPriceUpdate('BTCUSDT', 250);
    window.__futuresAllOrders = [];
    sim().orders = [];
    VirtualTradingManager.initialize();
    expect(VirtualTradingManager.getOrders()).toEqual([open]);
    expect(window.__futuresAllOrders).toEqual([open]);
    expect(VirtualTradingManager.getPositions()).toMatchObject([{ symbol: 'BTCUSDT', short_qty: 1 }]);
  });

  it('leaves the live order cache alone while the mode is off', () => {
    buy(100, 1);
    window.localStorage.setItem('paper_trading_mode', 'false');
    const live = [{ symbol: 'ETHUSDT', orderId: 9, status: 'NEW' }];
    window.__futuresAllOrders = live;
    VirtualTradingManager.initialize();
    expect(window.__futuresAllOrders).toBe(live);
    expect(VirtualTradingManager.getOrders()).toHaveLength(1);
  });

  it('filters open orders by symbol in any form', () => {
    buy(100, 1, 'btc');
    buy(10, 1, 'ETHUSDT');
    expect(sim().getOpenOrders('BTCUSDT').map((o) => o.symbol)).toEqual(['BTCUSDT']);
    expect(sim().getOpenOrders('eth')).toHaveLength(1);
    expect(sim().getPositions('SOL')).toEqual([
      { symbol: 'SOLUSDT', long_qty: 0, short_qty: 0, long_entry_price: 0, short_entry_price: 0 },
    ]);
  });
});
