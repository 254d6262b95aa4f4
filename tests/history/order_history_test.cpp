// The filled-order history walk and the exchange symbol list against the fake exchange.
#include <cctype>
#include <string>
#include <vector>

#include "exchange/order_history.hpp"
#include "history/order_history_commands.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::BookOrder;
using fakes::Market;
using fakes::OrderStatus;
using fakes::Response;
using namespace std::chrono_literals;

// Orders are seeded into the fake exchange's book for alice. Tests then either run the client's
// history call directly with a context, or go through the dispatcher with ok and error, where keys
// and arguments are checked first. The recorded requests show how the walk paged.
class OrderHistory : public TradingFixture {
 protected:
  OrderHistory() {
    keys.legacy = kAlice;
    history::register_order_history_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }

  // An order of alice's book at the given time.
  BookOrder seed(Market market, const std::string& symbol, std::int64_t time, OrderStatus status,
                 std::uint64_t id = 0) {
    BookOrder o;
    o.order_id = id;
    o.symbol = symbol;
    o.side = "BUY";
    // Futures orders carry a position side, spot orders have none.
    o.position_side = market == Market::futures ? "BOTH" : "";
    o.price = 100;
    o.orig_qty = 1;
    // Only a filled order gets an executed quantity; a partially filled one stays at 0 here, as
    // the tests look at the status alone.
    o.executed_qty = status == OrderStatus::FILLED ? 1 : 0;
    o.cum_quote = o.executed_qty * 100;
    o.status = status;
    o.time = o.update_time = time;
    return book().add_order(kAlice.apiKey, market, o);
  }

  // The two markets have separate endpoints, so the path of a request shows which history was
  // read.
  static std::string path_of(Market market) {
    return market == Market::spot ? "/api/v3/allOrders" : "/fapi/v1/allOrders";
  }

  // The query of a sent request without its signature.
  static std::string unsigned_query(const fakes::Request& r) { return r.query.substr(0, r.query.find("&signature=")); }
};

// Every status used here except FILLED; the walk has to read past such orders without returning
// them.
const OrderStatus kOthers[] = {OrderStatus::NEW, OrderStatus::PARTIALLY_FILLED, OrderStatus::CANCELED,
                               OrderStatus::EXPIRED};

TEST_F(OrderHistory, PagesBackByEndTimeOnEitherMarketUntilTheTargetIsMet) {
  struct Case {
    const char* market_type;
    Market market;
    int per_page;
    int recv_window;
  };
  // The markets differ in page size and receive window, and both values have to show up in the
  // query.
  for (const Case& c : {Case{"futures", Market::futures, 1000, 5000}, Case{"spot", Market::spot, 500, 10000}}) {
    SCOPED_TRACE(c.market_type);
    fake.clear_requests();
    const std::string symbol = c.market == Market::spot ? "ETHUSDT" : "BTCUSDT";
    // One page and 200 orders more; every 150th order filled, the rest in the other statuses.
    const std::int64_t t0 = now_ms() - 10 * 3600 * 1000;
    // 1,200 futures or 700 spot orders. The first page holds the newest ones, index 200 and up, so
    // the filled orders at 0 and 150 can only come from the second page.
    const int n = c.per_page + 200;
    std::vector<std::int64_t> filled_times;
    for (int i = 0; i < n; ++i) {
      const bool filled = i % 150 == 0;
      seed(c.market, symbol, t0 + i, filled ? OrderStatus::FILLED : kOthers[i % 4]);
      // Orders are seeded from old to new, so inserting at the front gives the newest-first order
      // of the result.
      if (filled) filled_times.insert(filled_times.begin(), t0 + i);
    }
    const binance::RequestContext context{kAlice, c.market_type};
    // The target is the exact number of filled orders, 8 for futures and 5 for spot, so the walk
    // cannot stop before it has found the oldest.
    const auto orders =
        run(shared().get_futures_order_history(context, symbol, static_cast<std::uint32_t>(filled_times.size())));
    std::vector<std::int64_t> times;
    for (const auto& o : orders) {
      EXPECT_EQ(o.status, "FILLED");
      EXPECT_EQ(o.symbol, symbol);
      times.push_back(static_cast<std::int64_t>(o.time));
    }
    EXPECT_EQ(times, filled_times);  // newest first, none lost across the page boundary

    const auto sent = fake.requests("GET", path_of(c.market));
    ASSERT_EQ(sent.size(), 2u);
    // The fake's clock does not move between the pages, so both requests carry the same timestamp
    // and differ only in the end time.
    const std::string head = "symbol=" + symbol + "&limit=" + std::to_string(c.per_page) +
                             "&timestamp=" + std::to_string(fake.now_ms()) +
                             "&recvWindow=" + std::to_string(c.recv_window);
    EXPECT_EQ(unsigned_query(sent[0]), head);
    // The first page is full and its oldest order is the 200th: the next page ends at that
    // millisecond, in case the page stopped inside it.
    EXPECT_EQ(unsigned_query(sent[1]), head + "&endTime=" + std::to_string(t0 + 200));
    const auto other = c.market == Market::spot ? Market::futures : Market::spot;
    // The market comes from the context, so the other endpoint must stay untouched.
    EXPECT_TRUE(fake.requests("GET", path_of(other)).empty());
  }
}

TEST_F(OrderHistory, TheWalkEndsOnAnEmptyPageAnUntimedPageOrTheRequestBudget) {
  const std::int64_t t0 = now_ms() - 3600 * 1000;
  const binance::RequestContext alice{kAlice, "futures"};

  // Three filled orders and a target of ten: the second page is empty.
  for (int i = 0; i < 3; ++i) seed(Market::futures, "SOLUSDT", t0 + i, OrderStatus::FILLED);
  // The target cannot be met, so the walk goes on until a page brings nothing and returns what it
  // has, without an error.
  EXPECT_EQ(run(shared().get_futures_order_history(alice, "SOLUSDT", 10)).size(), 3u);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/allOrders").size(), 2u);

  // No element carries an integer time: nothing tells where the next page would end.
  fake.clear_requests();
  // One time is text and the other is missing; neither counts as an integer time.
  fake.enqueue("GET", "/fapi/v1/allOrders",
               Response::json(200, R"([{"orderId":1,"status":"NEW","time":"123"},{"orderId":2,"status":"NEW"}])"));
  EXPECT_TRUE(run(shared().get_futures_order_history(alice, "XRPUSDT", 10)).empty());
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/allOrders").size(), 1u);

  // Only canceled orders on 21 spot pages: the walk stops after 20 requests.
  fake.clear_requests();
  // 10,500 orders fill 21 pages of 500, so there is still more to read when the budget runs out.
  for (int i = 0; i < 21 * 500; ++i) seed(Market::spot, "DOGEUSDT", t0 + i, OrderStatus::CANCELED);
  EXPECT_TRUE(run(shared().get_futures_order_history({kAlice, "spot"}, "DOGEUSDT", 1)).empty());
  const auto sent = fake.requests("GET", "/api/v3/allOrders");
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(binance::kOrderHistoryRequests));
  // Each full page ends at the oldest millisecond of the one before: 499 new orders a page.
  EXPECT_EQ(sent.back().query_param("endTime"), std::to_string(t0 + 21 * 500 - 500 - 18 * 499));
}

TEST_F(OrderHistory, AFullPageEndingInsideAMillisecondLosesAndDoublesNothing) {
  // Three filled orders share the millisecond T; 999 newer ones fill the rest of the first page,
  // which therefore holds only the last of the three.
  const std::int64_t t = now_ms() - 3600 * 1000;
  // Fixed ids let the result show which of the three orders came from which page.
  for (std::uint64_t id = 1; id <= 3; ++id) seed(Market::futures, "BTCUSDT", t, OrderStatus::FILLED, id);
  for (int i = 1; i <= 999; ++i) seed(Market::futures, "BTCUSDT", t + i, OrderStatus::NEW);
  const auto orders = run(shared().get_futures_order_history({kAlice, "futures"}, "BTCUSDT", 10));
  std::vector<std::uint64_t> ids;
  for (const auto& o : orders) ids.push_back(o.orderId);
  // The first page brings 3. The second, ending at T, brings all three again; 3 is already known
  // and is dropped, so 1 and 2 follow.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 1, 2}));  // equal times stay in collection order
  const auto sent = fake.requests("GET", "/fapi/v1/allOrders");
  // The second page ends at T itself to pick up the rest of that millisecond. It is not full, so T
  // is finished and the third request ends at T - 1, where nothing is left.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].query_param("endTime"), std::to_string(t));
  EXPECT_EQ(sent[2].query_param("endTime"), std::to_string(t - 1));
}

// The walk can end only if each end time is earlier than the last. A full page is asked again at
// its oldest millisecond, a partial one a millisecond before it, and no value is given when that
// would not move back.
TEST(OrderPageEnd, MovesOnlyBackwards) {
  struct Case {
    std::optional<std::int64_t> oldest;
    bool full;
    std::optional<std::int64_t> end;
    std::optional<std::int64_t> next;
  };
  // A partial page with oldest time 0 would lead to -1, so there is no next page. For 500 after an
  // end time of 499 the next would be 499 again, which is no progress, so the walk stops.
  for (const Case& c :
       {Case{std::nullopt, true, std::nullopt, std::nullopt}, Case{0, false, std::nullopt, std::nullopt},
        Case{500, false, std::nullopt, 499}, Case{500, true, std::nullopt, 500},
        Case{500, true, 500, 499},            // a full page all in one millisecond
        Case{500, false, 499, std::nullopt},  // the exchange ignored the end time
        Case{700, true, 900, 700}}) {
    // -1 only stands for a missing time in the trace text.
    SCOPED_TRACE(c.oldest.value_or(-1));
    EXPECT_EQ(binance::next_page_end(c.oldest, c.full, c.end), c.next);
  }
}

TEST_F(OrderHistory, TheCommandSignsWithTheStoredSetOnTheClientsMarketAndFollowsTheTarget) {
  const std::int64_t t0 = now_ms() - 3600 * 1000;
  for (int i = 0; i < 8; ++i) seed(Market::futures, "BTCUSDT", t0 + i, OrderStatus::FILLED);
  struct Case {
    nlohmann::json args;
    std::size_t count;
  };
  // A missing or null limit means 5, and 0 is raised to 1. With 10,000 the answer is simply all 8
  // seeded orders.
  for (const Case& c :
       {Case{{{"symbol", "BTCUSDT"}}, 5}, Case{{{"symbol", "BTCUSDT"}, {"limit", 0}}, 1},
        Case{{{"symbol", "BTCUSDT"}, {"limit", nullptr}}, 5}, Case{{{"symbol", "BTCUSDT"}, {"limit", 10000}}, 8}}) {
    SCOPED_TRACE(c.args.dump());
    const auto list = ok("get_futures_order_history", c.args);
    ASSERT_EQ(list.size(), c.count);
    // The list is newest first, so a short limit keeps the latest orders; index 7 is the last one
    // seeded.
    EXPECT_EQ(list[0]["time"], t0 + 7);
    EXPECT_EQ(list[0].begin().key(), "orderId");
  }
  // After the calls the shared client holds the stored set.
  EXPECT_EQ(run(shared().get_credentials()), std::optional(kAlice));

  // With the client on spot, the spot history is read, and only it.
  for (int i = 0; i < 2; ++i) seed(Market::spot, "BTCUSDT", t0 + 100 + i, OrderStatus::FILLED);
  // Taken before the switch and compared afterwards, so that any futures request made by the spot
  // call would show.
  const auto futures_reads = fake.requests("GET", "/fapi/v1/allOrders").size();
  run(shared().set_market_type("spot"));
  // A limit of 10 is more than the two spot orders; futures orders of the same symbol would show
  // in the count if the markets were mixed.
  const auto spot = ok("get_futures_order_history", {{"symbol", "BTCUSDT"}, {"limit", 10}});
  ASSERT_EQ(spot.size(), 2u);
  EXPECT_EQ(spot[0]["time"], t0 + 101);
  EXPECT_FALSE(fake.requests("GET", "/api/v3/allOrders").empty());
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/allOrders").size(), futures_reads);
  // The command uses the client's market and leaves it as it was.
  EXPECT_EQ(run(shared().get_market_type()), "spot");
}

TEST_F(OrderHistory, TheCommandRefusesBeforeAnyExchangeRequest) {
  // The slash makes the symbol invalid, and the easily found word shows whether an error repeats
  // the caller's input.
  const std::string secret_symbol = "SECRETVALUE/USDT";
  // The bad limits are a negative number, text, a fraction and 4294967296, which is one more than
  // 32 unsigned bits can hold.
  for (const nlohmann::json& args :
       {nlohmann::json{{"symbol", ""}}, nlohmann::json{{"symbol", secret_symbol}},
        nlohmann::json{{"symbol", std::string(33, 'A')}}, nlohmann::json{{"symbol", "BTC USDT"}},
        nlohmann::json::object(), nlohmann::json{{"symbol", "BTCUSDT"}, {"limit", -1}},
        nlohmann::json{{"symbol", "BTCUSDT"}, {"limit", "5"}}, nlohmann::json{{"symbol", "BTCUSDT"}, {"limit", 1.5}},
        nlohmann::json{{"symbol", "BTCUSDT"}, {"limit", 4294967296LL}}}) {
    SCOPED_TRACE(args.dump());
    const auto text = error("get_futures_order_history", args);
    EXPECT_NE(text.find("get_futures_order_history"), std::string::npos);
    EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos);
  }
  keys.session = false;  // the stored set signs only for someone logged in
  EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BTCUSDT"}}),
            "API credentials not found. Please set your API keys first.");
  keys.session = true;
  // With a session but no stored set the text is the same as without a session.
  keys.legacy.reset();
  EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BTCUSDT"}}),
            "API credentials not found. Please set your API keys first.");
  // A vault that fails is reported as such and not as missing keys, so the user is not told to
  // enter keys that may exist.
  keys.vault_error = "vault locked";
  EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BTCUSDT"}}), "Failed to load credentials: vault locked");
  // Nothing is cleared in this test, so it covers each refusal above, with no request to any
  // endpoint, not even for the time.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(OrderHistory, FailuresEndTheCallWithoutAPartialResult) {
  const std::string refused = R"({"code":-1121,"msg":"Invalid symbol."})";
  struct Case {
    const char* path;
    Response answer;
    std::string text;
  };
  // The rows are a refusal by status, a JSON object where an array is expected, a body that is not
  // JSON, and a lost connection. The body of a refusal is passed on in the text, that of an
  // unreadable answer is not.
  const Case cases[] = {
      {"/fapi/v1/allOrders", Response::json(400, refused),
       "Failed to get order history: API request failed (400 Bad Request): " + refused},
      {"/fapi/v1/allOrders", Response::json(200, R"({"orders":[]})"),
       "Failed to get order history: Failed to parse order history response"},
      {"/fapi/v1/allOrders", Response::text(200, "<html>"),
       "Failed to get order history: Failed to parse order history response"},
      {"/fapi/v1/allOrders", Response::dropped(), "Failed to get order history: Failed to send request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A queued answer is used before the fake's own book, so the failure meets the first page.
    fake.enqueue("GET", c.path, c.answer);
    // The HTTP client tries a dropped pooled connection once more.
    if (c.answer.fault == Response::Fault::drop) fake.enqueue("GET", c.path, c.answer);
    EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BTCUSDT"}}), c.text);
  }

  // Without the futures server time nothing goes out.
  fake.clear_requests();
  fake.enqueue("GET", "/fapi/v1/time", Response::json(503, "down"));
  // rfind with position 0 can only match at the start, so this is a prefix check and the rest of
  // the text stays open.
  EXPECT_EQ(
      error("get_futures_order_history", {{"symbol", "BTCUSDT"}}).rfind("Failed to get order history: Server time", 0),
      0u);
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/allOrders").empty());

  // A refused second page discards the first page's orders.
  const std::int64_t t0 = now_ms() - 3600 * 1000;
  seed(Market::futures, "BNBUSDT", t0, OrderStatus::FILLED);
  // One filled order against a limit of 3 leaves the target unmet, so the walk has to ask for the
  // second page that fails.
  fake.enqueue(
      "GET", "/fapi/v1/allOrders",
      Response::json(200, R"([{"orderId":9,"symbol":"BNBUSDT","status":"FILLED","time":)" + std::to_string(t0 + 5) +
                              R"(,"side":"BUY","origQty":"1","price":"1","type":"LIMIT"}])"));
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(500, "busy"));
  // The caller gets the error alone. A shorter list would look like a complete history.
  EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BNBUSDT"}, {"limit", 3}}),
            "Failed to get order history: API request failed (500 Internal Server Error): busy");

  // A 429 goes to the ban handler; the next call is refused by the guard.
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(429, R"({"code":-1003,"msg":"Too many requests."})"));
  (void)error("get_futures_order_history", {{"symbol", "BTCUSDT"}});
  // The flag sits on the shared exchange state, which is why the following call is stopped
  // although its own arguments are fine.
  EXPECT_TRUE(exchange->is_banned.load());
  EXPECT_EQ(error("get_futures_order_history", {{"symbol", "BTCUSDT"}})
                .rfind("Failed to get order history: 🚫 SYSTEM BANNED!", 0),
            0u);
}

TEST_F(OrderHistory, ASpotCallWithoutTheSpotClockUsesTheLocalClockAndAnEmptySymbolIsLeftOut) {
  // Losing the server time is fatal for futures, but a spot call goes on with the local clock.
  fake.enqueue("GET", "/api/v3/time", Response::json(500, "down"));
  fake.enqueue("GET", "/api/v3/allOrders", Response::json(200, "[]"));
  EXPECT_TRUE(run(shared().get_futures_order_history({kAlice, "spot"}, "", std::nullopt)).empty());
  const auto sent = fake.requests("GET", "/api/v3/allOrders");
  ASSERT_EQ(sent.size(), 1u);
  // The timestamp is set 2,000 ms behind the local clock. With no symbol the query starts at the
  // limit, without an empty symbol parameter.
  EXPECT_EQ(unsigned_query(sent[0]), "limit=500&timestamp=" + std::to_string(now_ms() - 2000) + "&recvWindow=10000");
}

TEST_F(OrderHistory, ABadElementIsSkippedAndTheRestKept) {
  // The quote total comes under the spelling cummulativeQuoteQty and must still end up in
  // cumQuote.
  const std::string good = R"({"orderId":7,"symbol":"BTCUSDT","status":"FILLED","time":5,"side":"SELL",)"
                           R"("origQty":"2","price":"3","type":"LIMIT","cummulativeQuoteQty":"6"})";
  fake.enqueue("GET", "/fapi/v1/allOrders",
               Response::json(200, R"([{"orderId":[1],"status":"FILLED","time":9},)" + good + "]"));
  // An empty second page ends the walk, since one order does not meet the target of five.
  fake.enqueue("GET", "/fapi/v1/allOrders", Response::json(200, "[]"));
  const auto orders = run(shared().get_futures_order_history({kAlice, "futures"}, "BTCUSDT", 5));
  // An order id that is an array makes its element unreadable; only that element is lost, not the
  // page.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].orderId, 7u);
  EXPECT_EQ(orders[0].cumQuote, std::optional<std::string>("6"));
  // The unreadable element's time still moved the end time.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/allOrders")[1].query_param("endTime"), "4");
}

// ---- the exchange symbol list -----------------------------------------------------------------

std::vector<std::string> trading_defaults(Market market) {
  // The fake's default symbols are all expected in the answer, so their names can be used without
  // looking at a status.
  std::vector<std::string> out;
  for (const auto& s : fakes::default_symbols(market)) out.push_back(s.symbol);
  return out;
}

TEST_F(OrderHistory, ExchangeSymbolsAreTheTradingOnesInByteOrderFromTheHourlyCache) {
  // Only the exact status TRADING counts, so the lower-case one is left out. ETHBTC shows that the
  // quote asset does not matter.
  for (auto [symbol, status] :
       {std::pair{"1MBABYDOGEUSDT", "TRADING"}, std::pair{"ETHBTC", "TRADING"}, std::pair{"LUNAUSDT", "SETTLING"},
        std::pair{"NEWUSDT", "PENDING_TRADING"}, std::pair{"LOWUSDT", "trading"}}) {
    fakes::SymbolSpec spec{symbol};
    spec.status = status;
    fake.add_symbol(Market::futures, spec);
  }
  auto expected = trading_defaults(Market::futures);
  expected.insert(expected.end(), {"1MBABYDOGEUSDT", "ETHBTC"});
  // std::string compares bytes, which puts digits before capital letters; the command has to
  // answer in the same order.
  std::sort(expected.begin(), expected.end());

  const auto futures = ok("get_exchange_symbols", {{"marketType", "futures"}});
  EXPECT_EQ(futures.get<std::vector<std::string>>(), expected);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(futures[0].get<std::string>()[0])));
  // 59 minutes is still within the hour, so the second answer must come from the cache and the
  // number of requests stays at one.
  advance(59min);
  EXPECT_EQ(ok("get_exchange_symbols", {{"marketType", "futures"}}), futures);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/exchangeInfo").size(), 1u);
  // The market has to match exactly, capital letters included, and a bad value is refused before
  // it can become part of a request.
  for (const char* market : {"Spot", "margin", "x&evil=1", ""})
    EXPECT_EQ(error("get_exchange_symbols", {{"marketType", market}}),
              "invalid args `marketType` for command `get_exchange_symbols`: expected \"futures\" or \"spot\"")
        << market;
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/exchangeInfo").size(), 1u);

  auto spot = trading_defaults(Market::spot);
  std::sort(spot.begin(), spot.end());
  EXPECT_EQ(ok("get_exchange_symbols", {{"marketType", "spot"}}).get<std::vector<std::string>>(), spot);
  // Spot has a copy of its own: the futures list cached above does not serve it, so one spot
  // request goes out.
  EXPECT_EQ(fake.requests("GET", "/api/v3/exchangeInfo").size(), 1u);
  // Naming a market in the arguments does not switch the shared client to it.
  EXPECT_EQ(run(shared().get_market_type()), "futures");

  // While banned the guard answers, cached copy or not.
  exchange->ban_lift_time.store(now_ms() / 1000 + 120);
  exchange->is_banned.store(true);
  EXPECT_EQ(error("get_exchange_symbols", {{"marketType", "futures"}}).rfind("🚫 SYSTEM BANNED!", 0), 0u);
  // A missing argument is still reported by name during the ban.
  EXPECT_NE(error("get_exchange_symbols", nlohmann::json::object()).find("marketType"), std::string::npos);
}

}  // namespace
}  // namespace norvane::testing
