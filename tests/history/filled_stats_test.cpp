// Filled-order statistics from merged trades: sums, averages, oldest times and the null figures
// of a side that counted nothing, and their JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "history/filled_stats.hpp"

namespace norvane::testing {
namespace {

using history::FilledOrderStats;

// The side is kept as given, so tests can pass mixed case and unknown sides.
types::MergedTrade merged(std::string side, double qty, double price, std::uint64_t time) {
  types::MergedTrade t;
  t.symbol = "BTCUSDT";
  t.side = std::move(side);
  t.quantity = qty;
  t.price = price;
  t.quote_qty = 999'999;  // never used: the quote comes from price × quantity
  t.time = time;
  return t;
}

TEST(FilledStats, FiguresPerInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<types::MergedTrade> trades;
    FilledOrderStats want;
  };
  FilledOrderStats one_buy;
  one_buy.avgBuyPrice = 10;
  one_buy.buyQtyTotal = 2;
  one_buy.buyQuoteTotal = 20;
  one_buy.oldestBuyTime = 1000;
  one_buy.filledOrderCount = 1;
  FilledOrderStats two_buys;
  // Weighted by quantity: (1 × 10 + 3 × 20) / 4 = 70 / 4 = 17.5, where the plain mean of the
  // prices would be 15. The oldest time, 500, comes from the second trade, so the order of the
  // list does not matter.
  two_buys.avgBuyPrice = 17.5;
  two_buys.buyQtyTotal = 4;
  two_buys.buyQuoteTotal = 70;
  two_buys.oldestBuyTime = 500;
  two_buys.filledOrderCount = 2;
  FilledOrderStats both;
  both.avgBuyPrice = 100;
  both.avgSellPrice = 110;
  both.buyQtyTotal = 2;
  both.sellQtyTotal = 5;
  both.buyQuoteTotal = 200;
  both.sellQuoteTotal = 550;
  both.oldestBuyTime = 30;
  both.oldestSellTime = 40;  // the skipped sells of times 20 and 5 do not lower it
  // The smaller of the two sides' quantities, 2 bought against 5 sold.
  both.minQtyTotal = 2;
  // All six input trades count, including those with an unknown side or a quantity of zero or
  // less, which add nothing to the sums.
  both.filledOrderCount = 6;
  // A zero, negative or NaN quantity or price leaves a trade out of the figures. With none left
  // they stay null instead of becoming zero or a division by zero.
  FilledOrderStats only_skipped;
  only_skipped.filledOrderCount = 6;
  const std::vector<Case> cases = {
      {"empty", {}, FilledOrderStats{}},
      {"one buy", {merged("BUY", 2, 10, 1000)}, one_buy},
      {"two buys weighted", {merged("buy", 1, 10, 900), merged("Buy", 3, 20, 500)}, two_buys},
      {"both sides; other sides and skipped trades only count",
       {merged("BUY", 2, 100, 30), merged("SELL", 5, 110, 40), merged("LONG", 9, 9, 1), merged("", 9, 9, 1),
        merged("sell", 0, 110, 20), merged("sell", -1, 110, 5)},
       both},
      {"only skipped trades",
       {merged("BUY", 0, 1, 1), merged("BUY", -1, 1, 1), merged("BUY", 1, 0, 1), merged("SELL", 1, nan, 1),
        merged("SELL", nan, 1, 1), merged("BUY", 1, -2, 1)},
       only_skipped},
  };
  // NaN is not equal to itself, so one slipping into a figure would fail here.
  for (const auto& c : cases) EXPECT_EQ(history::get_filled_order_stats_from_merged_trades(c.trades), c.want) << c.name;
}

TEST(FilledStats, JsonHasEveryKeyInOrderWithNullsAndExactFloats) {
  // Comparing the whole text fixes the order of the keys too, and nulls must be written out, not
  // left out.
  EXPECT_EQ(json::to_string(FilledOrderStats{}),
            R"({"avgBuyPrice":null,"avgSellPrice":null,"buyQtyTotal":null,"sellQtyTotal":null,)"
            R"("buyQuoteTotal":null,"sellQuoteTotal":null,"oldestBuyTime":null,"oldestSellTime":null,)"
            R"("minQtyTotal":null,"filledOrderCount":0})");
  FilledOrderStats s;
  s.avgBuyPrice = 10;
  // As doubles this sum is not 0.3; the expected text needs all 17 digits to read back as the same
  // value.
  s.avgSellPrice = 0.1 + 0.2;
  // JSON has no infinity, so it is written as null like a missing figure.
  s.buyQtyTotal = std::numeric_limits<double>::infinity();
  s.oldestBuyTime = 1'714'572'207'123;
  s.filledOrderCount = 3;
  const std::string text = json::to_string(s);
  EXPECT_NE(text.find(R"("avgBuyPrice":10.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("avgSellPrice":0.30000000000000004,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("buyQtyTotal":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("oldestBuyTime":1714572207123,)"), std::string::npos) << text;

  history::FilledOrdersAndStats both;
  both.orders.push_back(merged("BUY", 1, 2, 3));
  const auto ordered = json::to_ordered(both);
  EXPECT_EQ(ordered.begin().key(), "orders");
  EXPECT_EQ(ordered["orders"][0]["side"], "BUY");
  // One order is present, yet the count stays 0: the conversion writes the stats it was given and
  // does not compute them.
  EXPECT_EQ(ordered["stats"]["filledOrderCount"], 0);
}

}  // namespace
}  // namespace norvane::testing
