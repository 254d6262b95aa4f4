// What a hostile page can hand the order commands: market types outside the two markets,
// quantities no exchange takes, the single-key commands without a login, and a market left on
// the shared client by another command. Each is refused (or ignored) before anything is sent.
#include <limits>
#include <vector>

#include "orders/fixture.hpp"
#include "orders/order_change_commands.hpp"
#include "platform/decimal.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;

// Calls the commands through the dispatcher with arguments outside their limits and checks both
// the exact error text and that the fake received no request. Where a user code is given, the key
// lookup counter must stay at 0 as well, which places the check ahead of the key store. The later
// tests cover the commands that take no user code: they depend on a stored session, and they must
// ignore the market left on the shared client.
class HostileOrders : public OrderFixture {
 protected:
  HostileOrders() {
    orders::register_order_change_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
    book().set_price("BTCUSDT", 100000.0);
    // The single-key commands sign with this key; their arguments, as in limit_order(), carry no
    // userCode.
    keys.legacy = kAlice;
  }
  static nlohmann::json limit_order() {
    return {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", 0.01}, {"price", 90000}};
  }
};

TEST_F(HostileOrders, AMarketTypeOtherThanFuturesOrSpotIsRefusedBeforeTheKeys) {
  const nlohmann::json alice = {{"userCode", "alice"}};
  struct Command {
    const char* name;
    nlohmann::json args;
  };
  const std::vector<Command> commands = {
      {"create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.01, 90000)},
      {"cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", 7}}},
      {"cancel_futures_orders_bulk", {{"userCode", "alice"}, {"orders", {{{"symbol", "BTCUSDT"}, {"orderId", 7}}}}}},
      {"modify_futures_order",
       {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", 7}, {"side", "BUY"}, {"price", 1}, {"quantity", 1}}},
      {"panic_close_all_orders", alice},
      {"panic_close_all_positions", alice},
  };
  // The match is exact: a capital letter or a leading space is refused too, not folded or trimmed.
  for (const char* market : {"x&evil=1", "margin", "Spot", "FUTURES", "", " futures"}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " / " + market);
      auto args = c.args;
      args["marketType"] = market;
      const auto text = error(c.name, args);
      EXPECT_EQ(text, std::string("invalid args `marketType` for command `") + c.name +
                          "`: expected \"futures\" or \"spot\"");
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  // No lookup for alice after all 36 combinations of market and command, so the refusal comes
  // before the keys are read, not just before sending.
  EXPECT_EQ(keys.lookups["alice"], 0);
}

// The market order is sent unrounded, so its text must be one the exchange can take at all.
TEST_F(HostileOrders, AMarketOrderQuantityTheExchangeCannotTakeIsNeverSent) {
  // 0.000000001 and 1.000000001 need nine decimals and 1234567890123 has thirteen integer digits,
  // each one past its bound. The others are zero, negative or at the extremes of a double.
  const double refused[] = {
      5e-324, 1e308, std::numeric_limits<double>::max(), 0, -0.5, -1e-9, 0.000000001, 1.000000001, 1234567890123.0};
  for (const double quantity : refused) {
    SCOPED_TRACE(quantity);
    const auto text = error("create_futures_market_order",
                            {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", quantity}});
    EXPECT_EQ(text,
              "invalid args `quantity` for command `create_futures_market_order`: expected a positive number with at "
              "most 8 decimals and 12 integer digits");
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(keys.lookups["alice"], 0);

  // The bounds themselves go out as given.
  for (const double quantity : {0.00000001, 123456789012.5}) {
    // Cleared in each round so that the single post counted below belongs to this quantity.
    fake.clear_requests();
    (void)call("create_futures_market_order",
               {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", quantity}});
    const auto posts = futures_posts();
    ASSERT_EQ(posts.size(), 1u) << quantity;
    // The trailing & ends the match right after the value, so a number sent with extra digits
    // would not pass.
    EXPECT_NE(posts[0].query.find("quantity=" + platform::shortest_decimal(quantity) + "&"), std::string::npos)
        << posts[0].query;
  }
}

TEST_F(HostileOrders, TheSingleKeyCommandsSignOnlyWhileASessionIsStored) {
  // keys.legacy is still set, so the refusal comes from the missing session and not from a missing
  // key.
  keys.session = false;
  EXPECT_EQ(error("create_futures_limit_order", limit_order()), "Failed to load credentials");
  EXPECT_EQ(error("debug_position_mode", nlohmann::json::object()), "Failed to load credentials");
  EXPECT_TRUE(fake.requests().empty());

  keys.session = true;
  (void)ok("create_futures_limit_order", limit_order());
  EXPECT_EQ(futures_posts().size(), 1u);
}

TEST_F(HostileOrders, TheSingleKeyLimitOrderGoesToFuturesWhateverThePanicCloseLeftOnTheClient) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "spot"}}), 0);
  // Checks the precondition: if the client were not left on spot, the futures post below would
  // prove nothing.
  EXPECT_EQ(run(shared().get_market_type()), "spot") << "the sweep leaves its market on the shared client";
  fake.clear_requests();
  (void)ok("create_futures_limit_order", limit_order());
  EXPECT_EQ(futures_posts().size(), 1u);
  EXPECT_TRUE(spot_posts().empty());
}

}  // namespace
}  // namespace norvane::testing
