// Tick and step rounding, the texts sent to the exchange and the minimum-notional raise.
#include "exchange/symbol_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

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

// Without a grid (a filter switched off reads as a step of 0) a price keeps its fraction: a spot
// BUY at 0.6 is never written "1".
TEST(FormatAmount, NoGridNeverRoundsToAWholeNumber) {
  const struct {
    double value;
    double step;
    const char* text;
  } cases[] = {
      {0.6, 0, "0.6"},    {0.12345678, 0, "0.12345678"}, {0.123456789, 0, "0.12345679"},
      {12.5, -1, "12.5"}, {0.6, std::nan(""), "0.6"},    {0.6, kInf, "0.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_amount(c.value, c.step), c.text) << c.value << " " << c.step;
  EXPECT_EQ(format_amount(round_to_precision(0.6, 0), 0), "0.6");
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

// Halves and values on the grid, where a binary round(value / step) goes wrong.
TEST(RoundToPrecision, HalvesGoAwayFromZeroOnTheDecimalText) {
  struct Case {
    double value, step;
    const char* text;
  } cases[] = {
      {1.025, 0.01, "1.03"},
      {1.005, 0.01, "1.01"},
      {0.35, 0.1, "0.4"},
      {0.4725, 0.001, "0.473"},
      {0.000145, 0.00001, "0.00015"},
      {17.110685, 0.00001, "17.11069"},
      {2.675, 0.01, "2.68"},
      {0.0005, 0.001, "0.001"},
      {0.35, 0.00001, "0.35"},
      {187.902, 0.001, "187.902"},
      {2073.97, 0.01, "2073.97"},
      {1639.1, 0.1, "1639.1"},
      {0.00000005, 1e-7, "0.0000001"},
      {24.58, 10, "20"},
      {25, 10, "30"},
  };
  for (const auto& c : cases) {
    const double rounded = round_to_precision(c.value, c.step);
    EXPECT_EQ(format_amount(rounded, c.step), c.text) << c.value << " @ " << c.step;
    EXPECT_EQ(rounded, std::stod(c.text)) << c.value << " @ " << c.step;
  }
}

__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

std::string wide_text(Wide w) {
  std::string t;
  do {
    t.insert(t.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
    w /= 10;
  } while (w != 0);
  return t;
}

// units x 10^-scale as plain decimal text without trailing zeros.
std::string scaled_text(Wide units, int scale) {
  std::string t = wide_text(units);
  if (scale == 0) return t;
  if (t.size() <= static_cast<std::size_t>(scale)) t.insert(0, static_cast<std::size_t>(scale) + 1 - t.size(), '0');
  t.insert(t.size() - static_cast<std::size_t>(scale), ".");
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

Wide pow10(int n) {
  Wide w = 1;
  while (n-- > 0) w *= 10;
  return w;
}

// Against whole-number arithmetic on the decimal texts, over a seeded spread of grids and values
// with a quarter of exact halves.
TEST(RoundToPrecision, MatchesExactDecimalRoundingOverGridsAndValues) {
  std::mt19937_64 random(20261216);
  const int mantissas[] = {1, 2, 5, 25};
  int mismatches = 0;
  constexpr int kCases = 100'000;
  for (int i = 0; i < kCases; ++i) {
    // step = mantissa x 10^-step_scale, between 1e-8 and 10.
    const int mantissa = mantissas[random() % 4];
    const int step_scale = static_cast<int>(random() % 10) - 1;
    // A step of 1 or more gives whole numbers, so 2.5 is no grid of its own.
    if (mantissa * std::pow(10.0, -step_scale) > 10 || (mantissa == 25 && step_scale < 2)) continue;
    // value = units x 10^-scale, between 1e-6 and 1e6, at most 12 digits.
    const int scale = static_cast<int>(random() % 13);
    Wide units = random() % 1'000'000'000'000ULL + 1;
    int value_scale = scale;
    const int common = std::max({scale, step_scale, 0});
    const Wide step_units = static_cast<Wide>(mantissa) * pow10(common - std::max(step_scale, 0)) *
                            (step_scale < 0 ? pow10(-step_scale) : 1);
    if (i % 4 == 0) {
      // An exact half: (2n + 1) half steps, one digit finer than the common scale.
      const Wide n = units % 1'000'000;
      units = (2 * n + 1) * step_units * 5;
      value_scale = common + 1;
    }
    const std::string value_text = scaled_text(units, value_scale);
    const double value = std::stod(value_text);
    if (value < 1e-6 || value > 1e6 || value_text.size() > 16) continue;
    const double step = std::stod(
        scaled_text(static_cast<Wide>(mantissa) * (step_scale < 0 ? pow10(-step_scale) : 1), std::max(step_scale, 0)));
    // Exact: on the common scale (one finer for halves), n = floor((v + t/2) / t).
    const int at = std::max(common, value_scale);
    const Wide v = units * pow10(at - value_scale);
    const Wide t = step_units * pow10(at - common);
    const Wide n = (2 * v + t) / (2 * t);
    const std::string expected = scaled_text(n * t, at);
    const double rounded = round_to_precision(value, step);
    const std::string text = format_amount(rounded, step);
    if (text != expected || rounded != std::stod(expected)) {
      if (++mismatches <= 5) ADD_FAILURE() << value_text << " @ " << step << ": " << text << ", exact " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The raise ends on the least multiple of the step worth at least the minimum, checked exactly.
TEST(ValidateAndFixNotional, RaisesToTheLeastStepCountWorthTheMinimumDownToTinySteps) {
  std::mt19937_64 random(45);
  const auto minimum = *platform::Decimal::from_double(kMinNotional);
  for (int i = 0; i < 20'000; ++i) {
    const int k = static_cast<int>(random() % 9);  // step 1 ... 1e-8
    const double step = std::stod("1e-" + std::to_string(k));
    const double price = std::stod(std::to_string(random() % 100'000'000 + 1) + "e-" + std::to_string(random() % 14));
    if (kMinNotional / price / step > 1e14) continue;  // more steps than a double's digits hold
    const double quantity = round_to_precision(4.9 / price * static_cast<double>(random() % 1000) / 1000, step);
    const double q = validate_and_fix_notional("BTCUSDT", price, quantity, step);
    const auto p = *platform::Decimal::from_double(price);
    if (p.times(*platform::Decimal::from_double(quantity)) >= minimum) {
      ASSERT_EQ(q, quantity);
      continue;
    }
    const auto raised = *platform::Decimal::from_double(q);
    ASSERT_GE(p.times(raised), minimum) << price << " " << quantity << " " << step << " -> " << q;
    // raised as whole steps; one step fewer is below the minimum.
    std::string text = raised.text();
    const auto point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    ASSERT_LE(fraction.size(), static_cast<std::size_t>(k)) << "off the grid: " << text;
    fraction.append(static_cast<std::size_t>(k) - fraction.size(), '0');
    Wide steps = 0;
    for (char c : text.substr(0, point) + fraction) steps = steps * 10 + static_cast<unsigned>(c - '0');
    const auto fewer = *platform::Decimal::from_text(scaled_text(steps - 1, k));
    ASSERT_LT(p.times(fewer), minimum) << price << " " << step << " -> " << text << " is not the least";
  }
}

TEST(FarBelowMinNotional, ATenthOfTheMinimumIsTheLine) {
  EXPECT_TRUE(far_below_min_notional(0.1, 0.001));
  EXPECT_TRUE(far_below_min_notional(2.4, 0.2));   // 0.48
  EXPECT_FALSE(far_below_min_notional(2.5, 0.2));  // 0.5
  EXPECT_FALSE(far_below_min_notional(2.5, 1.6));  // 4: raised, not refused
  EXPECT_EQ(far_below_min_notional_text("XRPUSDT", 2.4, 0.1),
            "XRPUSDT order value 0.24 USDT is far below the minimum of 5 USDT; check price and quantity");
}

}  // namespace
}  // namespace norvane::binance
