#pragma once
// The order commands against the fake exchange: the trading fixture's dispatcher, shared client
// and key double, with a request queue on the same ManualClock and the order commands registered.
#include <string>

#include "exchange/order_manager.hpp"
#include "orders/order_commands.hpp"
#include "support/platform/manual_clock.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {

class OrderFixture : public TradingFixture {
 protected:
  OrderFixture() {
    dispatch::AppState s = *state;
    s.order_manager =
        std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(order_manager::OrderManager(nullptr, clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    trading::register_trading_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
    orders::register_order_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }

  // The query as sent, without its signature.
  static std::string unsigned_query(const fakes::Request& r) { return r.query.substr(0, r.query.find("&signature=")); }
  std::vector<fakes::Request> futures_posts() const { return fake.requests("POST", "/fapi/v1/order"); }
  std::vector<fakes::Request> spot_posts() const { return fake.requests("POST", "/api/v3/order"); }

  // A smart order outside the volume guard (tracked symbol) for alice.
  static nlohmann::json smart(std::string symbol, std::string direction, double quantity, double price) {
    return {{"userCode", "alice"},
            {"symbol", std::move(symbol)},
            {"userDirection", std::move(direction)},
            {"quantity", quantity},
            {"price", price},
            {"isSymbolChecked", true}};
  }
};

}  // namespace norvane::testing
