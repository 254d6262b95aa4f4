import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildDailyPnlSummary, buildTradeKey, dedupeTrades, flattenTrades, type TradeRecord } from './tradeUtils';

describe('buildTradeKey', () => {
  it.each<[string, TradeRecord | null, string]>([
    ['no trade', null, ''],
    ['order id with milliseconds', { orderId: 42, time: 1_700_000_000_123 }, '42_1700000000'],
    ['order id with seconds', { orderId: 42, time: 1_700_000_000 }, '42_1700000000'],
    ['order_id before orderId', { order_id: 'a', orderId: 'b', time: 5 }, 'a_5'],
    ['trade_id last', { trade_id: 7, tradeTime: 1_700_000_000_999 }, '7_1700000000'],
    ['empty id falls to the signature', { orderId: '', time: 9, side: 'BUY', price: 1.5, qty: 2 }, 'sig_9_BUY_1.5_2'],
    ['is_buyer gives BUY', { time: 1, is_buyer: true, price: 3, origQty: 4 }, 'sig_1_BUY_3_4'],
    ['otherwise SELL, missing values 0', { time: 1 }, 'sig_1_SELL_0_0'],
    ['no time at all', { id: 'x' }, 'x_0'],
  ])('%s', (_name, trade, key) => {
    expect(buildTradeKey(trade)).toBe(key);
  });
});

describe('dedupeTrades', () => {
  it('keeps the first of entries with the same order id and second, in order', () => {
    const first = { orderId: 1, time: 1_700_000_000_100, tag: 'first' };
    const again = { orderId: 1, time: 1_700_000_000, tag: 'again' };
    const other = { orderId: 2, time: 1_700_000_000_100 };
    expect(dedupeTrades([first, null, again, other, undefined])).toEqual([first, other]);
  });

  it.each([[null], [undefined], [[]], ['not a list' as unknown as TradeRecord[]]])('%j gives an empty list', (input) => {
    expect(dedupeTrades(input)).toEqual([]);
  });
});

describe('flattenTrades', () => {
  it('fills the missing symbol from the map key and returns the newest first', () => {
    const out = flattenTrades({
      BTCUSDT: [{ id: 1, time: 100 }, { id: 2, time: 300, symbol: 'BTCUSDT' }],
      ETHUSDT: { a: { id: 3, time: 200 }, b: 'not a record' },
    });
    expect(out).toEqual([
      { id: 2, time: 300, symbol: 'BTCUSDT' },
      { id: 3, time: 200, symbol: 'ETHUSDT' },
      { id: 1, time: 100, symbol: 'BTCUSDT' },
    ]);
  });

  it('drops repeats by base symbol and id, or by the fill signature, keeping the first', () => {
    const out = flattenTrades([
      { symbol: 'btcusdt', id: 1, time: 5, price: 1 },
      { symbol: 'BTC', id: 1, time: 6, price: 2 }, // same base symbol and id
      { symbol: 'ETHUSDT', time: 7, side: 'buy', price: '2.50', qty: '1' },
      { symbol: 'ETH', time: 7, side: 'BUY', price: 2.5, quantity: 1 }, // same fill, other spelling
      { symbol: 'ETH', time: 7, side: 'SELL', price: 2.5, quantity: 1 },
      'not a record',
    ]);
    expect(out.map((t) => [t.symbol, t.time, t.side ?? null])).toEqual([
      ['ETHUSDT', 7, 'buy'],
      ['ETH', 7, 'SELL'],
      ['btcusdt', 5, null],
    ]);
  });

  it('skips the prototype keys of a map', () => {
    const map = JSON.parse('{"__proto__": [{"id": 1, "time": 1}], "SOLUSDT": [{"id": 2, "time": 2}]}');
    expect(flattenTrades(map)).toEqual([{ id: 2, time: 2, symbol: 'SOLUSDT' }]);
    expect(flattenTrades(null)).toEqual([]);
  });
});

describe('buildDailyPnlSummary', () => {
  // Local noon, so that an hour either way stays on the same calendar day.
  const NOW = new Date(2026, 4, 15, 12, 0, 0).getTime();
  const HOUR = 3_600_000;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('without trades: today and the fallback', () => {
    expect(buildDailyPnlSummary([], 12.5)).toEqual({ dateStr: '15/05', totalPnL: 12.5, tradeCount: 0, assetPnLs: [] });
    expect(buildDailyPnlSummary(null).totalPnL).toBe(0);
  });

  it("adds up today's realised profit per base symbol, the busiest symbol first", () => {
    const trades: TradeRecord[] = [
      { symbol: 'BTCUSDT', time: NOW - HOUR, realizedPnl: '1.5' },
      { symbol: 'btc', time: (NOW - 2 * HOUR) / 1000, pnl: 2, side: 'SELL', qty: 3 }, // seconds
      { symbol: 'ETHUSDT', time: NOW, r: -0.75, side: 'BUY', quantity: 1 },
      { symbol: 'ETHUSDT', time: NOW, realized_pnl: '', is_buyer: false, quantity: 2 }, // no profit field
      { symbol: 'XRPUSDT', time: NOW, realizedPnl: 0.004 }, // counts, but not listed
      { time: NOW, realizedPnl: 100 }, // no symbol: dropped
      { symbol: 'SOLUSDT', time: NOW - 24 * HOUR, realizedPnl: 50 }, // yesterday
    ];
    const summary = buildDailyPnlSummary(trades);
    expect(summary.dateStr).toBe('15/05');
    expect(summary.tradeCount).toBe(6);
    expect(summary.totalPnL).toBeCloseTo(1.5 + 2 - 0.75 + 0.004, 10);
    expect(summary.assetPnLs).toEqual([
      { symbol: 'BTC', pnl: 3.5, buyQty: 0, sellQty: 3, tradeCount: 2 },
      { symbol: 'ETH', pnl: -0.75, buyQty: 1, sellQty: 2, tradeCount: 2 },
    ]);
  });

  it('without profit fields: value-weighted sell minus buy average over the matched quantity', () => {
    const trades: TradeRecord[] = [
      { symbol: 'ADAUSDT', time: NOW, side: 'BUY', price: 1, qty: 1 },
      { symbol: 'ADAUSDT', time: NOW, side: 'buy', price: 2, qty: 1 }, // average buy 1.5
      { symbol: 'ADAUSDT', time: NOW, side: 'SELL', price: 2, qty: 1 }, // matched 1
      { symbol: 'DOTUSDT', time: NOW, side: 'BUY', price: 5, qty: 1 }, // one side only: 0
    ];
    const summary = buildDailyPnlSummary(trades);
    expect(summary.totalPnL).toBeCloseTo(0.5, 10);
    expect(summary.assetPnLs).toEqual([{ symbol: 'ADA', pnl: 0.5, buyQty: 2, sellQty: 1, tradeCount: 3 }]);
  });

  it("over yesterday's trades only (newest first) reports yesterday", () => {
    const trades: TradeRecord[] = [
      { symbol: 'BTCUSDT', time: NOW - 20 * HOUR, realizedPnl: 1 },
      { symbol: 'BTCUSDT', time: NOW - 22 * HOUR, realizedPnl: 2 },
      { symbol: 'BTCUSDT', time: NOW - 48 * HOUR, realizedPnl: 4 }, // the day before: not counted
    ];
    const summary = buildDailyPnlSummary(trades, 99);
    expect(summary).toMatchObject({ dateStr: '14/05', totalPnL: 3, tradeCount: 2 });
  });

  it('a day without usable trades and no profit gives the fallback', () => {
    expect(buildDailyPnlSummary([{ symbol: 'BTCUSDT', realizedPnl: 5 }], 7)).toMatchObject({
      dateStr: '15/05',
      totalPnL: 7,
      tradeCount: 0,
    });
  });
});
