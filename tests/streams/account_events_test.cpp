// The account stream's decoder, both dialects: exact payload keys, event order, defaults for
// missing or mistyped fields, the balance rules, and what emits nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "streams/account_events.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"

namespace norvane::streams::test {
namespace {

using Json = nlohmann::json;

// Gives each test a recorder for emitted events, a log capture and a manual clock. No test here
// moves the clock, so now() equals the timestamp the decoder puts into its payloads.
class AccountEventsTest : public ::testing::Test {
 public:
  platform::ManualClock clock;
  std::shared_ptr<norvane::testing::RecordingAppHandle> app = std::make_shared<norvane::testing::RecordingAppHandle>();
  log::Capture logs;

  // The log filter is global, so TearDown resets it. The debug level is set because several tests
  // look for the decoder's log lines.
  void SetUp() override { log::configure("norvane::binance=debug"); }
  void TearDown() override { log::configure(""); }

  // Clears the recorder first, so the names returned belong to this message alone. The JSON is
  // dumped to text because the decoder takes the raw frame, which puts its parsing under test too.
  std::vector<std::string> decode(const Json& message, const std::string& market = "futures") {
    app->clear();
    handle_account_websocket_message(message.dump(), app, market, clock);
    return app->names();
  }
  [[nodiscard]] std::int64_t now() const { return clock.epoch_ms(); }
};

// Wraps an order in the futures envelope. The outer "T" of 2 differs from the order's own "T", so
// a decoder reading the wrong one would be noticed.
Json futures_order(Json o) { return Json{{"e", "ORDER_TRADE_UPDATE"}, {"E", 1}, {"T", 2}, {"o", std::move(o)}}; }

// Quantities and prices are texts while the id and the time are numbers, which are the types the
// decoder accepts. In a futures message this object sits under "o"; in a spot report the same
// fields lie at the top level, where "o" is the order type.
Json full_order(const std::string& status) {
  return Json{{"s", "BTCUSDT"}, {"i", 8886774}, {"S", "SELL"},          {"o", "LIMIT"}, {"X", status},
              {"x", "TRADE"},   {"q", "0.010"}, {"p", "97000.0"},       {"z", "0.010"}, {"l", "0.010"},
              {"L", "97000.0"}, {"ps", "LONG"}, {"T", 1767225600123LL}, {"c", "web_1"}, {"rp", "1.5"}};
}

// One filled order gives three events in a fixed order: the renamed fields, the bare order object,
// then the whole message. Comparing complete objects makes an extra key fail as surely as a
// missing one.
TEST_F(AccountEventsTest, FuturesOrderUpdateHasExactlyItsKeysAndOrder) {
  const Json o = full_order("FILLED");
  const Json message = futures_order(o);
  EXPECT_EQ(decode(message), (std::vector<std::string>{"order-update", "backend-order-filled", "order-trade-update"}));
  const Json expected = {{"symbol", "BTCUSDT"},
                         {"orderId", 8886774},
                         {"side", "SELL"},
                         {"orderType", "LIMIT"},
                         {"orderStatus", "FILLED"},
                         {"executionType", "TRADE"},
                         {"originalQuantity", "0.010"},
                         {"price", "97000.0"},
                         {"cumulativeFilledQty", "0.010"},
                         {"lastFilledQty", "0.010"},
                         {"lastFilledPrice", "97000.0"},
                         {"positionSide", "LONG"},
                         {"transactionTime", 1767225600123LL},
                         {"timestamp", now()}};
  EXPECT_EQ(app->last("order-update"), expected);
  EXPECT_EQ(app->last("backend-order-filled"), o);
  EXPECT_EQ(app->last("order-trade-update"), message);
}

// The status is compared exactly, so lower-case "filled" counts as no fill, yet it is still passed
// on unchanged in order-update.
TEST_F(AccountEventsTest, OnlyExactlyFilledEmitsTheFill) {
  for (const char* status : {"PARTIALLY_FILLED", "NEW", "CANCELED", "EXPIRED", "filled"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(decode(futures_order(full_order(status))),
              (std::vector<std::string>{"order-update", "order-trade-update"}));
    EXPECT_EQ(app->last("order-update").at("orderStatus"), status);
  }
  EXPECT_TRUE(logs.contains("🗑️🗑️🗑️ CANCELED/EXPIRED EVENT DETECTED 🗑️🗑️🗑️"));
}

// The optional last argument is called with the symbol of a full or partial fill, and it has to
// run before the first emit. Otherwise the page could react to the fill while old trades are still
// remembered.
TEST_F(AccountEventsTest, AWholeOrPartFillIsToldBeforeAnyEventGoesOut) {
  struct Case {
    const char* name;
    Json message;
    std::string market;
    std::vector<std::string> told;
  };
  // Builds the spot form: the order fields stay at the top level beside "e", with no "o" object
  // around them.
  auto report = [](const std::string& status) {
    Json r = full_order(status);
    r["e"] = "executionReport";
    return r;
  };
  Json no_symbol = full_order("FILLED");
  no_symbol.erase("s");
  const std::vector<Case> cases = {
      {"futures FILLED", futures_order(full_order("FILLED")), "futures", {"BTCUSDT"}},
      {"futures PARTIALLY_FILLED", futures_order(full_order("PARTIALLY_FILLED")), "futures", {"BTCUSDT"}},
      {"spot FILLED", report("FILLED"), "spot", {"BTCUSDT"}},
      {"spot PARTIALLY_FILLED", report("PARTIALLY_FILLED"), "spot", {"BTCUSDT"}},
      {"NEW is no fill", futures_order(full_order("NEW")), "futures", {}},
      {"CANCELED is no fill", futures_order(full_order("CANCELED")), "futures", {}},
      {"no symbol, nothing to tell", futures_order(no_symbol), "futures", {}},
      {"an account update is no fill", Json{{"e", "ACCOUNT_UPDATE"}, {"a", Json::object()}}, "futures", {}},
  };
  for (const auto& c : cases) {
    app->clear();
    std::vector<std::string> told;
    // Starts at a value that cannot pass for zero, so a callback that never ran is not mistaken
    // for one that ran before the events.
    std::size_t events_when_told = 99;
    // Counts the recorded events at the moment of the call. The recorder was cleared above, so
    // zero means that nothing had gone out yet.
    handle_account_websocket_message(c.message.dump(), app, c.market, clock, [&](const std::string& symbol) {
      told.push_back(symbol);
      events_when_told = app->names().size();
    });
    EXPECT_EQ(told, c.told) << c.name;
    if (!c.told.empty()) {
      EXPECT_EQ(events_when_told, 0u) << c.name << ": the page heard of the fill before the trades were forgotten";
    }
  }
  // Without a handle the fill is still told (nothing else is).
  std::vector<std::string> told;
  handle_account_websocket_message(futures_order(full_order("FILLED")).dump(), nullptr, "futures", clock,
                                   [&](const std::string& symbol) { told.push_back(symbol); });
  EXPECT_EQ(told, (std::vector<std::string>{"BTCUSDT"}));
}

// A field of the wrong type counts as missing and is not converted. The number 97000.5 as a price
// gives "0", and the text "123" as an id gives 0. 1.7e12 is a whole number but is parsed as
// floating point, so it gives 0 as well. 18446744073709551615 does not fit a signed 64-bit integer
// and gives 0 instead of wrapping to -1, while -5 fits and is kept.
TEST_F(AccountEventsTest, MissingAndMistypedFieldsTakeTheirDefaults) {
  struct Case {
    const char* name;
    Json o;
    const char* key;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"NoPositionSide", Json{{"s", "ETHUSDT"}}, "positionSide", "BOTH"},
      {"NoQuantity", Json{{"s", "ETHUSDT"}}, "originalQuantity", "0"},
      {"NoSide", Json{{"s", "ETHUSDT"}}, "side", ""},
      {"IdAsText", Json{{"i", "123"}}, "orderId", 0},
      {"TimeWithExponent", Json{{"T", 1.7e12}}, "transactionTime", 0},
      {"IdAboveInt64", Json{{"i", 18446744073709551615ULL}}, "orderId", 0},
      {"NegativeId", Json{{"i", -5}}, "orderId", -5},
      {"PriceAsNumber", Json{{"p", 97000.5}}, "price", "0"},
      {"StatusAsNumber", Json{{"X", 3}}, "orderStatus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decode(futures_order(c.o));
    EXPECT_EQ(app->last("order-update").at(c.key), c.expected);
    // All keys are present however little was sent, so the page can read each one without
    // checking.
    EXPECT_EQ(app->last("order-update").size(), 14u);
  }
  // Without "o" (or with one that is no object) only the whole message goes out.
  EXPECT_EQ(decode(Json{{"e", "ORDER_TRADE_UPDATE"}}), (std::vector<std::string>{"order-trade-update"}));
  EXPECT_EQ(decode(Json{{"e", "ORDER_TRADE_UPDATE"}, {"o", "x"}}), (std::vector<std::string>{"order-trade-update"}));
}

// Only the asset written exactly "USDT" yields a balance-update, so BNB and lower-case "usdt" are
// passed over. Both positions are reported, the one with amount "0" included. The whole message
// goes out last.
TEST_F(AccountEventsTest, FuturesAccountUpdateUsdtBalancesThenEveryPosition) {
  const Json message = {
      {"e", "ACCOUNT_UPDATE"},
      {"a",
       {{"m", "ORDER"},
        {"B", Json::array({{{"a", "USDT"}, {"wb", "122624.12345678"}, {"cw", "100.12345678"}, {"bc", "50"}},
                           {{"a", "BNB"}, {"wb", "1"}, {"cw", "1"}},
                           {{"a", "usdt"}, {"wb", "9"}}})},
        {"P", Json::array({{{"s", "BTCUSDT"}, {"pa", "-0.010"}, {"ep", "97000.0"}, {"ps", "SHORT"}, {"up", "-1.2"}},
                           {{"s", "BTCUSDT"}, {"pa", "0"}}})}}}};
  EXPECT_EQ(decode(message), (std::vector<std::string>{"balance-update", "account-position-update",
                                                       "account-position-update", "account-update"}));
  EXPECT_EQ(app->last("balance-update"), (Json{{"asset", "USDT"},
                                               {"walletBalance", "122624.12345678"},
                                               {"crossWalletBalance", "100.12345678"},
                                               {"timestamp", now()}}));
  const auto positions = app->events("account-position-update");
  EXPECT_EQ(positions[0].payload, (Json{{"symbol", "BTCUSDT"},
                                        {"positionAmount", "-0.010"},
                                        {"entryPrice", "97000.0"},
                                        {"positionSide", "SHORT"},
                                        {"unrealizedPnl", "-1.2"},
                                        {"timestamp", now()}}));
  // The second position carries only a symbol and an amount, so its side and entry price show the
  // defaults.
  EXPECT_EQ(positions[1].payload.at("positionSide"), "BOTH");
  EXPECT_EQ(positions[1].payload.at("entryPrice"), "0");
  EXPECT_EQ(app->last("account-update"), message);
  EXPECT_EQ(decode(Json{{"e", "ACCOUNT_UPDATE"}}), (std::vector<std::string>{"account-update"}));
  // A "B" or "P" that is no array is skipped without an error, and the whole message still goes
  // out.
  EXPECT_EQ(decode(Json{{"e", "ACCOUNT_UPDATE"}, {"a", {{"B", "x"}, {"P", 1}}}}),
            (std::vector<std::string>{"account-update"}));
}

TEST_F(AccountEventsTest, SpotExecutionReportAndEveryBalanceWithShortestSum) {
  Json report = full_order("FILLED");
  report["e"] = "executionReport";
  EXPECT_EQ(decode(report, "spot"),
            (std::vector<std::string>{"order-update", "backend-order-filled", "order-trade-update"}));
  const auto update = app->last("order-update");
  // The fourteen keys of the futures payload plus clientOrderId and marketType.
  EXPECT_EQ(update.size(), 16u);
  EXPECT_EQ(update.at("positionSide"), "BOTH") << "spot has no position side, whatever is sent";
  EXPECT_EQ(update.at("clientOrderId"), "web_1");
  EXPECT_EQ(update.at("marketType"), "spot");
  EXPECT_EQ(app->last("backend-order-filled"), report) << "spot's fill is the whole report";

  struct Sum {
    const char* free;
    const char* locked;
    const char* total;
  };
  Json balances = Json::array();
  // Totals are added as doubles and written in the shortest form that reads back the same: 0.1 +
  // 0.2 gives "0.30000000000000004", and 1.5 + 0.5 gives "2" without a fraction. "abc" counts as
  // zero in the sum, so with 0.001 locked the total is "0.001". A small total is written out in
  // full, not with an exponent.
  const std::vector<Sum> sums = {{"10.5", "2", "12.5"}, {"abc", "0.001", "0.001"},
                                 {"1.5", "0.5", "2"},   {"0.1", "0.2", "0.30000000000000004"},
                                 {"0", "0", "0"},       {"0.00000001", "0", "0.00000001"}};
  // The total is part of the asset name, which gives every row a name of its own.
  for (const auto& s : sums) balances.push_back({{"a", std::string("A") + s.total}, {"f", s.free}, {"l", s.locked}});
  // One event per balance and nothing more: zero balances are reported too, and spot sends no
  // event with the whole message.
  EXPECT_EQ(decode(Json{{"e", "outboundAccountPosition"}, {"B", balances}}, "spot").size(), sums.size());
  const auto events = app->events("balance-update");
  for (std::size_t i = 0; i < sums.size(); ++i) {
    SCOPED_TRACE(sums[i].total);
    // free and locked are passed on as sent, so "abc" still appears in free although it counted as
    // zero in the sum.
    EXPECT_EQ(events[i].payload, (Json{{"asset", std::string("A") + sums[i].total},
                                       {"walletBalance", sums[i].total},
                                       {"crossWalletBalance", sums[i].total},
                                       {"free", sums[i].free},
                                       {"locked", sums[i].locked},
                                       {"timestamp", now()}}));
  }
}

// The market picks the dialect, and each dialect knows only its own kinds: listenKeyExpired is
// reported on futures but not on spot. A missing kind, a kind that is no text, or a message that
// is no object ends quietly instead of throwing.
TEST_F(AccountEventsTest, KindsThatEmitNothingOrOnlyExpiry) {
  struct Case {
    const char* name;
    Json message;
    const char* market;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"FuturesExpiry", Json{{"e", "listenKeyExpired"}, {"listenKey", "abcd"}}, "futures", {"listen-key-expired"}},
      {"SpotExpiry", Json{{"e", "listenKeyExpired"}}, "spot", {}},
      {"SpotBalanceUpdate", Json{{"e", "balanceUpdate"}}, "spot", {}},
      {"TradeLite", Json{{"e", "TRADE_LITE"}}, "futures", {}},
      {"Unknown", Json{{"e", "MARGIN_CALL"}}, "futures", {}},
      {"NoKind", Json{{"o", Json::object()}}, "futures", {}},
      {"KindNotText", Json{{"e", 5}}, "spot", {}},
      {"NotAnObject", Json::array({1, 2}), "futures", {}},
      // "Spot" is not "spot": the futures dialect, which does not know executionReport.
      {"CapitalSpot", Json{{"e", "executionReport"}}, "Spot", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.message, c.market), c.events);
  }
  // decode clears the recorder every time, so this speaks for the last case only; the loop has
  // compared the others.
  EXPECT_EQ(app->events().empty(), true);
  EXPECT_TRUE(logs.contains("⚠️ Unknown spot account event type: balanceUpdate"));
  EXPECT_TRUE(logs.contains("⚠️ Unknown account event type: MARGIN_CALL"));
  EXPECT_TRUE(logs.contains("ℹ️ TRADE_LITE event received (ignored)"));
}

TEST_F(AccountEventsTest, NoHandleNoEventsAndNonJsonFails) {
  // Without a handle the message is still parsed and logged, which the log line below confirms.
  handle_account_websocket_message(futures_order(full_order("FILLED")).dump(), nullptr, "futures", clock);
  EXPECT_TRUE(logs.contains("🎯 ORDER_TRADE_UPDATE event işleniyor..."));
  try {
    handle_account_websocket_message("{not json", app, "futures", clock);
    ADD_FAILURE() << "no error";
  } catch (const AccountMessageError& e) {
    // The message is a fixed text, and the parser's own detail is kept apart in cause().
    EXPECT_STREQ(e.what(), "Failed to parse account WebSocket message");
    EXPECT_FALSE(e.cause().empty());
  }
  EXPECT_TRUE(app->events().empty());
}

TEST_F(AccountEventsTest, RefusedEmitsAreLoggedAndTheFrameGoesOn) {
  // The recorder now refuses each emit. The handler has to log that and return normally, since an
  // exception here would fail the test.
  app->fail_emits(true);
  handle_account_websocket_message(futures_order(full_order("FILLED")).dump(), app, "futures", clock);
  EXPECT_TRUE(logs.contains("❌ order-update event emit FAILED: emit refused"));
}

TEST_F(AccountEventsTest, PreviewIsCutAtTwoHundredBytesOnACharacterBoundary) {
  // The limit counts bytes. Exactly 200 pass unchanged, and the dots are added only when something
  // was cut, so a preview can be up to 203 bytes long.
  EXPECT_EQ(frame_preview(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(frame_preview(std::string(250, 'a')), std::string(200, 'a') + "...");
  // "ğ" is two bytes; one starting at byte 199 is cut away whole.
  EXPECT_EQ(frame_preview(std::string(199, 'a') + "ğ" + std::string(50, 'b')), std::string(199, 'a') + "...");
}

}  // namespace
}  // namespace norvane::streams::test
