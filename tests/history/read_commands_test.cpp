// The history read and traded-symbol commands through the dispatcher against the fake exchange:
// which starting point each symbol is read from, what a failing symbol does to the others, the
// single-user trade read, the filled-order symbol completion, and the two discovery roads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange/order_manager.hpp"
#include "exchange/trade_pages.hpp"
#include "history/discovery_commands.hpp"
#include "history/read_commands.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::BookOrder;
using fakes::Market;
using fakes::OrderStatus;
using fakes::Response;
using namespace std::chrono_literals;

// Runs the history commands on a dispatcher of its own, built over a copy of the fixture's state
// whose order manager reads `queue_clock`. Tests seed the fake book or queue scripted answers,
// start a command by name, and then check both the reply and the requests the fake exchange
// recorded. Commands that pause between requests go through `pumped`, which moves time for them;
// the others use the fixture's `ok` and `error`.
class ReadCommands : public TradingFixture {
 protected:
  ReadCommands() {
    // The state is shared as const, so it is copied, changed and published as a new object. The
    // dispatcher has to be built after that, since it is handed the state pointer, and the
    // commands have to be registered on this new dispatcher. `queue_clock` can be used here
    // because member initializers run before the constructor body.
    auto s = *state;
    s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(
        order_manager::OrderManager(nullptr, queue_clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    keys.legacy = kAlice;
    // Captures the fixture and calls `keys.source()` on each lookup, so a test can change `keys`
    // after the commands are registered, as the tests that erase alice or end the session do.
    auto source = [this](const dispatch::AppState&) { return keys.source(); };
    history::register_read_commands(*dispatcher, source);
    history::register_discovery_commands(*dispatcher, source);
  }

  // Sets the order manager's ban end, in epoch milliseconds on `queue_clock`, and keeps the
  // manager locked until the change is done. This is a different ban from `exchange->is_banned`,
  // which the 429 tests look at.
  platform::Task<void> set_ban(std::optional<std::int64_t> end) {
    auto q = co_await state->order_manager->lock();
    co_await q->set_ban_until(end);
  }

  // The command's answer, moving the clocks by `step` whenever it pauses; counts the pauses.
  shell::InvokeReply pumped(const std::string& name, nlohmann::json args, std::chrono::milliseconds step) {
    // The command has to be running before time moves, because the loop below advances the clocks
    // only in answer to a sleeper it has seen.
    auto reply = start(name, std::move(args));
    // Polls without blocking, then gives the command up to 5 ms of real time to go to sleep on the
    // manual clock. While it is busy with a request nothing is pending, so time stands still and
    // nothing is counted.
    while (reply.wait_for(0ms) != std::future_status::ready)
      if (clock->wait_for_pending(1, 5ms)) {
        // `step` should equal the pause of the command under test: a smaller one would need
        // several advances to wake it and count a single pause more than once.
        advance(step);
        ++pauses;
      }
    return reply.get();
  }

  // Puts a filled one-unit buy at 100 into alice's futures book. The amounts agree with each other
  // (1 × 100 = 100 quote), so tests need to vary just the symbol, id and time.
  void seed_order(const std::string& symbol, std::uint64_t id, std::int64_t time) {
    BookOrder o;
    o.order_id = id;
    o.symbol = symbol;
    o.side = "BUY";
    o.position_side = "BOTH";
    o.price = 100;
    o.orig_qty = 1;
    o.executed_qty = 1;
    o.cum_quote = 100;
    o.status = OrderStatus::FILLED;
    // Both times get the same value, so a seeded order looks the same whichever of the two a
    // reader uses.
    o.time = o.update_time = time;
    (void)book().add_order(kAlice.apiKey, Market::futures, o);
  }

  // Adds one fill to alice's book in the given market. `pnl` and `fee` matter to the income read:
  // a non-zero profit shows up as a realized-profit record and a non-zero fee as a commission
  // record, while the zero defaults leave a plain trade.
  void seed_fill(Market market, const std::string& symbol, std::int64_t time, double pnl = 0, double fee = 0) {
    fakes::BookTrade t;
    t.order_id = 1;
    t.symbol = symbol;
    t.side = "BUY";
    t.qty = 1;
    t.price = 2;
    t.realized_profit = pnl;
    t.commission = fee;
    t.time = time;
    (void)book().add_trade(kAlice.apiKey, market, t);
  }

  // Adds up over all `pumped` calls of a test, so a test that makes several calls must reset it or
  // check it before the next one.
  int pauses = 0;
  // Starts at the real time cut to whole milliseconds. Ban ends are given relative to its
  // `epoch_ms()`, which keeps the remaining time in the refusal texts exact.
  std::shared_ptr<platform::ManualClock> queue_clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
};

// The merge works on top-level keys and `extra` wins, so a case can add an argument or replace the
// default symbol list altogether.
nlohmann::json since_args(nlohmann::json extra) {
  nlohmann::json a = {{"userCode", "alice"}, {"symbols", {"BTCUSDT", "ETHUSDT"}}};
  a.update(extra);
  return a;
}

// ---- orders since a start time ---------------------------------------------------------------

TEST_F(ReadCommands, EachSymbolIsReadFromItsOwnStartingPoint) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    // The starting-point pair of BTCUSDT's and ETHUSDT's query, "" for none.
    std::string btc;
    std::string eth;
  };
  // The cases fix an order of precedence. If the order-id map is given, even empty, it alone
  // decides, and symbols missing from it are read plain. Otherwise the per-symbol times decide in
  // the same way, and the shared time counts only when neither map is there. So with
  // `assetStartTimes` {BTCUSDT: 9} and `startTime` 7, BTCUSDT is read from 9 and ETHUSDT from no
  // starting point rather than from 7.
  const Case cases[] = {
      {"order id for one, the other plain even with times given",
       {{"assetOrderIds", {{"BTCUSDT", 123}}}, {"assetStartTimes", {{"ETHUSDT", 5}}}, {"startTime", 7}},
       "orderId=123",
       ""},
      {"an empty order-id map: every symbol plain",
       {{"assetOrderIds", nlohmann::json::object()}, {"startTime", 7}},
       "",
       ""},
      {"per-symbol time, the shared one not used",
       {{"assetStartTimes", {{"BTCUSDT", 9}}}, {"startTime", 7}},
       "startTime=9",
       ""},
      {"only the shared time", {{"startTime", 7}}, "startTime=7", "startTime=7"},
      {"a lower-case key matches nothing", {{"assetOrderIds", {{"btcusdt", 1}}}}, "", ""},
      {"nothing", nlohmann::json::object(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's requests, so the count of two below belongs to this case.
    fake.clear_requests();
    const auto reply = pumped("get_futures_all_orders_with_start_time", since_args(c.extra), 100ms);
    ASSERT_TRUE(reply.ok) << reply.error;
    const auto sent = fake.requests("GET", "/fapi/v1/allOrders");
    ASSERT_EQ(sent.size(), 2u);
    // Requests go out in the order of the `symbols` argument, so index 0 is BTCUSDT and index 1
    // ETHUSDT.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& want = i == 0 ? c.btc : c.eth;
      const std::string symbol = i == 0 ? "BTCUSDT" : "ETHUSDT";
      std::string expected = "symbol=" + symbol;
      if (!want.empty()) expected += "&" + want;
      const std::string& q = sent[i].query;
      // Comparing everything before the timestamp shows that the starting point is the sole extra
      // parameter and comes right after the symbol, as in
      // `symbol=BTCUSDT&orderId=123&timestamp=...`. A stray second starting point would make the
      // texts differ.
      EXPECT_EQ(q.substr(0, q.find("&timestamp=")), expected);
      // Pins the parameter order after the timestamp, with the signature following the limit.
      EXPECT_NE(q.find("&recvWindow=5000&limit=100&signature="), std::string::npos) << q;
    }
  }
}

TEST_F(ReadCommands, OrdersOfAllSymbolsComeInListOrderWithOnePauseBetweenSymbols) {
  const std::int64_t t0 = now_ms() - 3600 * 1000;
  // Ids 1 to 4 get rising times. Reading BTCUSDT from order id 3 must then give 3 and 4, because
  // the starting id itself is included.
  for (std::uint64_t id = 1; id <= 4; ++id) seed_order("BTCUSDT", id, t0 + static_cast<std::int64_t>(id));
  seed_order("SOLUSDT", 50, t0 + 9);
  const auto reply = pumped(
      "get_futures_all_orders_with_start_time",
      {{"userCode", "alice"}, {"symbols", {"SOLUSDT", "BTCUSDT", "XRPUSDT"}}, {"assetOrderIds", {{"BTCUSDT", 3}}}},
      100ms);
  ASSERT_TRUE(reply.ok) << reply.error;
  std::vector<std::uint64_t> ids;
  for (const auto& o : reply.value) ids.push_back(o["orderId"].get<std::uint64_t>());
  // The SOLUSDT order is the newest of all yet comes first, followed by 3 and 4 in rising order.
  // The result is therefore joined symbol by symbol and not sorted by time or id across symbols.
  // XRPUSDT has no orders and adds nothing.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{50, 3, 4}));
  EXPECT_EQ(pauses, 2);  // before the second and the third symbol

  // One server-time read; each request stamped with it plus the time the pauses took.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);
  const auto sent = fake.requests("GET", "/fapi/v1/allOrders");
  ASSERT_EQ(sent.size(), 3u);
  // A request without a timestamp counts as 0, which makes the differences below fail instead of
  // throwing.
  const auto stamp = [](const fakes::Request& r) { return std::stoll(r.query_param("timestamp").value_or("0")); };
  // One 100 ms pause lies between neighbouring requests, so the third stamp is 200 ms after the
  // first. The server time is read once and carried forward by the clock.
  EXPECT_EQ(stamp(sent[1]) - stamp(sent[0]), 100);
  EXPECT_EQ(stamp(sent[2]) - stamp(sent[0]), 200);
}

TEST_F(ReadCommands, AFailingSymbolIsSkippedButABanEndsTheRead) {
  const std::int64_t t0 = now_ms() - 3600 * 1000;
  seed_order("BTCUSDT", 1, t0);
  seed_order("XRPUSDT", 2, t0);
  const nlohmann::json args = {{"userCode", "alice"}, {"symbols", {"BTCUSDT", "ETHUSDT", "XRPUSDT"}}};

  fake.clear_requests();
  // Queued answers are used in request order ahead of the book. BTCUSDT gets an empty list despite
  // its seeded order, ETHUSDT gets the error, and XRPUSDT falls through to the book, so the one
  // order returned proves the read went on after the failure.
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(200, R"([])"));
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
  auto skipped = pumped("get_futures_all_orders_with_start_time", args, 100ms);
  ASSERT_TRUE(skipped.ok) << skipped.error;
  ASSERT_EQ(skipped.value.size(), 1u);
  EXPECT_EQ(skipped.value[0]["symbol"], "XRPUSDT");

  // BTCUSDT succeeds with one order before the second request is rate limited. The call still
  // fails as a whole: the order already read is not handed back as a partial result.
  fake.enqueue(
      "GET", "/fapi/v1/allOrders",
      Response::json(
          200,
          R"([{"orderId":9,"symbol":"BTCUSDT","status":"FILLED","time":5,"side":"BUY","origQty":"1","price":"1","type":"LIMIT"}])"));
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(429, R"({"code":-1003,"msg":"Too many requests."})"));
  auto banned = pumped("get_futures_all_orders_with_start_time", args, 100ms);
  EXPECT_FALSE(banned.ok);
  EXPECT_EQ(
      banned.error,
      R"(Failed to get all orders: allOrders API request failed with ban/rate limit: 429 Too Many Requests {"code":-1003,"msg":"Too many requests."})");
  // The 429 leaves a mark on the exchange object, which outlives the command and is what the next
  // call runs into.
  EXPECT_TRUE(exchange->is_banned.load());
  // The ban stops the next call before any order request.
  fake.clear_requests();
  auto refused = pumped("get_futures_all_orders_with_start_time", args, 100ms);
  // `rfind(text, 0) == 0` is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(refused.error.rfind("Failed to get all orders: 🚫 SYSTEM BANNED!", 0), 0u) << refused.error;
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/allOrders").empty());
}

TEST_F(ReadCommands, NoSymbolsMeansNoRequests) {
  // A missing list and an empty one are treated alike: the answer is an empty array, not an error.
  for (const nlohmann::json& args : {nlohmann::json{{"userCode", "alice"}},
                                     nlohmann::json{{"userCode", "alice"}, {"symbols", nlohmann::json::array()}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(ok("get_futures_all_orders_with_start_time", args), nlohmann::ordered_json::array());
  }
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/allOrders").empty());
  // With symbols to read, a user without stored keys gets an error, so missing credentials are not
  // mistaken for an empty history.
  keys.users.erase("alice");
  EXPECT_EQ(error("get_futures_all_orders_with_start_time", since_args(nlohmann::json::object())),
            "API credentials not found for user: alice. Please set your API keys first.");
}

TEST_F(ReadCommands, HostileArgumentsAreRefusedBeforeAnyRequest) {
  // A recognisable marker inside an invalid symbol. The loop below searches the error texts for it
  // to prove that refused input is not echoed back.
  const std::string secret = "SECRETVALUE/../x";
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
  };
  // One more than the limit, made of valid symbols, so the length of the list is the only thing
  // that can be refused.
  const std::vector<std::string> too_many(history::kMaxReadSymbols + 1, "BTCUSDT");
  // Each case has one bad argument, and `key` names the one the error must point at. For the maps
  // this is the argument's own name, whether the bad part is a key, a value or the shape of the
  // whole.
  const Case cases[] = {
      {"get_futures_all_orders_with_start_time", since_args({{"symbols", {"BTCUSDT", secret}}}), "symbols"},
      {"get_futures_all_orders_with_start_time", since_args({{"symbols", too_many}}), "symbols"},
      {"get_futures_all_orders_with_start_time", since_args({{"assetOrderIds", {{secret, 1}}}}), "assetOrderIds"},
      {"get_futures_all_orders_with_start_time", since_args({{"assetOrderIds", {{"BTCUSDT", -1}}}}), "assetOrderIds"},
      {"get_futures_all_orders_with_start_time", since_args({{"assetStartTimes", {{"BTCUSDT", secret}}}}),
       "assetStartTimes"},
      {"get_futures_all_orders_with_start_time", since_args({{"assetStartTimes", {1, 2}}}), "assetStartTimes"},
      {"get_futures_all_orders_with_start_time", since_args({{"startTime", -5}}), "startTime"},
      {"get_user_trades", {{"symbol", secret}}, "symbol"},
      {"get_user_trades", {{"symbol", "BTCUSDT"}, {"limit", -1}}, "limit"},
      {"get_filled_order_history", {{"userCode", "alice"}, {"symbol", ""}}, "symbol"},
      {"get_filled_order_history", {{"userCode", "alice"}, {"symbol", "BTC"}, {"marketType", secret}}, "marketType"},
      {"get_traded_symbols", {{"userCode", "alice"}, {"marketType", "margin"}}, "marketType"},
      {"get_traded_symbols", {{"userCode", "alice"}, {"marketType", "spot"}, {"quoteSuffix", secret}}, "quoteSuffix"},
      {"get_traded_symbols",
       {{"userCode", "alice"}, {"marketType", "spot"}, {"symbolContains", std::string(33, 'A')}},
       "symbolContains"},
      {"get_traded_symbols", {{"userCode", "alice"}, {"marketType", "spot"}, {"skipSymbols", {secret}}}, "skipSymbols"},
      {"get_traded_symbols", {{"userCode", "alice"}, {"marketType", "spot"}, {"skipSymbols", too_many}}, "skipSymbols"},
      {"discover_traded_symbols", {{"userCode", 5}}, "userCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    const auto text = error(c.command, c.args);
    // The backticks are part of the check: without them, an error about `symbols` would also
    // satisfy a case that expects `symbol`.
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos) << text;
  }
  // Checked once for all cases together; the recorded requests are not cleared in the loop, so a
  // single request from any case fails here.
  EXPECT_TRUE(fake.requests().empty());
}

// ---- user trades and the filled-order history ------------------------------------------------

TEST_F(ReadCommands, UserTradesClampTheLimitAndFollowTheSharedClientsMarket) {
  struct Case {
    nlohmann::json limit;
    const char* market;
    const char* path;
    const char* sent_limit;
  };
  // Limits are pulled into the range 1 to 1000 rather than refused: 0 is sent as 1, 5000 as 1000,
  // and 7 unchanged. A null limit stands for leaving the argument out, which gives 100.
  for (const Case& c :
       {Case{nullptr, "futures", "/fapi/v1/userTrades", "100"}, Case{0, "futures", "/fapi/v1/userTrades", "1"},
        Case{5000, "spot", "/api/v3/myTrades", "1000"}, Case{7, "spot", "/api/v3/myTrades", "7"}}) {
    SCOPED_TRACE(c.limit.dump() + c.market);
    fake.clear_requests();
    // The command takes no market argument here; the path it uses follows from the market set on
    // the shared client.
    run(shared().set_market_type(c.market));
    nlohmann::json args = {{"symbol", "BTCUSDT"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(ok("get_user_trades", args), nlohmann::ordered_json::array());
    const auto sent = fake.requests("GET", c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query_param("limit"), c.sent_limit);
    EXPECT_EQ(sent[0].query_param("recvWindow"), "5000");
  }
  // The stored set stays on the shared client.
  EXPECT_EQ(run(shared().get_credentials()), std::optional(kAlice));
}

TEST_F(ReadCommands, UserTradesRetryOnceAfterARejectedTimestamp) {
  const std::string rejected = R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
  // Two rejections are queued because the first one triggers a retry. A third attempt would find
  // the queue empty, be answered from the book and succeed, so the expected error and the count of
  // two together prove there is exactly one retry.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(400, rejected));
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(400, rejected));
  EXPECT_EQ(error("get_user_trades", {{"symbol", "BTCUSDT"}}),
            "Failed to get user trades: API request failed: " + rejected);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/userTrades").size(), 2u);

  // Valid JSON with status 200 but not a list: the shape of the answer is checked too, and a wrong
  // one is reported as a parse failure.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(200, R"({"not":"a list"})"));
  EXPECT_EQ(error("get_user_trades", {{"symbol", "BTCUSDT"}})
                .rfind("Failed to get user trades: Failed to parse response JSON: ", 0),
            0u);
  // This command has no `userCode`, so its credentials come from the session, and its error text
  // names no user.
  keys.session = false;
  EXPECT_EQ(error("get_user_trades", {{"symbol", "BTCUSDT"}}),
            "API credentials not found. Please set your API keys first.");
}

TEST_F(ReadCommands, FilledOrderHistoryCompletesTheSymbolAndWaitsOutABan) {
  struct Case {
    nlohmann::json extra;
    const char* read;
  };
  // `USDT` is added unless the market is spot or the symbol already ends in it in either letter
  // case: BTC becomes BTCUSDT, while btcusdt is sent as typed, without being upper-cased.
  for (const Case& c : {Case{{{"symbol", "BTC"}}, "BTCUSDT"}, Case{{{"symbol", "btcusdt"}}, "btcusdt"},
                        Case{{{"symbol", "BTC"}, {"marketType", "spot"}}, "BTC"},
                        Case{{{"symbol", "ETH"}, {"marketType", "futures"}}, "ETHUSDT"}}) {
    SCOPED_TRACE(c.extra.dump());
    fake.clear_requests();
    nlohmann::json args = {{"userCode", "alice"}, {"limit", 20}};
    args.update(c.extra);
    EXPECT_EQ(ok("get_filled_order_history", args), nlohmann::ordered_json::array());
    const auto sent = fake.requests("GET", "/fapi/v1/allOrders");  // always the futures history
    // Stops the case before `sent[0]` is read from an empty list. The number of requests is left
    // open, since just the first one's symbol matters here.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].query_param("symbol"), c.read);
  }
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(500, "busy"));
  EXPECT_EQ(error("get_filled_order_history", {{"userCode", "alice"}, {"symbol", "BTC"}}),
            "Failed to get filled order history: API request failed (500 Internal Server Error): busy");

  // 90,500 ms gives 1 minute 30 seconds in the text: the remaining time is cut to whole seconds,
  // then split by 60. The ban sits in the order manager, so the command must ask it before sending
  // anything.
  rt.block_on(set_ban(queue_clock->epoch_ms() + 90'500));
  fake.clear_requests();
  EXPECT_EQ(error("get_filled_order_history", {{"userCode", "alice"}, {"symbol", "BTC"}}),
            "API ban aktif. 1 dakika 30 saniye sonra tekrar deneyin.");
  EXPECT_TRUE(fake.requests().empty());
}

// ---- traded-symbol discovery -----------------------------------------------------------------

const char* kInfo = R"({"symbols":[
  {"symbol":"WBTCUSDT","status":"TRADING"},{"symbol":"BTCUSDT","status":"TRADING"},
  {"symbol":"ETHUSDT","status":"TRADING"},{"symbol":"ETHBTC","status":"TRADING"},
  {"symbol":"XRPUSDT","status":"BREAK"},{"symbol":"SOLUSDT","status":"trading"},{"symbol":"  ","status":"TRADING"}]})";

TEST_F(ReadCommands, TradedSymbolsProbeEachCandidateOnceAndTakeKnownOnesWithoutAsking) {
  // Of the seven listed entries four are candidates. The one with status BREAK, the one with
  // lower-case `trading` and the blank symbol drop out, so the status match is exact.
  fake.set_exchange_info_body(Market::spot, kInfo);
  seed_fill(Market::spot, "BTCUSDT", now_ms() - 1000);
  seed_fill(Market::spot, "ETHBTC", now_ms() - 1000);
  struct Case {
    nlohmann::json extra;
    std::vector<std::string> answer;
    std::vector<std::string> probed;
  };
  // Without a suffix argument the USDT pairs are probed, in alphabetical rather than listing
  // order. Filters and skip entries are trimmed and compared without regard to case, so " ethusdt
  // " matches ETHUSDT. A skipped symbol goes into the answer unprobed, as already known, but just
  // if it is a candidate: DOGEUSDT is not listed and does not appear.
  const Case cases[] = {
      {nlohmann::json::object(), {"BTCUSDT"}, {"BTCUSDT", "ETHUSDT", "WBTCUSDT"}},
      {{{"quoteSuffix", " usdt "}, {"skipSymbols", {" ethusdt ", "DOGEUSDT", ""}}},
       {"BTCUSDT", "ETHUSDT"},
       {"BTCUSDT", "WBTCUSDT"}},
      {{{"symbolContains", "btc"}}, {"BTCUSDT"}, {"BTCUSDT", "WBTCUSDT"}},
      {{{"quoteSuffix", ""}}, {"BTCUSDT", "ETHBTC"}, {"BTCUSDT", "ETHBTC", "ETHUSDT", "WBTCUSDT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    advance(binance::TradePageShare::kReuseWindow);  // each case sends its own checks
    fake.clear_requests();
    pauses = 0;
    nlohmann::json args = {{"userCode", "alice"}, {"marketType", "spot"}};
    args.update(c.extra);
    const auto reply = pumped("get_traded_symbols", args, 30ms);
    ASSERT_TRUE(reply.ok) << reply.error;
    // Array comparison is ordered, so this also requires the known symbols to be merged into their
    // sorted place.
    EXPECT_EQ(reply.value, nlohmann::json(c.answer));
    std::vector<std::string> probed;
    for (const auto& r : fake.requests("GET", "/api/v3/myTrades")) {
      probed.push_back(r.query_param("symbol").value_or(""));
      // One fill is enough to show that a symbol was traded, so a probe asks for the smallest
      // page.
      EXPECT_EQ(r.query_param("limit"), "1");
    }
    EXPECT_EQ(probed, c.probed);
    EXPECT_TRUE(fake.requests("GET", "/fapi/v1/userTrades").empty());
  }
}

TEST_F(ReadCommands, ABanDuringTheProbesEndsTheCallAnOrdinaryFailureSkipsTheSymbol) {
  fake.set_exchange_info_body(Market::futures, kInfo);
  seed_fill(Market::futures, "WBTCUSDT", now_ms() - 1000);
  // The first probe goes to BTCUSDT, which therefore takes this error. ETHUSDT has no fills and
  // WBTCUSDT has one, so finding WBTCUSDT shows the probing went on to the end.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
  auto skipped = pumped("get_traded_symbols", {{"userCode", "alice"}, {"marketType", "futures"}}, 30ms);
  ASSERT_TRUE(skipped.ok) << skipped.error;
  EXPECT_EQ(skipped.value, nlohmann::json({"WBTCUSDT"}));
  EXPECT_EQ(pauses, 2);  // between the three probes, none after the last

  advance(binance::TradePageShare::kReuseWindow);  // the first call's checks are not answered again
  fake.clear_requests();
  // BTCUSDT is skipped as known, so this answer meets the ETHUSDT probe. The call then fails
  // without returning BTCUSDT, and WBTCUSDT is not asked.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(429, R"({"code":-1003,"msg":"Too many requests."})"));
  auto banned = pumped("get_traded_symbols",
                       {{"userCode", "alice"}, {"marketType", "futures"}, {"skipSymbols", {"BTCUSDT"}}}, 30ms);
  EXPECT_FALSE(banned.ok);
  EXPECT_EQ(banned.error, R"(API request failed: {"code":-1003,"msg":"Too many requests."})");
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/userTrades").size(), 1u);  // nothing probed past the ban
  EXPECT_TRUE(exchange->is_banned.load());
}

// The single-user trade read and the discovery's check take the shared page road: what one of
// them sends, the other and every identical page read join or reuse.
TEST_F(ReadCommands, TradeReadsAndChecksShareIdenticalPages) {
  fake.set_exchange_info_body(Market::futures, kInfo);
  seed_fill(Market::futures, "BTCUSDT", now_ms() - 1000);
  // Counts the futures trade requests for one symbol since the last `clear_requests`; each
  // comparison adds 0 or 1.
  const auto sent_for = [this](const char* symbol) {
    std::size_t n = 0;
    for (const auto& r : fake.requests("GET", "/fapi/v1/userTrades")) n += r.query_param("symbol") == symbol;
    return n;
  };
  // `one` and the probes made by `check` ask for the same page, the same user's single latest fill
  // of BTCUSDT, which is what lets them share a request.
  const nlohmann::json one = {{"symbol", "BTCUSDT"}, {"limit", 1}};
  const nlohmann::json check = {{"userCode", "alice"}, {"marketType", "futures"}, {"symbolContains", "BTC"}};

  // Under way: a second read, the discovery's check of the same one-fill page and the page
  // road's own read of it join the held request.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::hold());
  auto first = start("get_user_trades", one);
  ASSERT_TRUE(fake.server().wait_for_requests(1, 10s));
  auto second = start("get_user_trades", one);
  // `pumped` and `run` block their caller, so both get a thread of their own while this one
  // watches the join counter and then releases the answer.
  auto probe = std::async(std::launch::async, [this, &check] { return pumped("get_traded_symbols", check, 30ms); });
  auto page = std::async(std::launch::async, [this] {
    return run(shared().fetch_user_trades_page(binance::RequestContext{kAlice, "futures"}, "BTCUSDT", 1, std::nullopt));
  });
  // Waits in 1 ms steps, at most 2000 of them, until all three followers have joined. Releasing
  // sooner could let a late one be served from the kept page, which would test reuse instead of
  // joining.
  for (int i = 0; i < 2000 && exchange->trade_pages.counts().joined < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(exchange->trade_pages.counts().joined, 3u);
  fake.server().release("GET", "/fapi/v1/userTrades");
  for (auto* reply : {&first, &second}) {
    const auto r = reply->get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.size(), 1u);
  }
  const auto found = probe.get();
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value, nlohmann::json({"BTCUSDT"}));
  EXPECT_EQ(page.get().size(), 1u);
  EXPECT_EQ(sent_for("BTCUSDT"), 1u) << "a joined read went to the exchange";
  // The filter BTC also matches WBTCUSDT, whose page nobody else asked for, so it needs a request
  // of its own.
  EXPECT_EQ(sent_for("WBTCUSDT"), 1u);

  // Within the window the same reads send nothing; another limit is another page.
  fake.clear_requests();
  EXPECT_EQ(ok("get_user_trades", one).size(), 1u);
  EXPECT_TRUE(pumped("get_traded_symbols", check, 30ms).ok);
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/userTrades").empty()) << "a page read moments ago was sent again";
  (void)ok("get_user_trades", {{"symbol", "BTCUSDT"}});
  // Leaving the limit out asks for 100 fills, a different page from the one-fill page still being
  // kept, so it has to be sent.
  EXPECT_EQ(sent_for("BTCUSDT"), 1u);

  // A fill heard on the account stream, or the window gone by: the read goes out again.
  fake.clear_requests();
  // Drops the kept pages of this symbol before their time is up, so the same read must go out
  // again.
  exchange->trade_pages.forget_symbol("BTCUSDT");
  (void)ok("get_user_trades", one);
  EXPECT_EQ(sent_for("BTCUSDT"), 1u) << "a page read before the fill was answered";
  advance(binance::TradePageShare::kReuseWindow);
  EXPECT_TRUE(pumped("get_traded_symbols", check, 30ms).ok);
  // Counted since the last clear: one request after the symbol was forgotten and one after the
  // window passed. WBTCUSDT was not forgotten, so it is sent just the second time.
  EXPECT_EQ(sent_for("BTCUSDT"), 2u) << "a page was reused past the window";
  EXPECT_EQ(sent_for("WBTCUSDT"), 1u);

  // A read that has to send passes the ban guard first; a refused answer is not kept.
  advance(binance::TradePageShare::kReuseWindow);
  // The 429 both fails this read and sets the ban. Had the refusal been kept as a page, the next
  // read would repeat it; instead that read tries to send and is stopped by the ban guard.
  fake.enqueue("GET", "/fapi/v1/userTrades", Response::json(429, R"({"code":-1003,"msg":"Too many requests."})"));
  (void)error("get_user_trades", one);
  fake.clear_requests();
  EXPECT_EQ(error("get_user_trades", one).rfind("Failed to get user trades: 🚫 SYSTEM BANNED!", 0), 0u);
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/userTrades").empty());
}

TEST_F(ReadCommands, DiscoveryReadsIncomePositionsAndBalances) {
  // 1001 realized-profit records of one symbol: two pages, the second ending just before the
  // oldest record of the first.
  const std::int64_t t0 = now_ms() - 5 * 24 * 3600 * 1000LL;
  // The oldest record, one millisecond before the ADAUSDT run. The 1000 newer ones fill the first
  // page, so SOLUSDT can reach the answer only through the second page.
  seed_fill(Market::futures, "SOLUSDT", t0, 1.5);
  for (int i = 1; i <= 1000; ++i) seed_fill(Market::futures, "ADAUSDT", t0 + i, 0.5);
  // A fee without profit makes this symbol visible to the commission read alone, and its
  // lower-case name must come back as DOGEUSDT.
  seed_fill(Market::futures, "dogeusdt", t0 + 2000, 0, 0.1);
  // A short position counts as much as a long one, while the LTCUSDT entry with amount zero must
  // not turn into a traded symbol.
  book().set_position(kAlice.apiKey, "XRPUSDT", "BOTH", -3, 0.5);
  book().set_position(kAlice.apiKey, "LTCUSDT", "BOTH", 0, 0);
  // An amount held entirely in the second balance field still counts, and BTC is reported as the
  // pair BTCUSDT. The ETH amount of 0.000000001 is too small to count, so the cut-off lies
  // somewhere between the two.
  book().set_balance(kAlice.apiKey, Market::spot, "BTC", 0, 0.00000002);
  book().set_balance(kAlice.apiKey, Market::spot, "ETH", 0.000000001, 0);
  // Dollar coins, including the `LD` form of USDT, are not completed into pairs, even with a
  // balance of 50.
  for (const char* dollar : {"USDT", "BUSD", "FDUSD", "LDUSDT"})
    book().set_balance(kAlice.apiKey, Market::spot, dollar, 50);

  const auto reply = pumped("discover_traded_symbols", {{"userCode", "alice"}}, 50ms);
  ASSERT_TRUE(reply.ok) << reply.error;
  // Compared as text because the order matters as well: spot before futures, and the symbols
  // sorted and free of duplicates although ADAUSDT has 1000 records.
  EXPECT_EQ(*reply.ordered_text, R"({"spot":["BTCUSDT"],"futures":["ADAUSDT","DOGEUSDT","SOLUSDT","XRPUSDT"]})");
  const auto pages = fake.requests("GET", "/fapi/v1/income");
  ASSERT_EQ(pages.size(), 3u);  // two pages of realized profit, one of commission
  EXPECT_EQ(pages[0].query_param("incomeType"), "REALIZED_PNL");
  EXPECT_EQ(pages[0].query_param("endTime"), std::nullopt);
  // The first page's oldest record is at t0 + 1, and the next page ends one millisecond earlier,
  // at t0. That avoids reading the record twice and still includes SOLUSDT, which lies exactly at
  // t0.
  EXPECT_EQ(pages[1].query_param("endTime"), std::to_string(t0 + 1 - 1));
  EXPECT_EQ(pages[2].query_param("incomeType"), "COMMISSION");
  EXPECT_EQ(pauses, 1);

  // A failing spot account and income read leave their parts empty; the call still answers.
  fake.enqueue("GET", "/api/v3/account", Response::json(500, "down"));
  // Two failures are queued because realized profit and commission are read separately, and a
  // failure in one does not stop the other. XRPUSDT survives since it comes from the open
  // positions.
  fake.enqueue("GET", "/fapi/v1/income", Response::json(500, "down"));
  fake.enqueue("GET", "/fapi/v1/income", Response::json(500, "down"));
  const auto partial = pumped("discover_traded_symbols", {{"userCode", "alice"}}, 50ms);
  ASSERT_TRUE(partial.ok) << partial.error;
  EXPECT_EQ(*partial.ordered_text, R"({"spot":[],"futures":["XRPUSDT"]})");

  keys.users.erase("alice");
  EXPECT_EQ(error("discover_traded_symbols", {{"userCode", "alice"}}), "API credentials not found.");
  // Alice's keys are still erased here, so getting the ban text rather than the credentials error
  // shows that the ban is checked first. 61,000 ms reads as 1 minute 1 second.
  rt.block_on(set_ban(queue_clock->epoch_ms() + 61'000));
  EXPECT_EQ(error("discover_traded_symbols", {{"userCode", "alice"}}),
            "API ban aktif. 1 dakika 1 saniye sonra tekrar deneyin.");
}

}  // namespace
}  // namespace norvane::testing
