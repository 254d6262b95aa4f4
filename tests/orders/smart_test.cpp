// The smart limit order command step by step: volume guard, queue ban, keys, rounding and
// minimum notional, the repeat filter, wrapped errors, refused input, and the mended faults.
#include <future>
#include <vector>

#include "exchange/ban_keeper.hpp"
#include "orders/fixture.hpp"
#include "orders/order_dedupe.hpp"
#include "platform/decimal.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;
using namespace std::chrono_literals;

class Smart : public OrderFixture {
 protected:
  Smart() {
    book().set_dual_side(kAlice.apiKey, true);
    // The repeat-filter cases rest 5 USDT orders at round prices far under the market.
    for (const char* symbol : {"BTCUSDT", "ETHUSDT"}) {
      auto spec = *fake.symbol_spec(Market::futures, symbol);
      spec.band_down = "0.0001";
      fake.add_symbol(Market::futures, spec);
    }
  }
};

TEST_F(Smart, StepsRefuseOrPlaceAsTheyShould) {
  struct Case {
    nlohmann::json args;
    std::string text;  // empty: placed
  };
  auto guarded = [](double quantity) {
    return nlohmann::json{{"userCode", "alice"},  {"symbol", "XRPUSDT"}, {"userDirection", "BUY"},
                          {"quantity", quantity}, {"price", 2.4},        {"upperVolumeLimit", 50}};
  };
  auto unlimited = guarded(6.75);  // 16.2 USDT against the buy default of 160
  unlimited.erase("upperVolumeLimit");
  auto closing = unlimited;
  closing["positionSide"] = "short";
  auto manual = unlimited;
  manual["isManualSource"] = true;
  auto no_keys = smart("XRPUSDT", "BUY", 3, 2.4);
  no_keys["userCode"] = "carol";
  const std::vector<Case> cases = {
      {guarded(2.104), ""},  // 5.05 USDT
      {guarded(2.1667),
       "🚫 STRICT-BLOCK (Native Guard): Yakın takip dışı asset (XRPUSDT) otomatik limit emir hacmi (5.20 USDT), 1/10 "
       "üst sınırını (5.00 USDT) aşıyor."},
      {unlimited,
       "🚫 STRICT-BLOCK (Native Guard): Yakın takip dışı asset (XRPUSDT) otomatik limit emir hacmi (16.20 USDT), 1/10 "
       "üst sınırını (16.00 USDT) aşıyor."},
      {closing, ""},
      {manual, ""},
      {no_keys, "API credentials not found for user: carol. Please set your API keys first."},
      {smart("XRPUSDT", "BUY", 0, 2.4),
       "Failed to create smart limit order: Geçersiz emir miktarı veya fiyatı (Infinity/NaN veya <= 0): quantity=0, "
       "price=2.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    fake.clear_requests();
    advance(4s);  // out of the repeat window
    auto r = call("create_futures_limit_order_smart", c.args);
    EXPECT_EQ(r.ok, c.text.empty()) << r.error;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error, c.text);
      EXPECT_TRUE(futures_posts().empty());
    }
  }
}

TEST_F(Smart, RoundsToTheGridAndRaisesToTheMinimumNotional) {
  const auto order = ok("create_futures_limit_order_smart", smart("XRPUSDT", "BUY", 1.04, 2.43337));
  const auto sent = futures_posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_param("price"), "2.4334");
  EXPECT_EQ(sent[0].query_param("quantity"), "2.1");  // 1 -> the smallest step count reaching 5 USDT
  EXPECT_EQ(order["origQty"], "2.1");
}

// A price or quantity that is 0 on its grid, or an order worth less than a tenth of the minimum,
// is refused before any order request instead of being raised to the minimum notional.
TEST_F(Smart, NothingOnTheGridOrFarBelowTheMinimumIsRefusedNotRaised) {
  const std::string failed = "Failed to create smart limit order: ";
  const std::string zero_qty = failed + "Miktar precision yuvarlaması sonucu geçersiz (0): quantity=";
  struct Case {
    nlohmann::json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {smart("BTCUSDT", "SELL", 5e-324, 0.06),
       zero_qty + platform::shortest_decimal(5e-324) + ", step_size=0.001; quantity below one step (0.001) of BTCUSDT"},
      {smart("BTCUSDT", "BUY", 1e-9, 0.15),
       zero_qty + "0.000000001, step_size=0.001; quantity below one step (0.001) of BTCUSDT"},
      {smart("BTCUSDT", "BUY", 0.0004, 30000),
       zero_qty + "0.0004, step_size=0.001; quantity below one step (0.001) of BTCUSDT"},
      {smart("XRPUSDT", "BUY", 10, 0.00004),
       failed + "Fiyat precision yuvarlaması sonucu geçersiz (0): price=0.00004, tick_size=0.0001; price below one "
                "tick (0.0001) of XRPUSDT"},
      {smart("XRPUSDT", "BUY", 0.1, 2.4),
       failed + "XRPUSDT order value 0.24 USDT is far below the minimum of 5 USDT; check price and quantity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    fake.clear_requests();
    advance(4s);
    EXPECT_EQ(error("create_futures_limit_order_smart", c.args), c.text);
    EXPECT_TRUE(futures_posts().empty());
  }
  // 4 USDT is still raised to the minimum: 1.6 at 2.5 goes out as 2.
  advance(4s);
  ok("create_futures_limit_order_smart", smart("XRPUSDT", "BUY", 1.6, 2.5));
  ASSERT_EQ(futures_posts().size(), 1u);
  EXPECT_EQ(futures_posts()[0].query_param("quantity"), "2");
  EXPECT_EQ(futures_posts()[0].query_param("price"), "2.5");
}

TEST_F(Smart, QueueBanRefusesBeforeAnything) {
  run([&]() -> platform::Task<void> {
    auto queue = co_await state->order_manager->lock();
    co_await queue->set_ban_until(now_ms() + 61'500);
  }());
  fake.clear_requests();
  const auto text = error("create_futures_limit_order_smart", smart("XRPUSDT", "BUY", 3, 2.4));
  // The queue keeps a cool-down after the ban: at least the ban's 1 min 1 s is left.
  EXPECT_TRUE(text.starts_with("API ban aktif. ")) << text;
  EXPECT_TRUE(text.ends_with(" saniye sonra tekrar deneyin.")) << text;
  EXPECT_EQ(keys.lookups["alice"], 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Smart, RepeatsWithinThreeSecondsAndWithinTheBandAreDropped) {
  struct Step {
    std::chrono::milliseconds after;
    double price;
    bool placed;
  };
  const std::vector<Step> steps = {
      {0ms, 100, true},       {1000ms, 100.29, false}, {500ms, 100.5, true},  // 100.5 replaces the entry
      {1000ms, 100.6, false}, {2100ms, 100.5, true},                          // 3.1 s after 100.5
  };
  std::size_t placed = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.price);
    advance(s.after);
    const auto order = ok("create_futures_limit_order_smart", smart("BTCUSDT", "ALIŞ", 0.05, s.price));
    if (s.placed) ++placed;
    EXPECT_EQ(futures_posts().size(), placed);
    EXPECT_EQ(order["orderId"] != 0, s.placed);
    if (!s.placed) {
      EXPECT_EQ(order["status"], "NEW");
      EXPECT_EQ(order["side"], "BUY");
      EXPECT_EQ(order["executedQty"], "0");
      EXPECT_TRUE(order["avgPrice"].is_null());
    }
  }
  // A position side is never a repeat.
  auto with_side = smart("BTCUSDT", "ALIŞ", 0.05, 100.5);
  with_side["positionSide"] = "LONG";
  ok("create_futures_limit_order_smart", with_side);
  EXPECT_EQ(futures_posts().size(), placed + 1);
}

TEST_F(Smart, FailedAttemptsLeaveNoRepeatBehind) {
  // A refused order: the same order a moment later is placed, not answered with order id 0.
  fake.enqueue("POST", "/fapi/v1/order",
               fakes::Response::json(400, R"({"code":-2019,"msg":"Margin is insufficient."})"));
  EXPECT_EQ(
      error("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, 100)),
      R"(Failed to create smart limit order: Order creation failed: 400 Bad Request {"code":-2019,"msg":"Margin is insufficient."})");
  advance(500ms);
  const auto order = ok("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, 100));
  EXPECT_NE(order["orderId"], 0);
  EXPECT_EQ(futures_posts().size(), 2u);

  // Symbol rules that cannot be read: nothing is sent, on made-up rules or otherwise.
  fake.clear_requests();
  fake.add_api_key("x", "y");
  const auto text = error("create_futures_limit_order_smart", smart("NOPEUSDT", "BUY", 0.5, 100));
  EXPECT_EQ(text,
            "Failed to create smart limit order: Symbol rules unavailable for NOPEUSDT: Symbol NOPEUSDT not "
            "found in exchange info");
  EXPECT_TRUE(futures_posts().empty());
  keys.legacy = kAlice;
  EXPECT_EQ(
      error("create_futures_limit_order", {{"symbol", "NOPEUSDT"}, {"side", "BUY"}, {"quantity", 0.5}, {"price", 100}}),
      "Failed to create limit order: Order creation failed: Symbol rules unavailable for NOPEUSDT: Symbol "
      "NOPEUSDT not found in exchange info");
  EXPECT_TRUE(futures_posts().empty());
}

TEST_F(Smart, AFailedReadBeforeTheOrderLeavesNoRepeatBehind) {
  // The symbol rules read fails after it went out: no order request was sent, so the same order
  // a moment later is placed, not answered as a repeat.
  const std::vector<fakes::Response> failed_reads = {
      fakes::Response::json(503, R"({"code":-1000,"msg":"Unknown error."})"),
      // Not a dropped connection: curl sends a request again by itself when a reused connection
      // closes before answering, so the read would not fail.
      fakes::Response::json(200, "not json"),
  };
  for (std::size_t i = 0; i < failed_reads.size(); ++i) {
    SCOPED_TRACE(i);
    advance(3601s);  // the exchange information is read again, out of the repeat window
    fake.clear_requests();
    const std::string symbol = i == 0 ? "BTCUSDT" : "ETHUSDT";  // rules not cached before
    fake.enqueue("GET", "/fapi/v1/exchangeInfo", failed_reads[i]);
    const auto text = error("create_futures_limit_order_smart", smart(symbol, "BUY", 0.05, 100));
    EXPECT_TRUE(text.starts_with("Failed to create smart limit order: Symbol rules unavailable")) << text;
    EXPECT_TRUE(futures_posts().empty());
    advance(500ms);
    const auto repeat = ok("create_futures_limit_order_smart", smart(symbol, "BUY", 0.05, 100));
    EXPECT_NE(repeat["orderId"], 0);
    EXPECT_EQ(futures_posts().size(), 1u);
  }
}

TEST_F(Smart, AnOrderOfUnknownFateStillCountsForTheRepeatFilter) {
  // The exchange may hold the first order: the same order a moment later is not sent again.
  const std::vector<fakes::Response> unknown_fate = {
      fakes::Response::dropped(),
      fakes::Response::json(503,
                            R"({"code":-1000,"msg":"Unknown error, please check your request or try again later."})"),
      fakes::Response::json(408, R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})"),
  };
  for (std::size_t i = 0; i < unknown_fate.size(); ++i) {
    SCOPED_TRACE(i);
    advance(4s);
    fake.clear_requests();
    const double price = 100 + static_cast<double>(i);
    fake.enqueue("POST", "/fapi/v1/order", unknown_fate[i]);
    const auto text = error("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, price));
    EXPECT_TRUE(text.starts_with("Failed to create smart limit order: ")) << text;
    EXPECT_EQ(futures_posts().size(), 1u);
    advance(500ms);
    const auto repeat = ok("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, price));
    EXPECT_EQ(repeat["orderId"], 0);
    EXPECT_EQ(futures_posts().size(), 1u);
    advance(3s);
    const auto later = ok("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, price));
    EXPECT_NE(later["orderId"], 0);
    EXPECT_EQ(futures_posts().size(), 2u);
  }
}

TEST_F(Smart, TwoConcurrentIdenticalCallsPlaceOneOrder) {
  // Started together: whichever checks second finds the first in flight or placed.
  for (int round = 0; round < 3; ++round) {
    advance(4s);
    fake.clear_requests();
    const double price = 100 + round;
    auto a = start("create_futures_limit_order_smart", smart("ETHUSDT", "BUY", 0.05, price));
    auto b = start("create_futures_limit_order_smart", smart("ETHUSDT", "BUY", 0.05, price));
    const auto ra = a.get();
    const auto rb = b.get();
    ASSERT_TRUE(ra.ok && rb.ok) << ra.error << rb.error;
    EXPECT_EQ(futures_posts().size(), 1u);
  }
}

TEST_F(Smart, RateLimitOnAnOrderBansTheClient) {
  fake.enqueue("POST", "/fapi/v1/order", fakes::rate_limited_answer(Market::futures, 60));
  const auto first = error("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, 100));
  EXPECT_TRUE(first.starts_with("Failed to create smart limit order: Order creation failed: 429")) << first;
  EXPECT_TRUE(exchange->is_banned.load());
  fake.clear_requests();
  advance(4s);
  const auto next = error("create_futures_limit_order_smart", smart("BTCUSDT", "BUY", 0.05, 200));
  EXPECT_TRUE(next.starts_with("Failed to create smart limit order: 🚫 SYSTEM BANNED!")) << next;
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Smart, InputOutsideItsPatternIsRefusedBeforeAnyRequest) {
  struct Case {
    const char* key;
    nlohmann::json value;
  };
  const std::vector<Case> cases = {
      {"symbol", "BTCUSDT&type=MARKET"},
      {"userDirection", "HOLD"},
      {"userDirection", ""},
      {"clientOrderId", "a b"},
      {"clientOrderId", std::string(37, 'a')},
      {"positionSide", "UP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto args = smart("BTCUSDT", "BUY", 0.05, 100);
    args[c.key] = c.value;
    const auto text = error("create_futures_limit_order_smart", args);
    EXPECT_TRUE(text.starts_with(std::string("invalid args `") + c.key + "`")) << text;
    EXPECT_EQ(
        text.find(c.value.is_string() && !c.value.get<std::string>().empty() ? c.value.get<std::string>() : "\x01"),
        std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(keys.lookups["alice"], 0);
}

TEST(OrderDedupe, InFlightEntriesAndRestoredOnes) {
  orders::OrderDedupe d;
  auto first = d.begin("K", 100, 0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(d.begin("K", 100.1, 10));  // in flight: a true repeat
  d.commit(*first);
  auto other = d.begin("K", 101, 20);  // a new price replaces the placed entry
  ASSERT_TRUE(other);
  d.abandon(*other);  // ... and failed: the placed one stands again
  EXPECT_FALSE(d.begin("K", 100, 30));
  EXPECT_TRUE(d.begin("K", 100, 3000));  // the window runs from the first attempt
  EXPECT_TRUE(d.begin("L", 0, 0));
  EXPECT_TRUE(d.begin("L", 0, 1));  // a price of 0 is never a reference
}

// Two attempts of one key overlap and the second fails: the first, placed, is still the reference,
// whichever finished first; a placed newer attempt replaces it.
TEST(OrderDedupe, AFailedOverlappingAttemptLeavesThePlacedOneStanding) {
  enum class Step { commit_first, abandon_second };
  const struct {
    const char* name;
    Step first, then;
  } cases[] = {
      {"placed, then the overlap fails", Step::commit_first, Step::abandon_second},
      {"the overlap fails, then placed", Step::abandon_second, Step::commit_first},
  };
  for (const auto& c : cases) {
    orders::OrderDedupe d;
    auto first = d.begin("K", 100, 0);
    auto second = d.begin("K", 101, 10);  // beyond 0.3 %: a new order, in flight alongside
    ASSERT_TRUE(first && second) << c.name;
    for (const Step step : {c.first, c.then}) {
      if (step == Step::commit_first) d.commit(*first);
      else d.abandon(*second);
    }
    EXPECT_FALSE(d.begin("K", 100.1, 20)) << c.name;  // the placed order at 100 is repeated
    const auto entry = d.entry("K");
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->price, 100) << c.name;
    EXPECT_FALSE(entry->pending) << c.name;
  }

  // A placed newer attempt replaces the older one, and the older one's late answer changes nothing.
  orders::OrderDedupe d;
  auto first = d.begin("K", 100, 0);
  auto second = d.begin("K", 101, 10);
  d.commit(*second);
  d.commit(*first);
  d.abandon(*first);
  EXPECT_FALSE(d.begin("K", 101.1, 20));
  EXPECT_TRUE(d.begin("K", 100, 30));
}

}  // namespace
}  // namespace norvane::testing
