import { describe, expect, it } from 'vitest';
import { chartWindowSymbols, skippedAssets, totalPnl1000 } from './miniState';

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
