#include "exchange/request_context.hpp"

#include "exchange/binance_client.hpp"

namespace norvane::binance {

// Each co_await stands in a statement of its own: g++ 12 mis-destroys the members of a braced
// initialiser that holds one.

platform::Task<RequestContext> snapshot_context(const BinanceClient& client) {
  auto credentials = co_await client.get_credentials();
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
