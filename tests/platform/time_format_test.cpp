/*
 * Checks the text forms of points in time: nanosecond counts, system_clock points and millisecond
 * counts are formatted and compared with exact strings. The nanosecond and millisecond tests also
 * cover values before the epoch and the ends of what can be shown. The millisecond formatters give
 * an optional that is empty beyond that range.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/time_format.hpp"

namespace norvane::platform {
namespace {

constexpr std::int64_t kNewYear2026 = 1'767'225'600;  // 2026-01-01T00:00:00Z

TEST(TimeFormat, Rfc3339FromNanosecondsInEveryFractionForm) {
  struct Case {
    std::int64_t nanos;
    Fraction fraction;
    const char* text;
  };
  // Fractions are cut, never rounded: 999'999'999 ns with none stays at second 00. The shortest
  // form grows in groups of three digits, so 120'000'000 ns gives .120 and not .12. With millis,
  // 999'999 ns is less than one millisecond and no fraction is written at all.
  const Case cases[] = {
      {kNewYear2026 * 1'000'000'000, Fraction::shortest, "2026-01-01T00:00:00Z"},
      {kNewYear2026 * 1'000'000'000 + 120'000'000, Fraction::shortest, "2026-01-01T00:00:00.120Z"},
      {kNewYear2026 * 1'000'000'000 + 123'456'000, Fraction::shortest, "2026-01-01T00:00:00.123456Z"},
      {kNewYear2026 * 1'000'000'000 + 1, Fraction::shortest, "2026-01-01T00:00:00.000000001Z"},
      {kNewYear2026 * 1'000'000'000 + 999'999'999, Fraction::none, "2026-01-01T00:00:00Z"},
      {kNewYear2026 * 1'000'000'000 + 123'456'789, Fraction::millis, "2026-01-01T00:00:00.123Z"},
      {kNewYear2026 * 1'000'000'000 + 999'999, Fraction::millis, "2026-01-01T00:00:00Z"},
      // Before the epoch the fraction still counts forward from the whole second below.
      {-1, Fraction::shortest, "1969-12-31T23:59:59.999999999Z"},
      {-1'000'000'000, Fraction::none, "1969-12-31T23:59:59Z"},
      {951'782'400LL * 1'000'000'000, Fraction::none, "2000-02-29T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), Fraction::none, "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.nanos, c.fraction), c.text) << c.nanos;
  EXPECT_EQ(format_rfc3339(kNewYear2026 * 1'000'000'000, Fraction::none, Offset::plus_zero),
            "2026-01-01T00:00:00+00:00");
}

TEST(TimeFormat, TimePointsBeyondTheNanosecondRange) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds(kNewYear2026) + milliseconds(123)};
  EXPECT_EQ(format_rfc3339(t), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(format_rfc3339(t, Fraction::none), "2026-01-01T00:00:00Z");
}

TEST(TimeFormat, MillisecondFormsAndTheirShowableRange) {
  EXPECT_EQ(format_date_time_ms(kNewYear2026 * 1000), "2026-01-01 00:00:00");
  // The count is read as milliseconds even where it looks like seconds: 1'700'000 s is 19 days
  // plus 58'400 s, hence 16:13:20 on January 20th.
  EXPECT_EQ(format_date_time_ms(1'700'000'000), "1970-01-20 16:13:20");
  EXPECT_EQ(format_rfc3339_ms(kNewYear2026 * 1000 + 250, Fraction::millis, Offset::plus_zero),
            "2026-01-01T00:00:00.250+00:00");
  EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
  // Signed years outside four digits.
  EXPECT_EQ(format_date_time_ms(8'210'298'412'799'999), "+262143-12-31 23:59:59");
  EXPECT_EQ(format_date_time_ms(-8'334'601'315'200'000), "-262144-12-31 00:00:00");
  EXPECT_EQ(format_date_time_ms(-62'198'755'200'000), "-1-01-01 00:00:00");
  // Each of the first two values lies one millisecond outside a bound that formats above, so both
  // ends of the range are pinned exactly.
  for (const std::int64_t out : {std::int64_t{8'210'298'412'800'000}, std::int64_t{-8'334'601'315'200'001},
                                 std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_FALSE(format_date_time_ms(out).has_value()) << out;
    EXPECT_FALSE(format_rfc3339_ms(out).has_value()) << out;
  }
}

}  // namespace
}  // namespace norvane::platform
