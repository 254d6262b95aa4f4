#pragma once
// The exchange operations that change or end orders other than by placing a limit order: one
// cancel, a cancel of every open order of one symbol, a market order, and an amend (futures) or
// cancel-and-replace (spot); plus symbol_matches, the loose symbol comparison of the sweeps.
//
// Every operation takes the command's RequestContext: it signs with the context's keys and goes
// to the context's market, whatever another command sets on the shared client meanwhile. All go
// through send_signed, so the one query builder writes (and percent-encodes) every value, the
// ban and weight guard runs first, and 418/429 answers reach the ban handler before the failure
// comes back. Bodies are read without a time limit of their own (the HTTP client's still holds).
//
// Callers hand in checked input (order_input.hpp); a symbol outside its pattern is refused here
// too ("Invalid symbol") before any request.
//
// Failures are binance::ExchangeError with the operation's own text; its fields keep the answer's
// status, exchange code and body, and request_sent() says whether the request may have arrived.
// - cancel_order: "API credentials not set"; "Failed to send cancel order request" / "Failed to
//   send cancel order request with server time"; the server-time error of the one retry;
//   "Failed to parse cancel response"; "Order cancellation failed: {status reason} {body}".
// - cancel_all_open_orders_for_symbol: "Failed to send cancel all open orders request" / "...
//   (retry)"; the server-time error of the retry; "Failed to parse cancel all open orders
//   response"; "Cancel all open orders failed: {status reason} {body}".
// - create_market_order: "Failed to send market order request" / "... (retry)"; the server-time
//   error of the retry; "Failed to parse market order response"; "Market order failed: {status
//   reason} {body}".
// - modify_order: "Symbol rules unavailable for {symbol}: {cause}" (nothing is sent on rules it
//   could not read); the HTTP client's text for a send failure; "Failed to parse modify order
//   response"; "Order modify single-call failed: {status reason} {body}" (no retry).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/binance_client.hpp"
#include "exchange/request_context.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::orders {

// Upper-cased equality, else equality after removing one trailing "USDT" from each side.
[[nodiscard]] bool symbol_matches(std::string_view a, std::string_view b);

// DELETE {market}/order with symbol, orderId, timestamp (the synced server time, the local clock
// when it cannot be read), recvWindow 5000; one retry with a fresh server time after a refused
// timestamp. Answers the exchange's record of the cancelled order.
platform::Task<nlohmann::json> cancel_order(binance::BinanceClient& client, const binance::RequestContext& context,
                                            std::string symbol, std::uint64_t order_id);

// DELETE fapi/v1/allOpenOrders (futures, offset clock, recvWindow 5000) or api/v3/openOrders
// (spot, spot server time else local clock - 2000, recvWindow 10000); one retry with the market's
// server time after a refused timestamp, its answer's weight not read.
platform::Task<nlohmann::json> cancel_all_open_orders_for_symbol(binance::BinanceClient& client,
                                                                 const binance::RequestContext& context,
                                                                 std::string symbol);

// POST {market}/order type MARKET. side is sent upper-cased, quantity as its shortest decimal.
// Futures only: positionSide when given, else reduceOnly=true when asked; never both. Timestamp:
// spot server time (local clock - 2000 when unreadable) on spot, the offset clock on futures;
// one retry with the market's server time after a refused timestamp.
platform::Task<nlohmann::json> create_market_order(binance::BinanceClient& client,
                                                   const binance::RequestContext& context, std::string symbol,
                                                   std::string side, double quantity,
                                                   std::optional<std::string> position_side, bool reduce_only);

// Futures: PUT fapi/v1/order (orderId, positionSide when given). Spot: POST
// api/v3/order/cancelReplace (STOP_ON_FAILURE, cancelOrderId, LIMIT GTC). Price and quantity are
// rounded to the symbol's rules of the context's market; the query is sorted by name.
platform::Task<nlohmann::json> modify_order(binance::BinanceClient& client, const binance::RequestContext& context,
                                            std::string symbol, std::uint64_t order_id, std::string side, double price,
                                            double quantity, std::optional<std::string> position_side,
                                            std::optional<std::string> client_order_id);

}  // namespace norvane::orders
