/*
 * Answers two signed GET queries of the fake exchange out of the account book: a symbol's orders
 * on either market, and the futures income history derived from fills. Both handlers take the same
 * path: parse the integer parameters, refuse bad ones, pick the matching records, sort them, trim
 * to the limit and write a JSON array. They only read the book, through a pointer the installed
 * endpoints keep, so the book has to outlive those endpoints.
 */
#include "exchange/order_list.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/account_book.hpp"

namespace norvane::fakes {
namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// An absent parameter gives nullopt and leaves malformed alone; text that is empty, overflows 64
// bits or has trailing characters, such as "12x", sets it. The flag is never cleared here, so one
// flag can gather several calls, and the returned number must not be used once it is set.
std::optional<std::int64_t> integer_param(const ExchangeCall& c, std::string_view name, bool& malformed) {
  const auto text = c.param(name);
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  if (text->empty() || ec != std::errc{} || ptr != end) malformed = true;
  return v;
}

Response order_list_answer(const AccountBook& book, const ExchangeCall& c) {
  bool malformed = false;
  const auto limit = integer_param(c, "limit", malformed);
  if (malformed || (limit && (*limit < 1 || *limit > 1000)))
    return exchange_error(400, -1130, "Data sent for parameter 'limit' is not valid.");
  // A bad limit has already returned above, so from here malformed speaks only of these three
  // parameters.
  const auto start = integer_param(c, "startTime", malformed);
  const auto end = integer_param(c, "endTime", malformed);
  const auto from_id = integer_param(c, "orderId", malformed);
  if (malformed) return exchange_error(400, -1100, "Illegal characters found in a parameter.");
  if (from_id) {
    std::vector<BookOrder> chosen;
    for (auto& o : book.orders(c.api_key, c.market, c.param("symbol")))
      if (static_cast<std::int64_t>(o.order_id) >= *from_id) chosen.push_back(std::move(o));
    // Sorting has to come before the cut so that the lowest ids survive: with orderId 5, limit 2
    // and orders 9, 5 and 7, the answer is 5, 7.
    std::sort(chosen.begin(), chosen.end(),
              [](const BookOrder& a, const BookOrder& b) { return a.order_id < b.order_id; });
    const auto count = static_cast<std::size_t>(limit.value_or(500));
    if (chosen.size() > count) chosen.resize(count);
    nlohmann::json list = nlohmann::json::array();
    // order_record gives JSON text; parsing it nests each order as an object, where pushing the
    // text itself would give a quoted string.
    for (const auto& o : chosen) list.push_back(nlohmann::json::parse(AccountBook::order_record(c.market, o)));
    return Response::json(200, list.dump());
  }
  const bool futures = c.market == Market::futures;
  const std::int64_t window = futures ? 7 * kDayMs : kDayMs;
  // These open bounds survive only for a spot call with neither startTime nor endTime; the other
  // cases below replace both.
  std::int64_t from = 0;
  std::int64_t to = INT64_MAX;
  if (start && end) {
    // A span of exactly the window passes, 604,800,000 ms on futures. An endTime before startTime
    // passes too and then matches no order.
    if (*end - *start > window)
      return exchange_error(400, -1127,
                            futures ? "More than 7 days between startTime and endTime."
                                    : "More than 24 hours between startTime and endTime.");
    from = *start;
    to = *end;
  } else if (start) {
    from = *start;
    to = *start + window;
  } else if (end) {
    from = *end - window;
    to = *end;
  } else if (futures) {
    from = c.server_time_ms - window;
    to = c.server_time_ms;
  }

  std::vector<BookOrder> chosen;
  for (auto& o : book.orders(c.api_key, c.market, c.param("symbol")))
    if (o.time >= from && o.time <= to) chosen.push_back(std::move(o));
  // The id breaks ties because std::sort does not keep the order of equal elements, and the cut
  // below depends on a fixed order.
  std::sort(chosen.begin(), chosen.end(), [](const BookOrder& a, const BookOrder& b) {
    return a.time != b.time ? a.time < b.time : a.order_id < b.order_id;
  });
  const auto count = static_cast<std::size_t>(limit.value_or(500));
  // Of orders at times 10, 20 and 30 with limit 2, a call with startTime keeps 10 and 20, one
  // without keeps 20 and 30. Both cuts leave the list oldest first.
  if (chosen.size() > count) {
    if (start) chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(count), chosen.end());
    else chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(count));
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& o : chosen) list.push_back(nlohmann::json::parse(AccountBook::order_record(c.market, o)));
  return Response::json(200, list.dump());
}

// One line of the income answer. A fill can yield two of these, which then share time and
// trade_id; income is signed, so a commission paid is negative.
struct IncomeRecord {
  std::string symbol;
  std::string type;
  double income = 0;
  std::int64_t time = 0;
  std::uint64_t trade_id = 0;
};

Response income_answer(const AccountBook& book, const ExchangeCall& c) {
  bool malformed = false;
  const auto limit = integer_param(c, "limit", malformed);
  const auto start = integer_param(c, "startTime", malformed);
  const auto end = integer_param(c, "endTime", malformed);
  // Here limit shares the flag with the times, so a limit that is not a number gets -1100 and only
  // a number out of range gets -1130.
  if (malformed) return exchange_error(400, -1100, "Illegal characters found in a parameter.");
  if (limit && (*limit < 1 || *limit > 1000))
    return exchange_error(400, -1130, "Data sent for parameter 'limit' is not valid.");
  const auto type = c.param("incomeType");
  const auto symbol = c.param("symbol");
  std::vector<IncomeRecord> chosen;
  for (const auto& t : book.all_trades(c.api_key, Market::futures)) {
    if (symbol && t.symbol != *symbol) continue;
    if ((start && t.time < *start) || (end && t.time > *end)) continue;
    // Zero amounts leave no record. A fill with profit 3 and commission 0.1 gives 3 and -0.1, in
    // that order; an incomeType other than these two matches nothing and gives an empty list.
    if (t.realized_profit != 0 && (!type || *type == "REALIZED_PNL"))
      chosen.push_back({t.symbol, "REALIZED_PNL", t.realized_profit, t.time, t.id});
    if (t.commission != 0 && (!type || *type == "COMMISSION"))
      chosen.push_back({t.symbol, "COMMISSION", -t.commission, t.time, t.id});
  }
  // Stability keeps a fill's profit record ahead of its commission record, as they have the same
  // time.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const IncomeRecord& a, const IncomeRecord& b) { return a.time < b.time; });
  const auto count = static_cast<std::size_t>(limit.value_or(100));
  // The limit counts records, not fills, so the cut can split a fill's pair: without startTime,
  // limit 1 may keep just the newest fill's commission.
  if (chosen.size() > count) {
    if (start) chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(count), chosen.end());
    else chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(count));
  }
  nlohmann::json list = nlohmann::json::array();
  // Counts from 1 within each answer, after the trimming, so a tranId identifies a record only
  // inside its own answer.
  std::uint64_t tran = 1;
  for (const auto& r : chosen)
    list.push_back({{"symbol", r.symbol},
                    {"incomeType", r.type},
                    {"income", decimal_text(r.income)},
                    {"asset", "USDT"},
                    {"info", ""},
                    {"time", r.time},
                    {"tranId", tran++},
                    {"tradeId", std::to_string(r.trade_id)}});
  return Response::json(200, list.dump());
}

}  // namespace

void install_income_history(FakeExchange& exchange, AccountBook& book) {
  // The handler runs after this function has returned, so it captures this pointer by value; a
  // reference to the local would dangle.
  const AccountBook* b = &book;
  exchange.add_endpoint({"GET", "/fapi/v1/income", Security::signed_request, 30, {}, [b](const ExchangeCall& c) {
                           return income_answer(*b, c);
                         }});
}

void install_order_list(FakeExchange& exchange, AccountBook& book) {
  const AccountBook* b = &book;
  // Both paths share one handler, which tells the markets apart by c.market. The symbol is listed
  // as required here because order_list_answer does not check for it.
  for (auto [path, weight] : {std::pair{"/fapi/v1/allOrders", 5u}, std::pair{"/api/v3/allOrders", 20u}})
    exchange.add_endpoint({"GET", path, Security::signed_request, weight, {"symbol"}, [b](const ExchangeCall& c) {
                             return order_list_answer(*b, c);
                           }});
}

}  // namespace norvane::fakes
