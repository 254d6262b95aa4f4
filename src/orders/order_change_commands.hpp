#pragma once
// The order commands that cancel, amend or close: cancel_futures_order,
// cancel_futures_orders_bulk, modify_futures_order, panic_close_all_orders,
// panic_close_all_positions and create_futures_market_order.
//
// Contract:
// - Input is checked before any key is read (argument errors name the key, never echo the
//   value): symbols ^[A-Za-z0-9]{1,32}$, order ids positive integers, sides BUY or SELL,
//   position sides LONG, SHORT or BOTH, client order ids ^[.A-Za-z0-9:/_-]{1,36}$; a bulk list of
//   at most 1000 items, each an object {symbol, orderId} or a pair [symbol, orderId].
// - marketType, when given (required by the panic closes), is "futures" or "spot"; anything else
//   is refused before any key is read (binance::market_type_arg).
// - The market order's quantity is sent as given (not rounded to the symbol's rules), so it is
//   refused unless it is finite, above 0 and its shortest decimal text has at most 8 decimals
//   and at most 12 integer digits.
// - userCode goes through the key source (the session check, then one vault look-up).
// - Each command builds one RequestContext at its start and sends all its requests with it:
//   the cancels and the amend on the marketType they were given, else on the market the shared
//   client holds at that moment; the panic closes on their required marketType; the market order
//   on futures. A market switch by another command never redirects a running command, a sweep
//   included. The commands still leave the loaded keys (and the panic closes and the market
//   order their market) set on the shared client, as the older commands expect.
// - Per-item failures of the bulk cancel and of the sweeps are listed or logged and never stop
//   them; the sweeps visit their symbols in sorted order.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::orders {

void register_order_change_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::orders
