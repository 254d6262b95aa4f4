#pragma once
// For tests of the signing recipe itself: one signed request with the keys and market type the
// client holds at that moment, as the older single-credential commands send theirs. A client
// without keys sends an empty context, so the guard still runs before the refusal.
#include <utility>

#include "exchange/binance_client.hpp"

namespace norvane::test {

inline platform::Task<binance::SignedAnswer> send_with_client_keys(binance::BinanceClient& client,
                                                                   binance::SignedRequest request) {
  // One co_await per statement: g++ 12 mis-destroys temporaries around one inside an expression.
  auto held = co_await client.get_credentials();
  std::string market = co_await client.get_market_type();
  binance::RequestContext context;
  if (held) context.credentials = std::move(*held);
  context.market_type = std::move(market);
  co_return co_await client.send_signed(context, std::move(request));
}

}  // namespace norvane::test
