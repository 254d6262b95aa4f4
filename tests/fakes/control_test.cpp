/*
 * Exercises the HTTP control endpoints that install_control adds to a FakeExchange: reading orders
 * and the request log, scripting answers, and editing accounts. Requests go through a RawClient
 * over a real connection, while the tests also reach the same AccountBook in process through
 * accounts(), so that one side can check the other. A script is queued under a method and path and
 * is used up by a matching request. install_control runs before the first request to these
 * endpoints.
 */
#include "exchange/control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/hmac.hpp"
#include "exchange/account_book.hpp"
#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

using testing::RawClient;

TEST(FakeControl, OpenOrdersOfOneKeyMarketAndSymbol) {
  FakeExchange exchange;
  install_control(exchange);
  auto& book = exchange.accounts();
  // Prices well above the BUY limits keep the orders resting; a limit across the last price would
  // fill at once.
  book.set_price("BTCUSDT", 95'000);
  book.set_price("ETHUSDT", 3'500);
  const auto first = book.place("key-a", Market::futures, NewOrder{"BTCUSDT", "BUY", 60'000.1, 0.002, "", "web_1"});
  book.place("key-a", Market::futures, NewOrder{"ETHUSDT", "BUY", 3'000, 0.01});
  // Placed and cancelled so that the listing has a closed order to leave out.
  const auto gone = book.place("key-a", Market::futures, NewOrder{"BTCUSDT", "BUY", 61'000, 0.002});
  book.cancel("key-a", Market::futures, gone.order_id);
  book.place("key-b", Market::futures, NewOrder{"BTCUSDT", "BUY", 59'000, 0.002});
  // Spot orders lock funds, here 58000 * 0.002 = 116 USDT, so without this balance the place call
  // would throw.
  book.set_balance("key-a", Market::spot, "USDT", 1'000);
  book.place("key-a", Market::spot, NewOrder{"BTCUSDT", "BUY", 58'000, 0.002});

  RawClient client(exchange.port());
  // Expects status 200 before parsing, so it suits accepted queries; the refused ones below call
  // the client directly.
  const auto read = [&](const std::string& query) {
    const auto r = client.send("GET", "/__fake/orders?" + query);
    EXPECT_EQ(r.response.status, 200u) << query;
    return nlohmann::json::parse(r.response.body);
  };
  const auto btc = read("apiKey=key-a&symbol=BTCUSDT");
  ASSERT_EQ(btc.size(), 1u);
  EXPECT_EQ(btc[0]["orderId"], first.order_id);
  EXPECT_EQ(btc[0]["clientOrderId"], "web_1");
  // Prices travel as text. The fractional limit shows that 60000.1 comes back without stray binary
  // digits.
  EXPECT_EQ(btc[0]["price"], "60000.1");
  EXPECT_EQ(btc[0]["status"], "NEW");
  // Without a market the query means futures: the open BTCUSDT and ETHUSDT orders count, the spot
  // order does not.
  EXPECT_EQ(read("apiKey=key-a").size(), 2u);
  EXPECT_EQ(read("apiKey=key-a&market=spot").size(), 1u);
  // An unknown key is an empty list, while a missing key or an unknown market is an error.
  EXPECT_TRUE(read("apiKey=nobody").empty());

  for (const char* query : {"", "apiKey=", "apiKey=key-a&market=margin"})
    EXPECT_EQ(client.send("GET", std::string("/__fake/orders?") + query).response.status, 400u) << query;
}

TEST(FakeControl, RequestLogCarriesEachAnswer) {
  FakeExchange exchange;
  install_control(exchange);
  // Two scripts for different routes: one answers with a body, the other closes the connection
  // without an answer.
  exchange.enqueue("DELETE", "/fapi/v1/order", Response::json(200, R"({"orderId":7,"status":"CANCELED"})"));
  exchange.enqueue("GET", "/fapi/v1/ping", Response::dropped());
  RawClient client(exchange.port());
  ASSERT_EQ(client.send("DELETE", "/fapi/v1/order?orderId=7").response.status, 200u);
  EXPECT_FALSE(client.send("GET", "/fapi/v1/ping").ok());

  const auto log = nlohmann::json::parse(client.send("GET", "/__fake/requests").response.body);
  // Two entries, although the client has also asked for the log itself: control requests are not
  // listed.
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "DELETE");
  EXPECT_EQ(log[0]["answerStatus"], 200);
  // The answer body is logged as text, so it needs a second parse.
  EXPECT_EQ(nlohmann::json::parse(log[0]["answerBody"].get<std::string>())["status"], "CANCELED");
  // A dropped request had no answer, which the log shows as null and not as 0 or an empty string.
  EXPECT_TRUE(log[1]["answerStatus"].is_null()) << log[1].dump();
  EXPECT_TRUE(log[1]["answerBody"].is_null()) << log[1].dump();
  EXPECT_GT(log[0]["answerUsedWeight"].get<std::uint64_t>(), 0u) << log[0].dump();
  EXPECT_TRUE(log[1]["answerUsedWeight"].is_null()) << log[1].dump();
}

TEST(FakeControl, HeldCancelLeavesTheOrderInTheBookUntilReleased) {
  FakeExchange exchange;
  install_control(exchange);
  exchange.add_api_key("key-a", "secret-a");
  auto& book = exchange.accounts();
  // Detached from simulated prices, the book keeps the 95000 set next, so the BUY stays open until
  // the cancel takes effect.
  book.detach();
  book.set_price("BTCUSDT", 95'000);
  const auto order = book.place("key-a", Market::futures, NewOrder{"BTCUSDT", "BUY", 60'000.1, 0.002});
  const auto in_book = [&] { return !book.open_orders("key-a", Market::futures, std::string("BTCUSDT")).empty(); };

  RawClient control(exchange.port());
  const auto post = [&](const std::string& path, const nlohmann::json& body) {
    return control.send("POST", std::string(kControlPrefix) + path, {{"Content-Type", "application/json"}}, body.dump())
        .response.status;
  };
  // The script holds the request and sets no status, so after its release the exchange answers it
  // as usual.
  ASSERT_EQ(post("enqueue", {{"method", "DELETE"}, {"path", "/fapi/v1/order"}, {"hold", true}}), 200u);
  // The signature is computed over exactly this text and appended after it, so a change to the
  // query must come before the signing. The timestamp uses the exchange's own clock.
  const std::string query = "symbol=BTCUSDT&orderId=" + std::to_string(order.order_id) +
                            "&timestamp=" + std::to_string(exchange.now_ms()) + "&recvWindow=59000";
  // Written by the trader thread and read after join, which is what makes the access ordered.
  testing::RawResult cancelled;
  // The send blocks until the release, so it needs its own thread and its own client; the control
  // client stays free to send that release.
  std::thread trader([&] {
    cancelled = RawClient(exchange.port())
                    .send("DELETE", "/fapi/v1/order?" + query + "&signature=" + hmac_sha256_hex("secret-a", query),
                          {{"X-MBX-APIKEY", "key-a"}});
  });
  // The server counts the enqueue call and the held DELETE, hence 2, while the log below leaves
  // out the control call and has 1 entry.
  ASSERT_TRUE(exchange.server().wait_for_requests(2, std::chrono::seconds(10)));
  const auto log = nlohmann::json::parse(control.send("GET", "/__fake/requests").response.body);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["method"], "DELETE");
  // A held request is logged on arrival, with its time of receipt but no answer yet.
  EXPECT_TRUE(log[0]["answerStatus"].is_null()) << log.dump();
  EXPECT_GT(log[0]["receivedMs"].get<std::int64_t>(), 0);
  // The hold acts before the book is touched, not merely before the answer is sent.
  EXPECT_TRUE(in_book());

  ASSERT_EQ(post("release", {{"method", "DELETE"}, {"path", "/fapi/v1/order"}}), 200u);
  trader.join();
  EXPECT_EQ(cancelled.response.status, 200u) << cancelled.response.body;
  EXPECT_EQ(nlohmann::json::parse(cancelled.response.body)["status"], "CANCELED");
  EXPECT_FALSE(in_book());
  // A release has to name a path as well as a method.
  EXPECT_EQ(post("release", {{"method", "DELETE"}}), 400u);
}

TEST(FakeControl, BanScriptNamesTheEndFromItsArrivalAndScriptsCanBeForgotten) {
  FakeExchange exchange;
  install_control(exchange);
  // A frozen clock makes the end of the ban an exact number.
  exchange.freeze_time(1'700'000'000'000);
  RawClient client(exchange.port());
  const auto control = [&](const std::string& method, const nlohmann::json& body) {
    return client.send(method, "/__fake/enqueue", {{"Content-Type", "application/json"}}, body.dump()).response.status;
  };
  ASSERT_EQ(control("POST", {{"method", "GET"}, {"path", "/fapi/v1/ping"}, {"banMs", 20000}}), 200u);
  // The ban counts from the arrival of the banned request: 1700000000000 + 5000 + 20000 =
  // 1700000025000. Counted from the enqueue call it would end 5000 earlier. Retry-After gives the
  // same 20000 ms in seconds.
  exchange.advance_time(5000);
  const auto banned = client.send("GET", "/fapi/v1/ping");
  EXPECT_EQ(banned.response.status, 418u);
  EXPECT_EQ(banned.response.header("Retry-After"), "20");
  const auto body = nlohmann::json::parse(banned.response.body);
  EXPECT_EQ(body["code"], -1003);
  EXPECT_NE(body["msg"].get<std::string>().find("banned until 1700000025000."), std::string::npos) << body.dump();
  // The script was used up by one request, so the next ping is answered normally.
  EXPECT_EQ(client.send("GET", "/fapi/v1/ping").response.status, 200u);

  ASSERT_EQ(control("POST", {{"method", "GET"}, {"path", "/fapi/v1/ping"}, {"status", 503}}), 200u);
  // DELETE on the same path forgets queued scripts, so the 503 is not served.
  ASSERT_EQ(control("DELETE", nlohmann::json::object()), 200u);
  EXPECT_EQ(client.send("GET", "/fapi/v1/ping").response.status, 200u);
  EXPECT_EQ(control("POST", {{"method", "GET"}, {"path", "/fapi/v1/ping"}, {"banMs", 0}}), 400u);
}

using nlohmann::json;
using testing::RawClient;

// Gives each test an exchange with a steady BTCUSDT price of 95000, cut off from simulated moves,
// so BUY orders below it stay open.
class ControlAccounts : public ::testing::Test {
 protected:
  ControlAccounts() {
    install_control(exchange);
    exchange.accounts().detach();
    exchange.accounts().set_price("BTCUSDT", 95000);
  }
  // Returns the status unchecked, so it serves refusals too, but parses the body, so the endpoint
  // must answer JSON in both cases.
  std::pair<unsigned, json> post(const std::string& path, const json& body) {
    auto r =
        client.send("POST", std::string(kControlPrefix) + path, {{"Content-Type", "application/json"}}, body.dump());
    return {r.response.status, json::parse(r.response.body)};
  }
  json get(const std::string& target) {
    auto r = client.send("GET", std::string(kControlPrefix) + target);
    EXPECT_EQ(r.response.status, 200u) << r.response.body;
    return json::parse(r.response.body);
  }

  // Declared before the client, whose initialiser asks the exchange for its port.
  FakeExchange exchange;
  RawClient client{exchange.port()};
};

TEST_F(ControlAccounts, OrdersPositionsAndBalancesAreScriptedAndReadBack) {
  auto [status, placed] = post("accounts/order", {{"apiKey", "k"},
                                                  {"market", "futures"},
                                                  {"symbol", "BTCUSDT"},
                                                  {"side", "BUY"},
                                                  {"price", 50000.1},
                                                  {"quantity", 0.012}});
  ASSERT_EQ(status, 200u) << placed.dump();
  const auto orders = get("orders?apiKey=k&market=futures");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["orderId"], placed["orderId"]);
  // Sent as numbers, read back as text, like the other order listings.
  EXPECT_EQ(orders[0]["price"], "50000.1");
  EXPECT_EQ(orders[0]["origQty"], "0.012");
  EXPECT_TRUE(get("orders?apiKey=k&market=spot").empty());
  EXPECT_TRUE(get("orders?apiKey=other&market=futures").empty());

  // Hedge mode comes first because the SHORT side set next belongs to it.
  EXPECT_EQ(post("accounts/dual", {{"apiKey", "k"}, {"dual", true}}).first, 200u);
  EXPECT_TRUE(exchange.accounts().dual_side("k"));
  EXPECT_EQ(
      post("accounts/position",
           {{"apiKey", "k"}, {"symbol", "BTCUSDT"}, {"positionSide", "SHORT"}, {"amount", -0.2}, {"entryPrice", 99000}})
          .first,
      200u);
  // Every side the account holds, flat ones included.
  json shorts = json::array();
  for (const auto& p : get("accounts/positions?apiKey=k"))
    if (p["positionSide"] == "SHORT") shorts.push_back(p);
  // Position amounts and prices are JSON numbers here, unlike those of orders.
  EXPECT_EQ(
      shorts,
      (json::array({{{"symbol", "BTCUSDT"}, {"positionSide", "SHORT"}, {"amount", -0.2}, {"entryPrice", 99000}}})));

  EXPECT_EQ(post("accounts/balance", {{"apiKey", "k"}, {"market", "spot"}, {"asset", "ETH"}, {"free", 1.5}}).first,
            200u);
  // Read from the book in process, which shows that the HTTP call changed the same account state.
  EXPECT_DOUBLE_EQ(exchange.accounts().balance("k", Market::spot, "ETH").free, 1.5);
}

TEST_F(ControlAccounts, RefusalsNameTheBooksCodeAndBadBodiesAreRefused) {
  // Spot BUY without the quote balance to lock.
  auto [status, refused] = post(
      "accounts/order",
      {{"apiKey", "k"}, {"market", "spot"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"price", 50000}, {"quantity", 1}});
  // The order would lock 50000 USDT and the account was given none. The book's error reaches the
  // client as a 400 with its code.
  EXPECT_EQ(status, 400u);
  EXPECT_TRUE(refused.contains("code")) << refused.dump();
  EXPECT_EQ(post("accounts/order", {{"apiKey", "k"}, {"market", "moon"}}).first, 400u);
  EXPECT_EQ(post("accounts/dual", {{"apiKey", "k"}}).first, 400u);
  // Sent without an apiKey, and through the client because get() expects a 200.
  auto r = client.send("GET", std::string(kControlPrefix) + "accounts/positions");
  EXPECT_EQ(r.response.status, 400u);
}

}  // namespace
}  // namespace norvane::fakes
