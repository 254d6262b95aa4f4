#pragma once
// The filled-order history of the exchange client: BinanceClient::get_futures_order_history
// (binance_client.hpp) walks the "allOrders" list of the context's market backwards by end time
// and answers the newest FILLED orders, newest first.
//
// What a caller must know:
// - Target: the limit, 1 when 0, 5 when absent; no upper bound other than the request budget
//   (kOrderHistoryRequests pages of 1000 orders on futures, 500 on spot).
// - Futures requests are stamped with the futures server time (its failure fails the call);
//   spot requests with the spot server time, else the local clock minus 2000 ms.
// - The ban and weight guard runs once, before the first page. A failure answer goes to the ban
//   handler and fails "API request failed (<status> <reason>): <body>"; there is no retry and no
//   partial result.
// - A full page may stop in the middle of orders sharing its oldest millisecond, so the next page
//   then ends at that millisecond instead of one before it, and an order seen twice is kept once.
//   The end time only ever moves back, so the walk cannot repeat a page.
#include <cstdint>
#include <optional>

namespace norvane::binance {

inline constexpr int kOrderHistoryRequests = 20;
inline constexpr std::uint32_t kOrderHistoryDefaultTarget = 5;

// The end time of the next page of a walk back by end time (orders or fills), or nullopt when the
// walk stops: `oldest` is the smallest time of the page just read (nullopt when none carried one),
// `full` whether the page held as many as were asked for, `end` the end time that page was asked
// with. A full page may have cut its oldest millisecond short, so the next one ends at that
// millisecond again (the caller skips what it already has); otherwise it ends a millisecond earlier.
[[nodiscard]] std::optional<std::int64_t> next_page_end(std::optional<std::int64_t> oldest, bool full,
                                                        std::optional<std::int64_t> end);

}  // namespace norvane::binance
