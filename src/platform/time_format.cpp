/*
 * Turns instants counted from the Unix epoch into UTC text with integer arithmetic. Each formatter
 * splits its count into floored seconds and a non-negative sub-second part, civil_of turns these
 * into calendar fields, and rfc3339 or date_time writes them out. The millisecond formatters first
 * ask showable_ms and give nullopt outside its range. No state is kept between calls.
 */
#include "platform/time_format.hpp"

#include <fmt/format.h>

namespace norvane::platform {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86'400;

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
};

// Days since 1970-01-01 to a civil date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so years start in March and a leap day falls at the end. For
  // 1970-01-01, z = 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January,
  // and the last line lifts 1969 to 1970.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to get the floor; doe then
  // stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each run of five months has 153 days, which lets one linear formula find the
  // month.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Seconds and a sub-second part in nanoseconds (0 .. 999'999'999), both floored.
Civil civil_of(std::int64_t secs, std::uint32_t nanos) {
  std::int64_t days = secs / kDay;
  std::int64_t rest = secs % kDay;
  // One second before the epoch gives days 0 and rest -1, corrected to day -1 and 86399, which is
  // 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  c.nanos = nanos;
  return c;
}

// Digits written by hand: the market stream stamps every ticker with this text.
void put_digits(std::string& out, std::uint32_t value, int width) {
  char digits[10];
  // Fills from the right, so short values get leading zeros. Digits beyond width are dropped, and
  // width must not exceed the buffer's 10.
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void put_year(std::string& out, std::int64_t y) {
  if (y >= 0 && y <= 9999) put_digits(out, static_cast<std::uint32_t>(y), 4);
  else out += fmt::format("{:+}", y);
}

std::string date_time(const Civil& c, char separator) {
  std::string out;
  out.reserve(40);
  put_year(out, c.year);
  out += '-';
  put_digits(out, c.month, 2);
  out += '-';
  put_digits(out, c.day, 2);
  out += separator;
  put_digits(out, c.hour, 2);
  out += ':';
  put_digits(out, c.minute, 2);
  out += ':';
  put_digits(out, c.second, 2);
  return out;
}

std::string rfc3339(const Civil& c, Fraction fraction, Offset offset) {
  std::string out = date_time(c, 'T');
  if (fraction == Fraction::shortest && c.nanos != 0) {
    out += '.';
    // 120'000'000 ns is written as "120", 1'500'000 ns as "001500".
    if (c.nanos % 1'000'000 == 0) put_digits(out, c.nanos / 1'000'000, 3);
    else if (c.nanos % 1'000 == 0) put_digits(out, c.nanos / 1'000, 6);
    else put_digits(out, c.nanos, 9);
  } else if (fraction == Fraction::millis && c.nanos / 1'000'000 != 0) {
    // Digits below a millisecond are cut, not rounded.
    out += '.';
    put_digits(out, c.nanos / 1'000'000, 3);
  }
  out += offset == Offset::z ? "Z" : "+00:00";
  return out;
}

Civil civil_of_nanos(std::int64_t unix_nanos) {
  std::int64_t secs = unix_nanos / kSecond;
  std::int64_t nanos = unix_nanos % kSecond;
  // -1 ns becomes second -1 with 999'999'999 ns.
  if (nanos < 0) {
    nanos += kSecond;
    --secs;
  }
  return civil_of(secs, static_cast<std::uint32_t>(nanos));
}

Civil civil_of_ms(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  return civil_of(secs, static_cast<std::uint32_t>(millis) * 1'000'000u);
}

}  // namespace

std::string format_rfc3339(std::int64_t unix_nanos, Fraction fraction, Offset offset) {
  return rfc3339(civil_of_nanos(unix_nanos), fraction, offset);
}

std::string format_rfc3339(std::chrono::system_clock::time_point t, Fraction fraction, Offset offset) {
  const auto since = t.time_since_epoch();
  // A plain duration_cast would truncate toward zero and leave a negative remainder before 1970,
  // which the unsigned conversion below would wrap.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  return rfc3339(civil_of(secs.count(), static_cast<std::uint32_t>(nanos)), fraction, offset);
}

bool showable_ms(std::int64_t unix_ms) noexcept {
  constexpr std::int64_t kHighMs = 8'210'298'412'799'999;  // +262143-12-31T23:59:59.999Z
  constexpr std::int64_t kLowMs = -8'334'601'315'200'000;  // -262144-12-31T00:00:00Z
  return unix_ms >= kLowMs && unix_ms <= kHighMs;
}

std::optional<std::string> format_rfc3339_ms(std::int64_t unix_ms, Fraction fraction, Offset offset) {
  if (!showable_ms(unix_ms)) return std::nullopt;
  return rfc3339(civil_of_ms(unix_ms), fraction, offset);
}

std::optional<std::string> format_date_time_ms(std::int64_t unix_ms) {
  if (!showable_ms(unix_ms)) return std::nullopt;
  return date_time(civil_of_ms(unix_ms), ' ');
}

}  // namespace norvane::platform
