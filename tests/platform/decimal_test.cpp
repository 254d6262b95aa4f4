#include "platform/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace norvane::platform {
namespace {

TEST(ShortestDecimal, ReadsBackExactlyAndNeverUsesAnExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1e-7, "0.0000001"},
      {100, "100"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "0"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5, "5"},
      {1.5e-10, "0.00000000015"},
      {93450.1, "93450.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortest_decimal(c.value), c.text);
    EXPECT_EQ(std::stod(shortest_decimal(c.value)), c.value);
  }
  const std::string tiny = shortest_decimal(std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(tiny.starts_with("0.000")) << tiny;
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(shortest_decimal(std::nan("")), "NaN");
  EXPECT_EQ(shortest_decimal(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FixedDecimal, RoundsCorrectlyFromTheExactBinaryValue) {
  EXPECT_EQ(fixed_decimal(0.125, 2), "0.12");  // an exact tie goes to even
  EXPECT_EQ(fixed_decimal(0.375, 2), "0.38");
  EXPECT_EQ(fixed_decimal(1.005, 2), "1.00");  // 1.005 is stored just below
  EXPECT_EQ(fixed_decimal(2.5, 0), "2");
  EXPECT_EQ(fixed_decimal(0.1, 3), "0.100");
  EXPECT_EQ(fixed_decimal(1e-9, 8), "0.00000000");
}

TEST(FractionDigits, CountsTheShortestTextsDigitsAfterThePoint) {
  EXPECT_EQ(fraction_digits(0.25), 2);
  EXPECT_EQ(fraction_digits(1e-7), 7);
  EXPECT_EQ(fraction_digits(0.5), 1);
  EXPECT_EQ(fraction_digits(3), 0);
  EXPECT_EQ(fraction_digits(1e-10), 10);
}

TEST(ParseDecimal, TakesPlainDecimalTextsOnly) {
  EXPECT_EQ(parse_decimal("0.001"), 0.001);
  EXPECT_EQ(parse_decimal("-12.5"), -12.5);
  EXPECT_EQ(parse_decimal("1e-3"), 0.001);
  EXPECT_EQ(parse_decimal("0.10000000"), 0.1);
  for (const char* bad : {"", "+1", " 1", "1 ", "inf", "nan", "NaN", "1.2.3", "abc", "1e400", "0x10", "1,5"})
    EXPECT_FALSE(parse_decimal(bad)) << bad;
}

}  // namespace
}  // namespace norvane::platform
