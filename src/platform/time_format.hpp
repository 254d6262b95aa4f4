#pragma once
// UTC time texts: the program's one formatter of instants.
//
// Contract:
// - Calendar arithmetic is proleptic Gregorian over the whole range given (no gmtime, no time
//   zone, no locale); years outside 0000..9999 are written with their sign ("+12345", "-1").
// - Fractions: `Fraction::none` writes whole seconds (rounded down); `Fraction::shortest` writes
//   none, 3, 6 or 9 digits, the fewest that hold the value exactly; `Fraction::millis` writes 3
//   digits when the milliseconds are not zero, else none.
// - Pure functions, thread-safe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace norvane::platform {

enum class Fraction { none, shortest, millis };
enum class Offset { z, plus_zero };  // "Z" or "+00:00"

// RFC 3339, "2026-01-01T00:00:00.120Z".
[[nodiscard]] std::string format_rfc3339(std::int64_t unix_nanos, Fraction fraction = Fraction::shortest,
                                         Offset offset = Offset::z);
[[nodiscard]] std::string format_rfc3339(std::chrono::system_clock::time_point t,
                                         Fraction fraction = Fraction::shortest, Offset offset = Offset::z);

// The range of instants in milliseconds that the program and the web part show as dates:
// -262144-12-31T00:00:00Z .. +262143-12-31T23:59:59.999Z.
[[nodiscard]] bool showable_ms(std::int64_t unix_ms) noexcept;
// RFC 3339 of a millisecond instant; nullopt outside showable_ms.
[[nodiscard]] std::optional<std::string> format_rfc3339_ms(std::int64_t unix_ms, Fraction fraction = Fraction::millis,
                                                           Offset offset = Offset::z);
// "2026-01-01 00:00:00" (seconds rounded down); nullopt outside showable_ms.
[[nodiscard]] std::optional<std::string> format_date_time_ms(std::int64_t unix_ms);

}  // namespace norvane::platform
