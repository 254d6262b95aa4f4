// The cancel, amend, market-order and panic-close commands against the fake exchange's books.
#include <gtest/gtest.h>

#include "exchange/account_book.hpp"
#include "orders/order_change_commands.hpp"
#include "orders/order_changes.hpp"
#include "orders/order_commands.hpp"
#include "platform/decimal.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using binance::RequestContext;
using fakes::Market;
using fakes::NewOrder;
using fakes::OrderStatus;

// Gives each test the change commands registered on the fixture's dispatcher plus short helpers.
// Orders are set up directly in the fake exchange's book, while the commands under test go through
// the dispatcher, so a test can compare three things: the command's answer, the requests the fake
// recorded, and the state the book ended in.
class OrderChanges : public TradingFixture {
 protected:
  OrderChanges() {
    // The key source is fetched through the fixture each time the callback runs, not once at
    // registration. The lambda holds a bare this, so the dispatcher must not run these commands
    // after the fixture is gone.
    orders::register_order_change_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
    // The resting orders in these tests are priced away from these values so that they stay open:
    // a BUY at 90000 under 100000, a SELL at 4100 over 4000. Moving a price past them would undo
    // the setup of the tests.
    for (auto [symbol, price] : {std::pair{"BTCUSDT", 100000.0}, std::pair{"ETHUSDT", 4000.0}})
      book().set_price(symbol, price);
  }
  // Places the order in Alice's book without going through a command, and returns the id that the
  // cancel and amend calls need.
  std::uint64_t rest(Market m, const char* symbol, const char* side, double price, double qty) {
    return book().place(kAlice.apiKey, m, NewOrder{symbol, side, price, qty}).order_id;
  }
  // The lookup result is dereferenced without a check, so the id must belong to Alice and to the
  // given market. Cancelled orders have to stay in the book for this to work, as the CANCELED
  // checks rely on it.
  OrderStatus status(Market m, std::uint64_t id) { return book().order(kAlice.apiKey, m, id)->status; }
  // The query as sent, its signature cut off.
  std::string sent(const char* method, const char* path, std::size_t i = 0) {
    // The index i counts from zero among the recorded requests with this method and path, oldest
    // first.
    auto rs = fake.requests(method, path);
    // A missing request becomes a readable mismatch in the assertion instead of an access past the
    // end of the list.
    if (rs.size() <= i) return "<none>";
    auto q = rs[i].query;
    // Everything from the signature on is dropped, so it has to be the last parameter. A query
    // without one is returned whole, because find then gives npos and substr takes the rest.
    return q.substr(0, q.find("&signature="));
  }
  // An answer whose connection closes after the headers: the request arrived, its outcome is unknown.
  static fakes::Response cut_off() {
    // The status and body would pass for a success on their own, so a failure seen by the caller
    // comes from the broken connection alone.
    auto r = fakes::Response::json(200, R"({"status":"NEW"})");
    r.fault = fakes::Response::Fault::close_after_headers;
    return r;
  }
  // Counts each POST to the futures order path whatever its type, so a limit order sent in the
  // same test would be included.
  std::size_t futures_market_orders() const { return fake.requests("POST", "/fapi/v1/order").size(); }
};

// Holds one order in each market at once, so a cancel sent to the wrong market would show up both
// in the recorded path and in the book.
TEST_F(OrderChanges, CancelSendsItsQueryToTheMarketItWasGiven) {
  const auto f = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  const auto s = rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  // The queries below are compared whole, timestamp included, so the commands must stamp the very
  // millisecond read here.
  const auto ts = now_ms();

  // No marketType is given, so the market comes from the shared client, which is on futures.
  EXPECT_EQ(ok("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", f}})["status"],
            "CANCELED");
  EXPECT_EQ(sent("DELETE", "/fapi/v1/order"),
            fmt::format("symbol=BTCUSDT&orderId={}&timestamp={}&recvWindow=5000", f, ts));
  // Spot by argument while the shared client stays on futures; recvWindow is 5000 here too.
  ok("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", s}, {"marketType", "spot"}});
  EXPECT_EQ(sent("DELETE", "/api/v3/order"),
            fmt::format("symbol=ETHUSDT&orderId={}&timestamp={}&recvWindow=5000", s, ts));
  // The book is checked as well as the answers, since an answer alone does not show that the order
  // was taken off.
  EXPECT_EQ(status(Market::futures, f), OrderStatus::CANCELED);
  EXPECT_EQ(status(Market::spot, s), OrderStatus::CANCELED);
  // A market given as an argument applies to that one call. If the spot cancel switched the shared
  // client, later commands without a marketType would go to spot.
  EXPECT_EQ(run(shared().get_market_type()), "futures");

  // The order is already cancelled, so the exchange refuses. The text is built in layers: the
  // command's prefix, then the operation's, then the HTTP status, with the exchange's own code
  // -2011 further on.
  const auto e = error("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", f}});
  EXPECT_TRUE(e.starts_with("Failed to cancel order: Order cancellation failed: 400 Bad Request ")) << e;
  EXPECT_NE(e.find("-2011"), std::string::npos) << e;
}

TEST_F(OrderChanges, CancelRetriesOnceOnARefusedTimestampAndAFailedRetryClockIsFinal) {
  const auto id = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  // A queued answer is used up by one request and takes the place of the book's own. The first
  // DELETE is refused for its timestamp, and the retry reaches the book and succeeds.
  fake.enqueue("DELETE", "/fapi/v1/order", fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  ok("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", id}});
  // One refused request and one retry; ok above already established that the retry succeeded.
  EXPECT_EQ(fake.requests("DELETE", "/fapi/v1/order").size(), 2u);

  // Without this the two DELETEs of the first half would be counted in the check for a single one
  // below.
  fake.clear_requests();
  const auto other = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  fake.enqueue("DELETE", "/fapi/v1/order", fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  // Two clock answers are queued in order: the good one serves the cancel's first timestamp, the
  // 500 meets the read made for the retry. Swapped, the cancel would fail before sending anything
  // and the test would not reach the retry.
  fake.enqueue("GET", "/fapi/v1/time", fakes::Response::json(200, fmt::format(R"({{"serverTime":{}}})", now_ms())));
  fake.enqueue("GET", "/fapi/v1/time", fakes::Response::json(500, "down"));
  const auto e = error("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", other}});
  // The error reported is that of the clock read, not the -1021 that led to it.
  EXPECT_NE(e.find("Server time request failed: 500"), std::string::npos) << e;
  EXPECT_EQ(fake.requests("DELETE", "/fapi/v1/order").size(), 1u);
  // The refused DELETE was answered from the queue and no second one followed, so the book never
  // saw a cancel for this order.
  EXPECT_EQ(status(Market::futures, other), OrderStatus::NEW);
}

TEST_F(OrderChanges, BulkCountsDeletionsListsFailuresAndRefusesABadItemBeforeTheKeys) {
  const auto a = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  const auto b = rest(Market::futures, "ETHUSDT", "SELL", 4100, 0.5);
  // The items show the two accepted shapes, an object whose extra key is ignored and a two-element
  // array of symbol and id. The third names an order that does not exist, so two of three are
  // deleted and one becomes a failure entry.
  const auto r = ok("cancel_futures_orders_bulk",
                    {{"userCode", "alice"},
                     {"orders", nlohmann::json::array({{{"symbol", "BTCUSDT"}, {"orderId", a}, {"extra", 1}},
                                                       nlohmann::json::array({"ETHUSDT", b}),
                                                       {{"symbol", "ETHUSDT"}, {"orderId", 42}}})}});
  // The first 30 characters pin the order of the keys as well as the counts. Sorted by name,
  // failures would come before total, so the answer has to keep the order in which its keys were
  // written.
  EXPECT_EQ(r.dump().substr(0, 30), R"({"deletedCount":2,"total":3,"f)");
  ASSERT_EQ(r["failures"].size(), 1u);
  // The entry carries the id it was given, which lets the caller match a failure to its item.
  EXPECT_EQ(r["failures"][0]["orderId"], 42);
  EXPECT_TRUE(r["failures"][0]["error"].get<std::string>().starts_with("Order cancellation failed: 400"));

  // The successful bulk above has looked up keys, so the record is emptied before checking that
  // the bad ones do not.
  keys.lookups.clear();
  // The bad items are an id given as text, a negative id, a symbol whose ampersand would start
  // another query parameter, and a bare string in place of an item.
  for (const auto& bad :
       {nlohmann::json{{"symbol", "BTCUSDT"}, {"orderId", "1"}}, nlohmann::json{{"symbol", "BTCUSDT"}, {"orderId", -1}},
        nlohmann::json{{"symbol", "BTC&x=1"}, {"orderId", 1}}, nlohmann::json("BTCUSDT")}) {
    const auto out = call("cancel_futures_orders_bulk", {{"userCode", "alice"}, {"orders", {bad}}});
    EXPECT_FALSE(out.ok) << bad.dump();
  }
  // An empty record shows that the items are checked before the key source is asked, so a
  // malformed list costs no key lookup and cannot be half carried out.
  EXPECT_TRUE(keys.lookups.empty());
}

TEST_F(OrderChanges, ACancelKeepsItsMarketWhileTheSharedClientIsSwitched) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  const auto s = rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  // The cancel below names no market, so it takes spot from the shared client at this point.
  run(shared().set_market_type("spot"));
  // The cancel's own clock read waits while the engine's order switches the client to futures.
  fake.enqueue("GET", "/fapi/v1/time",
               fakes::Response::json(200, fmt::format(R"({{"serverTime":{}}})", now_ms()))
                   .with_delay(std::chrono::milliseconds(300)));
  // Runs in the background, so that the test can switch the client while the cancel is still
  // waiting for its clock answer.
  auto pending = start("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", s}});
  // Seeing the first request proves that the cancel has begun and is held in its clock read.
  // Switching before that could let it start on futures, and the test would then prove nothing
  // about keeping the market.
  ASSERT_TRUE(fake.server().wait_for_requests(1, std::chrono::seconds(5)));
  run(shared().set_market_type("futures"));
  EXPECT_TRUE(pending.get().ok);
  // The DELETE is sent after the switch, yet goes to spot: the market is settled once at the start
  // and not read again from the shared client.
  EXPECT_EQ(fake.requests("DELETE", "/api/v3/order").size(), 1u);
  EXPECT_TRUE(fake.requests("DELETE", "/fapi/v1/order").empty());
}

TEST_F(OrderChanges, ARateLimitedCancelPutsTheClientInTheBan) {
  const auto id = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  // Only one rate-limited answer is queued. A second DELETE would reach the book and succeed, so
  // the error of the second call can only come from the client's own guard.
  fake.enqueue("DELETE", "/fapi/v1/order", fakes::rate_limited_answer(Market::futures, 120));
  const auto first = error("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", id}});
  EXPECT_NE(first.find("429"), std::string::npos) << first;
  const auto second = error("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", id}});
  EXPECT_NE(second.find("BANNED"), std::string::npos) << second;
  // The count stays at one, which shows that the second cancel was stopped before it was sent.
  EXPECT_EQ(fake.requests("DELETE", "/fapi/v1/order").size(), 1u);
}

TEST_F(OrderChanges, PanicCloseOfOrdersSweepsPerSymbolOrPerOrder) {
  // Two symbols and both sides are needed, so that each filter below has something to leave alone.
  rest(Market::futures, "ETHUSDT", "SELL", 4100, 0.5);
  rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  rest(Market::futures, "BTCUSDT", "BUY", 89000, 0.01);
  const auto sell = rest(Market::futures, "BTCUSDT", "SELL", 110000, 0.01);

  // With a side: single cancels of that side only, counted per order.
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "futures"}, {"side", "buy"}}), 2);
  // Two single DELETEs and not a cancel-all, because a cancel-all for BTCUSDT would also take the
  // SELL at 110000.
  EXPECT_EQ(fake.requests("DELETE", "/fapi/v1/order").size(), 2u);
  EXPECT_EQ(status(Market::futures, sell), OrderStatus::NEW);

  // A symbol the exchange refuses falls back to the whole list, matched loosely here.
  fake.clear_requests();
  // Only the first openOrders read is refused. The second one is answered by the book and returns
  // the orders of both symbols, from which btc has to pick out BTCUSDT.
  fake.enqueue("GET", "/fapi/v1/openOrders", fakes::exchange_error(400, -1121, "Invalid symbol."));
  // The two BUY orders went in the step above, so the SELL at 110000 is the one BTCUSDT order left
  // to count.
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "futures"}, {"symbol", "btc"}}), 1);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/openOrders").size(), 2u);
  EXPECT_EQ(sent("DELETE", "/fapi/v1/allOpenOrders").substr(0, 15), "symbol=BTCUSDT&");
  // The order still open is the ETHUSDT SELL, which the loose match on btc must not catch.
  EXPECT_EQ(book().open_orders(kAlice.apiKey, Market::futures).size(), 1u);

  // No side: one cancel-all per symbol, in sorted order.
  rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  fake.clear_requests();
  // The new BTCUSDT BUY and the old ETHUSDT SELL make two.
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "futures"}}), 2);
  EXPECT_EQ(sent("DELETE", "/fapi/v1/allOpenOrders", 0).substr(0, 15), "symbol=BTCUSDT&");
  EXPECT_EQ(sent("DELETE", "/fapi/v1/allOpenOrders", 1).substr(0, 15), "symbol=ETHUSDT&");
  EXPECT_TRUE(book().open_orders(kAlice.apiKey, Market::futures).empty());
  // An account with no open orders gives a count of zero, not an error, so the command can be
  // repeated freely.
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "futures"}}), 0);

  // Spot: openOrders with recvWindow 10000.
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  EXPECT_EQ(ok("panic_close_all_orders", {{"userCode", "alice"}, {"marketType", "spot"}}), 1);
  EXPECT_NE(sent("DELETE", "/api/v3/openOrders").find("&recvWindow=10000"), std::string::npos);
}

TEST_F(OrderChanges, PanicCloseOfPositionsFlattensHedgeAndOneWayAccounts) {
  // In hedge mode a symbol can hold a LONG and a SHORT side by side, so each closing order has to
  // name the side it closes.
  book().set_dual_side(kAlice.apiKey, true);
  book().set_position(kAlice.apiKey, "BTCUSDT", "LONG", 0.5, 95000);
  book().set_position(kAlice.apiKey, "BTCUSDT", "SHORT", -0.2, 99000);
  book().set_position(kAlice.apiKey, "ETHUSDT", "LONG", 1.0, 3900);
  // Both filters apply together: short leaves out the two LONG positions and btc leaves out
  // ETHUSDT, so one position remains.
  EXPECT_EQ(ok("panic_close_all_positions",
               {{"userCode", "alice"}, {"marketType", "futures"}, {"side", "short"}, {"symbol", "btc"}}),
            1);
  // A short is closed by buying, and the quantity is sent without its sign: an amount of -0.2
  // becomes a BUY of 0.2.
  EXPECT_NE(sent("POST", "/fapi/v1/order").find("side=BUY&type=MARKET&quantity=0.2&positionSide=SHORT"),
            std::string::npos);
  // The BTCUSDT and ETHUSDT LONG positions are what the first call left.
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "alice"}, {"marketType", "futures"}}), 2);
  // The amounts are checked and not the length of the list, because a closed position may stay
  // listed with an amount of zero.
  for (const auto& p : book().positions(kAlice.apiKey)) EXPECT_EQ(p.amount, 0) << p.symbol << p.position_side;
  // Covers the orders of both calls. The exchange does not accept reduceOnly in hedge mode, where
  // positionSide does its job.
  for (const auto& r : fake.requests("POST", "/fapi/v1/order"))
    EXPECT_EQ(r.query.find("reduceOnly"), std::string::npos);

  book().set_dual_side(kBob.apiKey, false);
  // In one-way mode the side is BOTH and the sign alone gives the direction, so -0.3 is a short.
  book().set_position(kBob.apiKey, "ETHUSDT", "BOTH", -0.3, 4100);
  fake.clear_requests();
  // Here the side names the position and not the closing order: BUY asks for longs, and Bob has
  // only a short, so nothing is closed.
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "bob"}, {"marketType", "futures"}, {"side", "BUY"}}), 0);
  // qty limits how much is closed: 0.1 of the 0.3 is bought back, taking the position from -0.3 to
  // -0.2. With no position side to name, the order carries reduceOnly so that it cannot open a
  // position the other way.
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "bob"}, {"marketType", "futures"}, {"qty", 0.1}}), 1);
  EXPECT_NE(sent("POST", "/fapi/v1/order").find("side=BUY&type=MARKET&quantity=0.1&reduceOnly=true"),
            std::string::npos);
  EXPECT_NEAR(book().positions(kBob.apiKey)[0].amount, -0.2, 1e-9);
}

TEST_F(OrderChanges, PanicCloseOnSpotSellsEveryNonStableBalanceFlooredToTheStep) {
  // Not a whole number of steps: with a step of 0.0001, 0.0123 can be sold and 0.0000456 stays
  // behind.
  book().set_balance(kAlice.apiKey, Market::spot, "ETH", 0.0123456);
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 500);
  book().set_balance(kAlice.apiKey, Market::spot, "FDUSD", 50);
  // Worth 1 USDT at the fixture's price of 100000. It must be left unsold, which the counts of one
  // below confirm.
  book().set_balance(kAlice.apiKey, Market::spot, "BTC", 0.00001);
  book().set_balance(kAlice.apiKey, Market::spot, "NOPE", 12);  // no USDT market: skipped
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "alice"}, {"marketType", "spot"}}), 1);
  // The step is read from the fake's own rules, so the check on the remainder follows if those
  // rules change.
  const auto spec = fake.symbol_spec(Market::spot, "ETHUSDT");
  ASSERT_TRUE(spec);
  const auto q = sent("POST", "/api/v3/order");
  EXPECT_NE(q.find("symbol=ETHUSDT&side=SELL&type=MARKET&quantity="), std::string::npos) << q;
  EXPECT_EQ(q.find("reduceOnly"), std::string::npos);
  // The free balance left must be smaller than one step, which rules out rounding too far down;
  // selling more than the balance is ruled out by the command's success.
  EXPECT_LT(book().balance(kAlice.apiKey, Market::spot, "ETH").free, std::stod(spec->step_size));
  // Counts requests and not successes, so this also shows that no sale was tried and refused for
  // the other assets.
  EXPECT_EQ(fake.requests("POST", "/api/v3/order").size(), 1u);
}

// Guards the flooring against binary fractions. Dividing 0.35 by 0.0001 can come out slightly
// under 3500, and a bare floor would then sell 0.3499 and leave a step behind.
TEST_F(OrderChanges, PanicCloseOnSpotSellsABalanceOnTheGridWhole) {
  book().set_balance(kAlice.apiKey, Market::spot, "BTC", 0.5);   // step 0.00001
  book().set_balance(kAlice.apiKey, Market::spot, "ETH", 0.35);  // step 0.0001
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "alice"}, {"marketType", "spot"}}), 2);
  const auto sales = fake.requests("POST", "/api/v3/order");
  ASSERT_EQ(sales.size(), 2u);
  // The texts are compared exactly, so trailing zeros such as 0.50000 would fail. The indexes also
  // expect BTC to be sold before ETH.
  EXPECT_EQ(sales[0].query_param("quantity"), "0.5");
  EXPECT_EQ(sales[1].query_param("quantity"), "0.35");
}

// A positive value can still round to zero steps. Each case spoils one of the two values and keeps
// the other on the grid, so the message shows which check refused it.
TEST_F(OrderChanges, AnAmendToAPriceOrQuantityOfNothingOnTheGridSendsNothing) {
  const auto id = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  fake.clear_requests();
  // The text is the full expected error, compared character by character, so a change to the
  // wording of either message has to be made here too.
  struct Case {
    double price, quantity;
    const char* text;
  } cases[] = {
      {1e-300, 0.01,
       "Failed to modify order: Fiyat precision yuvarlaması sonucu geçersiz (0): price=1e-300, tick_size=0.1; price "
       "below one tick (0.1) of BTCUSDT"},
      {90000, 1e-300,
       "Failed to modify order: Miktar precision yuvarlaması sonucu geçersiz (0): quantity=1e-300, step_size=0.001; "
       "quantity below one step (0.001) of BTCUSDT"},
  };
  for (const auto& c : cases) {
    const auto e = error("modify_futures_order", {{"userCode", "alice"},
                                                  {"symbol", "BTCUSDT"},
                                                  {"orderId", id},
                                                  {"side", "BUY"},
                                                  {"price", c.price},
                                                  {"quantity", c.quantity}});
    // The table writes the tiny value as 1e-300, six characters, while the message prints it with
    // shortest_decimal. Replacing the one with the other keeps the test independent of how that
    // function spells it.
    EXPECT_EQ(e,
              std::string(c.text).replace(std::string(c.text).find("1e-300"), 6, platform::shortest_decimal(1e-300)));
  }
  EXPECT_TRUE(fake.requests("PUT", "/fapi/v1/order").empty());
  // The order still stands at its first price, so a refused amend leaves the resting order as it
  // was.
  EXPECT_DOUBLE_EQ(book().order(kAlice.apiKey, Market::futures, id)->price, 90000);
}

TEST_F(OrderChanges, AmendSendsASortedQueryAndNothingOnUnreadableRules) {
  const auto id = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  const auto ts = now_ms();
  // The inputs are untidy on purpose: with a tick of 0.1 the price 91000.123 becomes 91000.1, and
  // with a step of 0.001 the quantity 0.0204 becomes 0.02. Side and position side are upper-cased,
  // and the spaces around the position side and client id are trimmed.
  ok("modify_futures_order", {{"userCode", "alice"},
                              {"symbol", "BTCUSDT"},
                              {"orderId", id},
                              {"side", "buy"},
                              {"price", 91000.123},
                              {"quantity", 0.0204},
                              {"positionSide", " both "},
                              {"newClientOrderId", " my-1 "}});
  EXPECT_EQ(
      sent("PUT", "/fapi/v1/order"),
      fmt::format("newClientOrderId=my-1&orderId={}&positionSide=BOTH&price=91000.1&quantity=0.02&recvWindow=5000&"
                  "side=BUY&symbol=BTCUSDT&timestamp={}",
                  id, ts));
  // The book holds the rounded price, which shows that the order itself was amended under the same
  // id.
  EXPECT_DOUBLE_EQ(book().order(kAlice.apiKey, Market::futures, id)->price, 91000.1);

  const auto gone = rest(Market::futures, "ETHUSDT", "BUY", 3900, 0.5);
  // Cancelled directly in the book, so the amend passes the local checks and it is the exchange
  // that refuses it.
  book().cancel(kAlice.apiKey, Market::futures, gone);
  EXPECT_NE(error("modify_futures_order", {{"userCode", "alice"},
                                           {"symbol", "ETHUSDT"},
                                           {"orderId", gone},
                                           {"side", "BUY"},
                                           {"price", 3900},
                                           {"quantity", 0.5}})
                .find("Failed to modify order: Order modify single-call failed: 400 Bad Request"),
            std::string::npos);

  fake.clear_requests();
  fake.set_exchange_info_body(Market::futures, "not json");
  // LTCUSDT has not been used before in this test, so rules read for the other two symbols cannot
  // answer for it and the unreadable body has to be met.
  const auto e = error(
      "modify_futures_order",
      {{"userCode", "alice"}, {"symbol", "LTCUSDT"}, {"orderId", id}, {"side", "BUY"}, {"price", 90}, {"quantity", 1}});
  EXPECT_TRUE(e.starts_with("Failed to modify order: Symbol rules unavailable for LTCUSDT: ")) << e;
  // Without the rules the price and quantity cannot be rounded, so the amend stops here and does
  // not send them as given.
  EXPECT_TRUE(fake.requests("PUT", "/fapi/v1/order").empty());
}

TEST_F(OrderChanges, SpotAmendIsACancelReplaceThatStopsOnAFailedCancel) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  const auto id = rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  // The same command as for futures, but on spot it becomes a cancel and a new order in one
  // request. The positionSide is passed in to show that it is dropped, as spot has no position
  // sides.
  const auto r = ok("modify_futures_order", {{"userCode", "alice"},
                                             {"symbol", "ETHUSDT"},
                                             {"orderId", id},
                                             {"side", "BUY"},
                                             {"price", 3100},
                                             {"quantity", 0.01},
                                             {"positionSide", "LONG"},
                                             {"marketType", "spot"}});
  EXPECT_EQ(r["newOrderResult"], "SUCCESS");
  const auto q = sent("POST", "/api/v3/order/cancelReplace");
  // STOP_ON_FAILURE makes the exchange skip the new order when the cancel fails. Otherwise an
  // order that had just filled could be followed by a second one.
  EXPECT_TRUE(q.starts_with(fmt::format("cancelOrderId={}&cancelReplaceMode=STOP_ON_FAILURE&price=", id))) << q;
  EXPECT_EQ(q.find("positionSide"), std::string::npos);
  // The original ends as cancelled, and the replacement is an order of its own with its own id.
  EXPECT_EQ(status(Market::spot, id), OrderStatus::CANCELED);

  // Repeats the call with the old id, which is now cancelled, so the cancel half has to fail.
  const auto e = error("modify_futures_order", {{"userCode", "alice"},
                                                {"symbol", "ETHUSDT"},
                                                {"orderId", id},
                                                {"side", "BUY"},
                                                {"price", 3100},
                                                {"quantity", 0.01},
                                                {"marketType", "spot"}});
  EXPECT_NE(e.find("-2022"), std::string::npos) << e;
  EXPECT_NE(e.find("NOT_ATTEMPTED"), std::string::npos) << e;
  // The one open order is the replacement from the first call. Two would mean that the failed
  // second call had placed another.
  EXPECT_EQ(book().open_orders(kAlice.apiKey, Market::spot).size(), 1u);
}

TEST_F(OrderChanges, MarketOrderSendsPositionSideOrReduceOnlyNeverBoth) {
  book().set_dual_side(kAlice.apiKey, true);
  // Starts the shared client on spot so that the check further down can tell whether the command
  // moved it to futures.
  run(shared().set_market_type("spot"));
  // Both positionSide and reduceOnly are given. The expected query keeps positionSide and leaves
  // reduceOnly out.
  ok("create_futures_market_order", {{"userCode", "alice"},
                                     {"symbol", "BTCUSDT"},
                                     {"side", "buy"},
                                     {"quantity", 0.001},
                                     {"positionSide", "LONG"},
                                     {"reduceOnly", true}});
  EXPECT_EQ(
      sent("POST", "/fapi/v1/order"),
      fmt::format("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001&positionSide=LONG&timestamp={}&recvWindow=5000",
                  now_ms()));
  // Unlike a cancel with its own marketType, this command does leave the shared client switched.
  EXPECT_EQ(run(shared().get_market_type()), "futures");
  // A side other than buying or selling is refused.
  EXPECT_FALSE(call("create_futures_market_order",
                    {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"side", "HOLD"}, {"quantity", 1}})
                   .ok);
}

TEST(SymbolMatches, CaseAndOneUsdtSuffix) {
  // Case is ignored, and the suffix may be missing from either argument, so the order of the two
  // does not matter.
  for (auto [a, b] : {std::pair{"btcusdt", "BTCUSDT"}, {"BTC", "BTCUSDT"}, {"ethusdt", "ETH"}})
    EXPECT_TRUE(orders::symbol_matches(a, b)) << a << " " << b;
  // BTCBUSD ends in another quote asset and is not shortened to BTC. Taking one suffix off each
  // name of the second pair leaves BTCUSDT and BTC, which still differ; stripping repeatedly would
  // wrongly make them equal.
  for (auto [a, b] : {std::pair{"BTCBUSD", "BTC"}, {"BTCUSDTUSDT", "BTCUSDT"}})
    EXPECT_FALSE(orders::symbol_matches(a, b)) << a << " " << b;
}

}  // namespace
}  // namespace norvane::testing

namespace norvane::testing {
namespace {

TEST_F(OrderChanges, GetOrderReadsTheMarketItWasGiven) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  const auto s = rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  EXPECT_EQ(ok("get_futures_order",
               {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", s}, {"marketType", "spot"}})["status"],
            "NEW");
  EXPECT_EQ(fake.requests("GET", "/api/v3/order").size(), 1u);
  // Without a marketType the query goes to futures, where the shared client stands, and this spot
  // id is unknown there.
  EXPECT_FALSE(call("get_futures_order", {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", s}}).ok);
}

}  // namespace
}  // namespace norvane::testing

namespace norvane::testing {
namespace {

// The market order and the cancel-all share one retry rule: a refused timestamp is sent once more
// with the market's own server time; a second refusal, or a server time that cannot be read for
// the retry, ends it. The first timestamp is the offset clock on futures, the spot server time on spot.
TEST_F(OrderChanges, MarketOrderAndCancelAllRetryOnceWithTheMarketsServerTime) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 10000);
  // One row for each operation and market. The same three scenarios run on each row, so the row
  // holds whatever differs: the paths, the refusal text and the call itself.
  struct Case {
    const char* name;
    RequestContext context;
    const char* method;
    const char* path;
    const char* time_path;
    const char* failed;  // the operation's refusal text
    // Called once per scenario, so it must be able to start a new task each time.
    std::function<platform::Task<nlohmann::json>(const RequestContext&)> op;
  };
  auto market = [this](const char* symbol, double qty) {
    return [this, symbol, qty](const RequestContext& c) {
      return orders::create_market_order(shared(), c, symbol, "buy", qty, std::nullopt, false);
    };
  };
  // Rests a new order on each call, because an earlier scenario may already have cancelled the
  // last one and a cancel-all should have something to act on.
  auto cancel_all = [this](Market m, const char* symbol) {
    return [this, m, symbol](const RequestContext& c) {
      rest(m, symbol, "BUY", 3000, 0.01);
      return orders::cancel_all_open_orders_for_symbol(shared(), c, symbol);
    };
  };
  const std::vector<Case> cases = {
      {"futures market order",
       {kAlice, "futures"},
       "POST",
       "/fapi/v1/order",
       "/fapi/v1/time",
       "Market order failed: 400 Bad Request ",
       market("BTCUSDT", 0.001)},
      {"spot market order",
       {kAlice, "spot"},
       "POST",
       "/api/v3/order",
       "/api/v3/time",
       "Market order failed: 400 Bad Request ",
       market("ETHUSDT", 0.01)},
      {"futures cancel-all",
       {kAlice, "futures"},
       "DELETE",
       "/fapi/v1/allOpenOrders",
       "/fapi/v1/time",
       "Cancel all open orders failed: 400 Bad Request ",
       cancel_all(Market::futures, "ETHUSDT")},
      {"spot cancel-all",
       {kAlice, "spot"},
       "DELETE",
       "/api/v3/openOrders",
       "/api/v3/time",
       "Cancel all open orders failed: 400 Bad Request ",
       cancel_all(Market::spot, "ETHUSDT")},
  };
  const auto refused = [] { return fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow); };
  // Read at each use and not stored, because every case freezes the server clock anew.
  const auto server_time = [this] { return fake.now_ms(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool spot = std::string(c.path).starts_with("/api/");
    // The server runs 3 s ahead of the local clock: inside the window, but the two sources differ.
    fake.freeze_time(now_ms() + 3000);
    fake.clear_requests();
    fake.enqueue(c.method, c.path, fakes::exchange_error(400, -1021, fakes::kMsgAheadOfServer));
    run(c.op(c.context));
    auto sent_requests = fake.requests(c.method, c.path);
    ASSERT_EQ(sent_requests.size(), 2u);
    // With the server 3000 ms ahead, the two sources give different numbers, so the first
    // timestamp shows which clock was used: the server's on spot, the local one on futures.
    EXPECT_EQ(sent_requests[0].query_param("timestamp"), std::to_string(spot ? server_time() : now_ms()));
    // On both markets the retry takes the server's time. Sending the local time again would repeat
    // the value that was just refused.
    EXPECT_EQ(sent_requests[1].query_param("timestamp"), std::to_string(server_time()));
    EXPECT_EQ(sent_requests[1].query_param("recvWindow"), spot ? "10000" : "5000");

    // A second refusal is the answer, with no third attempt.
    fake.clear_requests();
    fake.enqueue(c.method, c.path, refused());
    fake.enqueue(c.method, c.path, refused());
    // The call must throw. ADD_FAILURE reports a normal return, and an exception of another type
    // would escape the handler and fail the test.
    try {
      run(c.op(c.context));
      ADD_FAILURE() << "answered after two refusals";
    } catch (const binance::ExchangeError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.failed)) << e.what();
      EXPECT_NE(std::string(e.what()).find("-1021"), std::string::npos) << e.what();
    }
    // A third attempt would find the queue empty and succeed in the book, so both the exception
    // and this count depend on the retry limit.
    EXPECT_EQ(fake.requests(c.method, c.path).size(), 2u);

    // The retry's server time cannot be read: that failure ends it, on the local clock nothing is resent.
    fake.clear_requests();
    fake.enqueue(c.method, c.path, refused());
    // Spot already reads the server time for its first timestamp, so a good answer has to come
    // before the 500. Futures makes its first read for the retry, so there the 500 must be first
    // in the queue.
    if (spot)
      fake.enqueue("GET", c.time_path,
                   fakes::Response::json(200, fmt::format(R"({{"serverTime":{}}})", server_time())));
    fake.enqueue("GET", c.time_path, fakes::Response::json(500, "down"));
    try {
      run(c.op(c.context));
      ADD_FAILURE() << "answered without a server time for the retry";
    } catch (const binance::ExchangeError& e) {
      // Each market reports a failed clock read in its own words.
      EXPECT_NE(std::string(e.what()).find(spot ? "Spot server time error: 500" : "Server time request failed: 500"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(fake.requests(c.method, c.path).size(), 1u);
  }
}

// A 429 to a market order puts the client in the ban: the next market order is refused by the
// guard and never reaches the exchange. A market order whose answer is cut off is not resent.
TEST_F(OrderChanges, ARateLimitedOrCutOffMarketOrderIsNotFollowedByAnother) {
  const nlohmann::json order = {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", 0.001}};
  fake.enqueue("POST", "/fapi/v1/order", cut_off());
  EXPECT_EQ(error("create_futures_market_order", order),
            "Failed to create market order: Failed to send market order request");
  // The order may have been carried out although no answer came, so sending it again could buy
  // twice.
  EXPECT_EQ(futures_market_orders(), 1u);
  // The queued answer took the place of the book's, so in this case no position was opened.
  EXPECT_TRUE(book().positions(kAlice.apiKey).empty());

  fake.clear_requests();
  fake.enqueue("POST", "/fapi/v1/order", fakes::rate_limited_answer(Market::futures, 120));
  const auto first = error("create_futures_market_order", order);
  EXPECT_TRUE(first.starts_with("Failed to create market order: Market order failed: 429 Too Many Requests ")) << first;
  // The ban is a flag on the shared client, so it holds for whatever the client sends next and not
  // just for this command.
  EXPECT_TRUE(exchange->is_banned.load());
  const auto next = error("create_futures_market_order", order);
  EXPECT_NE(next.find("BANNED"), std::string::npos) << next;
  // Still the single request since the log was cleared; the refused one was not sent.
  EXPECT_EQ(futures_market_orders(), 1u);
}

// A cancel whose answer is cut off is a failure entry of the bulk, which goes on with the next item; a cancel the
// exchange answers but does not carry out is passed on as answered, and a read shows the order open.
TEST_F(OrderChanges, CutOffAndIneffectiveCancelsAreReportedAsTheyHappened) {
  const auto a = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  const auto b = rest(Market::futures, "ETHUSDT", "BUY", 3900, 0.5);
  // Meant for the first item. This relies on the bulk sending its cancels one after another in
  // list order; sent in parallel, the cut-off could hit either of them.
  fake.enqueue("DELETE", "/fapi/v1/order", cut_off());
  const auto r =
      ok("cancel_futures_orders_bulk", {{"userCode", "alice"},
                                        {"orders", nlohmann::json::array({nlohmann::json::array({"BTCUSDT", a}),
                                                                          nlohmann::json::array({"ETHUSDT", b})})}});
  EXPECT_EQ(r["deletedCount"], 1);
  ASSERT_EQ(r["failures"].size(), 1u);
  // The entry has the operation's own text, without the prefix that the single cancel command puts
  // in front.
  EXPECT_EQ(r["failures"][0]["error"], "Failed to send cancel order request");
  EXPECT_EQ(status(Market::futures, a), OrderStatus::NEW);
  EXPECT_EQ(status(Market::futures, b), OrderStatus::CANCELED);

  // From here the book answers a cancel with CANCELED but leaves the order open, so the answer and
  // the true state differ.
  book().set_cancels_keep_orders(true);
  EXPECT_EQ(ok("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", a}})["status"],
            "CANCELED");
  // A separate read is what reveals the difference, so the answer to a cancel is not proof that
  // the order is gone.
  EXPECT_EQ(ok("get_futures_order",
               {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", a}, {"marketType", "futures"}})["status"],
            "NEW");
}

}  // namespace
}  // namespace norvane::testing

namespace norvane::testing {
namespace {

TEST_F(OrderChanges, CancelsOfBothMarketsReachTheirOwnWhileAnEngineOrderSwitchesTheClient) {
  // Adds the limit-order command used below, which the fixture's constructor does not register.
  orders::register_order_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  const auto f = rest(Market::futures, "BTCUSDT", "BUY", 90000, 0.01);
  const auto s = rest(Market::spot, "ETHUSDT", "BUY", 3000, 0.01);
  // Both cancels' clock reads wait while the engine's spot order switches the shared client.
  for (int i = 0; i < 2; ++i)
    fake.enqueue("GET", "/fapi/v1/time",
                 fakes::Response::json(200, fmt::format(R"({{"serverTime":{}}})", now_ms()))
                     .with_delay(std::chrono::milliseconds(300)));
  auto on_futures = start("cancel_futures_order", {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"orderId", f}});
  auto on_spot = start("cancel_futures_order",
                       {{"userCode", "alice"}, {"symbol", "ETHUSDT"}, {"orderId", s}, {"marketType", "spot"}});
  // Both clock reads must have arrived before the client is switched, so that each cancel has
  // already settled on its market.
  ASSERT_TRUE(fake.server().wait_for_requests(2, std::chrono::seconds(5)));
  // Stands for the engine placing an order in the meantime. Its marketType moves the shared client
  // to spot while the futures cancel is still pending.
  ok("create_futures_limit_order_smart", {{"userCode", "alice"},
                                          {"symbol", "ETHUSDT"},
                                          {"userDirection", "BUY"},
                                          {"quantity", 0.01},
                                          {"price", 2900},
                                          {"marketType", "spot"},
                                          {"isSymbolChecked", true}});
  // Confirms that the switch took place; otherwise the checks on the futures cancel would pass
  // without being put to the test.
  EXPECT_EQ(run(shared().get_market_type()), "spot");
  EXPECT_TRUE(on_futures.get().ok);
  EXPECT_TRUE(on_spot.get().ok);
  EXPECT_EQ(fake.requests("DELETE", "/fapi/v1/order").size(), 1u);
  EXPECT_EQ(fake.requests("DELETE", "/api/v3/order").size(), 1u);
  EXPECT_EQ(status(Market::futures, f), OrderStatus::CANCELED);
  EXPECT_EQ(status(Market::spot, s), OrderStatus::CANCELED);
  // The remaining order is the new BUY at 2900, as the one at 3000 was cancelled.
  EXPECT_EQ(book().open_orders(kAlice.apiKey, Market::spot).size(), 1u);
}

}  // namespace
}  // namespace norvane::testing

namespace norvane::testing {
namespace {

TEST_F(OrderChanges, PanicCloseOfPositionsReadsThePositionsAsTheyStandNow) {
  book().set_dual_side(kAlice.apiKey, true);
  // An order's position-side check a moment ago left "no positions" in the shared client's cache.
  EXPECT_TRUE(run(shared().get_futures_positions({kAlice, "futures"})).empty());
  // Set directly in the book, so the client is not told and its cached empty list is now out of
  // date.
  book().set_position(kAlice.apiKey, "BTCUSDT", "LONG", 0.5, 95000);
  // Answering from the cache would find nothing and return 0, leaving the position open in a panic
  // close.
  EXPECT_EQ(ok("panic_close_all_positions", {{"userCode", "alice"}, {"marketType", "futures"}}), 1);
  for (const auto& p : book().positions(kAlice.apiKey)) EXPECT_EQ(p.amount, 0) << p.symbol << p.position_side;
}

}  // namespace
}  // namespace norvane::testing
