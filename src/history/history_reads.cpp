/*
 * Builds signed exchange requests for order, fill and income reads, sends them through the client
 * and turns the answers into typed lists or JSON. The order and income reads follow one path:
 * check for a ban, check the keys, build the request with a plain function, send it, then sort
 * failures by HTTP status, where status 0 means that no HTTP answer was judged. Because these two
 * run the ban check themselves, they switch off the request's own guard. The fill read leaves all
 * of this to the client's shared page call and just settles the limit.
 */
#include "history/history_reads.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using binance::SignedAnswer;
using binance::SignedRequest;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

constexpr int kRecvWindow = 5000;

std::string list_debug(const std::vector<std::string>& symbols) {
  std::string out = "[";
  for (std::size_t i = 0; i < symbols.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", symbols[i]);
  return out + "]";
}

// Looks up the key exactly as written, letter case included, so a map keyed "btcusdt" gives
// nothing for the symbol "BTCUSDT".
std::optional<std::uint64_t> entry_of(const std::map<std::string, std::uint64_t>& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Built outside the coroutines: g++ 12 miscompiles braced initialiser lists inside them.
SignedRequest orders_request(const OrdersSince& r, const std::string& symbol, std::int64_t timestamp) {
  SignedRequest out;
  out.endpoint = "allOrders";
  out.params.emplace_back("symbol", symbol);
  // The first source that is present decides for every symbol, even where it has no entry. With
  // order_ids holding just BTCUSDT and start_time also set, ETHUSDT goes out with neither orderId
  // nor startTime; it does not fall back to start_time.
  if (r.order_ids) {
    if (const auto id = entry_of(*r.order_ids, symbol)) {
      logger().info("🆔 {} için orderId kullanılıyor: {}", symbol, *id);
      out.params.emplace_back("orderId", std::to_string(*id));
    }
  } else if (r.start_times) {
    if (const auto t = entry_of(*r.start_times, symbol)) {
      logger().info("📅 {} için startTime kullanılıyor: {}", symbol, *t);
      out.params.emplace_back("startTime", std::to_string(*t));
    } else {
      logger().warn("⚠️ {} için ne orderId ne de startTime bulunamadı", symbol);
    }
  } else if (r.start_time) {
    logger().info("📅 {} için fallback startTime kullanılıyor: {}", symbol, *r.start_time);
    out.params.emplace_back("startTime", std::to_string(*r.start_time));
  }
  out.trailing_params.emplace_back("limit", std::to_string(kOrdersSinceLimit));
  out.recv_window = kRecvWindow;
  out.timestamp = timestamp;
  out.guard = false;  // run by the caller before every symbol
  out.timestamp_retry = false;
  return out;
}

// Turns a JSON error into ExchangeError, the type the calling command catches, so a malformed
// answer gets that command's own message prefix instead of escaping as a parser exception.
std::vector<types::FuturesOrder> read_orders(const std::string& body) {
  try {
    return json::read<std::vector<types::FuturesOrder>>(body);
  } catch (const json::Error& e) {
    throw ExchangeError("Failed to parse allOrders response", e.what(), binance::Reached::maybe);
  }
}

SignedRequest income_request(const IncomeQuery& q) {
  SignedRequest r;
  r.endpoint = "income";
  r.api_version = "fapi/v1";
  r.host = binance::Host::futures;
  // Empty filters are left out of the query rather than sent as empty values.
  if (!q.income_type.empty()) r.params.emplace_back("incomeType", q.income_type);
  if (q.symbol && !q.symbol->empty()) r.params.emplace_back("symbol", *q.symbol);
  if (q.start_time) r.params.emplace_back("startTime", std::to_string(*q.start_time));
  if (q.end_time) r.params.emplace_back("endTime", std::to_string(*q.end_time));
  // An absent limit asks for 1000 records, 0 becomes 1 and 5000 becomes 1000.
  r.params.emplace_back("limit",
                        std::to_string(std::clamp<std::uint32_t>(q.limit.value_or(kIncomePageMax), 1, kIncomePageMax)));
  r.recv_window = kRecvWindow;
  r.retry_clock = binance::RetryClock::sync_offset;
  r.send_failed_text = "Failed to send get_income_history request";
  r.retry_send_failed_text = "Failed to send get_income_history request after timestamp sync";
  return r;
}

}  // namespace

Task<std::vector<types::FuturesOrder>> orders_since(BinanceClient& client, const RequestContext& context,
                                                    const OrdersSince& request) {
  // Runs before the symbol list is looked at, so a call with nothing to read can still fail on a
  // ban.
  co_await client.check_ban_status();
  logger().info("🔍 get_futures_all_orders_with_start_time called with start_time: {}",
                request.start_time ? fmt::format("Some({})", *request.start_time) : std::string("None"));
  if (!context.usable()) throw ExchangeError("API credentials not set");
  // An absent list and an empty one both end here with an empty result, before the server time is
  // requested.
  if (!request.symbols) {
    logger().warn("⚠️ Asset listesi bulunamadı, filled emir tespiti atlanıyor");
    co_return std::vector<types::FuturesOrder>{};
  }
  const std::vector<std::string>& symbols = *request.symbols;
  logger().info("📊 Frontend'den gelen asset'ler: {}", list_debug(symbols));
  if (symbols.empty()) {
    logger().warn("⚠️ Hiç session bulunamadı, filled emir tespiti atlanıyor");
    co_return std::vector<types::FuturesOrder>{};
  }
  logger().info("📊 Session'lardan alınan asset'ler: {}", list_debug(symbols));

  const auto clock = client.state()->clock;
  const std::int64_t server_time = co_await client.get_futures_server_time();
  // Read after the server time has arrived, so the elapsed time added below starts from the answer
  // and leaves out the round trip.
  const auto fetched_at = clock->steady_now();

  std::vector<types::FuturesOrder> out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string& symbol = symbols[i];
    // orders_request turns the request's own guard off, so without this line a ban recorded while
    // one symbol was read would not stop the next one.
    co_await client.check_ban_status();
    if (i > 0) co_await platform::sleep_for(kOrdersSincePause, clock);
    logger().info("🔍 {} için allOrders API çağrısı yapılıyor...", symbol);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - fetched_at);
    // With a server time of 1'000'000 and 350 ms gone since, the request is stamped 1'000'350. The
    // lower bound of 0 keeps the stamp from falling below the server time that was read.
    SignedRequest r = orders_request(request, symbol, server_time + std::max<std::int64_t>(elapsed.count(), 0));
    std::optional<ExchangeError> failure;
    SignedAnswer answer;
    try {
      answer = co_await client.send_signed(context, std::move(r));
    } catch (const ExchangeError& e) {
      failure = e;
    }
    if (failure) {
      const int status = failure->status();
      // No HTTP status means the exchange gave no answer to judge. The body timeout is told apart
      // from other transport failures by its exact text, so a change of kBodyTimeoutText on one
      // side alone would give it the send failure's message.
      if (status == 0) {
        if (std::string_view(failure->what()) == binance::kBodyTimeoutText)
          throw failure->with_text("Failed to get response text");
        throw failure->with_text("Failed to send allOrders request");
      }
      logger().error("❌ {} için allOrders API hatası: {} {}", symbol, platform::status_with_reason(status),
                     failure->body());
      // Throwing here also drops the orders already gathered from earlier symbols, whereas going
      // on would send more requests into the limit.
      if (status == 418 || status == 429)
        throw failure->with_text(fmt::format("allOrders API request failed with ban/rate limit: {} {}",
                                             platform::status_with_reason(status), failure->body()));
      // A status such as 400 for one symbol leaves the others running. The returned list carries
      // no mark of the skipped symbol; the error logged above tells of it.
      continue;
    }
    auto orders = read_orders(answer.body);
    logger().info("✅ {} için {} emir alındı", symbol, orders.size());
    std::move(orders.begin(), orders.end(), std::back_inserter(out));
  }
  logger().info("📊 Toplam {} emir alındı ({} asset birleştirildi)", out.size(), symbols.size());
  co_return out;
}

// The newest page of the trade-history reads (BinanceClient::fetch_user_trades_page), so an
// identical page under way or just read is shared with the statistics, the merged reads and the
// other commands instead of being sent again.
Task<std::vector<types::UserTrade>> user_trades(BinanceClient& client, const RequestContext& context,
                                                std::string symbol, std::optional<std::uint32_t> limit) {
  // The default applies to an absent limit alone: a given 0 becomes 1, not 100, and 5000 becomes
  // 1000.
  const std::uint32_t n = limit ? std::clamp<std::uint32_t>(*limit, 1, 1000) : kUserTradesDefaultLimit;
  co_return co_await client.fetch_user_trades_page(context, std::move(symbol), n, std::nullopt);
}

Task<json::Value> income_page(BinanceClient& client, const RequestContext& context, IncomeQuery query) {
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  SignedRequest r = income_request(query);
  r.guard = false;  // ran above
  std::optional<ExchangeError> failure;
  SignedAnswer answer;
  try {
    answer = co_await client.send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    failure = e;
  }
  if (failure) {
    // A transport failure already carries the texts set in income_request and is passed on
    // unchanged. An HTTP failure is reworded to show the exchange's answer body.
    if (failure->status() == 0) throw *failure;
    throw failure->with_text("get_income_history failed: " + failure->body());
  }
  // With exceptions switched off, a malformed body comes back as a discarded value. The array test
  // also refuses well-formed JSON of another shape, such as an error object.
  json::Value page = json::Value::parse(answer.body, nullptr, false);
  if (page.is_discarded() || !page.is_array())
    throw ExchangeError("Failed to parse get_income_history response", "not a JSON array", binance::Reached::maybe);
  co_return page;
}

}  // namespace norvane::history
