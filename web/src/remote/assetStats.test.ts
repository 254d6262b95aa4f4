import { describe, expect, it } from 'vitest';
import { computeAssetStats, type AssetStatsInput, type PositionSides } from './assetStats';

function input(over: Partial<AssetStatsInput> = {}, storage = new Map<string, string>()): AssetStatsInput {
  return {
    orders: [],
    symbols: ['BTCUSDT'],
    livePositions: new Map(),
    snapshotPositions: new Map(),
    livePrice: () => 100,
    tickerPrice: () => 0,
    tickerChange: () => 1.5,
    gridQty: () => 0,
    gridCount: () => 0,
    statsRow: () => null,
    cachedAverages: () => null,
    cachedFills: () => [],
    freshness: {},
    isCloseTracked: () => false,
    isManualOrder: () => false,
    formatPrice: (v) => v.toFixed(2),
    storageGet: (k) => storage.get(k) ?? null,
    storageSet: (k, v) => void storage.set(k, v),
    ...over,
  };
}

const sides = (p: Partial<PositionSides>): PositionSides => ({ longQty: 0, shortQty: 0, longEntry: 0, shortEntry: 0, ...p });

describe('computeAssetStats', () => {
  it('zeroes a symbol without a position once positions are known, and overwrites its stale keys', () => {
    const storage = new Map([['SOL_long_qty', '2']]);
    const r = computeAssetStats(input({ symbols: ['SOLUSDT'], livePositions: new Map([['BTC', sides({ longQty: 1 })]]) }, storage));
    expect(r.stats.SOLUSDT).toMatchObject({ longQty: 0, shortQty: 0, netPnl: 0 });
    for (const key of ['SOL_long_qty', 'SOLUSDT_long_qty', 'SOL_short_position', 'SOLUSDT_short_qty']) expect(storage.get(key)).toBe('0');
  });

  it('uses the stored quantities as they are when no position source exists', () => {
    const storage = new Map([
      ['SOLUSDT_long_qty', '2'],
      ['SOL_short_position', '0.5'],
    ]);
    const r = computeAssetStats(input({ symbols: ['SOL'] }, storage));
    expect(r.stats.SOLUSDT).toMatchObject({ longQty: 2, shortQty: 0.5, netPnl: 1.5 });
    expect(storage.get('SOL_net_position')).toBe('1.5');
    expect(storage.get('SOLUSDT_net_position')).toBe('1.5');
  });

  it('nets long, short and grid and takes the entry from the side the net lies on', () => {
    const live = new Map([['ETH', sides({ longQty: 1, shortQty: 3, longEntry: 2000, shortEntry: 2100 })]]);
    const r = computeAssetStats(input({ symbols: ['ETHUSDT'], livePositions: live, gridQty: () => 0.5, livePrice: () => 2050 }));
    expect(r.stats.ETHUSDT).toMatchObject({ netPnl: -1.5, entryPrice: 2100, longEntryPrice: 2000, shortEntryPrice: 2100, change: 1.5 });
    expect(r.signedTotal).toBeCloseTo(-3075, 10);
    expect(r.total).toBeCloseTo(3075, 10);
  });

  it('gives every symbol a share of 0 when nothing is exposed, without dividing by zero', () => {
    const r = computeAssetStats(input({ symbols: ['BTCUSDT', 'ETHUSDT'], livePrice: () => 0 }));
    expect(Object.values(r.stats).map((s) => s.posPercentage)).toEqual([0, 0]);
    expect(r.percentages).toEqual({});
  });

  it('splits the exposure into shares with one decimal', () => {
    const live = new Map([
      ['BTC', sides({ longQty: 1 })],
      ['ETH', sides({ shortQty: 2 })],
    ]);
    const r = computeAssetStats(input({ symbols: ['BTCUSDT', 'ETHUSDT'], livePositions: live, livePrice: (s) => (s.startsWith('BTC') ? 100 : 100) }));
    expect(r.percentages).toEqual({ BTCUSDT: 33.3, ETHUSDT: 66.7 });
  });

  it.each([
    { name: 'the row total', row: { totalPnl: '12.5' }, fills: [], pnl: 12.5 },
    { name: 'the averages over the row minimum quantity', row: { avgBuyPrice: 100, avgSellPrice: 110, minQtyTotal: 2 }, fills: [], pnl: 20 },
    { name: 'the averages over the smaller side total', row: { avgBuyPrice: 100, avgSellPrice: 110, buyQtyTotal: 3, sellQtyTotal: '1' }, fills: [], pnl: 10 },
    {
      name: 'the cached fills when the row gives nothing',
      row: { avgBuyPrice: 100, avgSellPrice: 104 },
      fills: [{ side: 'BUY', quantity: 2 }, { side: 'SELL', quantity: '0.5' }, { side: 'SELL', qty: 1 }],
      pnl: 6,
    },
    { name: 'nothing without averages', row: { minQtyTotal: 2 }, fills: [{ side: 'BUY', quantity: 1 }], pnl: null },
  ])('takes the round profit from $name', ({ row, fills, pnl }) => {
    const r = computeAssetStats(input({ statsRow: () => row, cachedFills: () => fills }));
    expect(r.stats.BTCUSDT.pnl1000).toBe(pnl);
  });

  it('falls back from live to snapshot to stored entries to the averages', () => {
    const storage = new Map([['XRP_short_entry_price', '0.61']]);
    const r = computeAssetStats(
      input(
        {
          symbols: ['ADAUSDT', 'XRPUSDT'],
          snapshotPositions: new Map([['ADA', sides({ longQty: 10, longEntry: 0.5 })], ['XRP', sides({ shortQty: 5 })]]),
          cachedAverages: (s) => (s.startsWith('XRP') ? { buy: 0.55, sell: 0.6 } : null),
        },
        storage,
      ),
    );
    expect(r.stats.ADAUSDT).toMatchObject({ longEntryPrice: 0.5, avgBuy: null, avgBuyPrice: '0.50', avgSellPrice: null });
    expect(r.stats.XRPUSDT).toMatchObject({ shortEntryPrice: 0.61, longEntryPrice: 0.55, avgBuyPrice: '0.55', avgSellPrice: '0.60', entryPrice: 0.61 });
    expect(storage.get('ADAUSDT_long_entry_price')).toBe('0.5');
  });

  it('snapshots open orders with client id, manual flag, distance and counts', () => {
    const orders = [
      { symbol: 'BTCUSDT', side: 'BUY', price: '99.5', client_order_id: 'qiro_man_1' },
      { symbol: 'BTCUSDT', side: 'SELL', price: 0, clientOrderId: 'grid_2' },
      { symbol: 'BTCUSDT', side: 'BUY', price: 101 },
    ];
    const r = computeAssetStats(
      input({
        orders,
        isCloseTracked: (s) => s === 'BTCUSDT',
        isManualOrder: (o) => String((o as { clientOrderId: string }).clientOrderId).startsWith('qiro_man_'),
      }),
    );
    expect(r.orders.map((o) => [o.clientOrderId, o.client_order_id, o.isManual, o.proximity, o.currentPrice])).toEqual([
      ['qiro_man_1', 'qiro_man_1', true, '0.50', 100],
      ['grid_2', 'grid_2', false, '0.00', 100],
      ['', '', false, '1.00', 100],
    ]);
    expect(r.stats.BTCUSDT).toMatchObject({ longCount: 2, shortCount: 1 });
  });
});
