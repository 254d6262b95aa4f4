/*
 * Holds order checks and refusals that several handlers share. A check returns either what the
 * caller needs or a ready Response to send back; outside_price_band returns nothing when the price
 * may stand. Nothing here changes the book.
 */
#include "exchange/order_checks.hpp"

#include <cstdio>

#include "exchange/account_book.hpp"

namespace norvane::fakes {

Response price_off_tick() { return exchange_error(400, -4014, "Price not increased by tick size."); }

// The symbol is checked before the side, so a request wrong in both is answered for its symbol.
std::variant<SymbolSpec, Response> listed_order_symbol(const FakeExchange& exchange, const ExchangeCall& c) {
  auto spec = exchange.symbol_spec(c.market, c.param("symbol").value_or(""));
  if (!spec) return invalid_symbol();
  const std::string side = c.param("side").value_or("");
  if (side != "BUY" && side != "SELL") return exchange_error(400, -1117, "Invalid side.");
  return std::move(*spec);
}

std::variant<bool, Response> reduce_only_of(const AccountBook& book, const ExchangeCall& c) {
  const auto reduce = c.param("reduceOnly");
  if (!reduce) return false;
  if (*reduce != "true" && *reduce != "false")
    return exchange_error(400, -1102, "Mandatory parameter 'reduceOnly' was not sent, was empty/null, or malformed.");
  // In hedge mode even "false" is refused; only leaving the parameter out passes.
  if (book.dual_side(c.api_key)) return exchange_error(400, -1106, "Parameter 'reduceOnly' sent when not required.");
  return *reduce == "true";
}

Response illegal_amount(const char* name) {
  return exchange_error(400, -1100,
                        std::string("Illegal characters found in parameter '") + name +
                            "'; legal range is '^([0-9]{1,20})(\\.[0-9]{1,20})?$'.");
}

std::optional<Response> outside_price_band(Market market, const SymbolSpec& spec, std::optional<double> last_price,
                                           double price) {
  // Without a last price above 0 there is nothing to measure against, so any price passes.
  if (!last_price || !(*last_price > 0)) return std::nullopt;
  const double cap = *last_price * std::stod(spec.band_up);
  const double floor = *last_price * std::stod(spec.band_down);
  // Both bounds are inclusive: with a last price of 100 and factors 1.1 and 0.9, 110 passes and
  // 111 does not.
  if (price <= cap && price >= floor) return std::nullopt;
  if (market == Market::spot) return exchange_error(400, -1013, "Filter failure: PERCENT_PRICE_BY_SIDE");
  const auto point = spec.tick_size.find('.');
  // Counts the characters after the point, trailing zeros included: "0.10" gives 4 - 1 - 1 = 2
  // decimals for the bound in the message.
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(spec.tick_size.size() - point - 1);
  char bound[64];
  std::snprintf(bound, sizeof bound, "%.*f", decimals, price > cap ? cap : floor);
  if (price > cap) return exchange_error(400, -4016, std::string("Limit price can't be higher than ") + bound + ".");
  return exchange_error(400, -4024, std::string("Limit price can't be lower than ") + bound + ".");
}

Response over_precision() {
  return exchange_error(400, -1111, "Precision is over the maximum defined for this asset.");
}

}  // namespace norvane::fakes
