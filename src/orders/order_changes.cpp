/*
 * Turns one cancel, a symbol-wide cancel, a market order and an amend into signed requests and
 * parses the exchange's answers. Each operation checks the symbol, fills a SignedRequest for the
 * market its RequestContext names, hands it to send_signed and parses the body as JSON. The
 * symbol-wide cancel and the market order share one request builder. The amend instead runs the
 * ban check, reads the time and rounds to the symbol's rules before it sends, so its request
 * switches the guard and the timestamp retry off.
 */
#include "orders/order_changes.hpp"

#include <fmt/format.h>

#include "exchange/exchange_info.hpp"
#include "orders/limit_orders.hpp"
#include "orders/order_input.hpp"
#include "platform/decimal.hpp"
#include "platform/http.hpp"

namespace norvane::orders {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using binance::SignedRequest;
using platform::Task;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The exchange answered with a failure status (not a refusal here, a transport failure or an
// unreadable success body).
bool answered(const ExchangeError& e) { return e.status() != 0 && (e.status() < 200 || e.status() > 299); }

// Only the amend builds its refusal text here; the other operations set refusal_text on the
// request and leave the wording to send_signed.
std::string failed_text(const char* what, const ExchangeError& e) {
  return fmt::format("{}: {} {}", what, platform::status_with_reason(e.status()), e.body());
}

// Parses without exceptions, so a malformed body shows up as a discarded value. The error carries
// Reached::maybe because an answer did come back: the cancel or order may have taken effect
// although its record can't be read.
nlohmann::json parsed_or_throw(const binance::SignedAnswer& answer, const char* text) {
  nlohmann::json j = nlohmann::json::parse(answer.body, nullptr, false);
  if (j.is_discarded()) throw ExchangeError(text, {}, binance::Reached::maybe);
  return j;
}

void check_symbol(const std::string& symbol) {
  if (!is_order_symbol(symbol)) throw ExchangeError(binance::kInvalidSymbol);
}

// The cancel's retry trigger: the exchange's receive-window texts only.
bool names_timestamp(std::string_view body) { return contains(body, "Timestamp for this request"); }

// Wider than names_timestamp: either the message text or the code is enough to trigger the retry.
bool timestamp_or_code(std::string_view body) {
  return contains(body, "Timestamp for this request") || contains(body, "-1021");
}

// The cancel-all's and the market order's request: the spot server time (the local clock - 2000
// when it cannot be read) on spot, the offset clock on futures; one retry with the market's server
// time after a refused timestamp, its answer's weight not read.
SignedRequest market_timed_request(const RequestContext& context, platform::HttpMethod method, std::string endpoint,
                                   binance::QueryParams params, const char* name) {
  const bool spot = context.spot();
  SignedRequest r;
  r.method = method;
  r.endpoint = std::move(endpoint);
  r.params = std::move(params);
  r.recv_window = spot ? 10000 : 5000;
  r.time_source = spot ? binance::TimeSource::market_server_time : binance::TimeSource::offset_clock;
  r.fallback_margin_ms = 2000;
  r.body_limit = std::nullopt;
  // refusal_text is left unset here; each caller adds its own before sending.
  r.send_failed_text = fmt::format("Failed to send {} request", name);
  r.timestamp_refused = &timestamp_or_code;
  r.retry_clock = binance::RetryClock::market_server_time;
  r.retry_reads_weight = false;
  r.retry_send_failed_text = fmt::format("Failed to send {} request (retry)", name);
  return r;
}

}  // namespace

// "btcusdt" matches "BTC" because both come down to BTC, while "BTCUSDC" does not, as no other
// quote asset is removed.
bool symbol_matches(std::string_view a, std::string_view b) {
  std::string x = upper_text(a);
  std::string y = upper_text(b);
  if (x == y) return true;
  if (x.ends_with("USDT")) x.resize(x.size() - 4);
  if (y.ends_with("USDT")) y.resize(y.size() - 4);
  return x == y;
}

// symbol is taken by value and so lives in the coroutine frame, but client and context are
// references: the caller must keep both alive until the task has finished. The same holds for the
// other operations here.
Task<nlohmann::json> cancel_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                  std::uint64_t order_id) {
  check_symbol(symbol);
  SignedRequest r;
  r.method = platform::HttpMethod::del;
  r.endpoint = "order";
  r.params = {{"symbol", symbol}, {"orderId", std::to_string(order_id)}};
  r.recv_window = 5000;
  r.time_source = binance::TimeSource::synced_offset;
  r.body_limit = std::nullopt;
  r.send_failed_text = "Failed to send cancel order request";
  r.refusal_text = "Order cancellation failed";
  // No local-clock stand-in on the retry: a second refusal would only repeat the first.
  r.timestamp_refused = &names_timestamp;
  r.retry_clock = binance::RetryClock::sync_offset;
  r.retry_warning = "Cancel order timestamp hatası, sunucu zamanı ile yeniden deneniyor...";
  r.retry_reads_weight = false;
  r.retry_send_failed_text = "Failed to send cancel order request with server time";
  const binance::SignedAnswer answer = co_await client.send_signed(context, std::move(r));
  co_return parsed_or_throw(answer, "Failed to parse cancel response");
}

Task<nlohmann::json> cancel_all_open_orders_for_symbol(BinanceClient& client, const RequestContext& context,
                                                       std::string symbol) {
  check_symbol(symbol);
  // The endpoint name differs by market, so it is chosen from the same context that send_signed
  // gets; taking the market from anywhere else could pair one market's path with the other's host.
  SignedRequest r =
      market_timed_request(context, platform::HttpMethod::del, context.spot() ? "openOrders" : "allOpenOrders",
                           {{"symbol", symbol}}, "cancel all open orders");
  r.refusal_text = "Cancel all open orders failed";
  const binance::SignedAnswer answer = co_await client.send_signed(context, std::move(r));
  co_return parsed_or_throw(answer, "Failed to parse cancel all open orders response");
}

Task<nlohmann::json> create_market_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                         std::string side, double quantity, std::optional<std::string> position_side,
                                         bool reduce_only) {
  check_symbol(symbol);
  // The quantity is not rounded here, so a value off the symbol's step goes out as it is.
  binance::QueryParams params = {{"symbol", symbol},
                                 {"side", upper_text(side)},
                                 {"type", "MARKET"},
                                 {"quantity", platform::shortest_decimal(quantity)}};
  // A position side wins over reduce_only: LONG with reduce_only true sends positionSide=LONG
  // alone. On spot both are dropped without an error.
  if (!context.spot()) {
    if (position_side) params.emplace_back("positionSide", *position_side);
    else if (reduce_only) params.emplace_back("reduceOnly", "true");
  }
  SignedRequest r =
      market_timed_request(context, platform::HttpMethod::post, "order", std::move(params), "market order");
  r.refusal_text = "Market order failed";
  const binance::SignedAnswer answer = co_await client.send_signed(context, std::move(r));
  co_return parsed_or_throw(answer, "Failed to parse market order response");
}

Task<nlohmann::json> modify_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                  std::uint64_t order_id, std::string side, double price, double quantity,
                                  std::optional<std::string> position_side,
                                  std::optional<std::string> client_order_id) {
  check_symbol(symbol);
  // Runs before the time and rules reads, so that a ban in force stops the amend before those go
  // out. send_signed would check only at the very end.
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  std::int64_t timestamp = 0;
  try {
    // The timestamp is fixed here, before the rules are read, so any waiting added between this
    // line and the send uses up part of the 5000 ms receive window.
    timestamp = co_await client.sync_server_time_offset();
  } catch (const ExchangeError&) {
    timestamp = client.state()->clock->epoch_ms();
  }
  // An amend on made-up rules could move a resting order to a price nobody asked for.
  const binance::AssetPrecision rules = co_await order_symbol_rules(client, context, symbol);
  const RoundedOrder rounded = round_order(price, quantity, rules);
  // A quantity of 0.0004 on a step of 0.001 can leave nothing after rounding. Such an amend is
  // refused here, before anything is sent that touches the resting order.
  if (auto zero = zero_on_grid(symbol, price, quantity, rounded, rules)) throw ExchangeError(*zero);

  binance::QueryParams params = {{"symbol", symbol},
                                 {"side", upper_text(side)},
                                 {"quantity", rounded.quantity_text},
                                 {"price", rounded.price_text}};
  if (client_order_id) {
    // An id that is blank after trimming is left out rather than sent as an empty parameter.
    const std::string id = trim_space(*client_order_id);
    if (!id.empty()) params.emplace_back("newClientOrderId", id);
  }
  SignedRequest r;
  if (spot) {
    // With this mode the exchange does not place the new order when the cancel fails, so a failed
    // cancel can't leave two orders standing.
    params.emplace_back("cancelReplaceMode", "STOP_ON_FAILURE");
    params.emplace_back("cancelOrderId", std::to_string(order_id));
    params.emplace_back("type", "LIMIT");
    params.emplace_back("timeInForce", "GTC");
    r.method = platform::HttpMethod::post;
    r.endpoint = "order/cancelReplace";
  } else {
    params.emplace_back("orderId", std::to_string(order_id));
    // Only the futures amend carries the position side; on spot it is ignored.
    if (position_side) {
      const std::string ps = upper_text(trim_space(*position_side));
      if (!ps.empty()) params.emplace_back("positionSide", ps);
    }
    r.method = platform::HttpMethod::put;
    r.endpoint = "order";
  }
  r.params = std::move(params);
  r.recv_window = 5000;
  // The query is sorted by name, so the order in which the branches above append parameters does
  // not matter.
  r.sorted_query = true;
  r.timestamp = timestamp;
  r.guard = false;  // ran above
  // A refused timestamp therefore comes back as a plain failure, and the amend is sent at most
  // once by this function.
  r.timestamp_retry = false;
  r.body_limit = std::nullopt;
  // Declared outside the try so that parsing happens after it: a parse failure keeps its own text
  // and is not reworded by the handler below.
  binance::SignedAnswer answer;
  try {
    answer = co_await client.send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    // Three outcomes: no status but a known cause takes the cause as its text; other failures
    // without a failure status pass unchanged; a real refusal, such as a 400, gets the status and
    // body in its text.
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
