#include "exchange/symbol_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/decimal.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

using Rounding = platform::DecimalRounding;

// A symbol's tick and step come back on every order: their decimals are kept for the thread's
// last few, as reading a double's shortest text is the dearest part of the rounding.
const platform::Decimal& step_decimal(double step) {
  struct Entry {
    double step = 0;
    platform::Decimal value;
  };
  thread_local std::array<Entry, 4> cache{};
  thread_local std::size_t next = 0;
  for (const auto& e : cache)
    if (e.step == step && step > 0) return e.value;
  Entry& e = cache[next++ % cache.size()];
  e.step = step;
  e.value = platform::Decimal::from_double(step).value_or(platform::Decimal());
  return e.value;
}

// step_decimals from the step's decimal.
int decimals_of(const platform::Decimal& step, double step_value) {
  if (step_value >= 1) return 0;
  return std::min(step.fraction_digits(), kMaxStepDecimals);
}

// Whether a double product lies so far from a bound that its rounding cannot decide the side.
bool clearly_at_or_above(double product, double bound) { return product >= bound * (1 + 1e-12); }
bool clearly_below(double product, double bound) { return product < bound * (1 - 1e-12); }

}  // namespace

int step_decimals(double step) {
  if (!(step > 0) || step >= 1 || !std::isfinite(step)) return 0;
  const int d = platform::fraction_digits(step);
  return d > kMaxStepDecimals ? kMaxStepDecimals : d;
}

double round_to_precision(double value, double step) {
  if (!positive_finite(value) || !(step > 0)) return value;
  // The only multiple of an endless step is 0: the callers refuse it as below one step.
  if (!std::isfinite(step)) return 0.0;
  const auto v = platform::Decimal::from_double(value);
  const platform::Decimal& s = step_decimal(step);
  platform::Decimal m = v->rounded_to_multiple(s, Rounding::half_away_from_zero);
  const int d = decimals_of(s, step);
  if (step >= 1 || d == 0) m = m.rounded_to_places(0, Rounding::half_away_from_zero);
  else if (m.fraction_digits() > d) m = m.rounded_to_places(d, Rounding::half_away_from_zero);
  // A value already on the grid reads back as itself: its shortest text is that multiple.
  if (m == *v) return value;
  return m.to_double();
}

std::string format_amount(double value, double step) {
  if (!positive_finite(value)) return "0";
  // Without a grid (a step of 0 or less, or not a number) nothing is rounded away but what no
  // order text carries: a price of 0.6 never goes out as "1".
  const int d = step > 0 && std::isfinite(step) ? decimals_of(step_decimal(step), step) : kMaxStepDecimals;
  return platform::Decimal::from_double(value)->rounded_to_places(d, Rounding::half_away_from_zero).text();
}

double validate_and_fix_notional(const std::string& symbol, double price, double quantity, double step) {
  const double notional = price * quantity;
  // Exactly on the decimal texts near the line: a double product can land a hair below 5 for an
  // order worth 5.
  bool enough = clearly_at_or_above(notional, kMinNotional);
  if (!enough && !clearly_below(notional, kMinNotional)) {
    const auto p = platform::Decimal::from_double(price);
    const auto q = platform::Decimal::from_double(quantity);
    static const platform::Decimal minimum = *platform::Decimal::from_double(kMinNotional);
    enough = p && q ? p->times(*q) >= minimum : notional >= kMinNotional;
  }
  if (enough) {
    logger().info("📊 {} notional kontrolü: ${:.6f} >= ${} ✓", symbol, notional,
                  platform::shortest_decimal(kMinNotional));
    return quantity;
  }
  double fixed = 0;
  if (auto least = platform::least_multiple_reaching(kMinNotional, price, step)) {
    const int d = step_decimals(step);
    fixed = (least->fraction_digits() > d ? least->rounded_to_places(d, Rounding::away_from_zero) : *least).to_double();
  } else {
    // No price or step to reach the minimum with (a price of 0 gives infinity): the order
    // placement refuses what comes back.
    const double scale = std::pow(10.0, step_decimals(step));
    fixed = round_to_precision(std::ceil(kMinNotional / price * scale) / scale, step);
  }
  logger().warn("⚠️ {} notional düzeltmesi: ${:.6f} -> ${:.6f} (miktar: {} -> {})", symbol, notional,
                price * fixed, platform::shortest_decimal(quantity), platform::shortest_decimal(fixed));
  return fixed;
}

bool far_below_min_notional(double price, double quantity) {
  const double value = price * quantity;
  if (clearly_at_or_above(value, kMinNotional / 10)) return false;
  if (clearly_below(value, kMinNotional / 10)) return true;
  const auto p = platform::Decimal::from_double(price);
  const auto q = platform::Decimal::from_double(quantity);
  static const platform::Decimal tenth = *platform::Decimal::from_double(kMinNotional / 10);
  return p && q && p->times(*q) < tenth;
}

std::string far_below_min_notional_text(const std::string& symbol, double price, double quantity) {
  const auto p = platform::Decimal::from_double(price);
  const auto q = platform::Decimal::from_double(quantity);
  const std::string value = p && q ? p->times(*q).text() : platform::shortest_decimal(price * quantity);
  return fmt::format("{} order value {} USDT is far below the minimum of {} USDT; check price and quantity", symbol,
                     value, platform::shortest_decimal(kMinNotional));
}

}  // namespace norvane::binance
