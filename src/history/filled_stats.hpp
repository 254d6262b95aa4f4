#pragma once
// Filled-order statistics of one symbol, condensed from its merged trades (one per order, all
// fills combined): bought and sold quantity, quote volume, volume-weighted average prices, the
// oldest fill per side and the quantity both bought and sold.
//
// Contract:
// - Only merged trades with quantity > 0 and price > 0 (NaN fails both) count; the side is
//   compared lower-cased with "buy" and "sell", any other side counts nothing. filledOrderCount
//   is the length of the input, counted or not.
// - A figure whose sum is not above 0 (or, for the oldest times, whose side counted nothing) is
//   empty and written as null, never as 0; minQtyTotal needs both sides. No rounding: sums in
//   input order in 64-bit floating point. Quote totals use price × quantity, never the merged
//   trade's own quote_qty; commissions are not deducted.
// - JSON: all ten keys always present in declaration order; floats in their shortest exact form,
//   a non-finite float as null.
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "exchange/types.hpp"
#include "platform/json.hpp"

namespace norvane::history {

struct FilledOrderStats {
  std::optional<double> avgBuyPrice;
  std::optional<double> avgSellPrice;
  std::optional<double> buyQtyTotal;
  std::optional<double> sellQtyTotal;
  std::optional<double> buyQuoteTotal;
  std::optional<double> sellQuoteTotal;
  std::optional<std::uint64_t> oldestBuyTime;
  std::optional<std::uint64_t> oldestSellTime;
  std::optional<double> minQtyTotal;
  std::uint32_t filledOrderCount = 0;

  bool operator==(const FilledOrderStats&) const = default;

  static constexpr auto json_fields() {
    using R = FilledOrderStats;
    return std::tuple{
        json::field("avgBuyPrice", &R::avgBuyPrice),     json::field("avgSellPrice", &R::avgSellPrice),
        json::field("buyQtyTotal", &R::buyQtyTotal),     json::field("sellQtyTotal", &R::sellQtyTotal),
        json::field("buyQuoteTotal", &R::buyQuoteTotal), json::field("sellQuoteTotal", &R::sellQuoteTotal),
        json::field("oldestBuyTime", &R::oldestBuyTime), json::field("oldestSellTime", &R::oldestSellTime),
        json::field("minQtyTotal", &R::minQtyTotal),     json::field("filledOrderCount", &R::filledOrderCount)};
  }
};

struct FilledOrdersAndStats {
  std::vector<types::MergedTrade> orders;  // the newest first, as the producer keeps them
  FilledOrderStats stats;                  // over every merged trade read, maybe more than `orders`

  static constexpr auto json_fields() {
    using R = FilledOrdersAndStats;
    return std::tuple{json::field("orders", &R::orders), json::field("stats", &R::stats)};
  }
};

[[nodiscard]] FilledOrderStats get_filled_order_stats_from_merged_trades(std::span<const types::MergedTrade> trades);

}  // namespace norvane::history
