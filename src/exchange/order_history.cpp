/*
 * Collects filled orders by walking the exchange's order list backwards in time, one signed
 * request per page. Each page's oldest order time goes through next_page_end, which yields the
 * next endTime or ends the walk. Pages may overlap by design, so orders are deduplicated as they
 * are kept. The result is sorted newest first and cut to the target only after the walk.
 */
#include "exchange/order_history.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

using platform::Task;
using types::FuturesOrder;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Subtracted from the local clock when the spot server time can't be fetched, so a clock running
// up to 2 s fast still gives a timestamp no later than the server's.
constexpr std::int64_t kSpotClockMarginMs = 2000;

// An order time the walk may use: a JSON integer that is not negative.
std::optional<std::int64_t> order_time(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find("time");
  if (it == element.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // A larger value would not fit the signed type and could turn negative in the cast.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return std::nullopt;
}

bool filled(const json::Value& element) {
  if (!element.is_object()) return false;
  auto it = element.find("status");
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == "FILLED";
}

}  // namespace

// A full page may have cut off orders sharing its oldest millisecond, so that millisecond is asked
// for again: oldest 5000 gives 5000. If the next full page also has oldest 5000, the end would not
// move, so it becomes 4999. A page that isn't full steps to 4999 directly. With end 5000 and
// oldest 6000 even 5999 is no progress, and the walk stops. Any returned end is therefore below
// the previous one.
std::optional<std::int64_t> next_page_end(std::optional<std::int64_t> oldest, bool full,
                                          std::optional<std::int64_t> end) {
  if (!oldest || *oldest <= 0) return std::nullopt;
  std::int64_t next = full ? *oldest : *oldest - 1;
  if (end && next >= *end) next = *oldest - 1;
  if (end && next >= *end) return std::nullopt;
  return next;
}

Task<std::vector<FuturesOrder>> BinanceClient::get_futures_order_history(const RequestContext& context,
                                                                         std::string symbol,
                                                                         std::optional<std::uint32_t> limit) {
  logger().info("🔍 get_futures_order_history called for symbol: {}, limit: {}", symbol,
                limit ? fmt::format("Some({})", *limit) : std::string("None"));
  co_await check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  const std::uint32_t per_request = spot ? 500 : 1000;
  // A limit of 0 is raised to 1, so at least one request is made.
  const std::size_t target = limit ? std::max<std::uint32_t>(*limit, 1) : kOrderHistoryDefaultTarget;

  std::vector<FuturesOrder> kept;
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::optional<std::int64_t> end_time;
  for (int requests = 0; kept.size() < target && requests < kOrderHistoryRequests; ++requests) {
    // Fetched anew for each page, so a long walk doesn't sign with an old time. A futures time
    // failure ends the call, while spot falls back to the local clock.
    std::int64_t timestamp = 0;
    if (spot) {
      try {
        timestamp = co_await get_spot_server_time();
      } catch (const ExchangeError&) {
        timestamp = state_->clock->epoch_ms() - kSpotClockMarginMs;
      }
    } else {
      timestamp = co_await get_futures_server_time();
    }
    SignedRequest r;
    r.endpoint = "allOrders";
    if (!symbol.empty()) r.params.emplace_back("symbol", symbol);
    r.params.emplace_back("limit", std::to_string(per_request));
    if (end_time) r.trailing_params.emplace_back("endTime", std::to_string(*end_time));
    r.recv_window = spot ? 10000 : 5000;
    r.timestamp = timestamp;
    r.guard = false;  // ran once, above
    r.body_limit = std::nullopt;
    r.timestamp_retry = false;
    SignedAnswer answer;
    try {
      answer = co_await send_signed(context, std::move(r));
    } catch (const ExchangeError& e) {
      // Errors with status 0 or a 2xx status pass through unchanged; other statuses are rethrown
      // with the status and body in the text.
      if (e.status() == 0 || (e.status() >= 200 && e.status() <= 299)) throw;
      throw e.with_text(fmt::format("API request failed ({}): {}", platform::status_with_reason(e.status()), e.body()));
    }
    const json::Value page = json::Value::parse(answer.body, nullptr, false);
    if (page.is_discarded() || !page.is_array())
      throw ExchangeError("Failed to parse order history response",
                          page.is_discarded() ? "not JSON" : "not a JSON array", Reached::maybe);

    std::optional<std::int64_t> oldest;
    for (const auto& element : page) {
      // Runs before the filter, so unfilled orders move the walk too and a page without a single
      // fill doesn't end it.
      if (const auto t = order_time(element)) oldest = oldest ? std::min(*oldest, *t) : *t;
      if (!filled(element)) continue;
      FuturesOrder order;
      try {
        order = json::from_value<FuturesOrder>(element);
      } catch (const json::Error& e) {
        logger().error("❌ get_futures_order_history parse error: {} for {}", e.what(), symbol);
        continue;
      }
      // Order ids are paired with the symbol, since an empty symbol can bring in several markets.
      // This also drops the repeats from a boundary millisecond that was asked for twice.
      if (seen.emplace(order.symbol, order.orderId).second) kept.push_back(std::move(order));
    }
    // Fullness is judged by the raw page size, not by the number of orders kept.
    end_time = next_page_end(oldest, page.size() >= per_request, end_time);
    if (!end_time) break;
  }
  // Sorting must come before the cut: a page is added whole, so with a target of 100 and 900 kept
  // orders, the newest 100 remain.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  if (kept.size() > target) kept.resize(target);
  co_return kept;
}

}  // namespace norvane::binance
