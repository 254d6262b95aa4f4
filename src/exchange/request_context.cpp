/*
 * Builds the keys-and-market value that exchange requests go out with, and reads the market
 * argument of commands. Both argument readers pass through one check against the two accepted
 * words, whereas the context builders take the market as the client holds it, without that check.
 */
#include "exchange/request_context.hpp"

#include "exchange/binance_client.hpp"

namespace norvane::binance {

// Each co_await stands in a statement of its own: g++ 12 mis-destroys the members of a braced
// initialiser that holds one.

namespace {

constexpr std::string_view kMarketKey = "marketType";

// Hands the text back so that both readers can return it in one expression. The comparison is
// exact, so "Spot" is refused.
std::string checked_market(const dispatch::CommandArgs& args, std::string value) {
  if (!is_market_type(value))
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(args.command(), kMarketKey, "expected \"futures\" or \"spot\""));
  return value;
}

}  // namespace

bool is_market_type(std::string_view text) noexcept { return text == kFuturesMarket || text == kSpotMarket; }

std::optional<std::string> market_type_arg(const dispatch::CommandArgs& args) {
  auto value = args.optional<std::string>(kMarketKey);
  if (!value) return std::nullopt;
  return checked_market(args, std::move(*value));
}

std::string required_market_type_arg(const dispatch::CommandArgs& args) {
  return checked_market(args, args.required<std::string>(kMarketKey));
}

platform::Task<RequestContext> snapshot_context(const BinanceClient& client) {
  auto credentials = co_await client.get_credentials();
  // Thrown before the market is read, so a context without keys is not built here.
  if (!credentials) throw ExchangeError("API credentials not set");
  std::string market = co_await client.get_market_type();
  co_return RequestContext{std::move(*credentials), std::move(market)};
}

platform::Task<RequestContext> context_on_client_market(const BinanceClient& client,
                                                        types::BinanceCredentials credentials) {
  std::string market = co_await client.get_market_type();
  co_return RequestContext{std::move(credentials), std::move(market)};
}

}  // namespace norvane::binance
