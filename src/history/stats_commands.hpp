#pragma once
// The bulk statistics commands: get_filled_order_stats_bulk (symbol -> FilledOrderStats) and
// get_filled_orders_and_stats_bulk (symbol -> FilledOrdersAndStats, the 50 newest merged trades
// beside the statistics over all read).
//
// Contract:
// - Both hold the process-wide bulk lock for the whole call, so one waits for the other.
// - The request queue's ban (or post-ban cool-down) refuses before anything else ("API ban
//   aktif. {} dakika {} saniye sonra tekrar deneyin."); an empty symbol list then answers {} at
//   once, without keys or requests.
// - Symbols are used exactly as given (1 to 32 ASCII letters or digits, at most kMaxBulkSymbols;
//   an argument error otherwise), one after another; a symbol given twice is read twice and
//   answered once. limit is clamped to 1..1000 (default 1000, resp. 500); marketType is
//   "futures" (default) or "spot".
// - A symbol whose read failed keeps the record shape with empty figures and carries an "error"
//   text (absent on success), so callers can keep that symbol's previous figures.
// - Between symbols the commands pause on the exchange state's clock by the used weight of the
//   minute (stats: 1.2 s / 600 ms / 250 ms after each symbol but the last; orders-and-stats:
//   1.5 s / 750 ms / 300 ms before each symbol but the first; tiers above 2100 / above 1800).
// - A ban met between symbols: the stats command fails and answers nothing ("Loop ortasında
//   global ban tespit edildi, işlem durduruldu." for the exchange's flag, "Loop ortasında ban
//   tespit edildi, işlem durduruldu." for the queue's); the orders-and-stats command stops and
//   answers the symbols done so far.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

inline constexpr std::size_t kMaxBulkSymbols = 1000;

// The pause between two symbols of a bulk read for the client's used weight: `high` above 2,100,
// `mid` above 1,800, else `low`.
[[nodiscard]] std::chrono::milliseconds pause_for(std::uint64_t used_weight, std::chrono::milliseconds high,
                                                  std::chrono::milliseconds mid, std::chrono::milliseconds low);

void register_stats_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::history
