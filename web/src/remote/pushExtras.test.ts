import { describe, expect, it } from 'vitest';
import { executedOrdersUpdates, nextBalanceHistory, sessionDisplayStatus, sessionDocuments } from './pushExtras';

describe('executedOrdersUpdates', () => {
  const groups = {
    btcusdt: [
      { orderId: 1, time: 10, side: 'BUY', price: 1 },
      { orderId: 2, time: 30, side: 'SELL', price: 2 },
    ],
    ETHUSDT: [],
    '../x': [{ orderId: 3, time: 1 }],
    __proto__x: [{ orderId: 4, time: 1 }],
  };

  it('sends each changed group once, newest first, and skips empty groups and unsafe names', () => {
    const sent = new Map<string, string>();
    const first = executedOrdersUpdates(groups, sent);
    expect(first.map((u) => [u.symbol, u.fills.map((f) => f.orderId)])).toEqual([['BTCUSDT', [2, 1]]]);
    expect(executedOrdersUpdates(groups, sent)).toEqual([]);
    expect(executedOrdersUpdates(groups, sent, true)).toHaveLength(1);
    const changed = { btcusdt: [...groups.btcusdt, { orderId: 5, time: 40, side: 'BUY', price: 3 }] };
    expect(executedOrdersUpdates(changed, sent)[0].fills.map((f) => f.orderId)).toEqual([5, 2, 1]);
  });

  it('keeps the newest 50 fills', () => {
    const many = { SOLUSDT: Array.from({ length: 80 }, (_, i) => ({ orderId: i, time: i })) };
    const [u] = executedOrdersUpdates(many, new Map());
    expect(u.fills).toHaveLength(50);
    expect(u.fills[0].orderId).toBe(79);
  });
});

describe('nextBalanceHistory', () => {
  const now = 1_800_000_000_000;
  it.each([
    { name: 'an empty list gets a first point', stored: null, total: 100.004, expected: [{ timestamp: now, balance: 100 }] },
    { name: 'a move of 0.3 within a minute adds nothing', stored: [{ timestamp: now - 30_000, balance: 100 }], total: 100.3, expected: [{ timestamp: now - 30_000, balance: 100 }] },
    {
      name: 'after 60 s the same move adds a point',
      stored: [{ timestamp: now - 60_000, balance: 100 }],
      total: 100.3,
      expected: [{ timestamp: now - 60_000, balance: 100 }, { timestamp: now, balance: 100.3 }],
    },
    {
      name: 'a move of 0.5 adds a point at once',
      stored: [{ timestamp: now - 1_000, balance: 100 }],
      total: 100.5,
      expected: [{ timestamp: now - 1_000, balance: 100 }, { timestamp: now, balance: 100.5 }],
    },
    {
      name: 'points older than a day and malformed ones are dropped',
      stored: [{ timestamp: now - 90_000_000, balance: 1 }, { timestamp: now - 1_000, balance: 'x' }, { timestamp: now - 1_000, balance: 100 }],
      total: 100,
      expected: [{ timestamp: now - 1_000, balance: 100 }],
    },
    { name: 'no balance gives an empty list', stored: [{ timestamp: now - 1_000, balance: 100 }], total: 0, expected: [] },
  ])('$name', ({ stored, total, expected }) => {
    expect(nextBalanceHistory(stored, now, total)).toEqual(expected);
  });
});

describe('grid session documents', () => {
  it.each([
    ['active', 'Working'],
    ['WORKING', 'Working'],
    ['paused', 'Cancelled'],
    ['expired', 'Cancelled'],
    ['', 'Pending'],
    [undefined, 'Pending'],
    ['closing', 'Pending'],
  ])('status %s shows as %s', (status, shown) => expect(sessionDisplayStatus(status)).toBe(shown));

  it('builds the session items and the grid bookkeeping from the sessions and browser storage', () => {
    const stored: Record<string, unknown> = {
      grid_last_trade_prices: { s1: 101 },
      grid_last_trade_directions: { s1: 'BUY' },
      grid_frozen_orders: {},
      manual_close_orders_s2: { posValue: 3 },
    };
    const seen: unknown[] = [];
    const src = {
      storedJson: (k: string) => stored[k] ?? null,
      position: (s: Record<string, unknown>) => (s.id === 's1' ? 2 : 0),
      nextOrders: (_s: Record<string, unknown>, o: { currentPrice?: number }) => {
        seen.push(o.currentPrice);
        return { buyPrice: 99, sellPrice: null };
      },
      livePrice: () => 100,
      now: 7,
    };
    const list = [
      { id: 's1', status: 'active', params: { symbol: 'BTCUSDT' }, levels: [{ price: 99, side: 'BUY' }], createdAt: 'x', stats: { totalPnl: 4, roi: 1.5 } },
      { id: 's2', status: 'paused', marketSymbol: 'ETHUSDT', totalPnL: 2 },
    ];
    const { sessions, gridData } = sessionDocuments(list, src);
    expect(sessions.items).toMatchObject([
      { id: 's1', symbol: 'BTCUSDT', status: 'active', pnl: 4, roi: 1.5, pos: 2, buyPrice: 99, sellPrice: 0, loPrice: 101, loSide: 'BUY', levels: [{ price: 99, side: 'BUY' }] },
      { id: 's2', symbol: 'ETHUSDT', pnl: 2, roi: 0, pos: 0, loPrice: 0, loSide: null },
    ]);
    expect(gridData).toEqual({
      statuses: { s1: 'Working', s2: 'Cancelled' },
      lastTradePrices: { s1: 101 },
      lastTradeDirections: { s1: 'BUY' },
      frozenOrders: {},
      manualCloseOrders: { s2: { posValue: 3 } },
      lastUpdated: 7,
    });
    expect(seen).toEqual([100, 100]);
    // The phone's resume: levels reduced to their prices, next orders without the live price.
    const reduced = sessionDocuments(list, src, true);
    expect(reduced.sessions.items).toMatchObject([{ levels: [{ price: 99 }] }, { levels: [] }]);
    expect((reduced.sessions.items as { levels: unknown[] }[])[0].levels[0]).toEqual({ price: 99 });
    expect(seen.slice(2)).toEqual([undefined, undefined]);
  });
});
