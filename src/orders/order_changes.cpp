#include "orders/order_changes.hpp"

#include <fmt/format.h>

#include "exchange/exchange_info.hpp"
#include "orders/limit_orders.hpp"
#include "orders/order_input.hpp"
#include "platform/decimal.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::orders {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using binance::SignedRequest;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::orders");
  return l;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The exchange answered with a failure status (not a refusal here, a transport failure or an
// unreadable success body).
bool answered(const ExchangeError& e) { return e.status() != 0 && (e.status() < 200 || e.status() > 299); }

std::string failed_text(const char* what, const ExchangeError& e) {
  return fmt::format("{}: {} {}", what, platform::status_with_reason(e.status()), e.body());
}

nlohmann::json parsed_or_throw(const binance::SignedAnswer& answer, const char* text) {
  nlohmann::json j = nlohmann::json::parse(answer.body, nullptr, false);
  if (j.is_discarded()) throw ExchangeError(text, {}, binance::Reached::maybe);
  return j;
}

void check_symbol(const std::string& symbol) {
  if (!is_order_symbol(symbol)) throw ExchangeError(binance::kInvalidSymbol);
}

// The market's own server time, for the one retry after a refused timestamp.
Task<std::int64_t> market_server_time(BinanceClient& client, bool spot) {
  if (spot) co_return co_await client.get_spot_server_time();
  co_return co_await client.get_futures_server_time();
}

// Spot server time, else the local clock - 2000; futures: the offset clock.
Task<std::int64_t> market_timestamp(BinanceClient& client, bool spot) {
  if (!spot) co_return client.get_timestamp_ms();
  try {
    co_return co_await client.get_spot_server_time();
  } catch (const ExchangeError&) {
    co_return client.state()->clock->epoch_ms() - 2000;
  }
}

// Sends the request; after a refused timestamp (refused(body)) sends it once more with the
// market's server time, the retry's weight not read. Failure answers come back as send_signed's
// ExchangeError (status and body kept) for the caller to name.
Task<binance::SignedAnswer> send_with_market_retry(BinanceClient& client, const RequestContext& context,
                                                   SignedRequest request, const char* retry_send_failed,
                                                   bool (*refused)(std::string_view)) {
  std::optional<ExchangeError> first;
  try {
    co_return co_await client.send_signed(context, request);
  } catch (const ExchangeError& e) {
    if (!answered(e) || !refused(e.body())) throw;
    first = e;
  }
  const std::int64_t server_time = co_await market_server_time(client, context.spot());
  request.timestamp = server_time;
  request.read_weight = false;
  request.guard = false;
  request.send_failed_text = retry_send_failed;
  co_return co_await client.send_signed(context, std::move(request));
}

bool timestamp_or_code(std::string_view body) {
  return contains(body, "Timestamp for this request") || contains(body, "-1021");
}

}  // namespace

bool symbol_matches(std::string_view a, std::string_view b) {
  std::string x = upper_text(a);
  std::string y = upper_text(b);
  if (x == y) return true;
  if (x.ends_with("USDT")) x.resize(x.size() - 4);
  if (y.ends_with("USDT")) y.resize(y.size() - 4);
  return x == y;
}

Task<nlohmann::json> cancel_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                  std::uint64_t order_id) {
  check_symbol(symbol);
  SignedRequest r;
  r.method = platform::HttpMethod::del;
  r.endpoint = "order";
  r.params = {{"symbol", symbol}, {"orderId", std::to_string(order_id)}};
  r.recv_window = 5000;
  r.time_source = binance::TimeSource::synced_offset;
  r.timestamp_retry = false;
  r.body_limit = std::nullopt;
  r.send_failed_text = "Failed to send cancel order request";

  std::optional<ExchangeError> first;
  binance::SignedAnswer answer;
  try {
    answer = co_await client.send_signed(context, r);
  } catch (const ExchangeError& e) {
    if (!answered(e)) throw;
    first = e;
  }
  if (first) {
    if (!contains(first->body(), "Timestamp for this request"))
      throw first->with_text(failed_text("Order cancellation failed", *first));
    logger().warn("Cancel order timestamp hatası, sunucu zamanı ile yeniden deneniyor...");
    // No local-clock stand-in here: a second refusal would only repeat the first.
    const std::int64_t server_time = co_await client.sync_server_time_offset();
    r.timestamp = server_time;
    r.send_failed_text = "Failed to send cancel order request with server time";
    r.guard = false;
    try {
      answer = co_await client.send_signed(context, std::move(r));
    } catch (const ExchangeError& e) {
      if (!answered(e)) throw;
      throw e.with_text(failed_text("Order cancellation failed", e));
    }
  }
  co_return parsed_or_throw(answer, "Failed to parse cancel response");
}

Task<nlohmann::json> cancel_all_open_orders_for_symbol(BinanceClient& client, const RequestContext& context,
                                                       std::string symbol) {
  check_symbol(symbol);
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  SignedRequest r;
  r.method = platform::HttpMethod::del;
  r.endpoint = spot ? "openOrders" : "allOpenOrders";
  r.params = {{"symbol", symbol}};
  r.recv_window = spot ? 10000 : 5000;
  r.guard = false;  // ran above
  r.timestamp_retry = false;
  r.body_limit = std::nullopt;
  r.send_failed_text = "Failed to send cancel all open orders request";
  const std::int64_t timestamp = co_await market_timestamp(client, spot);
  r.timestamp = timestamp;
  binance::SignedAnswer answer;
  try {
    answer = co_await send_with_market_retry(
        client, context, std::move(r), "Failed to send cancel all open orders request (retry)", &timestamp_or_code);
  } catch (const ExchangeError& e) {
    if (!answered(e)) throw;
    throw e.with_text(failed_text("Cancel all open orders failed", e));
  }
  co_return parsed_or_throw(answer, "Failed to parse cancel all open orders response");
}

Task<nlohmann::json> create_market_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                         std::string side, double quantity, std::optional<std::string> position_side,
                                         bool reduce_only) {
  check_symbol(symbol);
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  binance::QueryParams params = {{"symbol", symbol},
                                 {"side", upper_text(side)},
                                 {"type", "MARKET"},
                                 {"quantity", platform::shortest_decimal(quantity)}};
  if (!spot) {
    if (position_side) params.emplace_back("positionSide", *position_side);
    else if (reduce_only) params.emplace_back("reduceOnly", "true");
  }
  SignedRequest r;
  r.method = platform::HttpMethod::post;
  r.endpoint = "order";
  r.params = std::move(params);
  r.recv_window = spot ? 10000 : 5000;
  r.guard = false;  // ran above
  r.timestamp_retry = false;
  r.body_limit = std::nullopt;
  r.send_failed_text = "Failed to send market order request";
  const std::int64_t timestamp = co_await market_timestamp(client, spot);
  r.timestamp = timestamp;
  binance::SignedAnswer answer;
  try {
    answer = co_await send_with_market_retry(client, context, std::move(r),
                                             "Failed to send market order request (retry)", &timestamp_or_code);
  } catch (const ExchangeError& e) {
    if (!answered(e)) throw;
    throw e.with_text(failed_text("Market order failed", e));
  }
  co_return parsed_or_throw(answer, "Failed to parse market order response");
}

Task<nlohmann::json> modify_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                  std::uint64_t order_id, std::string side, double price, double quantity,
                                  std::optional<std::string> position_side,
                                  std::optional<std::string> client_order_id) {
  check_symbol(symbol);
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  std::int64_t timestamp = 0;
  try {
    timestamp = co_await client.sync_server_time_offset();
  } catch (const ExchangeError&) {
    timestamp = client.state()->clock->epoch_ms();
  }
  // An amend on made-up rules could move a resting order to a price nobody asked for.
  const binance::AssetPrecision rules = co_await order_symbol_rules(client, context, symbol);
  const RoundedOrder rounded = round_order(price, quantity, rules);

  binance::QueryParams params = {{"symbol", symbol},
                                 {"side", upper_text(side)},
                                 {"quantity", rounded.quantity_text},
                                 {"price", rounded.price_text}};
  if (client_order_id) {
    const std::string id = trim_space(*client_order_id);
    if (!id.empty()) params.emplace_back("newClientOrderId", id);
  }
  SignedRequest r;
  if (spot) {
    params.emplace_back("cancelReplaceMode", "STOP_ON_FAILURE");
    params.emplace_back("cancelOrderId", std::to_string(order_id));
    params.emplace_back("type", "LIMIT");
    params.emplace_back("timeInForce", "GTC");
    r.method = platform::HttpMethod::post;
    r.endpoint = "order/cancelReplace";
  } else {
    params.emplace_back("orderId", std::to_string(order_id));
    if (position_side) {
      const std::string ps = upper_text(trim_space(*position_side));
      if (!ps.empty()) params.emplace_back("positionSide", ps);
    }
    r.method = platform::HttpMethod::put;
    r.endpoint = "order";
  }
  r.params = std::move(params);
  r.recv_window = 5000;
  r.sorted_query = true;
  r.timestamp = timestamp;
  r.guard = false;  // ran above
  r.timestamp_retry = false;
  r.body_limit = std::nullopt;
  binance::SignedAnswer answer;
  try {
    answer = co_await client.send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    if (!answered(e)) {
      // The HTTP client's own text, as the send failure's message.
      if (e.status() == 0 && !e.cause().empty()) throw e.with_text(e.cause());
      throw;
    }
    throw e.with_text(failed_text("Order modify single-call failed", e));
  }
  co_return parsed_or_throw(answer, "Failed to parse modify order response");
}

}  // namespace norvane::orders
