// The one vocabulary of persisted trading parameters and shared cache keys. The
// settings storage, the global store, the remote settings document, the settings
// dialog and the trading engine all read and write these exact keys.

export const STORAGE_DEFAULTS = Object.freeze({
  freshnessDuration: 6,
  assetFreshnessDuration: 3,
  freshnessCountdownInitial: 3,
  assetPositionWeightScale: 4,
  safetyMarginMinProfitRate: 30,
  bullBearMarketScale: 3,
  hybridPriceMargin: 20,
  last1000TradesWeightInPrice: 30,
  upperVolumeLimitPerOrder: 50,
  upperVolumeLimitPerBuyOrder: 50,
  gridValue: 0.7,
  pnlPercentage: 15,
} as const);

export type TradingParamKey = keyof typeof STORAGE_DEFAULTS;
export type TradingParams = Record<TradingParamKey, number>;
/** A market preset never carries gridValue: applying one leaves the proximity sensitivity alone. */
export type MarketPreset = Readonly<Omit<TradingParams, 'gridValue'>>;

export const STABLE_MARKET: MarketPreset = Object.freeze({
  freshnessDuration: 6,
  assetFreshnessDuration: 3,
  freshnessCountdownInitial: 3,
  assetPositionWeightScale: 4,
  safetyMarginMinProfitRate: 30,
  bullBearMarketScale: 3,
  hybridPriceMargin: 20,
  last1000TradesWeightInPrice: 30,
  upperVolumeLimitPerOrder: 50,
  upperVolumeLimitPerBuyOrder: 50,
  pnlPercentage: 15,
});

export const VOLATILE_MARKET: MarketPreset = Object.freeze({
  freshnessDuration: 12,
  assetFreshnessDuration: 4,
  freshnessCountdownInitial: 5,
  assetPositionWeightScale: 8,
  safetyMarginMinProfitRate: 60,
  bullBearMarketScale: 5,
  hybridPriceMargin: 40,
  last1000TradesWeightInPrice: 50,
  upperVolumeLimitPerOrder: 50,
  upperVolumeLimitPerBuyOrder: 50,
  pnlPercentage: 15,
});

// Keys marked reserved in the comments have no reader or writer yet; they stay so
// that stored files keep the same vocabulary.
export const STORAGE_KEYS = Object.freeze({
  AUTO_REFRESH: 'isAutoRefresh',
  AUTO_ORDER_ENABLED: 'autoOrderEnabled', // reserved
  GRID_SESSIONS: 'gridBotSessions', // reserved
  SELECTED_GRID_SESSION: 'selectedGridBotSession', // reserved
  GRID_SESSION_STATUSES: 'grid_session_statuses',
  SELECTED_INTERVAL: 'selectedInterval', // reserved
  SHOW_GRID_LEVELS: 'showGridLevels',
  CHART_MODE: 'chartMode', // reserved
  FRESHNESS_SETTINGS: 'freshnessSettings', // reserved
  FRESHNESS_DURATION: 'freshnessDuration',
  ASSET_FRESHNESS_DURATION: 'assetFreshnessDuration',
  FRESHNESS_COUNTDOWN_INITIAL: 'freshnessCountdownInitial',
  ASSET_POSITION_WEIGHT_SCALE: 'assetPositionWeightScale',
  SAFETY_MARGIN_MIN_PROFIT_RATE: 'safetyMarginMinProfitRate',
  BULL_BEAR_MARKET_SCALE: 'bullBearMarketScale',
  HYBRID_PRICE_MARGIN: 'hybridPriceMargin',
  LAST_1000_TRADES_WEIGHT_IN_PRICE: 'last1000TradesWeightInPrice',
  UPPER_VOLUME_LIMIT_PER_ORDER: 'upperVolumeLimitPerOrder',
  UPPER_VOLUME_LIMIT_PER_BUY_ORDER: 'upperVolumeLimitPerBuyOrder',
  GRID_VALUE: 'gridValue',
  PNL_PERCENTAGE: 'pnlPercentage',
  LAST_FRESHNESS_UPDATE: 'lastFreshnessUpdate', // reserved
  POSITION_DATA: 'positionData', // reserved
  LAST_POSITION_UPDATE: 'lastPositionUpdate', // reserved
  GRID_LAST_TRADE_DIRECTIONS: 'grid_last_trade_directions',
  GRID_LAST_TRADE_PRICES: 'grid_last_trade_prices',
  FUTURES_ORDERS: 'futures_orders_data',
  FUTURES_ORDERS_TIMESTAMP: 'futures_orders_timestamp',
  KLINES_DATA: 'klines_data', // reserved
  BALANCE_DATA: 'balanceData', // reserved
  USDT_TRY_PRICE: 'usdt_try_price',
  // A prefix: the settings file holds "filled_order_stats_snapshot_<marketType>".
  FILLED_ORDER_STATS_SNAPSHOT: 'filled_order_stats_snapshot',
} as const);

/** The keys that belong in the per-user settings file; gridValue and caches never do. */
export const SETTINGS_FILE_KEYS: readonly string[] = Object.freeze([
  STORAGE_KEYS.AUTO_REFRESH,
  STORAGE_KEYS.AUTO_ORDER_ENABLED,
  STORAGE_KEYS.GRID_SESSIONS,
  STORAGE_KEYS.SELECTED_GRID_SESSION,
  STORAGE_KEYS.GRID_LAST_TRADE_DIRECTIONS,
  STORAGE_KEYS.GRID_LAST_TRADE_PRICES,
  STORAGE_KEYS.SELECTED_INTERVAL,
  STORAGE_KEYS.SHOW_GRID_LEVELS,
  STORAGE_KEYS.CHART_MODE,
  STORAGE_KEYS.FRESHNESS_SETTINGS,
  STORAGE_KEYS.FRESHNESS_DURATION,
  STORAGE_KEYS.ASSET_FRESHNESS_DURATION,
  STORAGE_KEYS.FRESHNESS_COUNTDOWN_INITIAL,
  STORAGE_KEYS.ASSET_POSITION_WEIGHT_SCALE,
  STORAGE_KEYS.SAFETY_MARGIN_MIN_PROFIT_RATE,
  STORAGE_KEYS.BULL_BEAR_MARKET_SCALE,
  STORAGE_KEYS.HYBRID_PRICE_MARGIN,
  STORAGE_KEYS.LAST_1000_TRADES_WEIGHT_IN_PRICE,
  STORAGE_KEYS.UPPER_VOLUME_LIMIT_PER_ORDER,
  STORAGE_KEYS.UPPER_VOLUME_LIMIT_PER_BUY_ORDER,
  STORAGE_KEYS.PNL_PERCENTAGE,
]);

/** The range, step and kind of each trading parameter a trader can set; the settings
 * dialog writes only values within these bounds and readers of the stored values take
 * the same table. */
export interface ParamBounds {
  min: number;
  max: number;
  step: number;
  kind: 'whole' | 'decimal';
}

export const SETTINGS_BOUNDS: Readonly<Record<Exclude<TradingParamKey, 'gridValue'>, ParamBounds>> = Object.freeze({
  freshnessDuration: { min: 3, max: 15, step: 3, kind: 'whole' },
  assetFreshnessDuration: { min: 1, max: 5, step: 1, kind: 'whole' },
  freshnessCountdownInitial: { min: 1, max: 5, step: 1, kind: 'whole' },
  upperVolumeLimitPerOrder: { min: 10, max: 1000, step: 10, kind: 'whole' },
  upperVolumeLimitPerBuyOrder: { min: 10, max: 1000, step: 10, kind: 'whole' },
  pnlPercentage: { min: 3, max: 30, step: 3, kind: 'whole' },
  hybridPriceMargin: { min: 10, max: 100, step: 1, kind: 'decimal' },
  last1000TradesWeightInPrice: { min: 10, max: 100, step: 1, kind: 'whole' },
  safetyMarginMinProfitRate: { min: 10, max: 100, step: 1, kind: 'decimal' },
  assetPositionWeightScale: { min: 1, max: 10, step: 1, kind: 'whole' },
  bullBearMarketScale: { min: 1, max: 10, step: 0.1, kind: 'decimal' },
});

/** A value brought into its bounds (whole kinds rounded); a non-number gives the default. */
export function withinBounds(key: Exclude<TradingParamKey, 'gridValue'>, value: unknown): number {
  const b = SETTINGS_BOUNDS[key];
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return STORAGE_DEFAULTS[key];
  const v = b.kind === 'whole' ? Math.round(n) : n;
  return Math.min(b.max, Math.max(b.min, v));
}
