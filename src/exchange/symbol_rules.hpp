#pragma once
// Symbol rules every order uses: the price grid (tick size) and quantity grid (step size) of a
// symbol, putting a value on its grid, writing it as the decimal text the exchange accepts, and
// raising a quantity whose value is below the minimum notional.
//
// Contract: pure functions, never failing, callable from any thread.
// - step_decimals(step): digits after the point in the step's shortest decimal text, at most 8;
//   0 for a step of 1 or more, 0 or less, or not a number (0.01 -> 2, 0.5 -> 1, 0.25 -> 2,
//   1e-7 -> 7, 1e-10 -> 8). Steps that are not powers of ten keep all their digits, so a value
//   on a 0.25 grid is written with both.
// - round_to_precision(value, step): the nearest multiple of step, worked out exactly on the
//   decimal texts of value and step (halves away from zero: 1.025 on 0.01 is 1.03), as the double
//   nearest that multiple, so 3 steps of 0.1 are exactly 0.3. A value that is not a finite number
//   above 0, or a step of 0 or less, comes back unchanged; a step of 1 or more gives a whole
//   number, and a multiple with more digits than step_decimals is rounded to them.
// - format_amount(value, step): the value's decimal text rounded to step_decimals(step) digits
//   (halves away from zero), trailing zeros and point removed, never an exponent; "0" for a value
//   that is not a finite number above 0. A step that is not a finite number above 0 (no grid)
//   writes kMaxStepDecimals digits at most, never a whole number for a fraction. It does not put
//   the value on the grid: callers round first.
// - validate_and_fix_notional(symbol, price, quantity, step): the quantity when its exact value
//   at price is at least kMinNotional, else the least multiple of step whose exact value at price
//   reaches it. It raises whatever it is given: callers first refuse a quantity of 0 and an order
//   far_below_min_notional, which no trader means as a minimum-size order.
// - far_below_min_notional(price, quantity): the order's exact value is below a tenth of
//   kMinNotional; far_below_min_notional_text names the symbol and that value.
#include <string>

namespace norvane::binance {

// USDT; a fixed constant, not read from the exchange.
inline constexpr double kMinNotional = 5.0;
inline constexpr int kMaxStepDecimals = 8;

// Tick size and step size of one symbol on one market; [tickSize, stepSize] towards the page.
struct AssetPrecision {
  double tick_size = 0.01;
  double step_size = 0.001;
  friend bool operator==(const AssetPrecision&, const AssetPrecision&) = default;
};

[[nodiscard]] int step_decimals(double step);
[[nodiscard]] double round_to_precision(double value, double step);
[[nodiscard]] std::string format_amount(double value, double step);
[[nodiscard]] double validate_and_fix_notional(const std::string& symbol, double price, double quantity, double step);
[[nodiscard]] bool far_below_min_notional(double price, double quantity);
[[nodiscard]] std::string far_below_min_notional_text(const std::string& symbol, double price, double quantity);

}  // namespace norvane::binance
