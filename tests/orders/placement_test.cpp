// Limit order placement against the fake exchange: the signed query of each path, its clock
// and window, the one timestamp retry, the refusal explanations and the spot sale check.
#include <vector>

#include "exchange/account_reads.hpp"
#include "orders/fixture.hpp"
#include "orders/limit_orders.hpp"
#include "platform/json.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;

// Drives limit orders both through the dispatcher's commands and by calling the orders functions
// directly, then reads what the fake received. A command wraps a failure in its own prefix, while
// a direct call throws ExchangeError with the bare text, so the expected strings differ between
// the two. Cached state matters throughout: position modes, positions and the repeat filter
// outlive a single call, so tests clear them, advance the clock or change the price between
// orders. The last test needs no exchange and checks only how a placement answer is parsed.
class Placement : public OrderFixture {};

TEST_F(Placement, EachPathSendsTheSortedQueryWithItsWindowAndClock) {
  book().set_dual_side(kAlice.apiKey, true);
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 1000);
  keys.legacy = kAlice;
  // Read once and expected in all three queries: the clock is manual and this test does not
  // advance it.
  const auto T = std::to_string(fake.now_ms());

  // Smart, futures: position side chosen (no positions: LONG for a buy), trimmed client id.
  auto args = smart("BTCUSDT", "ALIŞ", 0.0019, 90000.04);
  // The padding must be gone before signing. The colon and slash are percent-encoded in the query,
  // yet the answer gives them back in plain form.
  args["clientOrderId"] = "  grid:1/a  ";
  auto order = ok("create_futures_limit_order_smart", args);
  auto sent = futures_posts();
  ASSERT_EQ(sent.size(), 1u);
  // On a 0.001 step and a 0.1 tick, 0.0019 becomes 0.002 and 90000.04 becomes 90000. Comparing the
  // whole string also pins the key order and shows that no extra parameter is sent.
  EXPECT_EQ(unsigned_query(sent[0]),
            "newClientOrderId=grid%3A1%2Fa&positionSide=LONG&price=90000&quantity=0.002&recvWindow=5000&side=BUY"
            "&symbol=BTCUSDT&timeInForce=GTC&timestamp=" +
                T + "&type=LIMIT");
  EXPECT_EQ(order["price"], "90000");
  EXPECT_EQ(order["origQty"], "0.002");
  EXPECT_EQ(order["clientOrderId"], "grid:1/a");
  const auto standing = book().open_orders(kAlice.apiKey, Market::futures, "BTCUSDT");
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_EQ(standing[0].price, 90000);
  EXPECT_EQ(standing[0].orig_qty, 0.002);
  EXPECT_EQ(standing[0].position_side, "LONG");

  // The plain command, always on futures: given position side, synced clock.
  fake.clear_requests();
  // Side and position side are accepted in lower case and with padding, and go out as SELL and
  // SHORT.
  ok("create_futures_limit_order",
     {{"symbol", "ETHUSDT"}, {"side", "sell"}, {"quantity", 0.5}, {"price", 4000.019}, {"positionSide", " short "}});
  sent = futures_posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(unsigned_query(sent[0]),
            "positionSide=SHORT&price=4000.02&quantity=0.5&recvWindow=5000&side=SELL"
            "&symbol=ETHUSDT&timeInForce=GTC&timestamp=" +
                T + "&type=LIMIT");
  // The log was cleared before this command, so the one time read is its own.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);
  // Smart, spot: the plain path, spot server time and 10000, no position side or client id.
  fake.clear_requests();
  // The spot grid is finer for quantity and price: 0.001234 goes out as 0.00123 and 90000.123 as
  // 90000.12.
  args = smart("BTCUSDT", "BUY", 0.001234, 90000.123);
  args["marketType"] = "spot";
  args["clientOrderId"] = "x1";
  ok("create_futures_limit_order_smart", args);
  sent = spot_posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(unsigned_query(sent[0]),
            "price=90000.12&quantity=0.00123&recvWindow=10000&side=BUY&symbol=BTCUSDT"
            "&timeInForce=GTC&timestamp=" +
                T + "&type=LIMIT");
  EXPECT_EQ(fake.requests("GET", "/api/v3/time").size(), 1u);
}

TEST_F(Placement, PlainPathOnFuturesUsesTheStoredOffsetAndTheAccountsMode) {
  const auto context = binance::RequestContext{kAlice, "futures"};
  for (bool dual : {false, true}) {
    SCOPED_TRACE(dual);
    book().set_dual_side(kAlice.apiKey, dual);
    fake.clear_requests();
    // Without this the second round would still see the one-way mode cached by the first and send
    // no position side.
    run(exchange->position_modes.set({}));  // the mode changed behind the 300 s cache
    run(orders::create_futures_limit_order(shared(), context, "BTCUSDT", "BUY", 0.002, 90000));
    const auto sent = futures_posts();
    ASSERT_EQ(sent.size(), 1u);
    // With no side given, a hedge account gets LONG for a buy. A one-way account must get no
    // positionSide at all, as the exchange refuses LONG there with -4061.
    EXPECT_EQ(sent[0].query_param("positionSide"), dual ? std::optional<std::string>("LONG") : std::nullopt);
    // The offset is subtracted from the local clock. This path takes the stored value as it is,
    // which the absence of a time request below confirms.
    EXPECT_EQ(sent[0].query_param("timestamp"), std::to_string(now_ms() - shared().server_time_offset_ms()));
    EXPECT_TRUE(fake.requests("GET", "/fapi/v1/time").empty());
  }
}

TEST_F(Placement, OneTimestampRetryAndTheExplanationOfItsRefusal) {
  const std::string clock_body = R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
  const std::string notional_body =
      R"({"code":-4164,"msg":"Order's notional must be no smaller than 5 (unless you choose reduce only)."})";
  book().set_dual_side(kAlice.apiKey, true);
  struct Case {
    std::vector<std::string> answers;  // scripted refusals, in order
    std::size_t posts;
    std::string text;  // empty: placed
  };
  // When the scripted answers run out, the fake judges the order itself, so a lone clock refusal
  // ends in a placed order. The notional refusal is explained only when it answers the repeat; as
  // a first answer it comes back raw with one post. A second clock refusal is final, with no third
  // post.
  const std::vector<Case> cases = {
      {{clock_body}, 2, ""},
      {{R"({"code":-1021,"msg":"Timestamp for this request was 1000ms ahead of the server's time."})"}, 2, ""},
      {{clock_body, notional_body},
       2,
       "Failed to create smart limit order: Notional hatası: Emir nominal değeri çok küçük. Minimum $5 gereklidir. "
       "Miktar otomatik olarak düzeltildi, tekrar deneyin."},
      {{notional_body},
       1,
       "Failed to create smart limit order: Order creation failed: 400 Bad Request " + notional_body},
      {{clock_body, clock_body},
       2,
       "Failed to create smart limit order: Order creation failed: 400 Bad Request " + clock_body},
  };
  double price = 80000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front());
    fake.clear_requests();
    for (const auto& a : c.answers) fake.enqueue("POST", "/fapi/v1/order", fakes::Response::json(400, a));
    fake.advance_time(1);  // the exchange's clock moved on: the retry carries it
    // The cases run within the repeat window, so price alone tells them apart: even 84000 to 85000
    // is about 1.2 %, well over the filter's 0.3 %.
    price += 1000;         // no repeat filter between cases
    auto r = call("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.002, price));
    EXPECT_EQ(r.ok, c.text.empty()) << r.error;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error, c.text);
    }
    const auto sent = futures_posts();
    ASSERT_EQ(sent.size(), c.posts);
    if (c.posts == 2) {
      EXPECT_EQ(sent[1].query_param("timestamp"), std::to_string(fake.now_ms()));
      // One read belongs to each attempt: the repeat fetches the time anew instead of reusing the
      // timestamp that was just refused.
      EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 2u);
    }
  }
}

TEST_F(Placement, RefusalsOfTheRepeatAreExplainedInTurkish) {
  struct Case {
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"code":-1111,"msg":"Precision is over the maximum defined for this asset."})",
       "Precision hatası: Fiyat veya miktar değeri, BTCUSDT asset'i için belirlenen maksimum hassasiyet sınırını "
       "aşıyor. Lütfen değerleri daha az ondalık basamakla girin."},
      {R"({"code":-4061,"msg":"Order's position side does not match user's setting."})",
       "Position side hatası: {\"code\":-4061,\"msg\":\"Order's position side does not match user's setting.\"}. Bu "
       "hata genellikle Binance hesabınızın position mode ayarları ile emir parametrelerinin uyumsuzluğundan "
       "kaynaklanır. Lütfen Binance hesabınızda position mode ayarlarını kontrol edin."},
      {R"({"code":-2027,"msg":"Exceeded the maximum allowable position at current leverage."})",
       orders::leverage_text("BTCUSDT")},
      {R"({"code":-2019,"msg":"Margin is insufficient."})",
       R"(Order creation failed: 400 Bad Request {"code":-2019,"msg":"Margin is insufficient."})"},
  };
  // A code without an explanation of its own, here -2019, falls back to the raw status and body,
  // so the exchange's message is not lost.
  for (const auto& c : cases) EXPECT_EQ(orders::explain_refusal("BTCUSDT", 400, c.body), c.text);
  const auto lev = orders::leverage_text("ETHUSDT");
  // Three line breaks and none at the end make four lines, one per language.
  EXPECT_EQ(std::count(lev.begin(), lev.end(), '\n'), 3);
  EXPECT_FALSE(lev.ends_with("\n"));
  EXPECT_TRUE(lev.starts_with("TR: ") && lev.find("\nEN: ") != std::string::npos &&
              lev.find("\nRU: ") != std::string::npos && lev.find("\nZN: ") != std::string::npos);
  std::size_t named = 0;
  // Searching on from at + 1 moves past the last hit; the total of four matches one mention of the
  // symbol per language.
  for (auto at = lev.find("ETHUSDT"); at != std::string::npos; at = lev.find("ETHUSDT", at + 1)) ++named;
  EXPECT_EQ(named, 4u);
}

TEST_F(Placement, SpotSaleNeedsFreePlusLockedBalance) {
  const auto context = binance::RequestContext{kAlice, "spot"};
  book().set_balance(kAlice.apiKey, Market::spot, "XRP", 9.5, 0.5);
  // Both outcomes are allowed here. 9.5 free plus 0.5 locked makes exactly 10, so the local check
  // lets the sale through, and the post counted afterwards proves it even if the exchange then
  // answers -2010.
  try {  // passes the check; the fake itself wants 10 free
    run(orders::create_futures_limit_order(shared(), context, "XRPUSDT", "SELL", 10, 2.6));
  } catch (const binance::ExchangeError& e) {
    EXPECT_NE(std::string(e.what()).find("-2010"), std::string::npos) << e.what();
  }
  EXPECT_EQ(spot_posts().size(), 1u);
  // 9.4 + 0.5 = 9.9 is short of 10, so the local check must refuse and nothing may be posted.
  book().set_balance(kAlice.apiKey, Market::spot, "XRP", 9.4, 0.5);
  fake.clear_requests();
  try {
    run(orders::create_futures_limit_order(shared(), context, "XRPUSDT", "SELL", 10, 2.6));
    // Reached only if the call did not throw; without it a placed order would skip the catch block
    // and its text check.
    ADD_FAILURE() << "placed";
  } catch (const binance::ExchangeError& e) {
    EXPECT_STREQ(e.what(), "Spot SELL reddedildi: XRP bakiyesi yetersiz (elde: 9.9, emir: 10)");
  }
  EXPECT_TRUE(spot_posts().empty());
}

// The limit and position-side paths refuse a quantity or price that is nothing on its grid
// before any order request, naming the symbol and the step or tick.
TEST_F(Placement, NothingOnTheGridIsRefusedOnTheLimitAndPositionSidePaths) {
  keys.legacy = kAlice;
  const std::string qty =
      "Miktar precision yuvarlaması sonucu geçersiz (0): quantity=0.0004, step_size=0.001; "
      "quantity below one step (0.001) of BTCUSDT";
  const std::string price =
      "Fiyat precision yuvarlaması sonucu geçersiz (0): price=0.04, tick_size=0.1; "
      "price below one tick (0.1) of BTCUSDT";
  struct Case {
    double quantity, price;
    // A reference to the qty or price string above, which must therefore outlive the cases.
    const std::string& text;
  };
  // 0.0004 is 0.4 of a step and 0.04 is 0.4 of a tick, so both round to 0. The other value in each
  // row is valid, which ties the refusal to one field.
  const Case cases[] = {{0.0004, 90000, qty}, {0.01, 0.04, price}};
  const auto context = binance::RequestContext{kAlice, "futures"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error("create_futures_limit_order",
                    {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", c.quantity}, {"price", c.price}}),
              "Failed to create limit order: " + c.text);
    try {
      // The same input without the command around it: the text must match without the "Failed to
      // create limit order: " prefix.
      run(orders::create_futures_limit_order(shared(), context, "BTCUSDT", "BUY", c.quantity, c.price));
      ADD_FAILURE() << "placed";
    } catch (const binance::ExchangeError& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  EXPECT_TRUE(futures_posts().empty());
}

TEST_F(Placement, SmartPositionSideFollowsTheFakesPositions) {
  struct Case {
    bool dual;
    std::string side;
    std::optional<std::string> hint;
    double long_amount, short_amount;
    std::string sent;  // empty: refused by the one-way account
  };
  // A buy goes to an open short and a sell to an open long, so the order reduces that position;
  // with none open, a buy takes LONG and a sell SHORT. The hint does not override this: "short" on
  // a buy without positions still sends LONG.
  const std::vector<Case> cases = {
      {true, "BUY", std::nullopt, 0, -2, "SHORT"}, {true, "BUY", std::nullopt, 0, 0, "LONG"},
      {true, "SATIŞ", std::nullopt, 1, 0, "LONG"}, {true, "SELL", std::nullopt, 0, 0, "SHORT"},
      {true, "BUY", "short", 0, 0, "LONG"},        {true, "BUY", " LONG", 0, 0, "LONG"},
      {false, "BUY", std::nullopt, 0, 0, ""},
  };
  double price = 70000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + " " + c.hint.value_or("-"));
    book().set_dual_side(kAlice.apiKey, c.dual);
    // Position rows are set only in hedge mode. Both sides are written each time, so an amount
    // from the previous case cannot decide this one.
    if (c.dual) {
      book().set_position(kAlice.apiKey, "BTCUSDT", "LONG", c.long_amount, 60000);
      book().set_position(kAlice.apiKey, "BTCUSDT", "SHORT", c.short_amount, 60000);
    }
    // Three seconds also end the repeat window. That is needed because the price step of 100 near
    // 70000 is only about 0.14 %, inside the 0.3 % band.
    advance(std::chrono::seconds(3));  // past the positions cache
    fake.clear_requests();
    auto args = smart("BTCUSDT", c.side, 0.002, price += 100);
    if (c.hint) args["positionSide"] = *c.hint;
    auto r = call("create_futures_limit_order_smart", args);
    const auto sent = futures_posts();
    // Holds for the one-way case as well: the order does go out, and it is the exchange that
    // refuses it with -4061.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query_param("symbol"), "BTCUSDT");
    if (c.sent.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find("-4061"), std::string::npos) << r.error;
    } else {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(sent[0].query_param("positionSide"), c.sent);
    }
  }
  // A bare base asset is completed to its USDT symbol and matches the position through the base.
  book().set_dual_side(kAlice.apiKey, true);
  book().set_position(kAlice.apiKey, "BTCUSDT", "SHORT", -2, 60000);
  advance(std::chrono::seconds(3));
  fake.clear_requests();
  // " btc" is trimmed, upper-cased and completed to BTCUSDT. The short of -2 then turns this buy
  // into an order on the SHORT side; a failed match would have given LONG.
  run(orders::create_futures_limit_order_with_smart_position_logic(shared(), {kAlice, "futures"}, " btc", "buy", 0.002,
                                                                   61000, std::nullopt, std::nullopt));
  ASSERT_EQ(futures_posts().size(), 1u);
  EXPECT_EQ(futures_posts()[0].query_param("symbol"), "BTCUSDT");
  EXPECT_EQ(futures_posts()[0].query_param("positionSide"), "SHORT");
}

TEST(PlacementAnswer, ReadsTheOrdersFieldsAndRefusesWhatTheStrictParseRefuses) {
  // The unknown nested field "extra" must be skipped without disturbing the fields after it, such
  // as time.
  const auto o = orders::order_from_placement(
      R"({"orderId":42,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"c1","price":"100.5","avgPrice":"0",)"
      R"("origQty":"0.010","executedQty":"0","cumQuote":"0","timeInForce":"GTC","type":"LIMIT","reduceOnly":false,)"
      R"("closePosition":false,"side":"BUY","positionSide":"LONG","priceProtect":false,"goodTillDate":0,)"
      R"("extra":{"nested":[1,{"a":"b"}]},"time":1700000000000})");
  EXPECT_EQ(o.orderId, 42u);
  EXPECT_EQ(o.symbol, "BTCUSDT");
  EXPECT_EQ(o.price, "100.5");
  EXPECT_EQ(o.origQty, "0.010");
  EXPECT_EQ(o.executedQty, "0");
  EXPECT_EQ(o.positionSide, "LONG");
  EXPECT_EQ(o.clientOrderId, "c1");
  EXPECT_EQ(o.reduceOnly, false);
  EXPECT_EQ(o.time, 1700000000000u);
  // The same as the tree reader makes of the same answer, plus the two flags.
  auto tree = binance::order_from_answer(json::parse(R"({"orderId":7,"price":1,"side":"SELL","time":-3})"), "", 0);
  // Comparing whole orders keeps the two readers in step on odd input too, here a numeric price
  // and a negative time.
  EXPECT_EQ(orders::order_from_placement(R"({"orderId":7,"price":1,"side":"SELL","time":-3})"), tree);
  EXPECT_EQ(tree.price, "0");  // a number where a text belongs takes the fallback
  // A repeated key is refused even inside a nested object whose content is not used, and so is an
  // object that is cut off before its closing brace.
  for (const char* bad : {R"({"orderId":1,"orderId":2})", R"({"a":{"k":1,"k":2}})", R"({"orderId":1)", ""})
    EXPECT_THROW((void)orders::order_from_placement(bad), json::Error) << bad;
}

}  // namespace
}  // namespace norvane::testing
