#pragma once
// The checks of a new order's fields that the fake's LIMIT and MARKET order answers share, each
// giving the exchange's own refusal. The amounts are checked apart: a LIMIT order reads them as
// exact decimals on the symbol's grids, a MARKET order (like an amend) by its step only.
#include <optional>
#include <string>
#include <variant>

#include "common/loopback_server.hpp"
#include "exchange/fake_exchange.hpp"

namespace norvane::fakes {

class AccountBook;

// The listing of the order's symbol on the call's market, its side being BUY or SELL too:
// -1121 "Invalid symbol." for a symbol the market does not list, else -1117 "Invalid side.".
[[nodiscard]] std::variant<SymbolSpec, Response> listed_order_symbol(const FakeExchange& exchange,
                                                                     const ExchangeCall& call);

// A futures order's reduceOnly, false when absent: "true" or "false" (else -1102), and never sent
// in hedge mode (-1106).
[[nodiscard]] std::variant<bool, Response> reduce_only_of(const AccountBook& book, const ExchangeCall& call);

// -1100: the amount parameter name is not a plain decimal.
[[nodiscard]] Response illegal_amount(const char* name);

// -4014 "Price not increased by tick size.", the futures refusal of a price off the tick grid.
[[nodiscard]] Response price_off_tick();

// The refusal of a LIMIT price outside the symbol's band around its last price (the fake's mark
// and average price): futures -4016 "Limit price can't be higher than {cap}." / -4024 "Limit
// price can't be lower than {floor}.", spot -1013 "Filter failure: PERCENT_PRICE_BY_SIDE";
// nullopt inside the band or without a price to measure against.
[[nodiscard]] std::optional<Response> outside_price_band(Market market, const SymbolSpec& spec,
                                                         std::optional<double> last_price, double price);

// -1111, the futures refusal of an amount finer than the symbol allows.
[[nodiscard]] Response over_precision();

}  // namespace norvane::fakes
