#pragma once
// The trade-history reads of the exchange client: pages of the user's fills ("userTrades" under
// fapi/v1, "myTrades" under api/v3 on spot), every fill from a trade id upwards, and the most
// recent orders of a symbol with each order's fills merged. The operations are BinanceClient
// members (binance_client.hpp); each takes the command's RequestContext, whose market picks the
// endpoint.
//
// What the operations answer:
// - fetch_user_trades_page: one page (1..1000 fills, the size clamped) ending at an optional end
//   time, in the exchange's order. Holds an API-semaphore permit from before its guard until it
//   returns. Failures: the guard's text, "API credentials not set", "Failed to send request",
//   "Failed to send request (retry)", "Response text read timeout", "Failed to parse response
//   JSON: <what>", "API request failed: <body>" (after the ban handler saw the answer). A
//   rejected timestamp (-1021) is retried once with the synced server time.
// - fetch_user_trades_page_from_id: the same from an optional trade id upwards; no permit.
// - get_user_trades_all_from_id: every fill from the start id upwards, page by page (300 ms
//   apart); without a start id and with nothing from id 0, the newest fills by end-time windows
//   of 7 days (150 ms apart). Sorted by trade id, each trade once.
// - get_merged_user_trades: the newest `limit` orders (default 50, 1..500) with their fills
//   merged (merge_user_trades), newest first; pages of 1000 by end time, 50 ms apart, at most 4
//   (52 when deep), and at most one more non-empty page once the target is reached.
// A failed page fails the whole read; nothing partial is answered.
// Every page goes through the exchange state's TradePageShare (trade_pages.hpp): a page identical
// to one under way (same keys, market and query) joins it, and a page read in the last few
// seconds is answered again without a request, unless a fill of its symbol was heard since.
//
// Paging by end time: a full page may stop inside a millisecond whose other fills did not fit.
// The next page therefore ends at that same millisecond and fills already collected (same trade
// id) are skipped, instead of ending one millisecond earlier and losing them; only when a page
// reaches no further back does the next one end a millisecond earlier.
#include <cstdint>
#include <vector>

#include "exchange/types.hpp"

namespace norvane::binance {

inline constexpr std::uint32_t kTradePageMax = 1000;
inline constexpr std::uint32_t kMergedTradesDefault = 50;
inline constexpr std::uint32_t kMergedTradesMax = 500;
inline constexpr std::uint32_t kAllFromIdPageBudget = 5000;
inline constexpr std::uint64_t kLookBackWindowMs = 604'800'000;

// One MergedTrade per order id, in the order each id first appears in `fills` (collection
// order): sums of qty, commission and qty × price; the weighted price (0 unless the quantity
// is above 0); the latest time; symbol, side, commission asset, buyer flag and position side of
// the order's first fill (the buyer flag, when the fill has none, from side == "BUY"); maker only
// when every fill says maker. A decimal text that does not read as a finite number counts as 0.
[[nodiscard]] std::vector<types::MergedTrade> merge_user_trades(const std::vector<types::UserTrade>& fills);

}  // namespace norvane::binance
