#pragma once
// The history reads the history commands send through the exchange client's signing recipe
// (BinanceClient::send_signed): orders of several symbols from per-symbol starting points, one
// page of a symbol's fills (through the client's shared trade pages), and pages of the futures
// income records.
//
// What a caller must know:
// - Every request reads the used weight from its answer's headers, and every failure answer is
//   seen by the ban handler (418 and 429 record a ban). The ban and weight guard runs before
//   every request, so a walk never goes past a ban.
// - orders_since: one "allOrders" request of at most 100 orders per symbol, in list order, with
//   100 ms pauses between symbols. The server time is read once; each request's timestamp is that
//   time plus the local (steady) time elapsed since it was read, so later requests stay inside the
//   receive window. The starting point per symbol: when `order_ids` is given, its entry (else
//   none); else when `start_times` is given, its entry (else none); else `start_time` for all.
//   A 418 or 429 answer fails the whole read ("allOrders API request failed with ban/rate limit:
//   <status> <body>"); another failure status only skips that symbol. Transport and parse
//   failures fail the read ("Failed to send allOrders request", "Failed to get response text",
//   "Failed to parse allOrders response"). Nothing partial is answered on failure.
// - user_trades: the newest fills of a symbol (limit 100 when absent, else 1..1000): the newest
//   page of BinanceClient::fetch_user_trades_page (exchange/trade_reads.hpp), on "myTrades" when
//   the context's market is spot, else "userTrades". So it takes the shared page road: a page
//   identical to one under way (same keys, market and query) joins it, one read in the last few
//   seconds is answered again unless a fill of the symbol was heard since; only a read that sends
//   passes the guard and holds a permit. One retry with the synced server time after a rejected
//   timestamp. Failures: the guard's text, "API credentials not set", "Failed to send request",
//   "Failed to send request (retry)", "Response text read timeout", "Failed to parse response
//   JSON: <what>", "API request failed: <body>".
// - income_page: one page of futures income records (/fapi/v1/income on the futures REST host,
//   whatever the context's market), the limit clamped to 1..1000; one retry after a rejected
//   timestamp. Failures: "Failed to send get_income_history request", "Failed to parse
//   get_income_history response", "get_income_history failed: <body>".
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exchange/binance_client.hpp"
#include "exchange/request_context.hpp"
#include "exchange/types.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::history {

inline constexpr std::uint32_t kOrdersSinceLimit = 100;
inline constexpr std::chrono::milliseconds kOrdersSincePause{100};
inline constexpr std::uint32_t kUserTradesDefaultLimit = 100;
inline constexpr std::uint32_t kIncomePageMax = 1000;

struct OrdersSince {
  std::optional<std::vector<std::string>> symbols;  // absent or empty: nothing is read
  std::optional<std::uint64_t> start_time;
  std::optional<std::map<std::string, std::uint64_t>> start_times;
  std::optional<std::map<std::string, std::uint64_t>> order_ids;
};

[[nodiscard]] platform::Task<std::vector<types::FuturesOrder>> orders_since(binance::BinanceClient& client,
                                                                            const binance::RequestContext& context,
                                                                            const OrdersSince& request);

[[nodiscard]] platform::Task<std::vector<types::UserTrade>> user_trades(binance::BinanceClient& client,
                                                                        const binance::RequestContext& context,
                                                                        std::string symbol,
                                                                        std::optional<std::uint32_t> limit);

struct IncomeQuery {
  std::string income_type;
  std::optional<std::string> symbol;
  std::optional<std::uint64_t> start_time;
  std::optional<std::uint64_t> end_time;
  std::optional<std::uint32_t> limit;
};

[[nodiscard]] platform::Task<json::Value> income_page(binance::BinanceClient& client,
                                                      const binance::RequestContext& context, IncomeQuery query);

}  // namespace norvane::history
