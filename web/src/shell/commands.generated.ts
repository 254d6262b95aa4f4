// Generated from the native command table (src/dispatch/command_table.cpp) by
// scripts/gen-commands.mjs; do not edit. `npm run gen:commands` rewrites it, and a test
// fails while it is stale.
import type { BinanceCredentialsArg, GridBotParamsArg, OrderRefArg, TokenDataArg, TradeSelectionArg } from './commandArgTypes';

/** Every native command with its owning subsystem, in table order. */
export const COMMAND_OWNERS = {
  get_app_version: 'app_core',
  get_platform: 'app_core',
  log_message: 'app_core',
  initialize_app: 'app_core',
  ui_heartbeat: 'app_core',
  trim_process_memory: 'app_core',
  get_screen_resolution: 'app_core',
  set_screen_resolution: 'app_core',
  restore_screen_resolution: 'app_core',
  get_max_supported_resolution: 'app_core',
  is_window_maximized: 'app_core',
  take_monitor_screenshot: 'app_core',
  take_window_screenshot: 'app_core',
  show_main_window: 'app_core',
  set_window_title: 'app_core',
  set_window_maximizable: 'app_core',
  maximize_window: 'app_core',
  close_splash_window: 'app_core',
  open_url: 'app_core',
  exit_app: 'app_core',
  force_exit_process: 'app_core',
  enable_wake_lock: 'app_core',
  disable_wake_lock: 'app_core',
  check_version_compatibility: 'app_core',
  check_update_file_exists: 'app_core',
  trigger_app_update: 'app_core',
  check_is_first_run: 'app_core',
  run_first_run_setup: 'app_core',
  start_request_queue: 'exchange_access',
  queue_merged_trades_request: 'exchange_access',
  get_queue_stats: 'exchange_access',
  sync_ban_from_binance: 'exchange_access',
  set_binance_credentials: 'exchange_access',
  set_market_type: 'exchange_access',
  binance_http_health_check: 'exchange_access',
  set_backend_ban_until: 'exchange_access',
  stop_account_websocket: 'streams',
  connect_binance_websocket: 'streams',
  disconnect_binance_websocket: 'streams',
  connect_mini_ticker_stream: 'streams',
  disconnect_mini_ticker_stream: 'streams',
  create_binance_listen_key: 'streams',
  keepalive_binance_listen_key: 'streams',
  close_binance_listen_key: 'streams',
  connect_account_websocket: 'streams',
  create_futures_limit_order_smart: 'orders',
  create_futures_limit_order: 'orders',
  create_futures_market_order: 'orders',
  cancel_futures_order: 'orders',
  modify_futures_order: 'orders',
  cancel_futures_orders_bulk: 'orders',
  panic_close_all_orders: 'orders',
  panic_close_all_positions: 'orders',
  get_futures_orders: 'trading',
  get_futures_positions: 'trading',
  get_futures_account_balance_summary: 'trading',
  debug_position_mode: 'trading',
  get_futures_order: 'trading',
  get_futures_position_mode: 'trading',
  set_futures_position_mode: 'trading',
  create_grid_session: 'trading',
  start_grid_session: 'trading',
  pause_grid_session: 'trading',
  stop_grid_session: 'trading',
  get_grid_session: 'trading',
  get_all_grid_sessions: 'trading',
  get_external_ip: 'accounts',
  check_user_exists_and_get_dates: 'accounts',
  check_field_unique_in_database: 'accounts',
  auth_login: 'accounts',
  auth_load_token: 'accounts',
  auth_refresh_token: 'accounts',
  auth_logout: 'accounts',
  auth_needs_refresh: 'accounts',
  auth_is_token_valid: 'accounts',
  save_credentials: 'accounts',
  load_credentials: 'accounts',
  has_credentials: 'accounts',
  delete_credentials: 'accounts',
  save_database_credentials: 'accounts',
  initialize_mssql_database: 'accounts',
  save_user_info_to_database: 'accounts',
  get_user_info_from_database: 'accounts',
  update_user_email_password_in_database: 'accounts',
  load_user_info_from_database: 'accounts',
  update_user_password_in_database: 'accounts',
  validate_user_credentials_in_database: 'accounts',
  is_user_inactive_with_valid_password_in_database: 'accounts',
  update_user_api_key_status_in_database: 'accounts',
  update_user_login_status_in_database: 'accounts',
  check_user_active_session: 'accounts',
  verify_password_hash: 'accounts',
  get_user_startup_data: 'accounts',
  load_user_api_credentials: 'accounts',
  save_user_api_credentials: 'accounts',
  delete_user_api_credentials: 'accounts',
  migrate_legacy_credentials: 'accounts',
  get_machine_id: 'accounts',
  perform_api_login_proxy: 'accounts',
  open_browser_url: 'market_data',
  open_in_app_browser: 'market_data',
  close_in_app_browser: 'market_data',
  fetch_url: 'market_data',
  get_futures_ticker: 'market_data',
  get_binance_server_time: 'market_data',
  get_binance_ticker: 'market_data',
  get_binance_futures_ticker: 'market_data',
  get_asset_precision: 'market_data',
  preload_asset_precisions: 'market_data',
  get_all_asset_precisions: 'market_data',
  get_all_binance_tickers: 'market_data',
  get_all_futures_tickers: 'market_data',
  get_ticker_prices: 'market_data',
  get_binance_klines: 'market_data',
  test_binance_connection: 'market_data',
  get_server_time: 'market_data',
  get_futures_all_orders_with_start_time: 'history',
  get_futures_order_history: 'history',
  get_user_trades: 'history',
  get_merged_user_trades: 'history',
  get_exchange_symbols: 'history',
  get_traded_symbols: 'history',
  discover_traded_symbols: 'history',
  get_user_trades_all_from_id: 'history',
  export_trades_to_xlsx: 'history',
  get_filled_order_history: 'history',
  get_filled_order_stats_bulk: 'history',
  get_filled_orders_and_stats_bulk: 'history',
  send_email_alert: 'history',
  send_email_to_admin: 'history',
  send_email_with_attachment: 'history',
  send_email_with_two_attachments: 'history',
  save_vds_state: 'remote',
  load_vds_state: 'remote',
  apply_vds_window_mode: 'remote',
  resize_vds_window: 'remote',
  vds_sync_custom_push_proxy: 'remote',
  vds_sync_delete_proxy: 'remote',
  vds_sync_migrate_proxy: 'remote',
  vds_sync_poll_commands_proxy: 'remote',
  vds_sync_push_proxy: 'remote',
  save_user_settings_proxy: 'remote',
  load_qiro_assets_proxy: 'remote',
  save_qiro_assets_proxy: 'remote',
  save_grid_sessions_proxy: 'remote',
} as const;

export type CommandName = keyof typeof COMMAND_OWNERS;

/**
 * The argument object of each command. Rows whose keys the native table does not list
 * (no handler serves them yet) take any object; optional keys may also be null.
 */
export interface CommandArgMap {
  get_app_version: Record<string, never>;
  get_platform: Record<string, never>;
  log_message: { message: string };
  initialize_app: Record<string, never>;
  ui_heartbeat: { timestampMs: number; visibilityState: string; hasFocus: boolean };
  trim_process_memory: Record<string, never>;
  get_screen_resolution: Record<string, never>;
  set_screen_resolution: { width: number; height: number };
  restore_screen_resolution: { width: number; height: number };
  get_max_supported_resolution: Record<string, never>;
  is_window_maximized: Record<string, never>;
  take_monitor_screenshot: Record<string, never>;
  take_window_screenshot: { windowLabel: string };
  show_main_window: Record<string, never>;
  set_window_title: { title: string };
  set_window_maximizable: { maximizable: boolean };
  maximize_window: Record<string, never>;
  close_splash_window: Record<string, never>;
  open_url: { url: string };
  exit_app: { isVds?: boolean | null; isSessionTakeover?: boolean | null };
  force_exit_process: Record<string, never>;
  enable_wake_lock: Record<string, never>;
  disable_wake_lock: Record<string, never>;
  check_version_compatibility: { currentVersion: string };
  check_update_file_exists: { version: string };
  trigger_app_update: { version: string };
  check_is_first_run: Record<string, never>;
  run_first_run_setup: Record<string, never>;
  start_request_queue: Record<string, never>;
  queue_merged_trades_request: { symbol: string; limit?: number | null };
  get_queue_stats: Record<string, never>;
  sync_ban_from_binance: { banUntil: number };
  set_binance_credentials: { credentials: BinanceCredentialsArg };
  set_market_type: { marketType: string };
  binance_http_health_check: Record<string, never>;
  set_backend_ban_until: { banUntil?: number | null };
  stop_account_websocket: Record<string, never>;
  connect_binance_websocket: { symbols: string[]; interval?: string | null };
  disconnect_binance_websocket: Record<string, never>;
  connect_mini_ticker_stream: { marketType: string };
  disconnect_mini_ticker_stream: Record<string, never>;
  create_binance_listen_key: { userCode: string };
  keepalive_binance_listen_key: { userCode: string; listenKey: string };
  close_binance_listen_key: { userCode: string; listenKey: string };
  connect_account_websocket: { userCode: string };
  create_futures_limit_order_smart: { userCode: string; symbol: string; userDirection: string; quantity: number; price: number; marketType?: string | null; isSymbolChecked?: boolean | null; isManualSource?: boolean | null; positionSide?: string | null; upperVolumeLimit?: number | null; clientOrderId?: string | null };
  create_futures_limit_order: { symbol: string; side: string; quantity: number; price: number; positionSide?: string | null };
  create_futures_market_order: { userCode: string; symbol: string; side: string; quantity: number; positionSide?: string | null; reduceOnly?: boolean | null };
  cancel_futures_order: { userCode: string; symbol: string; orderId: number; marketType?: string | null };
  modify_futures_order: { userCode: string; symbol: string; orderId: number; side: string; price: number; quantity: number; positionSide?: string | null; newClientOrderId?: string | null; marketType?: string | null };
  cancel_futures_orders_bulk: { userCode: string; marketType?: string | null; orders: OrderRefArg[] };
  panic_close_all_orders: { userCode: string; marketType: string; side?: string | null; symbol?: string | null };
  panic_close_all_positions: { userCode: string; marketType: string; side?: string | null; symbol?: string | null; qty?: number | null };
  get_futures_orders: { userCode: string; marketType?: string | null; symbol?: string | null };
  get_futures_positions: { userCode: string; marketType?: string | null };
  get_futures_account_balance_summary: { userCode: string; marketType?: string | null };
  debug_position_mode: Record<string, never>;
  get_futures_order: { userCode: string; symbol: string; orderId: number; marketType?: string | null };
  get_futures_position_mode: { userCode: string };
  set_futures_position_mode: { userCode: string; dual: boolean };
  create_grid_session: { params: GridBotParamsArg };
  start_grid_session: { sessionId: string };
  pause_grid_session: { sessionId: string };
  stop_grid_session: { sessionId: string };
  get_grid_session: { sessionId: string };
  get_all_grid_sessions: Record<string, never>;
  get_external_ip: Record<string, never>;
  check_user_exists_and_get_dates: { userCode: string };
  check_field_unique_in_database: { field: string; value: string };
  auth_login: { apiUrl: string; username: string; password: string };
  auth_load_token: Record<string, never>;
  auth_refresh_token: { apiUrl: string };
  auth_logout: Record<string, never>;
  auth_needs_refresh: { tokenData: TokenDataArg };
  auth_is_token_valid: { tokenData: TokenDataArg };
  save_credentials: { apiKey: string; secretKey: string };
  load_credentials: Record<string, never>;
  has_credentials: Record<string, never>;
  delete_credentials: Record<string, never>;
  save_database_credentials: { server: string; database: string; username: string; password: string; port?: number | null };
  initialize_mssql_database: Record<string, never>;
  save_user_info_to_database: { userCode: string; userName: string; password: string; email: string; machineId?: string | null; version?: string | null; ipAddress?: string | null };
  get_user_info_from_database: { userCode: string };
  update_user_email_password_in_database: { userCode: string; email: string; password?: string | null };
  load_user_info_from_database: { userCode: string };
  update_user_password_in_database: { userCode: string; password: string };
  validate_user_credentials_in_database: { userCode: string; password: string };
  is_user_inactive_with_valid_password_in_database: { userCode: string; password: string };
  update_user_api_key_status_in_database: { userCode: string; hasApiKey: boolean };
  update_user_login_status_in_database: { userCode: string; isActive: boolean; isUser: boolean; version?: string | null; ipAddress?: string | null; deviceId?: string | null };
  check_user_active_session: { userCode: string };
  verify_password_hash: { password: string; hash: string };
  get_user_startup_data: { userCode: string };
  load_user_api_credentials: { userCode: string };
  save_user_api_credentials: { userCode: string; apiKey: string; secretKey: string };
  delete_user_api_credentials: { userCode: string };
  migrate_legacy_credentials: { userCode: string };
  get_machine_id: Record<string, never>;
  perform_api_login_proxy: { userCode: string; password: string };
  open_browser_url: { url: string };
  open_in_app_browser: { url: string; title: string; language?: string | null };
  close_in_app_browser: Record<string, never>;
  fetch_url: { url: string };
  get_futures_ticker: { symbol: string };
  get_binance_server_time: Record<string, never>;
  get_binance_ticker: { symbol: string; marketType?: string | null };
  get_binance_futures_ticker: { symbol: string; marketType?: string | null };
  get_asset_precision: { symbol: string };
  preload_asset_precisions: { symbols: string[] };
  get_all_asset_precisions: Record<string, never>;
  get_all_binance_tickers: Record<string, never>;
  get_all_futures_tickers: Record<string, never>;
  get_ticker_prices: { marketType: string };
  get_binance_klines: { symbol: string; interval: string; limit: number; marketType?: string | null };
  test_binance_connection: Record<string, never>;
  get_server_time: Record<string, never>;
  get_futures_all_orders_with_start_time: { userCode: string; startTime?: number | null; symbols?: string[] | null; assetStartTimes?: Record<string, number> | null; assetOrderIds?: Record<string, number> | null };
  get_futures_order_history: { symbol: string; limit?: number | null };
  get_user_trades: { symbol: string; limit?: number | null };
  get_merged_user_trades: { userCode: string; symbol: string; limit?: number | null; marketType?: string | null; deep?: boolean | null };
  get_exchange_symbols: { marketType: string };
  get_traded_symbols: { userCode: string; marketType: string; quoteSuffix?: string | null; symbolContains?: string | null; skipSymbols?: string[] | null };
  discover_traded_symbols: { userCode: string };
  get_user_trades_all_from_id: { userCode: string; marketType: string; symbol: string; startFromId?: number | null; deep?: boolean | null };
  export_trades_to_xlsx: { userCode: string; selections: TradeSelectionArg[]; outputPath: string };
  get_filled_order_history: { userCode: string; symbol: string; limit?: number | null; marketType?: string | null };
  get_filled_order_stats_bulk: { userCode: string; symbols: string[]; limit?: number | null; marketType?: string | null };
  get_filled_orders_and_stats_bulk: { userCode: string; symbols: string[]; limit?: number | null; marketType?: string | null };
  send_email_alert: { toEmail: string; subject: string; message: string };
  send_email_to_admin: { subject: string; message: string };
  send_email_with_attachment: { toEmail: string; subject: string; message: string; attachmentBase64: string; attachmentName: string };
  send_email_with_two_attachments: { toEmail: string; subject: string; message: string; attachment1Base64: string; attachment1Name: string; attachment2Base64: string; attachment2Name: string };
  save_vds_state: { userCode: string; userName?: string | null; deviceId?: string | null; vdsModeEnabled?: boolean | null };
  load_vds_state: Record<string, never>;
  apply_vds_window_mode: { enabled: boolean; showAssets?: boolean | null };
  resize_vds_window: { showAssets: boolean };
  vds_sync_custom_push_proxy: { deviceId: string; op: string; token: string; bodyJson: string };
  vds_sync_delete_proxy: { deviceId: string; token: string; userCode?: string | null };
  vds_sync_migrate_proxy: { deviceId: string; token: string; bodyJson: string };
  vds_sync_poll_commands_proxy: { deviceId: string; token: string };
  vds_sync_push_proxy: { deviceId: string; token: string; bodyJson: string };
  save_user_settings_proxy: { userCode: string; token: string; settingsJson: string };
  load_qiro_assets_proxy: { userCode: string; token: string };
  save_qiro_assets_proxy: { userCode: string; token: string; assetsJson: string };
  save_grid_sessions_proxy: { userCode: string; token: string; sessionsJson: string };
}
