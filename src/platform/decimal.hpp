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
// Pure and reentrant.
#include <optional>
#include <string>
#include <string_view>

namespace norvane::platform {

[[nodiscard]] std::string shortest_decimal(double value);
[[nodiscard]] std::string fixed_decimal(double value, int digits);
[[nodiscard]] int fraction_digits(double value);
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

}  // namespace norvane::platform
