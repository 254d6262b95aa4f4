#pragma once
// The order-history and exchange-symbol commands.
//
// - get_futures_order_history {symbol, limit?}: the older single-user road. It signs with the one
//   stored credential set of the vault (read through the key source, which needs a stored
//   session), leaves that set on the shared client as the older commands do, and always reads
//   the futures market, whatever another command left on the shared client. The symbol must be
//   1 to 32 ASCII letters or digits. Answers the newest FILLED orders, newest first
//   (BinanceClient::get_futures_order_history). Texts: "Failed to load credentials: {}", "API
//   credentials not found. Please set your API keys first.", "Failed to get order history: {}".
// - get_exchange_symbols {marketType}: every symbol whose exchange-information status is exactly
//   "TRADING" on that market ("futures" or "spot"; any other text is refused before any request),
//   in byte order; no keys needed.
//   Errors are the exchange-information fetch's own text.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

void register_order_history_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::history
