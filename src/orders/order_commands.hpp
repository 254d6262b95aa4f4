#pragma once
// The limit order commands: create_futures_limit_order_smart, the native end of every limit
// order the web part places, and create_futures_limit_order, which places one order with the
// single stored credential set.
//
// Contract:
// - Input is checked before anything else (argument errors name the key, never echo the value):
//   symbol ^[A-Za-z0-9]{1,32}$; the direction or side one of ALIŞ, BUY, SATIŞ, SELL (letters
//   upper-cased without the locale); positionSide LONG, SHORT or BOTH after trimming and
//   upper-casing; clientOrderId ^[.A-Za-z0-9:/_-]{1,36}$ after trimming (blank means none).
// - userCode goes through the key source (session check, then one vault look-up). The command
//   installs the keys and market type on the shared client, as the older commands expect, but
//   signs and sends its own order with a RequestContext built from them, so commands for other
//   users or markets running at the same time never borrow its keys or market.
// - marketType, when given, is "futures" or "spot" (binance::market_type_arg); absent is futures.
// - create_futures_limit_order signs with the single stored set only while a session is stored
//   (else it answers its missing-keys text and sends nothing), and always places on futures,
//   whatever market another command left on the shared client.
// - No made-up symbol rules: when the rules cannot be read, nothing is sent and the command fails.
// - The smart command drops a repeat of the same symbol and direction without position side
//   within 3 s and 0.3 % of an order placed or in flight (OrderDedupe), answering an order with
//   id 0 and status "NEW"; a repeat of a failed order is placed.
// - 418/429 answers of the order request go to the ban handler; later orders are then refused
//   by the guard without reaching the exchange.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::orders {

// The two-word tag of the volume guard's refusal, naming the side that refused.
inline constexpr const char* kStrictBlockTag = "Native Guard";

void register_order_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::orders
