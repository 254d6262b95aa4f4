// The trading reads refuse a market type outside the two markets before any key is read.
#include <vector>

#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

// Sends each reading command a market type outside the two accepted words and expects the same
// refusal, with no request sent and no key looked up.
class HostileReads : public TradingFixture {};

TEST_F(HostileReads, AMarketTypeOtherThanFuturesOrSpotIsRefusedBeforeTheKeys) {
  struct Command {
    const char* name;
    nlohmann::json args;
  };
  const std::vector<Command> commands = {
      {"get_futures_orders", {{"userCode", "alice"}}},
      {"get_futures_positions", {{"userCode", "alice"}}},
      {"get_futures_account_balance_summary", {{"userCode", "alice"}}},
      {"get_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", 7}}},
  };
  // The first value would add a query parameter if pasted into a URL, and "Spot" shows that case
  // matters.
  for (const char* market : {"x&evil=1", "margin", "Spot", ""}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " / " + market);
      auto args = c.args;
      args["marketType"] = market;
      EXPECT_EQ(error(c.name, args), std::string("invalid args `marketType` for command `") + c.name +
                                         "`: expected \"futures\" or \"spot\"");
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  // Indexing creates a missing entry as 0, so this also holds when alice was never looked up.
  EXPECT_EQ(keys.lookups["alice"], 0);
}

}  // namespace
}  // namespace norvane::testing
