#include "platform/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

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
      {2.5, "2.5"},
  };
  // Three rounds over more values than the thread keeps recent answers for: a remembered
  // answer never stands in for another value's (-2.5 and 2.5, 0.1 and 0.1 + 0.2).
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(shortest_decimal(c.value), c.text) << "round " << round;
      EXPECT_EQ(std::stod(shortest_decimal(c.value)), c.value);
    }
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

Decimal dec(const char* text) { return *Decimal::from_text(text); }

TEST(Decimal, ReadsDoublesByTheirShortestTextAndWritesPlainText) {
  EXPECT_EQ(Decimal::from_double(1.025)->text(), "1.025");
  EXPECT_EQ(Decimal::from_double(0.00001)->text(), "0.00001");
  EXPECT_EQ(Decimal::from_double(-2.5e-7)->text(), "-0.00000025");
  EXPECT_EQ(Decimal::from_double(1e21)->text(), "1000000000000000000000");
  EXPECT_EQ(Decimal::from_double(-0.0)->text(), "0");
  EXPECT_FALSE(Decimal::from_double(std::nan("")));
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(dec("0012.3400").text(), "12.34");
  EXPECT_EQ(dec(".5").text(), "0.5");
  EXPECT_EQ(dec("-0.000").text(), "0");
  for (const char* bad : {"", "-", ".", "1e3", "+1", "1.2.3", " 1", "0x1"})
    EXPECT_FALSE(Decimal::from_text(bad)) << bad;
  EXPECT_EQ(dec("17.11069").to_double(), 17.11069);
  EXPECT_EQ(Decimal::from_double(5e-324)->to_double(), 5e-324);
  EXPECT_LT(dec("0.1"), dec("0.10000000000000000001"));
  EXPECT_LT(dec("-3"), dec("-2.5"));
  EXPECT_EQ(dec("2.50") <=> dec("2.5"), std::strong_ordering::equal);
  EXPECT_EQ(dec("0.0003").times(dec("-25000")).text(), "-7.5");
}

TEST(Decimal, RoundsToAMultipleOfTheStepExactly) {
  using R = DecimalRounding;
  struct Case {
    const char* value;
    const char* step;
    R rounding;
    const char* expected;
  } cases[] = {
      {"1.025", "0.01", R::half_away_from_zero, "1.03"},
      {"1.0249999999", "0.01", R::half_away_from_zero, "1.02"},
      {"-1.025", "0.01", R::half_away_from_zero, "-1.03"},
      {"0.35", "0.1", R::half_away_from_zero, "0.4"},
      {"7", "5", R::half_away_from_zero, "5"},
      {"7.5", "5", R::half_away_from_zero, "10"},
      {"2.6", "0.25", R::half_away_from_zero, "2.5"},
      {"0.375", "0.25", R::half_away_from_zero, "0.5"},
      {"0.0000000049", "0.00000001", R::half_away_from_zero, "0"},
      {"0.000000005", "0.00000001", R::half_away_from_zero, "0.00000001"},
      {"0.49999", "0.00001", R::toward_zero, "0.49999"},
      {"0.5", "0.00001", R::toward_zero, "0.5"},
      {"0.123456", "0.001", R::toward_zero, "0.123"},
      {"0.1230001", "0.001", R::away_from_zero, "0.124"},
      {"0.123", "0.001", R::away_from_zero, "0.123"},
      {"123456789012345678901234567890.5", "1", R::half_away_from_zero, "123456789012345678901234567891"},
      {"0.4", "100000", R::away_from_zero, "100000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dec(c.value).rounded_to_multiple(dec(c.step), c.rounding).text(), c.expected)
        << c.value << " @ " << c.step;
  EXPECT_EQ(dec("2.675").rounded_to_places(2, R::half_away_from_zero).text(), "2.68");
  EXPECT_EQ(dec("1250").rounded_to_places(-2, R::half_away_from_zero).text(), "1300");
  EXPECT_EQ(dec("3").rounded_to_multiple(dec("0"), R::half_away_from_zero).text(), "3") << "no grid: unchanged";
}

// Whole-number rounding of value / step done with arbitrary-precision integers, as the plain
// text of the chosen multiple: the yardstick for both the short (128-bit) and the long-hand work.
std::string reference_multiple(const std::string& value_digits, int value_exp, const std::string& step_digits,
                               int step_exp, DecimalRounding rounding) {
  using boost::multiprecision::cpp_int;
  const int low = std::min(value_exp, step_exp);
  const cpp_int ten = 10;
  const cpp_int v = cpp_int(value_digits) * boost::multiprecision::pow(ten, static_cast<unsigned>(value_exp - low));
  const cpp_int s = cpp_int(step_digits) * boost::multiprecision::pow(ten, static_cast<unsigned>(step_exp - low));
  cpp_int q = v / s;
  const cpp_int r = v % s;
  if ((rounding == DecimalRounding::away_from_zero && r > 0) ||
      (rounding == DecimalRounding::half_away_from_zero && r * 2 >= s))
    ++q;
  const cpp_int multiple = q * s;
  std::string digits = multiple.str();
  // digits x 10^low as plain text, through the class's own text reading.
  if (low >= 0) return dec((digits + std::string(static_cast<std::size_t>(low), '0')).c_str()).text();
  const auto places = static_cast<std::size_t>(-low);
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return dec(digits.c_str()).text();
}

TEST(Decimal, RoundingAgreesWithArbitraryPrecisionAcrossShortAndLongNumbers) {
  using R = DecimalRounding;
  std::mt19937_64 gen(20261216);
  auto digits = [&](int max_count) {
    const int n = std::uniform_int_distribution<int>(1, max_count)(gen);
    std::string d(1, static_cast<char>('1' + gen() % 9));
    while (static_cast<int>(d.size()) < n) d.push_back(static_cast<char>('0' + gen() % 10));
    return d;
  };
  auto as_text = [](const std::string& d, int exp) {
    std::string t = d;
    if (exp >= 0) return t + std::string(static_cast<std::size_t>(exp), '0');
    const auto places = static_cast<std::size_t>(-exp);
    if (t.size() <= places) t.insert(0, places - t.size() + 1, '0');
    t.insert(t.size() - places, ".");
    return t;
  };
  int checked = 0;
  for (int i = 0; i < 20'000; ++i) {
    // Values of 1 to 45 digits and steps of 1 to 19, so that the digits kept above the step's
    // last place range from none to more than 128 bits hold.
    const std::string vd = digits(45);
    const std::string sd = digits(19);
    const int ve = std::uniform_int_distribution<int>(-40, 20)(gen);
    const int se = std::uniform_int_distribution<int>(-20, 5)(gen);
    const R rounding = std::array{R::half_away_from_zero, R::toward_zero, R::away_from_zero}[gen() % 3];
    const Decimal value = dec(as_text(vd, ve).c_str());
    const Decimal step = dec(as_text(sd, se).c_str());
    ASSERT_EQ(value.rounded_to_multiple(step, rounding).text(), reference_multiple(vd, ve, sd, se, rounding))
        << as_text(vd, ve) << " @ " << as_text(sd, se) << " rounding " << static_cast<int>(rounding);
    ASSERT_EQ(value.times(step).text(), dec(as_text(boost::multiprecision::cpp_int(boost::multiprecision::cpp_int(vd) *
                                                                                   boost::multiprecision::cpp_int(sd))
                                                        .str(),
                                                    ve + se)
                                                .c_str())
                                            .text());
    ++checked;
  }
  EXPECT_EQ(checked, 20'000);
}

TEST(Decimal, LeastMultipleReachingATargetValue) {
  struct Case {
    double price, step;
    std::string expected;
  } cases[] = {
      {30'000, 0.001, "0.001"},
      {2, 0.1, "2.5"},
      {0.5, 1, "10"},
      {3, 1, "2"},
      {3.1, 0.5, "2"},
      {0.00000123, 0.00000001, "4065040.65040651"},
      {1e-300, 1, "5" + std::string(300, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(least_multiple_reaching(5, c.price, c.step)->text(), c.expected) << c.price;
  EXPECT_FALSE(least_multiple_reaching(5, 0, 0.1));
  EXPECT_FALSE(least_multiple_reaching(5, 2, -0.1));
}

}  // namespace
}  // namespace norvane::platform
