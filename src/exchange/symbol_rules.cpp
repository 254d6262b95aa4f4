#include "exchange/symbol_rules.hpp"

#include <cmath>

#include "platform/decimal.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

int step_decimals(double step) {
  if (!(step > 0) || step >= 1 || !std::isfinite(step)) return 0;
  const int d = platform::fraction_digits(step);
  return d > kMaxStepDecimals ? kMaxStepDecimals : d;
}

double round_to_precision(double value, double step) {
  if (!positive_finite(value) || !(step > 0)) return value;
  const double m = std::round(value / step) * step;
  const int d = step_decimals(step);
  if (step >= 1 || d == 0) return std::round(m);
  return platform::parse_decimal(platform::fixed_decimal(m, d)).value_or(m);
}

std::string format_amount(double value, double step) {
  if (!positive_finite(value)) return "0";
  const int d = step_decimals(step);
  if (d == 0) return platform::fixed_decimal(std::round(value), 0);
  std::string text = platform::fixed_decimal(value, d);
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text.empty() ? "0" : text;
}

double validate_and_fix_notional(const std::string& symbol, double price, double quantity, double step) {
  const double notional = price * quantity;
  if (notional >= kMinNotional) {
    logger().info("📊 {} notional kontrolü: ${:.6f} >= ${} ✓", symbol, notional,
                  platform::shortest_decimal(kMinNotional));
    return quantity;
  }
  const double scale = std::pow(10.0, step_decimals(step));
  double fixed = round_to_precision(std::ceil(kMinNotional / price * scale) / scale, step);
  // On a grid that is not a power of ten, the nearest grid point can sit below the minimum.
  if (price * fixed < kMinNotional && positive_finite(step)) fixed = round_to_precision(fixed + step, step);
  logger().warn("⚠️ {} notional düzeltmesi: ${:.6f} -> ${:.6f} (miktar: {} -> {})", symbol, notional,
                price * fixed, platform::shortest_decimal(quantity), platform::shortest_decimal(fixed));
  return fixed;
}

}  // namespace norvane::binance
