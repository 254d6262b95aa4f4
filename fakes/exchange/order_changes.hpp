#pragma once
// The fake exchange's order-change endpoints, beside the account book's reads and LIMIT orders:
// - POST .../order with type MARKET (market_order_answer, reached from the book's order
//   endpoint): fills at once at the last price (AccountBook::fill_at_market); futures check the
//   position side against the account's mode (-4061) and refuse reduceOnly in hedge mode (-1106).
// - DELETE fapi/v1/order and api/v3/order: -2011 "Unknown order sent." for an unknown or gone
//   order; DELETE fapi/v1/allOpenOrders and api/v3/openOrders (spot: -2011 with nothing open);
//   -1121 "Invalid symbol." for a symbol the market does not list.
// - PUT fapi/v1/order (amend): -2013 for an unknown order, -5027 for one that is not NEW.
// - POST api/v3/order/cancelReplace (STOP_ON_FAILURE): cancel then a new LIMIT order; a failed
//   cancel answers -2022 with the exchange's "data" (cancelResult FAILURE, newOrderResult
//   NOT_ATTEMPTED) and places nothing.
// Per-request scripting of these paths (delay, dropped connection, a late success) is the fake's
// enqueue(); AccountBook::set_cancels_keep_orders makes cancels answer 200 and change nothing.
#include "common/loopback_server.hpp"
#include "exchange/fake_exchange.hpp"

namespace norvane::fakes {

class AccountBook;

[[nodiscard]] Response market_order_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& call);

void install_order_changes(FakeExchange& exchange, AccountBook& book);

}  // namespace norvane::fakes
