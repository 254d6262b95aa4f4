// Open orders and one order by id, against the fake exchange's order books.
#include <thread>
#include <vector>

#include "exchange/market_sim.hpp"
#include "support/platform/log_capture.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;
using fakes::NewOrder;
using namespace std::chrono_literals;

// Checks the open-orders list and the single-order read by placing orders in the fake's book,
// running the command and then inspecting both the answer and the requests that reached the fake.
// The timestamp helper here turns a missing parameter into 0, so an unsigned request fails the
// comparison instead of throwing. Several tests set the fake's clock apart from the client's to
// provoke or measure clock corrections. The last test shares one client between threads, so each
// request must carry its own key and market instead of reading the client's current settings.
std::int64_t ts_of(const fakes::Request& r) { return std::stoll(r.query_param("timestamp").value_or("0")); }

class OpenOrders : public TradingFixture {};

TEST_F(OpenOrders, BothMarketsWithAndWithoutSymbolSignWithTheirWindowAndClock) {
  book().place(kAlice.apiKey, Market::futures, NewOrder{"BTCUSDT", "BUY", 90000, 0.01});
  book().place(kAlice.apiKey, Market::futures, NewOrder{"ETHUSDT", "SELL", 4000, 0.5});
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  book().place(kAlice.apiKey, Market::spot, NewOrder{"BTCUSDT", "BUY", 90000, 0.001});

  struct Case {
    std::optional<std::string> market;
    std::optional<std::string> symbol;
    std::string path;
    std::string recv_window;
    std::int64_t shift_ms;
    std::size_t count;
  };
  // Leaving the market out means futures. Futures reads are stamped with the client's clock and a
  // 5000 ms window, spot reads 1500 ms earlier with 10000 ms. The counts follow the book: two
  // futures orders on different symbols and one spot order, so ETHUSDT on spot gives an empty list
  // that is not an error.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "/fapi/v1/openOrders", "5000", 0, 2},
      {"futures", "ETHUSDT", "/fapi/v1/openOrders", "5000", 0, 1},
      {"spot", std::nullopt, "/api/v3/openOrders", "10000", 1500, 1},
      {"spot", "BTCUSDT", "/api/v3/openOrders", "10000", 1500, 1},
      {"spot", "ETHUSDT", "/api/v3/openOrders", "10000", 1500, 0},
  };
  for (const auto& c : cases) {
    // Cleared per case, so that exactly one request can be demanded for each.
    fake.clear_requests();
    nlohmann::json args = {{"userCode", "alice"}};
    if (c.market) args["marketType"] = *c.market;
    if (c.symbol) args["symbol"] = *c.symbol;
    const auto orders = ok("get_futures_orders", args);
    SCOPED_TRACE(args.dump());
    ASSERT_TRUE(orders.is_array());
    EXPECT_EQ(orders.size(), c.count);
    const auto sent = fake.requests("GET", c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query_param("recvWindow"), c.recv_window);
    EXPECT_EQ(ts_of(sent[0]), now_ms() - c.shift_ms);
    // Both sides are optional, so a case without a symbol also requires that the parameter is
    // absent from the request.
    EXPECT_EQ(sent[0].query_param("symbol"), c.symbol);
    for (const auto& o : orders) {
      EXPECT_EQ(o["status"], "NEW");
      if (c.symbol) {
        EXPECT_EQ(o["symbol"], *c.symbol);
      }
    }
  }
  // The record's own keys, in its order, towards the page.
  const auto one = ok("get_futures_orders", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}})[0];
  std::vector<std::string> keys_seen;
  for (const auto& [k, v] : one.items()) keys_seen.push_back(k);
  EXPECT_EQ(keys_seen, (std::vector<std::string>{"orderId", "symbol", "side", "origQty", "executedQty", "avgPrice",
                                                 "cumQuote", "price", "time", "status", "type", "reduceOnly",
                                                 "closePosition", "positionSide", "clientOrderId"}));
}

TEST_F(OpenOrders, LoggedUrlsLeaveTheSignatureOut) {
  log::Capture capture;
  (void)ok("get_futures_orders", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}});
  (void)ok("get_futures_positions", {{"userCode", "alice"}});
  std::size_t urls = 0;
  for (const auto& line : capture.lines()) {
    if (line.find("Final URL=") == std::string::npos) continue;
    ++urls;
    EXPECT_NE(line.find("timestamp="), std::string::npos) << line;
    EXPECT_EQ(line.find("signature"), std::string::npos) << line;
  }
  // One URL line is expected from each of the two commands. Without this count the loop would pass
  // on an empty log.
  EXPECT_EQ(urls, 2u);
  // The requests themselves do carry a signature, which shows that it was cut from the log line
  // and not left out of the signing.
  for (const auto& r : fake.requests()) EXPECT_NE(r.query.find("&signature="), std::string::npos);
}

TEST_F(OpenOrders, RejectedTimestampIsRetriedOnceWithTheServerTime) {
  for (const char* market : {"futures", "spot"}) {
    SCOPED_TRACE(market);
    fake.clear_requests();
    // Only the fake's clock moves, so the first attempt is stamped 60000 ms behind and is refused.
    fake.freeze_time(now_ms() + 60'000);  // the exchange's clock runs a minute ahead of ours
    const auto orders = ok("get_futures_orders", {{"userCode", "alice"}, {"marketType", market}});
    EXPECT_TRUE(orders.empty());
    const auto sent =
        fake.requests("GET", std::string(market) == "spot" ? "/api/v3/openOrders" : "/fapi/v1/openOrders");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ts_of(sent[1]), fake.now_ms());  // the futures server time itself, no spot shift
    // Both markets take the corrected time from the futures time endpoint, spot included.
    EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);
    // Puts the two clocks back together, so that the next market starts from the same state.
    fake.freeze_time(now_ms());
  }
  // A second clock error ends the read; exactly one retry.
  fake.clear_requests();
  // Two refusals are queued, one for the first attempt and one for the retry. A third attempt
  // would find the queue empty and get the book's normal answer, so an extra retry would show up
  // as a success.
  for (int i = 0; i < 2; ++i)
    fake.enqueue("GET", "/fapi/v1/openOrders", fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  const auto text = error("get_futures_orders", {{"userCode", "alice"}});
  EXPECT_EQ(text,
            "Failed to get futures orders: API request failed: "
            "{\"code\":-1021,\"msg\":\"Timestamp for this request is outside of the recvWindow.\"}");
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/openOrders").size(), 2u);
}

TEST_F(OpenOrders, RefusalsAndFailuresAnswerErrorsNeverAnEmptyList) {
  struct Case {
    nlohmann::json args;
    std::function<void()> script;
    std::string text;
  };
  const std::string ip_body = R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})";
  // A -2015 refusal gets its own prefix, Turkish for an IP restriction error. A 200 answer holding
  // an object instead of an array is a parse failure, not an empty list. Carol has no keys in the
  // fixture, and the intruder's message comes straight from the key source. The last symbol would
  // smuggle in a second query parameter, so it is refused by its characters.
  const std::vector<Case> cases = {
      {{{"userCode", "alice"}},
       [&] { fake.enqueue("GET", "/fapi/v1/openOrders", fakes::Response::json(401, ip_body)); },
       "Failed to get futures orders: IP kısıtlaması hatası: " + ip_body},
      {{{"userCode", "alice"}},
       [&] { fake.enqueue("GET", "/fapi/v1/openOrders", fakes::Response::json(200, R"({"orders":[]})")); },
       "Failed to get futures orders: Failed to parse response JSON"},
      {{{"userCode", "carol"}}, [] {}, "API credentials not found for user: carol. Please set your API keys first."},
      {{{"userCode", "intruder"}}, [] {}, "userCode does not match the logged-in user"},
      {{{"userCode", "alice"}, {"symbol", "BTCUSDT&type=MARKET"}},
       [] {},
       "invalid args `symbol` for command `get_futures_orders`: expected 1 to 32 ASCII letters or digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake.clear_requests();
    c.script();
    EXPECT_EQ(error("get_futures_orders", c.args), c.text);
  }
  // The key source throws a plain runtime error here, which gains a prefix, whereas the intruder's
  // CommandError above reaches the page unchanged.
  keys.vault_error = "vault file unreadable";
  EXPECT_EQ(error("get_futures_orders", {{"userCode", "alice"}}), "Failed to load credentials: vault file unreadable");
  // Refused before the exchange: nothing went out for the last four.
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/openOrders").empty());
}

TEST_F(OpenOrders, AFilledOrderLeavesTheListAndShowsInThePositions) {
  fakes::MarketSim sim(7, now_ms());
  sim.set_start_price("BTCUSDT", 100'000);
  book().attach(sim);
  // A buy at 95000 is below the price of 100000, so it rests and is listed as open.
  const auto resting = book().place(kAlice.apiKey, Market::futures, NewOrder{"BTCUSDT", "BUY", 95'000, 0.002});
  ASSERT_EQ(ok("get_futures_orders", {{"userCode", "alice"}}).size(), 1u);

  sim.set_start_price("BTCUSDT", 94'000);  // the price falls through the order
  // Both clocks move together, so the read that follows is still signed with a time the fake
  // accepts.
  advance(1s);
  EXPECT_TRUE(ok("get_futures_orders", {{"userCode", "alice"}}).empty());
  EXPECT_EQ(book().order(kAlice.apiKey, Market::futures, resting.order_id)->status, fakes::OrderStatus::FILLED);
  const auto positions = ok("get_futures_positions", {{"userCode", "alice"}});
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["symbol"], "BTCUSDT");
  EXPECT_DOUBLE_EQ(positions[0]["long_qty"].get<double>(), 0.002);
  // The fill is booked at the order's own limit of 95000, not at the market's 94000.
  EXPECT_DOUBLE_EQ(positions[0]["long_entry_price"].get<double>(), 95'000);
  // The simulator is a local of this test, while the fake belongs to the fixture and outlives it,
  // so the book is detached before the simulator goes away.
  book().detach();
}

class OneOrder : public TradingFixture {};

// Context and symbol are taken by value, so they live in the coroutine frame across the
// suspension. The client is a bare pointer and must outlive the task. The checks are EXPECT
// because the ASSERT macros contain a plain return, which a coroutine does not allow.
platform::Task<void> read_order(binance::BinanceClient* client, binance::RequestContext context, std::string symbol,
                                std::uint64_t id) {
  const auto o = co_await client->get_futures_order(context, symbol, id);
  EXPECT_EQ(o.orderId, id);
  EXPECT_EQ(o.symbol, symbol);
}

// Each round pairs a key with the market its owner's reads do not use: bob with futures, alice
// with spot. A read that borrowed either setting would therefore show up as a wrong key or path.
// The last round leaves alice's key and spot in place.
platform::Task<void> churn(binance::BinanceClient* client) {
  for (int i = 0; i < 20; ++i) {
    co_await client->set_credentials(i % 2 ? kAlice : kBob);
    co_await client->set_market_type(i % 2 ? "spot" : "futures");
  }
}

TEST_F(OneOrder, FieldsFallBackWhenMissingOrMistyped) {
  struct Case {
    std::string body;
    std::function<void(const nlohmann::ordered_json&)> check;
  };
  // Missing fields fall back in different ways: id and symbol to the ones asked for, price and
  // quantity to "0", side to empty text, average price to null. A value of the wrong type counts
  // as missing, so a time sent as text or as 1.5 becomes 0, and an executed quantity sent as the
  // number 7 becomes null.
  const std::vector<Case> cases = {
      {R"({"symbol":"BTCUSDT","orderId":5,"price":"1.5","origQty":"2","status":"NEW","side":"BUY","type":"LIMIT",
          "time":1700000000000,"cummulativeQuoteQty":"3"})",
       [](const auto& o) {
         EXPECT_EQ(o["price"], "1.5");
         EXPECT_EQ(o["origQty"], "2");
         EXPECT_TRUE(o["avgPrice"].is_null());
         EXPECT_TRUE(o["cumQuote"].is_null());  // a spot answer's quote amount is not read
         EXPECT_EQ(o["time"], 1700000000000);
       }},
      {R"({"status":"FILLED"})",
       [](const auto& o) {
         EXPECT_EQ(o["orderId"], 42);
         EXPECT_EQ(o["symbol"], "BTCUSDT");
         EXPECT_EQ(o["price"], "0");
         EXPECT_EQ(o["origQty"], "0");
         EXPECT_EQ(o["side"], "");
       }},
      {R"({"orderId":"42","time":"1700000000000"})", [](const auto& o) { EXPECT_EQ(o["time"], 0); }},
      {R"({"time":1.5,"executedQty":7})",
       [](const auto& o) {
         EXPECT_EQ(o["time"], 0);
         EXPECT_TRUE(o["executedQty"].is_null());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.enqueue("GET", "/fapi/v1/order", fakes::Response::json(200, c.body));
    c.check(ok("get_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", 42}}));
  }
}

TEST_F(OneOrder, ReadsTheOrderFromTheBookAndNamesAMissingOne) {
  const auto placed = book().place(kAlice.apiKey, Market::futures, NewOrder{"ETHUSDT", "SELL", 4000, 0.5});
  // Filling 0.2 of 0.5 leaves the order partly filled. Quantities and prices come back as text,
  // hence the quoted values.
  book().fill(kAlice.apiKey, Market::futures, placed.order_id, 0.2);
  const auto o = ok("get_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", placed.order_id}});
  EXPECT_EQ(o["status"], "PARTIALLY_FILLED");
  EXPECT_EQ(o["executedQty"], "0.2");
  EXPECT_EQ(o["avgPrice"], "4000");
  EXPECT_EQ(o["positionSide"], "BOTH");
  const auto sent = fake.requests("GET", "/fapi/v1/order");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_param("recvWindow"), "5000");

  // No order with id 1 exists for alice, and the exchange's own answer is passed on with its
  // status line.
  EXPECT_EQ(error("get_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", 1}}),
            R"(Failed to get order: Get order failed: 400 Bad Request {"code":-2013,"msg":"Order does not exist."})");
  EXPECT_EQ(error("get_futures_order", {{"userCode", "carol"}, {"symbol", "ETHUSDT"}, {"orderId", 1}}),
            "No credentials found");
  // This command reports only that loading failed, while the list command also appends the vault's
  // reason.
  keys.vault_error = "broken";
  EXPECT_EQ(error("get_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", 1}}),
            "Failed to load credentials");
}

TEST_F(OneOrder, ClockErrorIsRetriedWithTheFuturesServerTimeAlsoOnSpot) {
  // The command below names no market, so the shared client's setting is what sends it to the spot
  // path.
  run(shared().set_market_type("spot"));
  fake.enqueue("GET", "/api/v3/order", fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  fake.enqueue("GET", "/api/v3/order", fakes::Response::json(200, R"({"orderId":9,"symbol":"BTCUSDT"})"));
  // The refusal is queued, so it does not depend on this drift. The 700 ms serve to tell the
  // exchange's time from the client's in the retried request.
  fake.freeze_time(now_ms() + 700);
  EXPECT_EQ(ok("get_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", 9}})["orderId"], 9);
  const auto sent = fake.requests("GET", "/api/v3/order");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query_param("recvWindow"), "5000");  // always 5000 for this read
  // The retry uses the exact server time, without the 1500 ms that spot lists subtract.
  EXPECT_EQ(ts_of(sent[1]), fake.now_ms());
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);
  EXPECT_EQ(shared().server_time_offset_ms(), 0);  // the shared client's offset is left alone
}

// Two users on the one shared client, one of them reading spot: every request reaches the fake
// with the key of the command that sent it, on that command's market, however they interleave
// with each other and with changes of the shared client's own settings.
TEST_F(OneOrder, InterleavedUsersAndMarketsSignWithTheirOwnKeysOnTheirOwnMarket) {
  // The six spot buys below come to (18000 - 15) * 0.1 = 1798.5 USDT, well within this balance.
  book().set_balance(kBob.apiKey, Market::spot, "USDT", 1'000'000);
  std::vector<std::uint64_t> alice_ids, bob_ids;
  for (int i = 0; i < 6; ++i) {
    alice_ids.push_back(
        book().place(kAlice.apiKey, Market::futures, NewOrder{"BTCUSDT", "BUY", 90000.0 - i, 0.01}).order_id);
    bob_ids.push_back(book().place(kBob.apiKey, Market::spot, NewOrder{"ETHUSDT", "BUY", 3000.0 - i, 0.1}).order_id);
  }
  const binance::RequestContext alice{kAlice, "futures"};
  const binance::RequestContext bob{kBob, "spot"};
  auto& client = shared();
  std::vector<std::future<void>> running;
  for (std::size_t i = 0; i < alice_ids.size(); ++i) {
    // The async policy forces a thread of its own; a deferred task would only run at get, one
    // after another. The index is captured by value because the loop moves on, while the rest is
    // captured by reference and stays alive until the futures are collected below.
    running.push_back(
        std::async(std::launch::async, [&, i] { rt.block_on(read_order(&client, alice, "BTCUSDT", alice_ids[i])); }));
    running.push_back(std::async(std::launch::async, [&, i] {
      rt.block_on(read_order(&client, bob, "ETHUSDT", bob_ids[i]));
      EXPECT_EQ(rt.block_on(client.get_futures_orders(bob, std::nullopt)).size(), bob_ids.size());
    }));
    // Between the reads the shared client's keys and market keep changing under them.
    running.push_back(std::async(std::launch::async, [&] { rt.block_on(churn(&client)); }));
  }
  // Waits for every task before the request log is counted, and rethrows anything a task threw.
  for (auto& f : running) f.get();

  std::size_t alice_seen = 0, bob_seen = 0;
  for (const auto& r : fake.requests()) {
    const auto key = r.header("X-MBX-APIKEY");
    // Requests without a key header, which name no user, are left out of the count.
    if (!key) continue;
    if (*key == kAlice.apiKey) {
      ++alice_seen;
      EXPECT_TRUE(r.path.starts_with("/fapi/")) << r.target;
    } else {
      ++bob_seen;
      EXPECT_EQ(*key, kBob.apiKey);
      EXPECT_TRUE(r.path.starts_with("/api/v3/")) << r.target;
    }
  }
  EXPECT_EQ(alice_seen, alice_ids.size());
  // Each of bob's six tasks reads one order and then the list, so 12 requests are due, against 6
  // for alice.
  EXPECT_EQ(bob_seen, 2 * bob_ids.size());

  // Through the commands, whose keys come from the key source: each answer is the caller's order.
  run(client.set_market_type("futures"));
  // This order is a decoy on the market and symbol alice asks for. A call of hers signed with
  // bob's key would list this one order instead of her six.
  book().place(kBob.apiKey, Market::futures, NewOrder{"BTCUSDT", "SELL", 99000, 0.01});
  std::vector<std::pair<std::string, std::future<shell::InvokeReply>>> calls;
  for (std::size_t i = 0; i < alice_ids.size(); ++i) {
    // Alice's calls name no market and expect the futures book, while bob's name spot.
    calls.emplace_back("alice", start("get_futures_orders", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}}));
    calls.emplace_back("bob", start("get_futures_orders", {{"userCode", "bob"}, {"marketType", "spot"}}));
  }
  // Replies are collected in the order the calls started, whatever order they finish in, so each
  // stays paired with its user.
  for (auto& [user, f] : calls) {
    const auto r = f.get();
    ASSERT_TRUE(r.ok) << r.error;
    const auto list = nlohmann::json::parse(*r.ordered_text);
    EXPECT_EQ(list.size(), 6u) << user;
    for (const auto& o : list) EXPECT_EQ(o["symbol"], user == "alice" ? "BTCUSDT" : "ETHUSDT");
  }
}

}  // namespace
}  // namespace norvane::testing
