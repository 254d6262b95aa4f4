// Position mode: read and change through the shared client, the process-wide 300 s cache on the
// injected clock, and the texts of its refusals.
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;

class PositionMode : public TradingFixture {
 protected:
  std::size_t reads() { return fake.requests("GET", "/fapi/v1/positionSide/dual").size(); }
  std::size_t changes() { return fake.requests("POST", "/fapi/v1/positionSide/dual").size(); }
};

TEST_F(PositionMode, ReadsAreCachedPerApiKeyFor300Seconds) {
  book().set_dual_side(kAlice.apiKey, true);
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  advance(10s);
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  EXPECT_EQ(reads(), 1u);
  // Another key has an entry of its own.
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "bob"}}), false);
  EXPECT_EQ(reads(), 2u);
  advance(289s);  // 299 s after the first read: still fresh
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  EXPECT_EQ(reads(), 2u);
  advance(2s);
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  EXPECT_EQ(reads(), 3u);
  const auto sent = fake.requests("GET", "/fapi/v1/positionSide/dual");
  EXPECT_EQ(sent[0].query_param("recvWindow"), "5000");
  // The cache is the process's, not one client's: a client of its own on the same state hits it.
  binance::BinanceClient other(exchange);
  EXPECT_TRUE(run(other.get_futures_position_mode(binance::RequestContext{kAlice, "futures"})));
  EXPECT_EQ(reads(), 3u);
}

TEST_F(PositionMode, ChangesStoreTheRequestedModeAndAlreadyInModeIsSuccess) {
  EXPECT_EQ(ok("set_futures_position_mode", {{"userCode", "alice"}, {"dual", true}}), true);
  EXPECT_TRUE(book().dual_side(kAlice.apiKey));
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  EXPECT_EQ(reads(), 0u);  // answered by the entry the change stored

  // The fake answers -4059 for a change to the mode the account is already in.
  EXPECT_EQ(ok("set_futures_position_mode", {{"userCode", "alice"}, {"dual", true}}), true);
  EXPECT_EQ(changes(), 2u);
  // A clock error first, then -4059 on the retry: success.
  fake.enqueue("POST", "/fapi/v1/positionSide/dual", fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  fake.enqueue("POST", "/fapi/v1/positionSide/dual",
               fakes::exchange_error(400, -4059, "No need to change position side."));
  EXPECT_EQ(ok("set_futures_position_mode", {{"userCode", "alice"}, {"dual", false}}), true);
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), false);

  struct Case {
    fakes::Response answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {fakes::Response::json(200, ""), "Failed to set position mode: Failed to change position mode: "},
      {fakes::Response::json(200, R"({"code":200,"msg":"success"})"), ""},
      {fakes::Response::json(200, R"({"code": 200})"), ""},
      {fakes::Response::json(200, R"({"code": 201, "msg": "done"})"),
       R"(Failed to set position mode: Failed to change position mode: {"code": 201, "msg": "done"})"},
      {fakes::exchange_error(400, -4068, "Position side cannot be changed if there exists position."),
       R"(Failed to set position mode: Set position mode failed: {"code":-4068,"msg":"Position side cannot be changed if there exists position."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake.enqueue("POST", "/fapi/v1/positionSide/dual", c.answer);
    if (c.text.empty()) EXPECT_EQ(ok("set_futures_position_mode", {{"userCode", "alice"}, {"dual", true}}), true);
    else EXPECT_EQ(error("set_futures_position_mode", {{"userCode", "alice"}, {"dual", true}}), c.text);
  }
}

TEST_F(PositionMode, ReadAnswersAndRefusals) {
  fake.enqueue("GET", "/fapi/v1/positionSide/dual", fakes::Response::json(200, R"({"dualSidePosition":"true"})"));
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), false);  // a text is not true
  advance(301s);
  fake.enqueue("GET", "/fapi/v1/positionSide/dual", fakes::Response::json(200, "not json"));
  EXPECT_EQ(error("get_futures_position_mode", {{"userCode", "alice"}}),
            "Failed to get position mode: Failed to parse positionSide response");
  fake.enqueue("GET", "/fapi/v1/positionSide/dual", fakes::Response::json(401, R"({"code":-2015,"msg":"x"})"));
  EXPECT_EQ(error("get_futures_position_mode", {{"userCode", "alice"}}),
            R"(Failed to get position mode: Position mode API request failed: {"code":-2015,"msg":"x"})");

  EXPECT_EQ(error("get_futures_position_mode", {{"userCode", "carol"}}),
            "API credentials not found. Please set your API keys first.");
  EXPECT_EQ(error("debug_position_mode", nlohmann::json::object()), "Failed to load credentials");
  keys.legacy = kBob;
  book().set_dual_side(kBob.apiKey, true);
  EXPECT_EQ(ok("debug_position_mode", nlohmann::json::object()), "Position mode: Hedge (Dual) (dual: true)");
  keys.vault_error = "unreadable";
  EXPECT_EQ(error("set_futures_position_mode", {{"userCode", "alice"}, {"dual", true}}),
            "Failed to load user credentials: unreadable");
  EXPECT_EQ(error("debug_position_mode", nlohmann::json::object()), "Failed to load credentials: unreadable");
}

TEST_F(PositionMode, ReadAsksTheFuturesAccountWhileTheSharedClientHoldsSpot) {
  // Another command left spot on the shared client: the read still asks the futures account.
  book().set_dual_side(kAlice.apiKey, true);
  run(shared().set_market_type("spot"));
  EXPECT_EQ(ok("get_futures_position_mode", {{"userCode", "alice"}}), true);
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(run(shared().get_market_type()), "spot");
  // A change is still refused on a client set to spot, and sends nothing.
  EXPECT_EQ(error("set_futures_position_mode", {{"userCode", "alice"}, {"dual", false}}),
            "Failed to set position mode: Position mode cannot be changed for Spot market");
  EXPECT_EQ(changes(), 0u);
  EXPECT_TRUE(book().dual_side(kAlice.apiKey));
}

}  // namespace
}  // namespace norvane::testing
