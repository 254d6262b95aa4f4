import { describe, expect, it } from 'vitest';
import { SETTINGS_FILE_KEYS, STABLE_MARKET, STORAGE_DEFAULTS, STORAGE_KEYS, VOLATILE_MARKET } from './storageConstants';

// The trading parameters in their table order: constant, key, default, stable, volatile.
const PARAMETERS: [string, string, number, number | null, number | null][] = [
  ['FRESHNESS_DURATION', 'freshnessDuration', 6, 6, 12],
  ['ASSET_FRESHNESS_DURATION', 'assetFreshnessDuration', 3, 3, 4],
  ['FRESHNESS_COUNTDOWN_INITIAL', 'freshnessCountdownInitial', 3, 3, 5],
  ['ASSET_POSITION_WEIGHT_SCALE', 'assetPositionWeightScale', 4, 4, 8],
  ['SAFETY_MARGIN_MIN_PROFIT_RATE', 'safetyMarginMinProfitRate', 30, 30, 60],
  ['BULL_BEAR_MARKET_SCALE', 'bullBearMarketScale', 3, 3, 5],
  ['HYBRID_PRICE_MARGIN', 'hybridPriceMargin', 20, 20, 40],
  ['LAST_1000_TRADES_WEIGHT_IN_PRICE', 'last1000TradesWeightInPrice', 30, 30, 50],
  ['UPPER_VOLUME_LIMIT_PER_ORDER', 'upperVolumeLimitPerOrder', 50, 50, 50],
  ['UPPER_VOLUME_LIMIT_PER_BUY_ORDER', 'upperVolumeLimitPerBuyOrder', 50, 50, 50],
  ['GRID_VALUE', 'gridValue', 0.7, null, null],
  ['PNL_PERCENTAGE', 'pnlPercentage', 15, 15, 15],
];

// Every storage key in table order: constant, key, whether the settings file lists it.
const KEYS: [string, string, boolean][] = [
  ['AUTO_REFRESH', 'isAutoRefresh', true],
  ['AUTO_ORDER_ENABLED', 'autoOrderEnabled', true],
  ['GRID_SESSIONS', 'gridBotSessions', true],
  ['SELECTED_GRID_SESSION', 'selectedGridBotSession', true],
  ['GRID_SESSION_STATUSES', 'grid_session_statuses', false],
  ['SELECTED_INTERVAL', 'selectedInterval', true],
  ['SHOW_GRID_LEVELS', 'showGridLevels', true],
  ['CHART_MODE', 'chartMode', true],
  ['FRESHNESS_SETTINGS', 'freshnessSettings', true],
  ['FRESHNESS_DURATION', 'freshnessDuration', true],
  ['ASSET_FRESHNESS_DURATION', 'assetFreshnessDuration', true],
  ['FRESHNESS_COUNTDOWN_INITIAL', 'freshnessCountdownInitial', true],
  ['ASSET_POSITION_WEIGHT_SCALE', 'assetPositionWeightScale', true],
  ['SAFETY_MARGIN_MIN_PROFIT_RATE', 'safetyMarginMinProfitRate', true],
  ['BULL_BEAR_MARKET_SCALE', 'bullBearMarketScale', true],
  ['HYBRID_PRICE_MARGIN', 'hybridPriceMargin', true],
  ['LAST_1000_TRADES_WEIGHT_IN_PRICE', 'last1000TradesWeightInPrice', true],
  ['UPPER_VOLUME_LIMIT_PER_ORDER', 'upperVolumeLimitPerOrder', true],
  ['UPPER_VOLUME_LIMIT_PER_BUY_ORDER', 'upperVolumeLimitPerBuyOrder', true],
  ['GRID_VALUE', 'gridValue', false],
  ['PNL_PERCENTAGE', 'pnlPercentage', true],
  ['LAST_FRESHNESS_UPDATE', 'lastFreshnessUpdate', false],
  ['POSITION_DATA', 'positionData', false],
  ['LAST_POSITION_UPDATE', 'lastPositionUpdate', false],
  ['GRID_LAST_TRADE_DIRECTIONS', 'grid_last_trade_directions', true],
  ['GRID_LAST_TRADE_PRICES', 'grid_last_trade_prices', true],
  ['FUTURES_ORDERS', 'futures_orders_data', false],
  ['FUTURES_ORDERS_TIMESTAMP', 'futures_orders_timestamp', false],
  ['KLINES_DATA', 'klines_data', false],
  ['BALANCE_DATA', 'balanceData', false],
  ['USDT_TRY_PRICE', 'usdt_try_price', false],
  ['FILLED_ORDER_STATS_SNAPSHOT', 'filled_order_stats_snapshot', false],
];

const presetOf = (column: 3 | 4) =>
  PARAMETERS.filter((row) => row[column] !== null).map((row) => [row[1], row[column]]);

describe('storage constants', () => {
  it('give every trading parameter its key, default and preset values, in table order', () => {
    expect(Object.entries(STORAGE_DEFAULTS)).toEqual(PARAMETERS.map(([, key, value]) => [key, value]));
    expect(Object.entries(STABLE_MARKET)).toEqual(presetOf(3));
    expect(Object.entries(VOLATILE_MARKET)).toEqual(presetOf(4));
    for (const [constant, key] of PARAMETERS) expect(STORAGE_KEYS).toHaveProperty(constant, key);
  });

  it('name every storage key in table order', () => {
    expect(Object.entries(STORAGE_KEYS)).toEqual(KEYS.map(([constant, key]) => [constant, key]));
  });

  it('list the settings-file keys: the switches first, then the parameters in their table order', () => {
    const switches = ['AUTO_REFRESH', 'AUTO_ORDER_ENABLED', 'GRID_SESSIONS', 'SELECTED_GRID_SESSION',
      'GRID_LAST_TRADE_DIRECTIONS', 'GRID_LAST_TRADE_PRICES', 'SELECTED_INTERVAL', 'SHOW_GRID_LEVELS', 'CHART_MODE',
      'FRESHNESS_SETTINGS'].map((c) => KEYS.find(([constant]) => constant === c)![1]);
    const parameters = PARAMETERS.filter(([constant]) => constant !== 'GRID_VALUE').map(([, key]) => key);
    expect(SETTINGS_FILE_KEYS).toEqual([...switches, ...parameters]);
    expect([...SETTINGS_FILE_KEYS].sort()).toEqual(KEYS.filter(([, , file]) => file).map(([, key]) => key).sort());
  });

  it('cannot be changed at run time', () => {
    for (const table of [STORAGE_DEFAULTS, STABLE_MARKET, VOLATILE_MARKET, STORAGE_KEYS, SETTINGS_FILE_KEYS]) {
      expect(Object.isFrozen(table)).toBe(true);
    }
  });

  it('lists 21 file keys without gridValue or caches, and presets never carry gridValue', () => {
    expect(SETTINGS_FILE_KEYS).toHaveLength(21);
    expect(SETTINGS_FILE_KEYS).not.toContain('gridValue');
    expect(SETTINGS_FILE_KEYS).not.toContain('futures_orders_data');
    expect('gridValue' in STABLE_MARKET).toBe(false);
    expect('gridValue' in VOLATILE_MARKET).toBe(false);
    const { gridValue: _g, ...rest } = STORAGE_DEFAULTS;
    expect(STABLE_MARKET).toEqual(rest);
  });
});
