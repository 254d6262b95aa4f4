#pragma once
// The trade-history commands: get_merged_user_trades (the user's newest orders of a symbol, each
// order's fills merged, newest first) and get_user_trades_all_from_id (every fill of a symbol
// from a trade id upwards, sorted by trade id).
//
// Contract:
// - The symbol must be 1 to 32 ASCII letters or digits (an argument error naming the key, never
//   echoing the value). get_merged_user_trades appends "USDT" unless the symbol ends with it (any
//   letter case) or marketType is "spot"; the other command sends it as given. A marketType is
//   "futures" or "spot" (binance::market_type_arg); anything else is refused before the keys.
// - Both refuse while the request queue's ban lasts ("… {} dakika {} saniye sonra tekrar
//   deneyin."); get_merged_user_trades also during the post-ban cool-down. Refusals come before
//   any key look-up or exchange request.
// - userCode goes through the key source (the session check, then one vault look-up): "Failed to
//   load credentials: <vault error>", or "API credentials not found. Please set your API keys
//   first." when the user has none.
// - get_merged_user_trades leaves the keys, and marketType when given, on the shared client as
//   the older commands expect, but reads with a RequestContext of its own: the given market, or
//   the one the shared client holds when the call starts. get_user_trades_all_from_id reads
//   through a client of its own on the process-wide exchange state and leaves nothing behind.
// - A failed read answers "Failed to get merged user trades: <message>" or "Failed to get user
//   trades: <message>"; there is no partial answer.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

void register_history_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::history
