// The fake exchange's LIMIT order validation, sent raw through the signing recipe.
#include <vector>

#include "orders/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;

// Sends one raw LIMIT order per case through the shared client's signed path, so the fake's own
// rules are tested without the order commands' rounding and checks. refusal() turns the outcome
// into an optional: empty for accepted, the error code for refused. The cases share one book, so
// accepted orders stay open and are counted at the end.
class FakeOrders : public OrderFixture {
 protected:
  std::optional<std::int64_t> refusal(const std::string& market, binance::QueryParams params) {
    binance::SignedRequest r;
    r.method = platform::HttpMethod::post;
    r.endpoint = "order";
    r.params = std::move(params);
    r.sorted_query = true;
    try {
      run(shared().send_signed({kAlice, market}, std::move(r)));
      return std::nullopt;
    } catch (const binance::ExchangeError& e) {
      // An error without an exchange code becomes 0, which equals neither nullopt nor a listed
      // code, so an ExchangeError of another kind still fails the case.
      return e.code().value_or(0);
    }
  }
};

TEST_F(FakeOrders, RefusesWhatTheExchangeRefuses) {
  using P = binance::QueryParams;
  auto order = [](std::string symbol, std::string price, std::string qty) {
    return P{{"symbol", symbol},     {"side", "BUY"},  {"type", "LIMIT"},
             {"timeInForce", "GTC"}, {"price", price}, {"quantity", qty}};
  };
  // Takes p by value, so good stays unchanged. An existing key is overwritten in place, since
  // appending would send it twice; a new one such as positionSide goes at the end.
  auto with = [](P p, std::string k, std::string v) {
    for (auto& [name, value] : p)
      if (name == k) {
        value = v;
        return p;
      }
    p.emplace_back(k, v);
    return p;
  };
  const P good = order("BTCUSDT", "90000.1", "0.002");
  struct Case {
    const char* what;
    std::string market;
    bool dual;
    P params;
    std::optional<std::int64_t> code;  // nullopt: accepted
  };
  // Some values sit right at a limit: 142500.1 is one 0.1 tick above 1.5 × 95000 = 142500, while
  // 47500 is exactly half and passes.
  const std::vector<Case> cases = {
      {"one-way futures order", "futures", false, good, std::nullopt},
      {"type", "futures", false, with(good, "type", "ICEBERG"), -1116},
      {"side", "futures", false, with(good, "side", "HOLD"), -1117},
      {"timeInForce", "futures", false, with(good, "timeInForce", "DAY"), -1115},
      {"price decimals", "futures", false, with(good, "price", "90000.15"), -1111},
      {"price off a 0.25 grid", "futures", false, order("BNBUSDT", "650.015", "1"), -1111},
      {"quantity decimals", "futures", false, with(good, "quantity", "0.0021"), -1111},
      {"notional", "futures", false, order("XRPUSDT", "2.5", "1.9"), -4164},
      {"LONG in one-way mode", "futures", false, with(good, "positionSide", "LONG"), -4061},
      {"hedge without side", "futures", true, good, -4061},
      {"hedge LONG", "futures", true, with(good, "positionSide", "LONG"), std::nullopt},
      {"reduceOnly in hedge", "futures", true, with(with(good, "positionSide", "LONG"), "reduceOnly", "true"), -1106},
      {"client id", "futures", false, with(good, "newClientOrderId", "a b"), -1100},
      {"symbol", "futures", false, order("NOPEUSDT", "1", "10"), -1121},
      {"spot grid", "spot", false, order("BTCUSDT", "90000.123", "0.001"), -1111},
      {"spot notional", "spot", false, order("XRPUSDT", "2.5", "1.9"), -1013},
      {"spot order", "spot", false, order("BTCUSDT", "90000.12", "0.001"), std::nullopt},
      // The price band: half to one and a half times the last price (95000 here).
      {"futures above the band", "futures", false, with(good, "price", "142500.1"), -4016},
      {"futures below the band", "futures", false, with(good, "price", "0.1"), -4024},
      {"futures at the band's floor", "futures", false, with(good, "price", "47500"), std::nullopt},
      {"spot below the band", "spot", false, order("BTCUSDT", "47499.99", "0.001"), -1013},
  };
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  book().set_price("BTCUSDT", 95000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each case, because the mode stays on the account and a hedge row would otherwise
    // carry over into the next one.
    book().set_dual_side(kAlice.apiKey, c.dual);
    EXPECT_EQ(refusal(c.market, c.params), c.code);
  }
  // The accepted futures rows are the one-way order, the hedge LONG and the band's floor. A
  // refused order that still reached the book would raise the count.
  EXPECT_EQ(book().open_orders(kAlice.apiKey, Market::futures).size(), 3u);
  EXPECT_EQ(book().open_orders(kAlice.apiKey, Market::spot).size(), 1u);
}

}  // namespace
}  // namespace norvane::testing
