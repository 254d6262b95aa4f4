/*
 * Holds the constant descriptions of the commands and answers with either the whole list or the
 * row for one name. Small arrays describe arguments by key, kind and whether they are required;
 * table rows refer to these arrays, and several rows may use the same one. CommandArgs compares a
 * handler's reads with its row, so an array and the reads it describes must change together. The
 * data has static lifetime, so spans and row pointers stay valid until the process ends.
 */
#include "dispatch/command_table.hpp"

#include <unordered_map>

namespace norvane::dispatch {

namespace {
using enum ArgType;

// An entry gives key, kind and required flag. This one must be read with
// required<std::string>("message"); an optional read throws ArgumentListError even when the page
// sent a good value.
constexpr ArgSpec k_log_message[] = {{"message", text, true}};
// The kinds fix the C++ type of each read: std::int64_t, std::string and bool. A required read
// that finds no timestampMs fails with "invalid args `timestampMs` for command `ui_heartbeat`:
// command ui_heartbeat missing required key timestampMs".
constexpr ArgSpec k_ui_heartbeat[] = {
    {"timestampMs", i64, true}, {"visibilityState", text, true}, {"hasFocus", boolean, true}};
// Read as std::uint32_t, so -1, 1.5 and 4294967296 are refused. Zero passes this layer, so a
// handler that cannot use 0 has to test for it.
constexpr ArgSpec k_set_screen_resolution[] = {{"width", u32, true}, {"height", u32, true}};
// The same keys as above in a separate array, so one command's arguments can change without
// affecting the other's row.
constexpr ArgSpec k_restore_screen_resolution[] = {{"width", u32, true}, {"height", u32, true}};
// The handler reads windowLabel and discards it. The read still matters: a call without the label
// gets an argument error in place of the deprecation text.
constexpr ArgSpec k_take_window_screenshot[] = {{"windowLabel", text, true}};
// Empty text satisfies the required flag. {"title": ""} reaches the handler as an empty title,
// while an absent key or null is refused.
constexpr ArgSpec k_set_window_title[] = {{"title", text, true}};
// Only JSON true and false are read as bool; the text "true" is refused as the wrong kind.
constexpr ArgSpec k_set_window_maximizable[] = {{"maximizable", boolean, true}};
// The list covers presence and kind only. Whether the address may be opened is decided in the
// handler.
constexpr ArgSpec k_open_url[] = {{"url", text, true}};
// Shared by open_browser_url and fetch_url. A key that only one of them needs calls for a separate
// array, as an entry added here becomes readable in both.
constexpr ArgSpec k_url_only[] = {{"url", text, true}};
// With both flags optional, an empty argument object is accepted. An absent or null flag is
// nullopt rather than false. Reading one with required<bool> throws "internal error: command
// exit_app reads argument isVds as required, its table row lists it optional".
constexpr ArgSpec k_exit_app[] = {{"isVds", boolean, false}, {"isSessionTakeover", boolean, false}};
// The key is currentVersion here but version in the two update lists below. Matching is exact, so
// a read of version for this command is refused as unlisted.
constexpr ArgSpec k_check_version_compatibility[] = {{"currentVersion", text, true}};
constexpr ArgSpec k_check_update_file_exists[] = {{"version", text, true}};
constexpr ArgSpec k_trigger_app_update[] = {{"version", text, true}};
// An omitted limit is nullopt, which stays distinct from a sent 0.
constexpr ArgSpec k_queue_merged_trades_request[] = {{"symbol", text, true}, {"limit", u32, false}};
// Signed and required. set_backend_ban_until lists the same key as optional, so the two cannot
// share an array: check_listed compares the required flag as well as the kind.
constexpr ArgSpec k_sync_ban_from_binance[] = {{"banUntil", i64, true}};
// A record kind, read as json::Value or through raw_value. Both use one mask covering all the
// record kinds, so the check catches a read as std::string but cannot tell one record kind from
// another.
constexpr ArgSpec k_set_binance_credentials[] = {{"credentials", binance_credentials, true}};
constexpr ArgSpec k_set_market_type[] = {{"marketType", text, true}};
// Used by connect_mini_ticker_stream and get_ticker_prices, which belong to different subsystems;
// set_market_type has its own array with equal content.
constexpr ArgSpec k_market_type_only[] = {{"marketType", text, true}};
constexpr ArgSpec k_set_backend_ban_until[] = {{"banUntil", i64, false}};
// Shared by auth_needs_refresh and auth_is_token_valid. The fields inside the record are not
// described here, so a missing inner field is noticed only by the code that takes the record
// apart.
constexpr ArgSpec k_token_data[] = {{"tokenData", token_data, true}};

// A JSON array is needed even for one symbol: ["BTCUSDT"] is read, while a bare "BTCUSDT" is
// refused as the wrong kind.
constexpr ArgSpec k_connect_binance_websocket[] = {{"symbols", text_list, true}, {"interval", text, false}};
// Eight rows in the streams, accounts and history groups point here. Changing the kind or the
// required flag of userCode would break the matching reads of all eight.
constexpr ArgSpec k_user_code_only[] = {{"userCode", text, true}};
// Shared by the keep-alive and close rows. Creating a listen key uses the list above, since it
// takes no listenKey.
constexpr ArgSpec k_listen_key_call[] = {{"userCode", text, true}, {"listenKey", text, true}};
// Five required and six optional keys make this the longest list. check_listed walks it from the
// front on each read, so a lookup costs at most eleven key comparisons.
constexpr ArgSpec k_create_futures_limit_order_smart[] = {{"userCode", text, true},
                                                          {"symbol", text, true},
                                                          {"userDirection", text, true},
                                                          {"quantity", f64, true},
                                                          {"price", f64, true},
                                                          {"marketType", text, false},
                                                          {"isSymbolChecked", boolean, false},
                                                          {"isManualSource", boolean, false},
                                                          {"positionSide", text, false},
                                                          {"upperVolumeLimit", f64, false},
                                                          {"clientOrderId", text, false}};
// No userCode is listed, unlike in the smart variant, and the direction is named side instead of
// userDirection. A read copied from the smart command with either of those keys would throw
// ArgumentListError.
constexpr ArgSpec k_create_futures_limit_order[] = {{"symbol", text, true},
                                                    {"side", text, true},
                                                    {"quantity", f64, true},
                                                    {"price", f64, true},
                                                    {"positionSide", text, false}};
// There is no price entry, so a read of price is refused even if the page sends one. An absent
// reduceOnly is nullopt, and the handler has to decide what that means.
constexpr ArgSpec k_create_futures_market_order[] = {{"userCode", text, true},      {"symbol", text, true},
                                                     {"side", text, true},          {"quantity", f64, true},
                                                     {"positionSide", text, false}, {"reduceOnly", boolean, false}};
// orderId must be a JSON number without sign or fraction; "123" as text is refused. A JavaScript
// page holds whole numbers exactly only up to 9007199254740991, so a larger id may be rounded
// before it gets here.
constexpr ArgSpec k_cancel_futures_order[] = {
    {"userCode", text, true}, {"symbol", text, true}, {"orderId", u64, true}, {"marketType", text, false}};
// Price and quantity are both required, so a caller changing only one of them still has to send
// the other.
constexpr ArgSpec k_modify_futures_order[] = {{"userCode", text, true},      {"symbol", text, true},
                                              {"orderId", u64, true},        {"side", text, true},
                                              {"price", f64, true},          {"quantity", f64, true},
                                              {"positionSide", text, false}, {"newClientOrderId", text, false},
                                              {"marketType", text, false}};
// orders is a record kind, so its items are checked by the code that reads the json::Value. An
// empty array passes this layer.
constexpr ArgSpec k_cancel_futures_orders_bulk[] = {
    {"userCode", text, true}, {"marketType", text, false}, {"orders", order_refs, true}};
// marketType is required here but optional in the ordinary cancel lists, so a call that names no
// market is refused. side and symbol may be absent.
constexpr ArgSpec k_panic_close_all_orders[] = {
    {"userCode", text, true}, {"marketType", text, true}, {"side", text, false}, {"symbol", text, false}};
// The keys of the order variant plus an optional qty. It arrives as double, and zero or a negative
// number satisfies the kind, so a range check belongs in the handler.
constexpr ArgSpec k_panic_close_all_positions[] = {{"userCode", text, true},
                                                   {"marketType", text, true},
                                                   {"side", text, false},
                                                   {"symbol", text, false},
                                                   {"qty", f64, false}};
constexpr ArgSpec k_get_futures_orders[] = {
    {"userCode", text, true}, {"marketType", text, false}, {"symbol", text, false}};
constexpr ArgSpec k_get_futures_positions[] = {{"userCode", text, true}, {"marketType", text, false}};
constexpr ArgSpec k_get_futures_account_balance_summary[] = {{"userCode", text, true}, {"marketType", text, false}};
// The same four entries as k_cancel_futures_order. The separate array keeps a change to cancelling
// from altering what get_futures_order may read.
constexpr ArgSpec k_get_futures_order[] = {
    {"userCode", text, true}, {"symbol", text, true}, {"orderId", u64, true}, {"marketType", text, false}};
constexpr ArgSpec k_get_futures_position_mode[] = {{"userCode", text, true}};
// The settings travel as one record under params. Its inner fields are not listed, so adding one
// needs no change here.
constexpr ArgSpec k_create_grid_session[] = {{"params", grid_params, true}};
// Shared by the start, pause, stop and get rows. create_grid_session takes no id, and
// get_all_grid_sessions takes no arguments.
constexpr ArgSpec k_grid_session_id[] = {{"sessionId", text, true}};
// dual is required, so a call that omits it is refused rather than taken as false.
constexpr ArgSpec k_set_futures_position_mode[] = {{"userCode", text, true}, {"dual", boolean, true}};
// For a required key null is a wrong kind, so {"password": null} fails although the key is
// present.
constexpr ArgSpec k_auth_login[] = {{"apiUrl", text, true}, {"username", text, true}, {"password", text, true}};
constexpr ArgSpec k_auth_refresh_token[] = {{"apiUrl", text, true}};
// Unlike save_user_api_credentials, this list has no userCode. The order of entries has no effect
// on reads, since arguments are looked up by key.
constexpr ArgSpec k_save_credentials[] = {{"apiKey", text, true}, {"secretKey", text, true}};
// port is read as std::uint16_t: 65535 is the largest value accepted, and 65536 is refused rather
// than wrapped to 0.
constexpr ArgSpec k_save_database_credentials[] = {{"server", text, true},
                                                   {"database", text, true},
                                                   {"username", text, true},
                                                   {"password", text, true},
                                                   {"port", u16, false}};
// Equal in content to k_user_code_only but held separately, as are the delete and migrate lists.
// Extending one of them leaves the other rows alone.
constexpr ArgSpec k_load_user_api_credentials[] = {{"userCode", text, true}};
constexpr ArgSpec k_save_user_api_credentials[] = {
    {"userCode", text, true}, {"apiKey", text, true}, {"secretKey", text, true}};
constexpr ArgSpec k_delete_user_api_credentials[] = {{"userCode", text, true}};
constexpr ArgSpec k_migrate_legacy_credentials[] = {{"userCode", text, true}};
constexpr ArgSpec k_perform_api_login_proxy[] = {{"userCode", text, true}, {"password", text, true}};
// Shared by three rows: the password update, the credential validation and the inactive-user test.
// A change here must suit all three.
constexpr ArgSpec k_user_password[] = {{"userCode", text, true}, {"password", text, true}};
constexpr ArgSpec k_update_user_api_key_status[] = {{"userCode", text, true}, {"hasApiKey", boolean, true}};
// The two flags must be sent, while the three text keys may be absent. nullopt lets a handler tell
// a key that was not sent from an empty string, which counts as a value.
constexpr ArgSpec k_update_user_login_status[] = {{"userCode", text, true},   {"isActive", boolean, true},
                                                  {"isUser", boolean, true},  {"version", text, false},
                                                  {"ipAddress", text, false}, {"deviceId", text, false}};
// An e-mail address can be sent without a password. The list for update_user_password_in_database
// requires one.
constexpr ArgSpec k_update_user_email_password[] = {
    {"userCode", text, true}, {"email", text, true}, {"password", text, false}};
constexpr ArgSpec k_verify_password_hash[] = {{"password", text, true}, {"hash", text, true}};
// Four required and three optional keys. machineId here and deviceId in the login-status list are
// different keys, and neither stands in for the other.
constexpr ArgSpec k_save_user_info[] = {{"userCode", text, true},  {"userName", text, true},   {"password", text, true},
                                        {"email", text, true},     {"machineId", text, false}, {"version", text, false},
                                        {"ipAddress", text, false}};
// An entry cannot state permitted values, so a limit on the names that field may hold belongs in
// the handler.
constexpr ArgSpec k_check_field_unique[] = {{"field", text, true}, {"value", text, true}};
constexpr ArgSpec k_get_futures_ticker[] = {{"symbol", text, true}};
// marketType is optional here but required in the from-id list below. Code common to both commands
// should be passed the value, because no single form of read fits both rows.
constexpr ArgSpec k_get_merged_user_trades[] = {{"userCode", text, true},
                                                {"symbol", text, true},
                                                {"limit", u32, false},
                                                {"marketType", text, false},
                                                {"deep", boolean, false}};
// An absent startFromId is nullopt, while 0 is a value that was sent. There is no limit entry, so
// reading limit for this command throws.
constexpr ArgSpec k_get_user_trades_all_from_id[] = {{"userCode", text, true},
                                                     {"marketType", text, true},
                                                     {"symbol", text, true},
                                                     {"startFromId", u64, false},
                                                     {"deep", boolean, false}};
constexpr ArgSpec k_get_futures_order_history[] = {{"symbol", text, true}, {"limit", u32, false}};
constexpr ArgSpec k_get_exchange_symbols[] = {{"marketType", text, true}};
// The futures variant below repeats this list, marketType included, whereas get_futures_ticker
// takes symbol alone.
constexpr ArgSpec k_get_binance_ticker[] = {{"symbol", text, true}, {"marketType", text, false}};
constexpr ArgSpec k_get_binance_futures_ticker[] = {{"symbol", text, true}, {"marketType", text, false}};
constexpr ArgSpec k_get_asset_precision[] = {{"symbol", text, true}};
// The key is the plural symbols with a list, where get_asset_precision takes one text under
// symbol. A handler that mixes them up is refused for an unlisted key.
constexpr ArgSpec k_preload_asset_precisions[] = {{"symbols", text_list, true}};
// limit is required here but optional in the trade and order history lists. An
// optional<std::uint32_t>("limit") read, right for those rows, throws for this one.
constexpr ArgSpec k_get_binance_klines[] = {
    {"symbol", text, true}, {"interval", text, true}, {"limit", u32, true}, {"marketType", text, false}};

// Only userCode is required. The two u64_map entries must be read as json::Value or through
// raw_value: arg_kinds_of gives 0 for a map type, and 0 masked with any kind is 0, so a direct map
// read is refused.
constexpr ArgSpec k_get_futures_all_orders_with_start_time[] = {{"userCode", text, true},
                                                                {"startTime", u64, false},
                                                                {"symbols", text_list, false},
                                                                {"assetStartTimes", u64_map, false},
                                                                {"assetOrderIds", u64_map, false}};
constexpr ArgSpec k_get_user_trades[] = {{"symbol", text, true}, {"limit", u32, false}};
constexpr ArgSpec k_get_filled_order_history[] = {
    {"userCode", text, true}, {"symbol", text, true}, {"limit", u32, false}, {"marketType", text, false}};
// For skipSymbols an absent key gives nullopt and [] gives an empty vector, so a handler has two
// forms of "nothing to skip" to cover.
constexpr ArgSpec k_get_traded_symbols[] = {{"userCode", text, true},
                                            {"marketType", text, true},
                                            {"quoteSuffix", text, false},
                                            {"symbolContains", text, false},
                                            {"skipSymbols", text_list, false}};
// Shared by the two bulk rows. One limit and one marketType are sent for the whole symbols list,
// not one per symbol.
constexpr ArgSpec k_bulk_stats[] = {
    {"userCode", text, true}, {"symbols", text_list, true}, {"limit", u32, false}, {"marketType", text, false}};
// selections is a record kind, so the shape of its items is checked where the json::Value is taken
// apart, not by this list.
constexpr ArgSpec k_export_trades_to_xlsx[] = {
    {"userCode", text, true}, {"selections", trade_selections, true}, {"outputPath", text, true}};
constexpr ArgSpec k_send_email_alert[] = {{"toEmail", text, true}, {"subject", text, true}, {"message", text, true}};
// There is no toEmail entry. One sent by the page is ignored, and a handler that tried to read it
// would be refused.
constexpr ArgSpec k_send_email_to_admin[] = {{"subject", text, true}, {"message", text, true}};
// JSON has no byte type, so the attachment travels as Base64 text, in which 3 bytes become 4
// characters. The kind check sees only text; malformed Base64 shows up where it is decoded.
constexpr ArgSpec k_send_email_with_attachment[] = {{"toEmail", text, true},
                                                    {"subject", text, true},
                                                    {"message", text, true},
                                                    {"attachmentBase64", text, true},
                                                    {"attachmentName", text, true}};
// Both attachments are required, each as a numbered pair of content and name. A single attachment
// goes through the command above, whose keys carry no number.
constexpr ArgSpec k_send_email_with_two_attachments[] = {
    {"toEmail", text, true},           {"subject", text, true},         {"message", text, true},
    {"attachment1Base64", text, true}, {"attachment1Name", text, true}, {"attachment2Base64", text, true},
    {"attachment2Name", text, true}};

// An empty span is used because C++ has no zero-length arrays. Combined with `args_listed` true,
// it makes any required, optional or raw_value read throw ArgumentListError.
constexpr std::span<const ArgSpec> kNone{};
constexpr ArgSpec k_open_in_app_browser[] = {{"url", text, true}, {"title", text, true}, {"language", text, false}};

// Rows whose commands no handler serves yet list no arguments (`args_listed` false).
// remote operation
constexpr ArgSpec k_save_vds_state[] = {
    {"userCode", text, true}, {"userName", text, false}, {"deviceId", text, false}, {"vdsModeEnabled", boolean, false}};
// showAssets is optional here and required in the resize list below, so code common to both should
// receive the value instead of reading the key.
constexpr ArgSpec k_apply_vds_window_mode[] = {{"enabled", boolean, true}, {"showAssets", boolean, false}};
constexpr ArgSpec k_resize_vds_window[] = {{"showAssets", boolean, true}};
constexpr ArgSpec k_vds_sync_device[] = {{"deviceId", text, true}, {"token", text, true}};
// Shared by the push and migrate rows. bodyJson is text holding serialized JSON: "{}" is read,
// while a real object {} in its place is refused as the wrong kind.
constexpr ArgSpec k_vds_sync_body[] = {{"deviceId", text, true}, {"token", text, true}, {"bodyJson", text, true}};
constexpr ArgSpec k_vds_sync_custom_push_proxy[] = {
    {"deviceId", text, true}, {"op", text, true}, {"token", text, true}, {"bodyJson", text, true}};
constexpr ArgSpec k_vds_sync_delete_proxy[] = {
    {"deviceId", text, true}, {"token", text, true}, {"userCode", text, false}};
constexpr ArgSpec k_user_document_read[] = {{"userCode", text, true}, {"token", text, true}};
// This list and the next two differ only in their third key. A document sent to the wrong one of
// these commands therefore fails as a missing key.
constexpr ArgSpec k_save_user_settings_proxy[] = {
    {"userCode", text, true}, {"token", text, true}, {"settingsJson", text, true}};
constexpr ArgSpec k_save_qiro_assets_proxy[] = {
    {"userCode", text, true}, {"token", text, true}, {"assetsJson", text, true}};
constexpr ArgSpec k_save_grid_sessions_proxy[] = {
    {"userCode", text, true}, {"token", text, true}, {"sessionsJson", text, true}};

// A row ends with `args_listed`, which is true throughout, so a new argument must be entered in
// its list before a handler can read it. Three rows are sync: force_exit_process,
// auth_needs_refresh and auth_is_token_valid; the others are async. Names must be unique, because
// the index in find_command keeps the first row of a name and ignores a later one. Row order has
// no other effect on lookup.
constexpr CommandSpec kTable[] = {
    {"get_app_version", Subsystem::app_core, RunMode::async, kNone, inject_none, true},
    {"get_platform", Subsystem::app_core, RunMode::async, kNone, inject_none, true},
    {"log_message", Subsystem::app_core, RunMode::async, k_log_message, inject_none, true},
    {"initialize_app", Subsystem::app_core, RunMode::async, kNone, inject_state, true},
    {"ui_heartbeat", Subsystem::app_core, RunMode::async, k_ui_heartbeat, inject_state, true},
    {"trim_process_memory", Subsystem::app_core, RunMode::async, kNone, inject_none, true},
    {"get_screen_resolution", Subsystem::app_core, RunMode::async, kNone, inject_none, true},
    {"set_screen_resolution", Subsystem::app_core, RunMode::async, k_set_screen_resolution, inject_none, true},
    {"restore_screen_resolution", Subsystem::app_core, RunMode::async, k_restore_screen_resolution, inject_none, true},
    {"get_max_supported_resolution", Subsystem::app_core, RunMode::async, kNone, inject_none, true},
    {"is_window_maximized", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"take_monitor_screenshot", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"take_window_screenshot", Subsystem::app_core, RunMode::async, k_take_window_screenshot, inject_app, true},
    {"show_main_window", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"set_window_title", Subsystem::app_core, RunMode::async, k_set_window_title, inject_app, true},
    {"set_window_maximizable", Subsystem::app_core, RunMode::async, k_set_window_maximizable, inject_app, true},
    {"maximize_window", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"close_splash_window", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"open_url", Subsystem::app_core, RunMode::async, k_open_url, inject_none, true},
    {"exit_app", Subsystem::app_core, RunMode::async, k_exit_app, inject_app, true},
    {"force_exit_process", Subsystem::app_core, RunMode::sync, kNone, inject_none, true},
    {"enable_wake_lock", Subsystem::app_core, RunMode::async, kNone, inject_state, true},
    {"disable_wake_lock", Subsystem::app_core, RunMode::async, kNone, inject_state, true},
    {"check_version_compatibility", Subsystem::app_core, RunMode::async, k_check_version_compatibility, inject_state,
     true},
    {"check_update_file_exists", Subsystem::app_core, RunMode::async, k_check_update_file_exists, inject_none, true},
    {"trigger_app_update", Subsystem::app_core, RunMode::async, k_trigger_app_update, inject_app, true},
    {"check_is_first_run", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"run_first_run_setup", Subsystem::app_core, RunMode::async, kNone, inject_app, true},
    {"start_request_queue", Subsystem::exchange_access, RunMode::async, kNone, inject_state, true},
    {"queue_merged_trades_request", Subsystem::exchange_access, RunMode::async, k_queue_merged_trades_request,
     inject_state, true},
    {"get_queue_stats", Subsystem::exchange_access, RunMode::async, kNone, inject_state, true},
    {"sync_ban_from_binance", Subsystem::exchange_access, RunMode::async, k_sync_ban_from_binance, inject_state, true},
    {"set_binance_credentials", Subsystem::exchange_access, RunMode::async, k_set_binance_credentials, inject_state,
     true},
    {"set_market_type", Subsystem::exchange_access, RunMode::async, k_set_market_type, inject_state, true},
    {"binance_http_health_check", Subsystem::exchange_access, RunMode::async, kNone, inject_none, true},
    {"set_backend_ban_until", Subsystem::exchange_access, RunMode::async, k_set_backend_ban_until, inject_state, true},
    // streams
    {"stop_account_websocket", Subsystem::streams, RunMode::async, kNone, inject_none, true},
    {"connect_binance_websocket", Subsystem::streams, RunMode::async, k_connect_binance_websocket, inject_none, true},
    {"disconnect_binance_websocket", Subsystem::streams, RunMode::async, kNone, inject_none, true},
    {"connect_mini_ticker_stream", Subsystem::streams, RunMode::async, k_market_type_only, inject_none, true},
    {"disconnect_mini_ticker_stream", Subsystem::streams, RunMode::async, kNone, inject_none, true},
    {"create_binance_listen_key", Subsystem::streams, RunMode::async, k_user_code_only, inject_none, true},
    {"keepalive_binance_listen_key", Subsystem::streams, RunMode::async, k_listen_key_call, inject_none, true},
    {"close_binance_listen_key", Subsystem::streams, RunMode::async, k_listen_key_call, inject_none, true},
    {"connect_account_websocket", Subsystem::streams, RunMode::async, k_user_code_only, inject_none, true},
    // orders
    {"create_futures_limit_order_smart", Subsystem::orders, RunMode::async, k_create_futures_limit_order_smart,
     inject_none, true},
    {"create_futures_limit_order", Subsystem::orders, RunMode::async, k_create_futures_limit_order, inject_none, true},
    {"create_futures_market_order", Subsystem::orders, RunMode::async, k_create_futures_market_order, inject_none,
     true},
    {"cancel_futures_order", Subsystem::orders, RunMode::async, k_cancel_futures_order, inject_none, true},
    {"modify_futures_order", Subsystem::orders, RunMode::async, k_modify_futures_order, inject_none, true},
    {"cancel_futures_orders_bulk", Subsystem::orders, RunMode::async, k_cancel_futures_orders_bulk, inject_none, true},
    {"panic_close_all_orders", Subsystem::orders, RunMode::async, k_panic_close_all_orders, inject_none, true},
    {"panic_close_all_positions", Subsystem::orders, RunMode::async, k_panic_close_all_positions, inject_none, true},
    // trading
    {"get_futures_orders", Subsystem::trading, RunMode::async, k_get_futures_orders, inject_none, true},
    {"get_futures_positions", Subsystem::trading, RunMode::async, k_get_futures_positions, inject_none, true},
    {"get_futures_account_balance_summary", Subsystem::trading, RunMode::async, k_get_futures_account_balance_summary,
     inject_none, true},
    {"debug_position_mode", Subsystem::trading, RunMode::async, kNone, inject_none, true},
    {"get_futures_order", Subsystem::trading, RunMode::async, k_get_futures_order, inject_none, true},
    {"get_futures_position_mode", Subsystem::trading, RunMode::async, k_get_futures_position_mode, inject_none, true},
    {"set_futures_position_mode", Subsystem::trading, RunMode::async, k_set_futures_position_mode, inject_none, true},
    {"create_grid_session", Subsystem::trading, RunMode::async, k_create_grid_session, inject_none, true},
    {"start_grid_session", Subsystem::trading, RunMode::async, k_grid_session_id, inject_none, true},
    {"pause_grid_session", Subsystem::trading, RunMode::async, k_grid_session_id, inject_none, true},
    {"stop_grid_session", Subsystem::trading, RunMode::async, k_grid_session_id, inject_none, true},
    {"get_grid_session", Subsystem::trading, RunMode::async, k_grid_session_id, inject_none, true},
    {"get_all_grid_sessions", Subsystem::trading, RunMode::async, kNone, inject_none, true},
    // accounts
    {"get_external_ip", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"check_user_exists_and_get_dates", Subsystem::accounts, RunMode::async, k_user_code_only, inject_none, true},
    {"check_field_unique_in_database", Subsystem::accounts, RunMode::async, k_check_field_unique, inject_none, true},
    {"auth_login", Subsystem::accounts, RunMode::async, k_auth_login, inject_none, true},
    {"auth_load_token", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"auth_refresh_token", Subsystem::accounts, RunMode::async, k_auth_refresh_token, inject_none, true},
    {"auth_logout", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"auth_needs_refresh", Subsystem::accounts, RunMode::sync, k_token_data, inject_none, true},
    {"auth_is_token_valid", Subsystem::accounts, RunMode::sync, k_token_data, inject_none, true},
    {"save_credentials", Subsystem::accounts, RunMode::async, k_save_credentials, inject_none, true},
    {"load_credentials", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"has_credentials", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"delete_credentials", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"save_database_credentials", Subsystem::accounts, RunMode::async, k_save_database_credentials, inject_none, true},
    {"initialize_mssql_database", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"save_user_info_to_database", Subsystem::accounts, RunMode::async, k_save_user_info, inject_none, true},
    {"get_user_info_from_database", Subsystem::accounts, RunMode::async, k_user_code_only, inject_none, true},
    {"update_user_email_password_in_database", Subsystem::accounts, RunMode::async, k_update_user_email_password,
     inject_none, true},
    {"load_user_info_from_database", Subsystem::accounts, RunMode::async, k_user_code_only, inject_none, true},
    {"update_user_password_in_database", Subsystem::accounts, RunMode::async, k_user_password, inject_none, true},
    {"validate_user_credentials_in_database", Subsystem::accounts, RunMode::async, k_user_password, inject_none, true},
    {"is_user_inactive_with_valid_password_in_database", Subsystem::accounts, RunMode::async, k_user_password,
     inject_none, true},
    {"update_user_api_key_status_in_database", Subsystem::accounts, RunMode::async, k_update_user_api_key_status,
     inject_none, true},
    {"update_user_login_status_in_database", Subsystem::accounts, RunMode::async, k_update_user_login_status,
     inject_none, true},
    {"check_user_active_session", Subsystem::accounts, RunMode::async, k_user_code_only, inject_none, true},
    {"verify_password_hash", Subsystem::accounts, RunMode::async, k_verify_password_hash, inject_none, true},
    {"get_user_startup_data", Subsystem::accounts, RunMode::async, k_user_code_only, inject_none, true},
    {"load_user_api_credentials", Subsystem::accounts, RunMode::async, k_load_user_api_credentials, inject_none, true},
    {"save_user_api_credentials", Subsystem::accounts, RunMode::async, k_save_user_api_credentials, inject_none, true},
    {"delete_user_api_credentials", Subsystem::accounts, RunMode::async, k_delete_user_api_credentials, inject_none,
     true},
    {"migrate_legacy_credentials", Subsystem::accounts, RunMode::async, k_migrate_legacy_credentials, inject_none,
     true},
    {"get_machine_id", Subsystem::accounts, RunMode::async, kNone, inject_none, true},
    {"perform_api_login_proxy", Subsystem::accounts, RunMode::async, k_perform_api_login_proxy, inject_none, true},
    // market data
    {"open_browser_url", Subsystem::market_data, RunMode::async, k_url_only, inject_none, true},
    {"open_in_app_browser", Subsystem::market_data, RunMode::async, k_open_in_app_browser, inject_none, true},
    {"close_in_app_browser", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"fetch_url", Subsystem::market_data, RunMode::async, k_url_only, inject_none, true},
    {"get_futures_ticker", Subsystem::market_data, RunMode::async, k_get_futures_ticker, inject_none, true},
    {"get_binance_server_time", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"get_binance_ticker", Subsystem::market_data, RunMode::async, k_get_binance_ticker, inject_none, true},
    {"get_binance_futures_ticker", Subsystem::market_data, RunMode::async, k_get_binance_futures_ticker, inject_none,
     true},
    {"get_asset_precision", Subsystem::market_data, RunMode::async, k_get_asset_precision, inject_none, true},
    {"preload_asset_precisions", Subsystem::market_data, RunMode::async, k_preload_asset_precisions, inject_none, true},
    {"get_all_asset_precisions", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"get_all_binance_tickers", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"get_all_futures_tickers", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"get_ticker_prices", Subsystem::market_data, RunMode::async, k_market_type_only, inject_none, true},
    {"get_binance_klines", Subsystem::market_data, RunMode::async, k_get_binance_klines, inject_none, true},
    {"test_binance_connection", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    {"get_server_time", Subsystem::market_data, RunMode::async, kNone, inject_none, true},
    // history
    {"get_futures_all_orders_with_start_time", Subsystem::history, RunMode::async,
     k_get_futures_all_orders_with_start_time, inject_none, true},
    {"get_futures_order_history", Subsystem::history, RunMode::async, k_get_futures_order_history, inject_none, true},
    {"get_user_trades", Subsystem::history, RunMode::async, k_get_user_trades, inject_none, true},
    {"get_merged_user_trades", Subsystem::history, RunMode::async, k_get_merged_user_trades, inject_none, true},
    {"get_exchange_symbols", Subsystem::history, RunMode::async, k_get_exchange_symbols, inject_none, true},
    {"get_traded_symbols", Subsystem::history, RunMode::async, k_get_traded_symbols, inject_none, true},
    {"discover_traded_symbols", Subsystem::history, RunMode::async, k_user_code_only, inject_none, true},
    {"get_user_trades_all_from_id", Subsystem::history, RunMode::async, k_get_user_trades_all_from_id, inject_none,
     true},
    {"export_trades_to_xlsx", Subsystem::history, RunMode::async, k_export_trades_to_xlsx, inject_none, true},
    {"get_filled_order_history", Subsystem::history, RunMode::async, k_get_filled_order_history, inject_none, true},
    {"get_filled_order_stats_bulk", Subsystem::history, RunMode::async, k_bulk_stats, inject_none, true},
    {"get_filled_orders_and_stats_bulk", Subsystem::history, RunMode::async, k_bulk_stats, inject_none, true},
    {"send_email_alert", Subsystem::history, RunMode::async, k_send_email_alert, inject_none, true},
    {"send_email_to_admin", Subsystem::history, RunMode::async, k_send_email_to_admin, inject_none, true},
    {"send_email_with_attachment", Subsystem::history, RunMode::async, k_send_email_with_attachment, inject_none, true},
    {"send_email_with_two_attachments", Subsystem::history, RunMode::async, k_send_email_with_two_attachments,
     inject_none, true},
    // remote
    {"save_vds_state", Subsystem::remote, RunMode::async, k_save_vds_state, inject_none, true},
    {"load_vds_state", Subsystem::remote, RunMode::async, kNone, inject_none, true},
    {"apply_vds_window_mode", Subsystem::remote, RunMode::async, k_apply_vds_window_mode, inject_none, true},
    {"resize_vds_window", Subsystem::remote, RunMode::async, k_resize_vds_window, inject_none, true},
    {"vds_sync_custom_push_proxy", Subsystem::remote, RunMode::async, k_vds_sync_custom_push_proxy, inject_none, true},
    {"vds_sync_delete_proxy", Subsystem::remote, RunMode::async, k_vds_sync_delete_proxy, inject_none, true},
    {"vds_sync_migrate_proxy", Subsystem::remote, RunMode::async, k_vds_sync_body, inject_none, true},
    {"vds_sync_poll_commands_proxy", Subsystem::remote, RunMode::async, k_vds_sync_device, inject_none, true},
    {"vds_sync_push_proxy", Subsystem::remote, RunMode::async, k_vds_sync_body, inject_none, true},
    {"save_user_settings_proxy", Subsystem::remote, RunMode::async, k_save_user_settings_proxy, inject_none, true},
    {"load_qiro_assets_proxy", Subsystem::remote, RunMode::async, k_user_document_read, inject_none, true},
    {"save_qiro_assets_proxy", Subsystem::remote, RunMode::async, k_save_qiro_assets_proxy, inject_none, true},
    {"save_grid_sessions_proxy", Subsystem::remote, RunMode::async, k_save_grid_sessions_proxy, inject_none, true},
};

}  // namespace

// The span views the table itself, so nothing is copied, and the address of a row in it equals the
// pointer find_command returns for that name.
std::span<const CommandSpec> command_table() noexcept { return kTable; }

// An unknown name gives nullptr, so callers must test before use. Matching is exact: "open_url"
// finds its row, "Open_url" does not.
const CommandSpec* find_command(std::string_view name) noexcept {
  // Built on the first call and kept. C++ makes concurrent first calls wait for a single build,
  // and later calls only read the map, so no lock is needed. Because the function is noexcept, an
  // allocation failure during the build terminates the process.
  static const std::unordered_map<std::string_view, const CommandSpec*> index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    // Binding by reference is essential: &row must be the address inside kTable, not that of a
    // loop copy that dies with each pass.
    for (const auto& row : kTable) m.emplace(row.name, &row);
    return m;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace norvane::dispatch
