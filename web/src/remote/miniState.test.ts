import { describe, expect, it } from 'vitest';
import { chartWindowSymbols, portfolioHoldings, portfolioSymbols, sanitiseRefusedPrices, skippedAssets, totalPnl1000 } from './miniState';

const storage = (entries: Record<string, string>) => ({
  stored: (key: string) => entries[key] ?? null,
  storedKeys: () => Object.keys(entries),
});
const snapshot = (rows: Record<string, unknown>) => JSON.stringify({ rowMetricsBySymbol: rows });
const stats = (rows: Record<string, unknown>) => JSON.stringify({ statsBySymbol: rows });

describe('mini state figures', () => {
  it.each([
    ['the trade-history snapshot of the user and market', { 'tradeHistory:snapshot:USR1:futures': snapshot({ A: { totalPnl: 1.005 }, B: { totalPnl: 2.333 } }) }, 'USR1', 3.34],
    ['rows without a finite profit are left out', { 'tradeHistory:snapshot:USR1:futures': snapshot({ A: { totalPnl: null }, B: { totalPnl: -4 } }) }, 'USR1', -4],
    ['another spelling of the snapshot key holding the user code', { 'TradeHistory:Snapshot:usr1-old:FUTURES': snapshot({ A: { totalPnl: 7 } }) }, 'USR1', 7],
    ['no snapshot value: the filled-order statistics', { 'filled_order_stats_USR1_futures': stats({ A: { totalPnl: 5 }, B: { totalPnl: 1 } }) }, 'USR1', 6],
    ['an empty snapshot falls back to the statistics', { 'tradeHistory:snapshot:USR1:futures': snapshot({}), 'filled_order_stats_USR1_futures': stats({ A: { totalPnl: 2 } }) }, 'USR1', 2],
    ['logged out: the stored user code', { norvane_user_code: 'USR1', 'tradeHistory:snapshot:USR1:futures': snapshot({ A: { totalPnl: 9 } }) }, '', 9],
    ['the other market only: null', { 'tradeHistory:snapshot:USR1:spot': snapshot({ A: { totalPnl: 9 } }) }, 'USR1', null],
    ['another user only: null', { 'tradeHistory:snapshot:USR2:futures': snapshot({ A: { totalPnl: 9 } }) }, 'USR1', null],
    ['unparsable text: null', { 'tradeHistory:snapshot:USR1:futures': '{not json' }, 'USR1', null],
  ] as const)('totalPnl1000: %s', (_name, entries, user, expected) => {
    expect(totalPnl1000(storage(entries), user, 'futures')).toBe(expected);
  });

  it('skipped assets are the keys holding "true"', () => {
    expect(skippedAssets(storage({ skip_asset_BTCUSDT: 'true', skip_asset_ETHUSDT: 'false', skip_asset_: 'true', other: 'true' }))).toEqual({ BTCUSDT: true });
  });

  it.each([
    [['ethusdt ', 'BTCUSDT'], ['BTCUSDT', 'ETHUSDT']],
    [['B', 'b', '', ' '], ['B']],
    [['H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'], ['C', 'D', 'E', 'F', 'G', 'H']],
  ])('chart-window symbols of %j', (checked, expected) => {
    expect(chartWindowSymbols(checked)).toEqual(expected);
  });
});

describe('refused prices for the phone', () => {
  const orders = [
    { symbol: 'AAAUSDT', side: 'BUY', price: '100' },
    { symbol: 'AAAUSDT', side: 'SELL', price: '110' },
    { symbol: 'BBBUSDT', side: 'BUY', price: 100 },
  ];
  const tracked = { lastBuy: 100, lastSell: 98, lastSide: 'BUY' as const };
  it.each([
    // [case, refused map, last executed prices of a close-tracked asset, expected]
    ['a buy above the order comes down to it and is then dropped', { AAAUSDT: { BUY: 101 } }, null, {}],
    ['a buy below the order goes out as it is', { AAAUSDT: { BUY: 95 } }, null, { AAAUSDT: { BUY: 95 } }],
    ['within 0.05 % of the order: dropped', { AAAUSDT: { BUY: 99.96 } }, null, {}],
    ['a sell below the order goes up to it and is dropped; both sides kept apart', { aaausdt: { SELL: 105, BUY: 90 } }, null, { AAAUSDT: { BUY: 90 } }],
    ['no open order of that side: dropped', { BBBUSDT: { SELL: 120 } }, null, {}],
    ['no open order of the asset: dropped', { CCCUSDT: { BUY: 1 } }, null, {}],
    // m = 0.03: buy caps are 98 × 0.97 = 95.06 and (last side BUY) 100 × 0.94 = 94.
    ['close-tracked: a buy capped by the last executed prices', { AAAUSDT: { BUY: 99 } }, tracked, { AAAUSDT: { BUY: 94 } }],
    // sell floor: 100 × 1.03 = 103 (last side is not SELL); 103 is far from the order at 110, but the order raises it to 110.
    ['close-tracked: a sell raised to the order is dropped', { AAAUSDT: { SELL: 102 } }, tracked, {}],
    ['not a price: dropped', { AAAUSDT: { BUY: 'x', SELL: -1 } }, null, {}],
    ['not a map: empty', 'oops', null, {}],
  ] as const)('%s', (_name, refused, last, expected) => {
    expect(sanitiseRefusedPrices(refused, orders, () => last, 0.03)).toEqual(expected);
  });
});

describe('holdings for the phone', () => {
  it.each([
    ['snapshot list with both sides', [{ symbol: 'btcusdt', long_qty: 2, long_entry_price: 100, short_qty: '1', avgSellPrice: 120 }], [],
      [{ symbol: 'BTC', market: 'futures', type: 'long', amount: 2, entryPrice: 100 }, { symbol: 'BTC', market: 'futures', type: 'short', amount: 1, entryPrice: 120 }]],
    ['the object form; a live position closes a side and replaces the other', { activePositions: [{ symbol: 'ETHUSDC', longQty: 3, avgBuyPrice: 50 }] }, [{ symbol: 'ETHUSDC', longQty: 0, shortQty: 4, shortEntryPrice: 60 }],
      [{ symbol: 'ETH', market: 'futures', type: 'short', amount: 4, entryPrice: 60 }]],
    ['rows by symbol; the live record has no average price', { rowMetricsBySymbol: { X: { symbol: 'SOLUSDT', amount: 5, avgBuyPrice: 9 } } }, [{ symbol: 'SOLUSDT', amount: 6 }],
      [{ symbol: 'SOL', market: 'futures', type: 'long', amount: 6, entryPrice: 0 }]],
    ['nothing usable', 'broken', [null, { symbol: 7 }], []],
  ] as const)('%s', (_name, snapshotValue, live, expected) => {
    expect(portfolioHoldings(snapshotValue, live)).toEqual(expected);
  });

  it.each([
    [['ADA'], true, ['ADA']],
    [null, true, ['BTC']],
    [['ADA'], false, []],
  ] as const)('portfolio symbols from %j (logged in %s)', (stored, loggedIn, expected) => {
    expect(portfolioSymbols(stored, [{ symbol: 'btc', amount: 1 }, { symbol: 'ETH', amount: 0 }], loggedIn)).toEqual(expected);
  });
});
