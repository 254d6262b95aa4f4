/*
 * Sums merged trades into a buy and a sell side in one pass, then turns the sums into optional
 * figures, so that a side without counted trades yields empty values instead of zeros.
 */
#include "history/filled_stats.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace norvane::history {
namespace {

std::string lower(const std::string& s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<double> positive(double v) {
  if (v > 0) return v;
  return std::nullopt;
}

struct Side {
  double qty = 0;
  double quote = 0;
  std::optional<std::uint64_t> oldest;

  void add(const types::MergedTrade& t) {
    qty += t.quantity;
    // Weights each price by its quantity: 1 at 100 and 3 at 200 give a quote of 700 over 4, an
    // average of 175 rather than 150.
    quote += t.price * t.quantity;
    oldest = oldest ? std::min(*oldest, t.time) : t.time;
  }
  [[nodiscard]] std::optional<double> average() const {
    if (qty > 0) return quote / qty;
    return std::nullopt;
  }
};

}  // namespace

FilledOrderStats get_filled_order_stats_from_merged_trades(std::span<const types::MergedTrade> trades) {
  Side buy;
  Side sell;
  for (const auto& t : trades) {
    // A NaN fails both comparisons, so it is skipped like 0 or a negative value.
    if (!(t.quantity > 0) || !(t.price > 0)) continue;
    const std::string side = lower(t.side);
    if (side == "buy") buy.add(t);
    else if (side == "sell") sell.add(t);
  }
  FilledOrderStats out;
  out.avgBuyPrice = buy.average();
  out.avgSellPrice = sell.average();
  out.buyQtyTotal = positive(buy.qty);
  out.sellQtyTotal = positive(sell.qty);
  out.buyQuoteTotal = positive(buy.quote);
  out.sellQuoteTotal = positive(sell.quote);
  out.oldestBuyTime = buy.oldest;
  out.oldestSellTime = sell.oldest;
  // With 5 bought and 3 sold this is 3.
  if (buy.qty > 0 && sell.qty > 0) out.minQtyTotal = std::min(buy.qty, sell.qty);
  // Capped at the largest 32-bit value, since a plain cast would wrap round.
  out.filledOrderCount =
      static_cast<std::uint32_t>(std::min<std::size_t>(trades.size(), std::numeric_limits<std::uint32_t>::max()));
  return out;
}

}  // namespace norvane::history
