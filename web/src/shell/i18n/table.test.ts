// Checks over the whole dictionary table: the key set, complete and consistent texts, and
// the texts other screens rely on word for word.

import { describe, expect, it } from 'vitest';
import { TABLE } from './table';
import { LANGUAGES } from './index';

// Every key of the table, grouped by screen, in table order.
const KEYS_BY_AREA: ReadonlyArray<readonly [string, readonly string[]]> = [
  [
    "Paper-trading mode of the credentials form",
    [
      'paper_trading_title', 'paper_trading_desc', 'mode_live_api', 'mode_paper_trading',
      'paper_trading_active_badge', 'save_paper_trading_btn', 'paper_trading_activated_msg',
    ],
  ],
  [
    "Orders panel",
    [
      'delete_order',
    ],
  ],
  [
    "Position-mode (dual mode) dialog",
    [
      'dual_modal_title', 'dual_modal_subtitle', 'dual_modal_text', 'dual_modal_alert',
      'dual_modal_btn_approve', 'dual_modal_btn_decline', 'dual_modal_processing',
      'dual_modal_err_open_orders', 'dual_modal_success', 'dual_modal_already_active',
      'dual_modal_decline_warning',
    ],
  ],
  [
    "Order errors",
    [
      'err_leverage_limit_2027',
    ],
  ],
  [
    "Update notice, updater errors and the update-failed screen",
    [
      'new_version_available', 'new_version_auto_update', 'minutes_short', 'seconds_short', 'update_btn',
      'update_starting', 'update_failed', 'update_error_prefix', 'error_title', 'err_spawn_installer',
      'err_create_file', 'err_download_file', 'err_download_status', 'err_read_bytes', 'err_save_disk',
      'err_open_dmg', 'err_os_sharing_violation', 'err_os_access_denied', 'err_os_not_found', 'lock_title',
      'lock_reason_update_failed',
    ],
  ],
  [
    "Market mode, chart mode and header toolbar",
    [
      'bull_mode', 'neutral_mode', 'bear_mode', 'auto_market_mode_active', 'auto_market_mode',
      'refresh_charts', 'candlestick', 'line_close', 'wake_lock', 'awake_guard_active',
      'awake_guard_inactive', 'remote_control', 'sound_on', 'sound_off', 'debug_connection', 'close_app',
    ],
  ],
  [
    "Chart and panel controls",
    [
      'tot_pnl', 'reconnect', 'skip_asset', 'expand_graph', 'return_dashboard',
    ],
  ],
  [
    "Control panel (symbol list, export)",
    [
      'remove_symbol', 'only_available_zero_qty', 'market_type_tooltip', 'quote_currency_tooltip',
      'new_symbol_tooltip', 'add_symbol_tooltip', 'refresh_table_tooltip', 'clear_all_tooltip',
      'export_xlsx_tooltip', 'pnl_history_tooltip', 'add', 'refresh_table', 'refreshing', 'clear_all_symbols',
      'export', 'exporting', 'no_symbols_loaded', 'clear_confirmation_title', 'clear_confirmation_text',
      'cancel', 'yes_clear_all',
    ],
  ],
  [
    "Settings dialog tooltips",
    [
      'tt_general_freshness', 'tt_asset_freshness', 'tt_freshness_countdown', 'tt_hybrid_margin',
      'tt_last1000_weight', 'tt_safety_margin', 'tt_asset_position_weight', 'tt_bull_bear_scale',
      'tt_upper_volume_sell', 'tt_upper_volume_buy', 'tt_pnl_percentage',
    ],
  ],
  [
    "Tooltips of panels and forms (remote control, manual close form, logs, credentials form, steppers, grid panel)",
    [
      'open_browser', 'copy_clipboard', 'tt_update_pos_val', 'tt_delete_row', 'tt_export_logs',
      'tt_clear_logs', 'tt_close_warning', 'tt_auto_user_code', 'tt_req_5_10_char', 'tt_send_test_email',
      'tt_send_screenshot', 'tt_valid_email_req', 'tt_screenshot_interval', 'tt_decrease_amount',
      'tt_increase_amount', 'tt_reset_to_default_amount', 'tt_decrease_price', 'tt_increase_price',
      'tt_reset_price', 'tt_switch_position', 'tt_refresh_grid', 'tt_active_market', 'tt_show_hide_grid',
      'tt_decrease_grid_val', 'tt_reset_grid_val', 'tt_increase_grid_val', 'tt_unmute_grid', 'tt_mute_grid',
      'tt_add_grid_auth_req', 'tt_login_first', 'tt_close', 'close',
    ],
  ],
  [
    "Orders panel: auto-refresh, counter mechanism and order dialogs",
    [
      'tt_start_auto_refresh', 'tt_stop_auto_refresh', 'tt_auto_refresh_disabled', 'tt_auth_req',
      'tt_binance_req', 'tt_market_ws_not_conn', 'tt_account_ws_not_conn', 'tt_listenkey_missing',
      'tt_health_check_running', 'tt_api_health_failed', 'tt_enable_counter', 'tt_auto_refresh_inactive',
      'tt_quote_currency', 'tt_start_aging_price_check', 'tt_norvane_on_duty', 'order_editing',
      'order_confirmation',
    ],
  ],
  [
    "Price charts and indicators",
    [
      'no_chart_data', 'loading_1h_chart', 'no_chart_data_available', 'macd_title', 'macd_label', 'sig_label',
      'hist_label', 'neutral_pattern_detected',
    ],
  ],
  [
    "On-chain analysis page (with three notification texts for the analysis pop-up and quick orders)",
    [
      'onchain_title', 'onchain_simulated_mark', 'onchain_simulated_tip', 'onchain_pdf_saved', 'onchain_sources',
      'onchain_sources_hint', 'onchain_source_fng', 'onchain_source_futures_data', 'onchain_source_eth_rpc', 'onchain_source_tvl',
      'onchain_source_invalid', 'onchain_subtitle', 'pdf_download', 'pdf_generating', 'pdf_tooltip', 'refresh_data',
      'refreshing_dots', 'onchain_sentiment_title', 'onchain_future_trend_prediction', 'onchain_whale_flow',
      'onchain_exchange_outflow_4h', 'onchain_buy_momentum', 'onchain_sell_momentum', 'onchain_balanced',
      'onchain_taker_buy_power', 'onchain_taker_buyer_4h', 'onchain_buying_accelerating',
      'onchain_selling_accelerating', 'onchain_flat', 'onchain_fear_greed', 'onchain_fear_greed_daily',
      'onchain_sentiment_improving', 'onchain_sentiment_worsening', 'onchain_stable', 'onchain_long_ratio_4h',
      'onchain_bullish_crossover', 'onchain_bearish_crossover', 'onchain_reserve_inflow', 'onchain_eth_gas',
      'onchain_defi_tvl', 'onchain_active_wallets', 'onchain_tx_count_24h', 'onchain_refresh_data',
      'onchain_reserve_inflow_lbl', 'onchain_reserve_desc', 'onchain_reserve_interp',
      'onchain_eth_gas_interp', 'onchain_defi_tvl_title', 'onchain_defi_tvl_desc', 'onchain_defi_tvl_interp',
      'onchain_active_wallets_lbl', 'onchain_active_wallets_title', 'onchain_active_wallets_desc',
      'onchain_active_wallets_interp', 'onchain_tx_count_lbl', 'onchain_future_trend_banner',
      'onchain_data_loading', 'onchain_tooltip_description', 'onchain_tooltip_interpretation',
      'onchain_alarm_settings_saved', 'onchain_critical_loading', 'onchain_flow_wallet_to_wallet',
      'onchain_flow_exchange_inflow', 'onchain_flow_selling_pressure', 'onchain_flow_exchange_outflow',
      'onchain_flow_accumulation', 'onchain_bull_lbl', 'onchain_neutral_lbl', 'onchain_bear_lbl',
      'toast_login_required_analysis', 'toast_login_required_quick_order', 'toast_websocket_inactive',
      'onchain_future_trend_prediction_lbl', 'onchain_smart_alerts_title', 'onchain_save_settings',
      'onchain_alerts_enabled', 'onchain_alerts_mute', 'onchain_alerts_unmute',
      'onchain_extreme_fear_threshold', 'onchain_extreme_greed_threshold', 'onchain_whale_transfer_limit',
      'onchain_eth_gas_limit', 'onchain_taker_buy_threshold', 'onchain_triggered_alarms', 'onchain_clear',
      'onchain_no_triggered_alerts', 'onchain_historical_chart_title', 'onchain_chart_guide_title',
      'onchain_chart_guide_desc', 'onchain_whale_alerts_title', 'onchain_live_feed', 'onchain_time',
      'onchain_chain', 'onchain_transfer_amount', 'onchain_transfer_type', 'onchain_effect_direction',
      'onchain_order_flow_network_health', 'onchain_taker_buy_label', 'onchain_taker_sell_label',
      'onchain_taker_desc', 'onchain_eth_gas_title', 'onchain_eth_gas_desc', 'onchain_total_locked_tvl',
      'onchain_tvl_desc', 'onchain_active_addresses_title', 'onchain_active_addresses_desc',
      'onchain_tx_count_desc', 'onchain_stablecoin_reserve_inflow', 'onchain_whale_buying_weight',
      'onchain_macro_assessment', 'onchain_macro_desc', 'onchain_explanation', 'onchain_interpretation',
    ],
  ],
  [
    "Opportunity scanner",
    [
      'occasion_title', 'occasion_risk_active', 'occasion_subtitle', 'occasion_ai_model',
      'occasion_cancel_scan', 'occasion_cancelling', 'occasion_low_risk_scan', 'occasion_medium_risk_scan',
      'occasion_high_risk_scan', 'occasion_liquidity_filter', 'risk_low', 'risk_medium', 'risk_high',
      'occasion_last_scanned', 'occasion_no_scan_yet', 'occasion_skipped_label', 'occasion_signal_threshold',
      'occasion_how_many_match', 'occasion_ultra_strict', 'occasion_strong', 'occasion_wide',
      'occasion_recommended', 'occasion_ultra_desc', 'occasion_guclu_desc', 'occasion_genis_desc',
      'occasion_scanning_lbl', 'occasion_futures_market_signals', 'occasion_spot_buy_opp',
      'occasion_my_portfolio_alerts', 'occasion_signals', 'occasion_total', 'occasion_alerts',
      'occasion_futures_long_ranking', 'occasion_futures_short_ranking', 'occasion_spot_ranking',
      'occasion_active_held_assets', 'occasion_filter_symbol', 'occasion_auth_req', 'occasion_auth_desc',
      'occasion_no_holdings', 'occasion_no_holdings_desc', 'occasion_no_scan_data',
      'occasion_skipped_details', 'occasion_close_report', 'occasion_skipped_desc', 'occasion_skipped_badge',
      'occasion_tp_rec', 'occasion_buy_alert', 'occasion_normal_hold', 'occasion_pending_scan',
      'occasion_holding_type', 'occasion_held_amount', 'occasion_alert_status',
    ],
  ],
  [
    "Asset analysis pop-up: indicators, decisions, candle patterns",
    [
      'popup_composite_score', 'popup_indicator_details', 'popup_4h_bb_title', 'popup_time_label',
      'popup_close_label', 'popup_crosshair_hint', 'popup_rsi_label', 'popup_mfi_label', 'popup_bb_label',
      'popup_stochastic', 'popup_macd_label', 'popup_no_pattern', 'popup_data_load_error',
      'popup_no_chart_data', 'popup_close_chart', 'popup_vol_24h', 'popup_vol_4h', 'decision_neutral',
      'decision_strong_buy', 'decision_buy', 'decision_strong_sell', 'decision_sell',
      'pattern_bullish_engulfing_name', 'pattern_bullish_engulfing_desc', 'pattern_bearish_engulfing_name',
      'pattern_bearish_engulfing_desc', 'pattern_hammer_name', 'pattern_hammer_desc',
      'pattern_shooting_star_name', 'pattern_shooting_star_desc', 'pattern_double_bottom_name',
      'pattern_double_bottom_desc', 'pattern_double_top_name', 'pattern_double_top_desc',
    ],
  ],
  [
    "Position-close and panic dialogs",
    [
      'dialog_ratio_zero_warning', 'dialog_amount_to_close', 'dialog_pending_orders_exist',
      'dialog_long_close_cancel_ask', 'dialog_short_close_cancel_ask', 'dialog_close_position_title',
      'dialog_close_position_confirm', 'dialog_yes', 'dialog_no', 'dialog_cancel', 'dialog_confirm',
      'dialog_cancel_all_buys', 'dialog_cancel_all_buys_tooltip', 'dialog_cancel_all_sells',
      'dialog_cancel_all_sells_tooltip', 'dialog_close_long_positions', 'dialog_close_long_positions_tooltip',
      'dialog_close_short_positions', 'dialog_close_short_positions_tooltip', 'dialog_convert_spot_balances',
      'dialog_sell_all_assets', 'dialog_active_positions', 'dialog_asset_balances',
      'dialog_all_pending_orders', 'dialog_all_assets', 'dialog_live_price_err',
    ],
  ],
  [
    "On-chain tooltips and trend outlooks",
    [
      'onchain_limit_values_saved', 'onchain_wf_desc', 'onchain_wf_interp', 'onchain_tb_desc',
      'onchain_tb_interp', 'onchain_unified_desc', 'onchain_unified_interp', 'onchain_fg_desc',
      'onchain_fg_interp', 'onchain_ls_desc', 'onchain_ls_interp', 'onchain_ri_desc', 'onchain_ri_interp',
      'onchain_gas_desc_tooltip', 'onchain_gas_interp', 'onchain_tvl_desc_tooltip', 'onchain_tvl_interp',
      'onchain_active_addr_desc', 'onchain_active_addr_interp', 'onchain_tx_count_desc_tooltip',
      'onchain_tx_count_interp', 'onchain_outlook_strong_bull_lbl', 'onchain_outlook_strong_bull_desc',
      'onchain_outlook_bull_lbl', 'onchain_outlook_bull_desc', 'onchain_outlook_neutral_down_lbl',
      'onchain_outlook_neutral_down_desc', 'onchain_outlook_neutral_up_lbl',
      'onchain_outlook_neutral_up_desc', 'onchain_outlook_neutral_flat_lbl',
      'onchain_outlook_neutral_flat_desc', 'onchain_outlook_bear_lbl', 'onchain_outlook_bear_desc',
      'onchain_outlook_strong_bear_lbl', 'onchain_outlook_strong_bear_desc',
    ],
  ],
  [
    "Opportunity-scanner threshold tooltips",
    [
      'occasion_ultra_strict_tooltip', 'occasion_strong_tooltip', 'occasion_wide_tooltip',
    ],
  ],
  [
    "Coin information, signals and indicator descriptions",
    [
      'whitepaper_summary', 'whitepaper_concept', 'whitepaper_tech', 'whitepaper_tokenomics',
      'signal_neutral', 'signal_strong_buy', 'signal_strong_sell', 'indicator_neutral',
      'indicator_overbought', 'indicator_oversold', 'indicator_volume_sell', 'indicator_volume_buy',
      'indicator_inside_band', 'indicator_upper_band', 'indicator_lower_band', 'indicator_upper_channel',
      'indicator_lower_channel', 'indicator_bull_trend', 'indicator_weak_bull', 'indicator_bear_trend',
      'indicator_weak_bear', 'popup_rsi_desc', 'popup_mfi_desc', 'popup_stoch_desc', 'popup_bb_desc',
      'popup_macd_desc', 'popup_vol_desc',
    ],
  ],
  [
    "Account status report",
    [
      'dialog_futures_account', 'dialog_spot_account', 'dialog_panic_buttons_label',
      'dialog_all_assets_report', 'dialog_refresh', 'dialog_close', 'dialog_loading_details',
      'dialog_cancel_order', 'dialog_account_status_report', 'dialog_pending_click_title',
      'dialog_all_assets_realized', 'dialog_asset_col_header_tooltip', 'dialog_asset_row_filter_tooltip',
      'dialog_no_positions_balances_orders', 'dialog_no_pending_orders',
    ],
  ],
  [
    "On-chain titles, flows and alerts",
    [
      'onchain_binance_ls_title', 'onchain_fg_title', 'onchain_tx_count_title', 'onchain_flow_inflow',
      'onchain_flow_outflow', 'onchain_flow_wallet', 'onchain_alert_hyper_whale_title',
      'onchain_alert_hyper_whale_msg', 'onchain_alert_whale_bullish_title', 'onchain_alert_whale_bullish_msg',
      'onchain_alert_whale_bearish_title', 'onchain_alert_whale_bearish_msg',
      'onchain_alert_taker_buy_low_title', 'onchain_alert_taker_buy_low_msg',
      'onchain_alert_taker_bullish_title', 'onchain_alert_taker_bullish_msg',
      'onchain_alert_taker_bearish_title', 'onchain_alert_taker_bearish_msg',
      'onchain_alert_ls_bullish_title', 'onchain_alert_ls_bullish_msg', 'onchain_alert_ls_bearish_title',
      'onchain_alert_ls_bearish_msg', 'onchain_alert_index_low_title', 'onchain_alert_index_low_msg',
      'onchain_alert_index_high_title', 'onchain_alert_index_high_msg', 'onchain_alert_gas_high_title',
      'onchain_alert_gas_high_msg',
    ],
  ],
  [
    "Header chart, rate-limit warning and notifications",
    [
      'header_chart_data_error', 'header_rate_limit_warning', 'toast_no_opportunities_detected',
      'toast_no_positions_or_orders', 'toast_api_connection_required', 'scan_completed', 'toast_futures_pos',
      'toast_spot_balance', 'toast_pending_label',
    ],
  ],
  [
    "Algorithm activation dialog",
    [
      'algo_activation_title', 'algo_activation_question', 'algo_activation_checkbox',
      'algo_activation_counter_order', 'algo_activation_yes', 'algo_activation_no',
    ],
  ],
  [
    "Deep scan and quick orders",
    [
      'deep_scan_tooltip', 'deep_scan_already_complete', 'quick_buy', 'quick_sell',
    ],
  ],
  [
    "VDS dashboard",
    [
      'vds_assets_header', 'vds_total_balance', 'vds_margin_balance', 'vds_spot_balance', 'vds_net_pos',
      'vds_daily_pnl', 'vds_active_assets', 'vds_no_active_assets', 'vds_trades_count', 'vds_active_bots',
    ],
  ],
  [
    "VDS asset list",
    [
      'listbox_window_title', 'listbox_symbol', 'listbox_pos_percent', 'listbox_net_pos', 'listbox_price',
      'listbox_nearest_buy', 'listbox_nearest_sell', 'listbox_pnl', 'listbox_free', 'listbox_other_assets',
      'listbox_sort_closest_order_tooltip', 'listbox_sort_pnl_tooltip',
    ],
  ],
];

// Texts that other screens, the updater and the alerts rely on, exactly.
const FIXED_TEXTS: ReadonlyArray<readonly [string, string, string, string, string]> = [
  [
    'delete_order',
    "SİL",
    "DELETE",
    "УДАЛИТЬ",
    "删除",
  ],
  [
    'err_leverage_limit_2027',
    "Kaldıraç / Maks Pozisyon Hatası (-2027): Binance hesabınızdaki mevcut kaldıraç oranında {symbol} için maksimum pozisyon sınırı aşılıyor. Lütfen Binance üzerinden kaldıraç oranını düşürün (ör. 10x veya 20x) veya miktar azaltın.",
    "Leverage / Max Position Limit Error (-2027): Maximum position limit for {symbol} is exceeded at your current Binance leverage. Please lower leverage on Binance (e.g. 10x or 20x) or reduce quantity.",
    "Ошибка плеча / макс. позиции (-2027): Превышен лимит позиции для {symbol} при текущем плече Binance. Пожалуйста, уменьшите плечо на Binance (напр., 10x или 20x) или уменьшите количество.",
    "杠杆/最大持仓限制错误 (-2027)：您当前的币安杠杆已超过 {symbol} 的最大持仓限制。请降低币安上的杠杆（例如 10x 或 20x）或减少数量。",
  ],
  [
    'err_download_status',
    "İndirme hatası (Durum kodu: {0})",
    "Download failed (Status: {0})",
    "Ошибка загрузки (Статус: {0})",
    "下载失败 (状态码: {0})",
  ],
  [
    'onchain_macro_desc',
    "Vadeli sipariş alıcı gücü {0}% seviyesinde. Ethereum ağ yoğunluğu stabil. Borsalardan cüzdanlara stablecoin likidite akışları piyasa derinliğini koruyor.",
    "Futures order buyer power is at {0}%. Ethereum network density is stable. Stablecoin liquidity flows from exchanges to wallets maintain market depth.",
    "Сила покупателей фьючерсных ордеров на уровне {0}%. Сетевая плотность Ethereum стабильна. Потоки ликвидности стейблкоинов с бирж на кошельки сохраняют глубину рынка.",
    "期货订单买方力量为 {0}%。以太坊网络密度稳定。从交易所到钱包的稳定币流动性维持了市场深度。",
  ],
  [
    'occasion_risk_active',
    "{0} Risk Aktif",
    "{0} Risk Active",
    "{0} риск активен",
    "{0} 风险激活",
  ],
  [
    'occasion_skipped_desc',
    "Aşağıdaki {0} işlem çifti, yetersiz geçmiş mum verisi veya Binance API geri bildirimi nedeniyle tarama işleminde atlandı:",
    "The following {0} coin pairs were skipped during the scan process due to insufficient historical candlestick data or Binance API feedback:",
    "Следующие {0} валютных пар были пропущены во время сканирования из-за недостаточных исторических данных свечей или ответа Binance API:",
    "以下 {0} 个交易对由于历史 K 线数据不足或币安 API 反馈，在扫描过程中被跳过:",
  ],
  [
    'dialog_pending_orders_exist',
    "Bekleyen Emirler Var — {0}",
    "Pending Orders Exist — {0}",
    "Есть ожидания ордеров — {0}",
    "存在待成交订单 — {0}",
  ],
  [
    'dialog_close_position_title',
    "Pozisyon Kapat — {0}",
    "Close Position — {0}",
    "Закрыть позицию — {0}",
    "平仓 — {0}",
  ],
  [
    'dialog_asset_row_filter_tooltip',
    "{0} işlemlerini filtrele",
    "Filter {0} transactions",
    "Фильтровать сделки {0}",
    "筛选 {0} 交易记录",
  ],
  [
    'onchain_alert_hyper_whale_msg',
    "{0}: {1} {2} ({3}$M USD) transfer edildi! {4}",
    "{0}: {1} {2} (${3}M USD) transferred! {4}",
    "{0}: Переведено {1} {2} (${3}M USD)! {4}",
    "{0}: 已划转 {1} {2} (${3}M USD)! {4}",
  ],
  [
    'onchain_alert_whale_bullish_msg',
    "Balina alım hızı ({0}%), orta vadeli tabanı ({1}%) yukarı kesti. Kısa-orta vadeli YÜKSELİŞ trend dönüşü bekleniyor.",
    "Whale buying rate ({0}%) crossed above the medium-term floor ({1}%). Short-to-medium term UPWARD trend reversal expected.",
    "Скорость покупки китов ({0}%) пересекла среднесрочный пол ({1}%) снизу вверх. Ожидается кратко-среднесрочный разворот тренда вверх.",
    "巨鲸买入率 ({0}%) 向上交叉中线 ({1}%)。预计中短期将迎来上涨趋势反转。",
  ],
  [
    'onchain_alert_taker_buy_low_msg',
    "Binance BTC taker alıcı hacmi kritik eşik olan %{0} altına indi (Mevcut: %{1}). Piyasa satış baskısı altında!",
    "Binance BTC taker buyer volume fell below the critical threshold of %{0} (Current: %{1}). Market is under selling pressure!",
    "Объем покупателей-тейкеров BTC на Binance упал ниже критического порога %{0} (Текущий: %{1}). Рынок находится под давлением продаж!",
    "Binance BTC 吃单买方交易量已跌破临界阈值 %{0} (当前: %{1})。市场正面临抛售压力!",
  ],
  [
    'onchain_alert_gas_high_msg',
    "Ethereum gas ücreti {0} Gwei'ye ulaştı! Ağ yoğunluğu yüksek, işlem maliyetleri artıyor. Limit: {1} Gwei.",
    "Ethereum gas fee reached {0} Gwei! Network congestion is high, transaction costs are rising. Limit: {1} Gwei.",
    "Плата за газ Ethereum достигла {0} Gwei! Загруженность сети высокая, стоимость транзакций растет. Лимит: {1} Gwei.",
    "以太坊 Gas 费已达到 {0} Gwei! 网络非常拥堵，交易成本正在上升。限制: {1} Gwei。",
  ],
  [
    'new_version_available',
    "Yeni Sürüm Mevcut!\nİndirmek İçin Tıklayın",
    "New Version Available!\nClick to Download",
    "Доступна новая версия!\nНажмите для скачивания",
    "有新版本可用！\n点击下载",
  ],
  [
    'new_version_auto_update',
    "Yeni Sürüm 5dk. sonra\nOtomatik Yenilenecektir!",
    "New version in 5 min.\nWill be automatically updated!",
    "Новая версия через 5 мин.\nАвтоматически обновится!",
    "新版本将在5分钟内\n自动更新！",
  ],
  [
    'update_btn',
    "Güncelle",
    "Update",
    "Обновить",
    "更新",
  ],
  [
    'update_starting',
    "Sürüm güncellemesi başlatılıyor...",
    "Starting version update...",
    "Запуск обновления версии...",
    "正在启动版本更新...",
  ],
  [
    'update_failed',
    "Sürüm Yenileme Başarısız Oldu! Daha Sonra Tekrar Deneyiniz...",
    "Version Update Failed! Please try again later...",
    "Обновление версии не удалось! Пожалуйста, попробуйте позже...",
    "版本更新失败！请稍后再试...",
  ],
  [
    'update_error_prefix',
    "Güncelleme hatası",
    "Update error",
    "Ошибка обновления",
    "更新错误",
  ],
  [
    'error_title',
    "Hata",
    "Error",
    "Ошибка",
    "错误",
  ],
  [
    'err_spawn_installer',
    "Yükleyici başlatılamadı",
    "Failed to spawn installer",
    "Не удалось запустить программу установки",
    "无法启动安装程序",
  ],
  [
    'err_create_file',
    "Yerel dosya oluşturulamadı",
    "Failed to create local file",
    "Не удалось создать локальный файл",
    "无法创建本地文件",
  ],
  [
    'err_download_file',
    "Dosya indirilemedi",
    "Failed to download file",
    "Не удалось загрузить файл",
    "文件下载失败",
  ],
  [
    'err_read_bytes',
    "Dosya verisi okunamadı",
    "Failed to read download bytes",
    "Не удалось прочитать данные файла",
    "无法读取下载数据",
  ],
  [
    'err_save_disk',
    "Diske kaydedilemedi",
    "Failed to save to disk",
    "Не удалось сохранить на диск",
    "无法保存到磁盘",
  ],
  [
    'err_open_dmg',
    "DMG dosyası açılamadı",
    "Failed to open DMG",
    "Не удалось открыть DMG",
    "无法打开 DMG",
  ],
  [
    'err_os_sharing_violation',
    "Dosya başka bir işlem tarafından kullanıldığından erişilemiyor",
    "The file is in use by another process and cannot be accessed",
    "Файл занят другим процессом и недоступен",
    "文件正被另一个程序占用，无法访问",
  ],
  [
    'err_os_access_denied',
    "Erişim engellendi",
    "Access denied",
    "Доступ запрещен",
    "访问被拒绝",
  ],
  [
    'err_os_not_found',
    "Dosya bulunamadı",
    "File not found",
    "Файл не найден",
    "找不到文件",
  ],
  [
    'lock_title',
    "İşlemler Kısıtlandı",
    "Operations Restricted",
    "Операции ограничены",
    "操作受限",
  ],
  [
    'lock_reason_update_failed',
    "Kritik bir sürüm güncellemesi mevcut ve indirildi ancak yerel bir hata nedeniyle bilgisayarınızda yüklenemedi (Dosya kilidi, yetki yetersizliği vb.). Lütfen uygulamayı manuel olarak güncelleyin veya kapatıp tekrar açmayı deneyin.",
    "A critical version update is available and was downloaded, but could not be installed due to a local error (file lock, insufficient permissions, etc.). Please update the application manually or restart it.",
    "Доступно и загружено критическое обновление версии, но его не удалось установить из-за локальной ошибки (блокировка файла, недостаточные права и т. д.). Пожалуйста, обновите приложение вручную или перезапустите его.",
    "关键版本更新已下载，但由于本地错误（文件锁定、权限不足等）无法安装。请手动更新应用程序或重新启动。",
  ],
  [
    'awake_guard_active',
    "Awake Guard: Aktif (Yeşil) - PC Uyku Moduna Geçemez, Ekran Koruyucu İzinli",
    "Awake Guard: Active (Green) - PC Sleep Blocked, Screen Saver Allowed",
    "Awake Guard: Активен (Защита от сна включена)",
    "Awake Guard: 已激活 (防止休眠模式)",
  ],
  [
    'sound_on',
    "Sesi Aç",
    "Turn On Sound",
    "Включить звук",
    "开启声音",
  ],
  [
    'close_app',
    "Uygulamayı Kapat",
    "Close Application",
    "Закрыть приложение",
    "关闭应用",
  ],
  [
    'header_rate_limit_warning',
    "Binance API rate limitlerine yaklaşıldı.<br />İşlemlerinizin güvenliğini sağlamak için<br />bağlantı hızlandırılıyor, lütfen bekleyin...",
    "Binance API rate limits approached.<br />Connection is being throttled<br />to secure your trades, please wait...",
    "Приближение к лимитам запросов Binance API.<br />Соединение ограничивается для безопасности<br />ваших сделок, пожалуйста, подождите...",
    "接近币安 API 频率限制。<br />正在减慢连接速度以确保<br />您的交易安全，请稍候...",
  ],
  [
    'toast_websocket_inactive',
    "❌ Account WebSocket bağlantısı aktif değil! İşlem yapılamaz.",
    "❌ Account WebSocket connection is not active! Transactions cannot be made.",
    "❌ Соединение Account WebSocket неактивно! Транзакции невозможны.",
    "❌ Account WebSocket 连接不活跃！无法进行交易。",
  ],
  [
    'tt_api_health_failed',
    "⚠️ API sağlık kontrolü başarısız ama onay kutusu kullanılabilir",
    "⚠️ API health check failed but checkbox is usable",
    "⚠️ Проверка API не удалась, но флажок можно использовать",
    "⚠️ API运行状况检查失败，但复选框可用",
  ],
  [
    'tt_norvane_on_duty',
    "NORVANE Görev Başında !",
    "NORVANE on Duty !",
    "NORVANE на дежурстве !",
    "NORVANE 值班中 !",
  ],
  [
    'tt_hybrid_margin',
    "Tüm emirler ortalaması (avgBuy/avgSell) ile son 5 işlem ortalamasının ağırlığını belirler. Yüksek değerler tüm emirlerin (uzun vadeli maliyet), düşük değerler ise son 5 emrin (yakın vadeli maliyet) ağırlığını artırır. Aralık: ‰10 - ‰100.",
    "Determines the weight ratio between all trades average and the last 5 trades average. Higher values increase the weight of all trades (long-term cost), while lower values weight the last 5 trades (short-term cost). Range: 10‰ to 100‰.",
    "Определяет весовое соотношение между средним значением всех сделок и средним последних 5 сделок. Высокие значения увеличивают вес всех сделок (долгосрочная стоимость), низкие - последних 5 сделок (краткосрочная стоимость). Диапазон: от 10‰ до 100‰.",
    "确定所有交易平均值与最近 5 笔交易平均值之间的权重比例。较高的值增加所有交易（长期成本）的权重，较低的值增加最近 5 笔交易（短期成本）的权重。范围：10‰ 至 100‰。",
  ],
  [
    'tt_last1000_weight',
    "Piyasa fiyatı (F2) ile hibrit ortalama fiyat (F1) arasındaki mutlak farkın ne kadarının piyasadan kaydırılacağını belirler. Yüksek değerler fiyatı piyasadan uzaklaştırıp maliyet ortalamasına yaklaştırır. Aralık: %10 - %100.",
    "Determines how much of the absolute difference between market price (F2) and hybrid average price (F1) is shifted away from the market. Higher values push the price away from the market closer to your average cost. Range: 10% to 100%.",
    "Определяет, какая часть абсолютной разницы между рыночной ценой (F2) и гибридной средней ценой (F1) смещается от рынка. Высокие значения отдаляют цену от рынка ближе к средней стоимости. Диапазон: от 10% до 100%.",
    "确定市场价格 (F2) 与混合平均价格 (F1) 之间的绝对差值在偏离市场时的偏离程度。较高的值使价格偏离市场，更接近平均成本。范围：10% 至 100%。",
  ],
  [
    'tt_pnl_percentage',
    "Pozisyonun Oto Kapatma (Kar Al) hesaplamaları için hedef yüzde oranını belirler. Pozisyon kârı bu yüzdeye ulaştığında pozisyon otomatik kapatılır. Aralık: %3 - %30.",
    "Sets the target percentage for Auto Take Profit calculations. The position is automatically closed when the PnL reaches this percentage of the position size. Range: 3% to 30%.",
    "Определяет целевой процент для автоматического закрытия (Take Profit). Позиция закроется автоматически при достижении указанного процента. Диапазон: 3% - 30%.",
    "设置自动止盈的目标百分比。当盈亏达到此百分比时，仓位将自动平仓。范围：3% 到 30%。",
  ],
  [
    'algo_activation_question',
    "NORVANE Algoritmik Trading (ALGO) sistemini devreye almak istiyor musunuz?",
    "Do you want to activate the NORVANE Algorithmic Trading (ALGO) system?",
    "Вы хотите активировать систему алгоритмической торговли NORVANE (ALGO)?",
    "您要启用 NORVANE 算法交易 (ALGO) 系统吗？",
  ],
  [
    'algo_activation_yes',
    "EVET",
    "YES",
    "ДА",
    "是",
  ],
  [
    'mode_paper_trading',
    "Sanal Bütçe (Paper Trading)",
    "Paper Trading (Virtual Balance)",
    "Paper Trading (Виртуальный баланс)",
    "模拟交易 (虚拟资金)",
  ],
  [
    'tt_reset_grid_val',
    "0.5 e sıfırla",
    "Reset to 0.5",
    "Сброс до 0.5",
    "重置到0.5",
  ],
  [
    'onchain_title',
    "NORVANE - OnChain Analizleri - Cüzdanlar & Balinalar",
    "NORVANE - OnChain Analyses - Wallets & Whales",
    "NORVANE - Ончейн Анализ - Кошельки и Киты",
    "NORVANE - 链上分析 - 钱包与巨鲸",
  ],
  [
    'occasion_ultra_strict_tooltip',
    "Ultra Sert: Ağırlıklı skor 10'u aşmalı (max 15). En az sinyal, en keskin fırsatlar.",
    "Ultra Strict: Weighted score must exceed 10 (max 15). Fewest signals, sharpest opportunities.",
    "Ультрастрогий: взвешенная оценка должна превышать 10 (макс. 15). Меньше всего сигналов, самые точные возможности.",
    "极度严格：加权得分必须超过 10（最大 15）。信号最少，机会最准。",
  ],
  [
    'decision_strong_sell',
    "GÜÇLÜ SAT",
    "STRONG SELL",
    "АКТИВНО ПРОДАВАТЬ",
    "强力卖出",
  ],
  [
    'listbox_other_assets',
    "▼ DİĞER VARLIKLAR ▼",
    "▼ OTHER ASSETS ▼",
    "▼ ДРУГИЕ АКТИВЫ ▼",
    "▼ 其他资产 ▼",
  ],
  [
    'cancel',
    "İptal",
    "Cancel",
    "Отмена",
    "取消",
  ],
];

// Names and units that stay as they are in every language.
const TERMS = ['MACD', 'RSI', 'MFI', 'DeFi', 'TVL', 'PnL', 'USDT', 'API', 'BTC', 'ETH', 'Gwei', 'NORVANE', 'Binance'];

function onlyTermsNumbersOrSymbols(text: string): boolean {
  const rest = TERMS.reduce((remaining, term) => remaining.split(term).join(' '), text);
  return !/\p{L}/u.test(rest);
}

function placeholders(text: string): string[] {
  return (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();
}

const tableKeys = Object.keys(TABLE);
const expectedKeys = KEYS_BY_AREA.flatMap(([, keys]) => keys);

describe('dictionary table', () => {
  it('holds every expected key exactly once, in area order, and no other', () => {
    expect(expectedKeys).toHaveLength(526);
    expect(new Set(expectedKeys).size).toBe(expectedKeys.length);
    expect(tableKeys).toEqual(expectedKeys);
  });

  it('gives every key exactly four non-empty texts', () => {
    const faults = tableKeys.filter((key) => {
      const entry = TABLE[key] as unknown as Record<string, unknown>;
      const members = Object.keys(entry).sort();
      return (
        members.join() !== 'EN,RU,TR,ZN' ||
        LANGUAGES.some((language) => typeof entry[language] !== 'string' || entry[language] === '')
      );
    });
    expect(faults).toEqual([]);
  });

  it('uses the same placeholders in all four texts of a key', () => {
    const faults = tableKeys.filter((key) => {
      const english = placeholders(TABLE[key].EN).join();
      return LANGUAGES.some((language) => placeholders(TABLE[key][language]).join() !== english);
    });
    expect(faults).toEqual([]);
    expect(placeholders(TABLE.onchain_alert_hyper_whale_msg.ZN)).toEqual(['{0}', '{1}', '{2}', '{3}', '{4}']);
  });

  it('writes Russian and Chinese texts of their own unless a text is only terms, numbers or symbols', () => {
    const copies = tableKeys.flatMap((key) =>
      (['RU', 'ZN'] as const)
        .filter((language) => TABLE[key][language] === TABLE[key].EN && !onlyTermsNumbersOrSymbols(TABLE[key].EN))
        .map((language) => `${key}.${language}`),
    );
    expect(copies).toEqual([]);
  });

  it.each(FIXED_TEXTS)('keeps the fixed texts of %s', (key, tr, en, ru, zn) => {
    expect(TABLE[key]).toEqual({ TR: tr, EN: en, RU: ru, ZN: zn });
  });

  it('keeps the layout marks of the texts that carry them', () => {
    for (const language of LANGUAGES) {
      expect(TABLE.header_rate_limit_warning[language].split('<br />')).toHaveLength(3);
      expect(TABLE.new_version_available[language].split('\n')).toHaveLength(2);
      expect(TABLE.new_version_auto_update[language].split('\n')).toHaveLength(2);
    }
    const withBreak = tableKeys.filter((key) => LANGUAGES.some((language) => TABLE[key][language].includes('\n')));
    expect(withBreak).toEqual(['new_version_available', 'new_version_auto_update']);
    expect(TABLE.macd_label.EN).toBe('MACD: ');
    expect(TABLE.tt_auth_req.EN).toBe('Auth required ');
    expect(TABLE.macd_title.ZN).toBe('MACD (12, 26, 9)');
  });
});
