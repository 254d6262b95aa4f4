#pragma once
// The history read commands:
//
// - get_futures_all_orders_with_start_time {userCode, startTime?, symbols?, assetStartTimes?,
//   assetOrderIds?}: the user's futures orders of each listed symbol from its starting point
//   (orders_since, history_reads.hpp), concatenated in list order, at most 100 per symbol.
//   symbols: at most kMaxReadSymbols entries of 1 to 32 ASCII letters or digits; the two maps at
//   most kMaxReadSymbols entries each, keys like symbols, values unsigned integers. Texts:
//   "Failed to load credentials for user {}: {}", "API credentials not found for user: {}. Please
//   set your API keys first." (the user code has passed the session check by then), "Failed to get
//   all orders: <outermost message>".
// - get_user_trades {symbol, limit?}: the older single-user road: the one stored credential set
//   (signing only while a session is stored) is left on the shared client, which reads on the
//   market it holds; the page is read through the shared trade pages (history_reads.hpp). Texts:
//   "Failed to load credentials: {}", "API credentials not found. Please set your API keys first.",
//   "Failed to get user trades: <outermost message>".
// - get_filled_order_history {userCode, symbol, limit?, marketType?}: refused while the request
//   queue's ban lasts; "USDT" appended unless the symbol ends with it (any letter case) or
//   marketType is "spot"; read on futures through a client of its own
//   (BinanceClient::get_futures_order_history). "Failed to get filled order history: {}".
// Every argument is checked before any key look-up or request; argument errors name the key,
// never the value.
#include <cstddef>

#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

inline constexpr std::size_t kMaxReadSymbols = 1000;

void register_read_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::history
