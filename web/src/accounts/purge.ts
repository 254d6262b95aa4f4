// Name-pattern purges of browser storage: per user at login, and the wider one at logout.
// They go by key names, not by user: keys another user left behind go too.

export interface PurgeRule {
  exact: readonly string[];
  prefixes: readonly string[];
  suffixes: readonly string[];
}

const POSITION_SUFFIXES = [
  '_net_position',
  '_long_qty',
  '_short_qty',
  '_long_entry_price',
  '_short_entry_price',
  '_grid_pos',
] as const;

// The cached shared figures every account exit removes (the logout and the window's close).
export const SHARED_CACHE_KEYS = [
  'tooltip_cached_data',
  'tooltip_cached_data_futures',
  'tooltip_cached_data_spot',
  'grid_session_statuses',
  'grid_last_trade_prices',
  'grid_last_trade_directions',
  'tradeFreshnessMap',
  'asset_percentages',
  'futures_positions_snapshot',
] as const;

const BALANCE_CACHE_KEYS = [
  'total_position_amount_central',
  'norvane_cached_futures_balance',
  'norvane_cached_spot_balance',
  'norvane_balance_history_24h',
] as const;

export const LOGIN_PURGE: PurgeRule = {
  exact: [
    ...SHARED_CACHE_KEYS,
    'chart_window_symbols_futures',
    'chart_window_symbols_spot',
    'norvane_portfolio_symbols',
    'vds_asset_stats',
    'norvane_portfolio_holdings',
    ...BALANCE_CACHE_KEYS,
  ],
  prefixes: ['manual_close_orders_'],
  suffixes: [...POSITION_SUFFIXES, '_last_price', '_header_price'],
};

export const LOGOUT_SESSION_KEYS = [
  'auth_token',
  'remembered_user_login',
  'paper_trading_mode',
  'paper_trading_balance',
  'isAutoRefresh',
  'norvane_device_id',
  'futures_orders_data',
  'futures_orders_timestamp',
  'futures_orders_last_update',
] as const;

export const LOGOUT_PURGE: PurgeRule = {
  exact: [...SHARED_CACHE_KEYS, 'vds_asset_stats', 'norvane_portfolio_holdings', ...BALANCE_CACHE_KEYS],
  prefixes: ['manual_close_orders_', 'tradeHistory:snapshot:', 'filled_order_stats_', 'skip_asset_'],
  suffixes: POSITION_SUFFIXES,
};

export function purgeStorage(rule: PurgeRule, storage: Storage = window.localStorage): void {
  for (const key of rule.exact) storage.removeItem(key);
  const doomed: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null) continue;
    if (rule.prefixes.some((p) => key.startsWith(p)) || rule.suffixes.some((s) => key.endsWith(s))) doomed.push(key);
  }
  for (const key of doomed) storage.removeItem(key);
}
