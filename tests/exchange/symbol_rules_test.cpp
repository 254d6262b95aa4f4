// Tick and step rounding, the texts sent to the exchange and the minimum-notional raise.
#include "exchange/symbol_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/decimal.hpp"

namespace norvane::binance {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StepDecimals, DigitsOfTheStepsShortestTextAtMostEight) {
  struct Case {
    double step;
    int decimals;
  } cases[] = {{0.01, 2}, {0.001, 3}, {1e-10, 8}, {0.5, 1}, {0.05, 2}, {0.25, 2},         {1e-7, 7},
               {0.1, 1},  {1, 0},     {10, 0},    {0, 0},   {-0.1, 0}, {std::nan(""), 0}, {kInf, 0}};
  for (const auto& c : cases) EXPECT_EQ(step_decimals(c.step), c.decimals) << c.step;
}

TEST(RoundToPrecision, PutsTheValueOnTheGrid) {
  struct Case {
    double value, step, expected;
  } cases[] = {
      {1.23456, 0.01, 1.23},
      {1.235, 0.01, 1.24},  // the quotient 123.50000000000001 goes to 124
      {2.5, 1, 3},
      {7, 5, 5},
      {0.3, 0.1, 0.3},
      {0.1 + 0.2, 0.1, 0.3},
      {12.3456789, 1e-10, 12.3456789},
      {2.4, 0.5, 2.5},  // on the 0.5 grid, written with its one decimal
      {2.6, 0.25, 2.5},
      {0.13, 0.05, 0.15},
      {1.2e-7, 1e-7, 1e-7},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_precision(c.value, c.step), c.expected) << c.value << " " << c.step;
}

TEST(RoundToPrecision, LeavesValuesItCannotRoundAlone) {
  EXPECT_EQ(round_to_precision(-1, 0.01), -1);
  EXPECT_EQ(round_to_precision(0, 0.01), 0);
  EXPECT_EQ(round_to_precision(kInf, 0.01), kInf);
  EXPECT_TRUE(std::isnan(round_to_precision(std::nan(""), 0.01)));
  EXPECT_EQ(round_to_precision(1.234, 0), 1.234);
  EXPECT_EQ(round_to_precision(1.234, -0.1), 1.234);
}

TEST(FormatAmount, WritesTheStepsDecimalsWithoutTrailingZeros) {
  struct Case {
    double value, step;
    const char* text;
  } cases[] = {
      {0.1234567, 0.0001, "0.1235"},
      {100, 0.1, "100"},
      {12.4, 1, "12"},
      {12.5, 1, "13"},
      {0.00001, 0.001, "0"},
      {-5, 0.01, "0"},
      {1e-9, 1e-10, "0"},
      {1.5, 0.001, "1.5"},
      {2.0, 0.01, "2"},
      {0.0004, 0.001, "0"},
      {2.5, 0.5, "2.5"},
      {0.25, 0.25, "0.25"},
      {0.75, 0.25, "0.75"},
      {0.05, 0.05, "0.05"},
      {1e-7, 1e-7, "0.0000001"},
      {95000.1, 0.1, "95000.1"},
      {0, 0.01, "0"},
      {kInf, 0.01, "0"},
      {std::nan(""), 0.01, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_amount(c.value, c.step), c.text) << c.value << " " << c.step;
}

// What an order carries after rounding: the exchange's own filter values and awkward inputs.
TEST(SymbolRules, RealFilterValuesGiveTextsTheExchangeAccepts) {
  struct Case {
    const char* step_text;
    double value;
    const char* text;
  } cases[] = {
      {"0.10", 0.4234234234, "0.4"},
      {"0.10", 55.324242343, "55.3"},
      {"0.01", 0.4234234234, "0.42"},
      {"0.01", 55.324242343, "55.32"},
      {"0.0001", 0.4234234234, "0.4234"},
      {"0.0001", 55.324242343, "55.3242"},
      {"0.00001", 0.4234234234, "0.42342"},
      {"0.00001", 55.324242343, "55.32424"},
      {"1", 0.4234234234, "0"},
      {"1", 55.324242343, "55"},
      {"0.1", 0.4234234234, "0.4"},
      {"0.1", 55.324242343, "55.3"},
      {"0.001", 0.4234234234, "0.423"},
      {"0.001", 55.324242343, "55.324"},
      {"0.00001000", 0.4234234234, "0.42342"},
      {"0.00001000", 55.324242343, "55.32424"},
      {"0.10", 95123.46, "95123.5"},
      {"0.0000001", 0.0123456789, "0.0123457"},
  };
  for (const auto& c : cases) {
    const double step = *platform::parse_decimal(c.step_text);
    EXPECT_EQ(format_amount(round_to_precision(c.value, step), step), c.text) << c.step_text << " " << c.value;
  }
}

TEST(ValidateAndFixNotional, RaisesTheQuantityToTheMinimumValue) {
  struct Case {
    double price, quantity, step, expected;
  } cases[] = {
      {2, 2.5, 0.1, 2.5},  // exactly 5: unchanged
      {2, 2.4, 0.1, 2.5}, {30'000, 0.0001, 0.001, 0.001}, {0.5, 1, 1, 10}, {3, 1, 1, 2},
      {100, 1, 0.001, 1},  // already above
      {3.1, 1, 0.5, 2},    // 1.7 lies nearest 1.5 on the grid, worth 4.65: one step more
      {3, 1, 0.25, 1.75},
  };
  for (const auto& c : cases) {
    const double q = validate_and_fix_notional("BTCUSDT", c.price, c.quantity, c.step);
    EXPECT_EQ(q, c.expected) << c.price << " " << c.quantity << " " << c.step;
    EXPECT_GE(q * c.price, kMinNotional - 1e-9);
  }
  EXPECT_EQ(validate_and_fix_notional("BTCUSDT", 0, 1, 0.001), kInf);
}

}  // namespace
}  // namespace norvane::binance
