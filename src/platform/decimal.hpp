#pragma once
// Number-to-text and text-to-number for amounts the native part sends or shows.
//
// Contract:
// - shortest_decimal: the shortest decimal text that reads back as the same 64-bit float, never
//   in exponent form: 1e-7 -> "0.0000001", 100 -> "100", 0.1 -> "0.1", -2.5 -> "-2.5", -0 -> "0".
//   NaN and the infinities (never amounts) give "NaN", "inf" and "-inf".
// - fixed_decimal: exactly `digits` digits after the point (0 to 17), correctly rounded from
//   the value's exact binary value (exact ties to even); no point when digits is 0.
// - fraction_digits: the number of digits after the point in shortest_decimal's text
//   (0.25 -> 2, 1e-7 -> 7, 3 -> 0).
// - parse_decimal: the whole text as a decimal number ("-12.5", "0.001", "1e-3"; a leading '+'
//   is refused, as are surrounding spaces, "inf" and "nan"); nullopt when it is not one.
// - Decimal: an exact decimal number (digits x 10^exponent) for putting prices and quantities on
//   a grid without binary rounding. A double is read as its shortest decimal text, so 1.025 is
//   exactly 1.025 and the step 0.00001 exactly 0.00001. Results are exact; text() is plain
//   decimal text without exponent or trailing zeros ("0" for zero), and to_double() the double
//   nearest that text.
// Pure and reentrant.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::platform {

[[nodiscard]] std::string shortest_decimal(double value);
[[nodiscard]] std::string fixed_decimal(double value, int digits);
[[nodiscard]] int fraction_digits(double value);
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

// How a value between two grid points is settled: the nearer one with halves away from zero, the
// one nearer zero (a floor for values above 0), or the one farther from zero (a ceiling).
enum class DecimalRounding { half_away_from_zero, toward_zero, away_from_zero };

class Decimal {
 public:
  Decimal() = default;  // 0
  // The double's shortest decimal text; nullopt for NaN and the infinities.
  [[nodiscard]] static std::optional<Decimal> from_double(double value);
  // A plain decimal text: optional '-', digits, optional '.' and digits (no exponent).
  [[nodiscard]] static std::optional<Decimal> from_text(std::string_view text);

  [[nodiscard]] std::string text() const;
  [[nodiscard]] double to_double() const;
  [[nodiscard]] bool is_zero() const noexcept { return digits_.empty(); }
  [[nodiscard]] bool negative() const noexcept { return negative_; }
  // Digits after the point in text().
  [[nodiscard]] int fraction_digits() const noexcept { return exponent_ < 0 ? -exponent_ : 0; }

  // The multiple of step chosen by rounding. The step must be above 0 and have at most 19
  // significant digits (every double's shortest text has at most 17); otherwise the value comes
  // back unchanged.
  [[nodiscard]] Decimal rounded_to_multiple(const Decimal& step, DecimalRounding rounding) const;
  // The value with at most `places` digits after the point (places may be negative: tens, ...).
  [[nodiscard]] Decimal rounded_to_places(int places, DecimalRounding rounding) const;
  [[nodiscard]] Decimal times(const Decimal& other) const;

  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) = default;
  friend std::optional<Decimal> least_multiple_reaching(double target, double price, double step);

 private:
  Decimal(bool negative, std::string digits, int exponent);
  // The digits of value / divisor rounded to a whole number (both above 0, the divisor of at most
  // 36 significant digits); empty for 0.
  static std::string whole_quotient(const Decimal& value, const Decimal& divisor, DecimalRounding rounding);
  bool negative_ = false;
  std::string digits_;  // no leading or trailing zeros; empty for 0
  int exponent_ = 0;    // the value is digits_ x 10^exponent_
};

// The least whole multiple of step whose value at price reaches target: ceil(target / (price x
// step)) x step. All three above 0 (as doubles, read as their shortest texts); nullopt otherwise.
[[nodiscard]] std::optional<Decimal> least_multiple_reaching(double target, double price, double step);

}  // namespace norvane::platform
