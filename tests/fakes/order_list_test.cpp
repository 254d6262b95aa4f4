// The fake exchange's order list: its time windows, its limit and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hmac.hpp"
#include "exchange/account_book.hpp"
#include "exchange/fake_exchange.hpp"
#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

// Runs a table of allOrders queries over real HTTP against a fake exchange whose clock stands
// still at kNow. Orders go straight into the account book, so their times can be chosen freely,
// and all of them are offsets from kNow. Each case is signed, sent through one shared client and
// then judged either by the ids in the answer or by status 400 and an error code.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr const char* kKey = "list-key";
constexpr const char* kSecret = "list-secret";

TEST(OrderList, AnswersTheWindowOldestFirstAndRefusesBadQueries) {
  FakeExchange exchange;
  exchange.add_api_key(kKey, kSecret);
  exchange.freeze_time(kNow);
  auto seed = [&](Market market, std::uint64_t id, const char* symbol, std::int64_t time) {
    BookOrder o;
    o.order_id = id;
    o.symbol = symbol;
    o.side = "SELL";
    o.status = OrderStatus::FILLED;
    o.time = time;
    exchange.accounts().add_order(kKey, market, o);
  };
  // Added out of time order: the answer still runs oldest first.
  seed(Market::futures, 5, "BTCUSDT", kNow);
  // Id 1 is eight days old: outside the seven days that end at kNow, but exactly on the lower edge
  // of the seven that end one day earlier, so that edge is expected to be inclusive.
  for (auto [id, time] : {std::pair{1, kNow - 8 * kDay}, std::pair{2, kNow - 3 * kDay}, std::pair{3, kNow - 2 * kDay},
                          std::pair{4, kNow - kHour}})
    seed(Market::futures, id, "BTCUSDT", time);
  // Same market and key but another symbol, so id 6 turning up in a BTCUSDT answer would fail the
  // case.
  seed(Market::futures, 6, "ETHUSDT", kNow - kHour);
  seed(Market::spot, 11, "BTCUSDT", kNow - 2 * kDay);
  seed(Market::spot, 12, "BTCUSDT", kNow - kHour);

  testing::RawClient client{exchange.port()};
  struct Case {
    const char* path;
    std::string query;  // before timestamp and recvWindow
    std::vector<std::uint64_t> ids;
    int code;  // 0: answered
  };
  const std::string d1 = std::to_string(kNow - kDay);
  const std::string d9 = std::to_string(kNow - 9 * kDay);
  // With no startTime the limit keeps the newest orders: endTime d1 and limit 1 give id 3. With
  // startTime it counts from the oldest: d9 and limit 2 give 1 and 2. Giving both d9 and kNow
  // spans nine days and is refused.
  const std::vector<Case> cases = {
      {"/fapi/v1/allOrders", "symbol=BTCUSDT", {2, 3, 4, 5}, 0},  // the last 7 days
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&limit=2", {4, 5}, 0},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&endTime=" + d1, {1, 2, 3}, 0},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&limit=1&endTime=" + d1, {3}, 0},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&limit=2&startTime=" + d9, {1, 2}, 0},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&startTime=" + d9 + "&endTime=" + std::to_string(kNow), {}, -1127},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&limit=0", {}, -1130},
      {"/fapi/v1/allOrders", "symbol=BTCUSDT&limit=1001", {}, -1130},
      {"/fapi/v1/allOrders", "limit=10", {}, -1102},
      {"/api/v3/allOrders", "symbol=BTCUSDT", {11, 12}, 0},  // everything on spot
      {"/api/v3/allOrders", "symbol=BTCUSDT&endTime=" + std::to_string(kNow), {12}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    // The signature is computed over exactly this text, so it has to be appended last and nothing
    // before it may change afterwards.
    const std::string query = c.query + "&timestamp=" + std::to_string(kNow) + "&recvWindow=5000";
    const auto r =
        client.send("GET", std::string(c.path) + "?" + query + "&signature=" + hmac_sha256_hex(kSecret, query),
                    {{"X-MBX-APIKEY", kKey}});
    ASSERT_TRUE(r.ok());
    const auto body = nlohmann::json::parse(r.response.body);
    if (c.code != 0) {
      EXPECT_EQ(r.response.status, 400u);
      EXPECT_EQ(body["code"], c.code);
      continue;
    }
    ASSERT_EQ(r.response.status, 200u);
    std::vector<std::uint64_t> ids;
    for (const auto& o : body) ids.push_back(o["orderId"].get<std::uint64_t>());
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace
}  // namespace norvane::fakes
