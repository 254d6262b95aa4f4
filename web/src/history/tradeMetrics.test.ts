import { describe, expect, it } from 'vitest';
import { applyFills, buildRows, formatMoney, formatQty, periodDays, rowKey, totalPnl, type TradeHistoryRowMetrics } from './tradeMetrics';

const fill = (id: number, side: string, qty: string, price: string, time: number) => ({ id, side, qty, price, time });

describe('row figures from fills', () => {
  it('a first fetch without fills stores no quantities and no next id', () => {
    const m = applyFills(undefined, [], 0, undefined);
    expect(m.buyQtyTotal).toBeNull();
    expect(m.sellQtyTotal).toBeNull();
    expect(m.firstTradeTime).toBeNull();
    expect('nextFromId' in m).toBe(false);
    expect(m.totalPnl).toBeNull();
  });

  it.each([
    {
      name: 'bought 2 at 100 and sold 1 at 110 gives a profit of 10',
      fills: [fill(1, 'BUY', '1', '90', 1000), fill(2, 'BUY', '1', '110', 2000), fill(3, 'SELL', '1', '110', 3000)],
      want: { buyQtyTotal: 2, avgBuyPrice: 100, sellQtyTotal: 1, avgSellPrice: 110, totalPnl: 10, nextFromId: 4, lastTime: 3000, firstTradeTime: 1000 },
    },
    {
      name: 'a fill of quantity 0 or price 0 still moves the next id and the last time',
      fills: [fill(7, 'BUY', '1', '10', 1000), fill(8, 'SELL', '0', '10', 5000), fill(9, 'SELL', '2', '0', 6000)],
      want: { buyQtyTotal: 1, sellQtyTotal: null, nextFromId: 10, lastTime: 6000, oldestSellTime: null, totalPnl: null },
    },
    {
      name: 'the buyer flag makes a buy without a side; exact decimal sums',
      fills: [
        { id: 1, qty: '0.1', price: '0.2', time: 10, is_buyer: true },
        { id: 2, qty: '0.2', price: '0.2', time: 20, isBuyer: true },
      ],
      want: { buyQtyTotal: 0.3, buyAmount: 0.06, avgBuyPrice: 0.2, oldestBuyTime: 10 },
    },
  ])('$name', ({ fills, want }) => {
    expect(applyFills(undefined, fills, 0, { tickSize: 0.1, stepSize: 0.001 })).toMatchObject({ ...want, precision: { tickSize: 0.1, stepSize: 0.001 } });
  });

  it('a repeat fetch adds only the new fills and keeps the first trade time', () => {
    const first = applyFills(undefined, [fill(1, 'BUY', '2', '100', 1000)], 0, undefined);
    const second = applyFills(first, [fill(5, 'SELL', '1', '120', 9000), fill(6, 'BUY', '2', '110', 8000)], first.nextFromId!, undefined);
    expect(second).toMatchObject({ buyQtyTotal: 4, avgBuyPrice: 105, sellQtyTotal: 1, totalPnl: 15, firstTradeTime: 1000, nextFromId: 7, lastTime: 9000, oldestBuyTime: 1000 });
    // A full fetch again (from id 0) starts the totals over.
    expect(applyFills(second, [fill(1, 'BUY', '2', '100', 1000)], 0, undefined).buyQtyTotal).toBe(2);
  });
});

describe('rows and number forms', () => {
  it('rows: BTC and BTCUSDT are one row; with quantities first, then checked, spot before futures', () => {
    const metrics: Record<string, TradeHistoryRowMetrics> = { [rowKey('futures', 'ZECUSDT')]: { buyQtyTotal: 1 } };
    const rows = buildRows({ spot: ['btc', 'ETHUSDT'], futures: ['BTCUSDT', 'ADAUSDT'] }, { spot: [], futures: ['ADA'] }, metrics);
    expect(rows.map((r) => r.key)).toEqual(['futures:ZECUSDT', 'futures:ADAUSDT', 'spot:BTCUSDT', 'spot:ETHUSDT', 'futures:BTCUSDT']);
  });

  it('totals and forms', () => {
    const metrics = { 'futures:A': { totalPnl: 10.5 }, 'futures:B': { totalPnl: -3 }, 'spot:C': { totalPnl: 100 } };
    expect(totalPnl(metrics, 'futures')).toBe(7.5);
    expect(totalPnl({}, 'spot')).toBeNull();
    expect(formatMoney(-3.456)).toBe('-$3.46');
    expect(formatMoney(7.5)).toBe('$7.50');
    expect(formatMoney(Number.NaN)).toBe('');
    expect(formatQty(1.23456789, 4)).toBe('1.2346');
    expect(formatQty(2, 4)).toBe('2');
    expect(formatQty(0.001, 8)).toBe('0.001');
    expect(formatQty(undefined, 4)).toBe('');
    expect(periodDays({ firstTradeTime: 0, lastTime: 5 })).toBe('-');
    expect(periodDays({ firstTradeTime: 1000, lastTime: 1000 + 2.5 * 86_400_000 })).toBe('2');
  });
});
