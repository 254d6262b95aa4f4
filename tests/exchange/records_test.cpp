// Exchange records: exact JSON forms in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange/types.hpp"
#include "platform/json.hpp"

namespace norvane::types {
namespace {

using Json = json::Value;

// Runs the callable and hands back the text of the json::Error it throws, so a test can compare
// whole messages. A callable that returns normally gives the marker below, which matches no
// expected text, so a read that wrongly succeeds shows up as a plain difference. Other exception
// types pass through and fail the test in GoogleTest.
std::string error_of(auto&& fn) {
  try {
    fn();
  } catch (const json::Error& e) {
    return e.what();
  }
  return "<no error>";
}

// A bare object without list brackets, so tests can join it with other elements. Its keys stand in
// a different order from the written form, and timeInForce, updateTime and the nested extra have
// no place in the record, so reading it also proves that unknown keys are skipped, whatever they
// hold.
constexpr const char* kFuturesOrder =
    R"({"orderId":123,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"abc","price":"30000.10","avgPrice":"0.00000",)"
    R"("origQty":"0.010","executedQty":"0","cumQuote":"0.00000","timeInForce":"GTC","type":"LIMIT",)"
    R"("reduceOnly":false,"closePosition":false,"side":"BUY","positionSide":"LONG","time":1700000000000,)"
    R"("updateTime":1700000000001,"extra":{"nested":[1,{"a":null}]}})";

TEST(FuturesOrderRecord, FuturesAnswerRoundTripsInFieldOrderWithDecimalsUnchanged) {
  const auto orders = json::read<std::vector<FuturesOrder>>(std::string("[") + kFuturesOrder + "]");
  ASSERT_EQ(orders.size(), 1u);
  // Output follows the record's field order, not the input's: side moves up to third place and the
  // unknown keys are gone. Prices and quantities stay text from end to end, which is why
  // "30000.10" keeps its last zero.
  EXPECT_EQ(json::to_string(orders[0]),
            R"({"orderId":123,"symbol":"BTCUSDT","side":"BUY","origQty":"0.010","executedQty":"0",)"
            R"("avgPrice":"0.00000","cumQuote":"0.00000","price":"30000.10","time":1700000000000,"status":"NEW",)"
            R"("type":"LIMIT","reduceOnly":false,"closePosition":false,"positionSide":"LONG","clientOrderId":"abc"})");
}

TEST(FuturesOrderRecord, SpotAnswerFillsCumQuoteAndWritesNullsForFuturesOnlyKeys) {
  // The order id comes as the text "7" and must be written as the number 7; cummulativeQuoteQty is
  // a second spelling that fills cumQuote.
  const auto o = json::from_value<FuturesOrder>(json::parse(
      R"({"symbol":"LTCBTC","orderId":"7","orderListId":-1,"clientOrderId":"x","price":"0.1","origQty":"1.0",)"
      R"("executedQty":"0.0","cummulativeQuoteQty":"0.00","status":"NEW","timeInForce":"GTC","type":"LIMIT",)"
      R"("side":"SELL","time":1499827319559,"isWorking":true})"));
  // An optional field without a value is written as null, not left out, so the output has the same
  // 15 keys for both kinds of answer.
  EXPECT_EQ(json::to_string(o),
            R"({"orderId":7,"symbol":"LTCBTC","side":"SELL","origQty":"1.0","executedQty":"0.0","avgPrice":null,)"
            R"("cumQuote":"0.00","price":"0.1","time":1499827319559,"status":"NEW","type":"LIMIT","reduceOnly":null,)"
            R"("closePosition":null,"positionSide":null,"clientOrderId":"x"})");
}

TEST(FuturesOrderRecord, ReadFailuresNameTheFieldOrKind) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Two spellings of one field count as a duplicate field under the record's own name, while a
  // literally repeated key is a duplicate key. Type errors carry the path, list index first. The
  // last text is 14 bytes long, so input that breaks off is reported at byte 15, one past its end.
  const Case cases[] = {
      {R"([{"orderId":1,"cumQuote":"1","cummulativeQuoteQty":"1"}])", "duplicate field `cumQuote`"},
      {R"([{"orderId":1,"orderId":2}])", "duplicate key `orderId`"},
      {R"([{"orderId":1,"side":"BUY","origQty":"1","time":1,"status":"NEW","type":"LIMIT"}])",
       "missing field `symbol`"},
      {R"([{"orderId":1,"symbol":"B","side":"BUY","origQty":1,"price":"1","time":1,"status":"N","type":"L"}])",
       "[0].origQty: expected string, found unsigned integer"},
      {R"([{"orderId":1,"symbol":"B","side":"BUY","origQty":"1","price":"1","time":"1","status":"N","type":"L"}])",
       "[0].time: expected unsigned integer, found string"},
      {R"([[1,"B"]])", "[0]: expected 15 values in field order, found 2"},
      {R"(["x"])", "[0]: expected object or array, found string"},
      {R"([{"orderId":1,)", "invalid JSON at byte 15"},
  };
  for (const auto& c : cases) {
    const std::string err = error_of([&] { (void)json::read<std::vector<FuturesOrder>>(c.text); });
    // Compares by substring because some of the expected texts leave out the leading path.
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.text << " -> " << err;
  }
}

TEST(FuturesOrderRecord, PositionalFormReadsInFieldOrder) {
  // A record may also be an array with one value per field, in the order in which it is written.
  // Nulls hold the places of empty optional fields, so "1800.00" still lands in price and 5 in
  // time; leaving one out would change the count and be refused.
  const auto o = json::from_value<FuturesOrder>(
      json::parse(R"(["42","ETHUSDT","SELL","2.50",null,null,null,"1800.00",5,"NEW","LIMIT",null,null,"BOTH",null])"));
  EXPECT_EQ(o.orderId, 42u);
  EXPECT_EQ(o.origQty, "2.50");
  EXPECT_EQ(o.positionSide, "BOTH");
  EXPECT_FALSE(o.cumQuote.has_value());
}

TEST(FuturesOrderRecord, EmptyListAndOneBadElementFailsTheWholeList) {
  EXPECT_TRUE(json::read<std::vector<FuturesOrder>>("[]").empty());
  const std::string list = std::string("[") + kFuturesOrder + R"(,{"orderId":1}])";
  // rfind with position 0 is a starts-with test. The first element is valid, yet the read throws
  // for index 1 instead of returning a shortened list. Which field is named first is left open
  // here.
  EXPECT_EQ(error_of([&] { (void)json::read<std::vector<FuturesOrder>>(list); }).rfind("[1]: missing field", 0), 0u);
}

TEST(TextOrNumberRule, ExactMessages) {
  struct Case {
    Json value;
    const char* expected;  // "" = reads as 12345
  };
  // Text may have a leading plus and leading zeros but no minus, point or space. A JSON number
  // must be a non-negative integer, so 12345.0 is refused although it is whole.
  // 18446744073709551616 is 2^64, one above the range: as text it is too large, as a bare number
  // it is just invalid.
  const Case cases[] = {
      {12345, ""},
      {"12345", ""},
      {"+12345", ""},
      {"00012345", ""},
      {"-12345", "invalid digit found in string"},
      {"123.45", "invalid digit found in string"},
      {" 12345", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {12345.0, "Invalid number"},
      {-1, "Invalid number"},
      {"18446744073709551616", "number too large to fit in target type"},
      {Json::parse("18446744073709551616"), "Invalid number"},
      {nullptr, "Expected string or number"},
      {true, "Expected string or number"},
      {Json::array(), "Expected string or number"},
  };
  for (const auto& c : cases) {
    if (*c.expected == '\0') {
      EXPECT_EQ(deserialize_string_to_u64(c.value), 12345u) << c.value.dump();
    } else {
      // Exact equality works here because the rule is called directly, so no field path precedes
      // the message.
      EXPECT_EQ(error_of([&] { (void)deserialize_string_to_u64(c.value); }), c.expected) << c.value.dump();
    }
  }
  // 2^64 - 1 is the largest value that fits and must still be read exactly; the table refuses the
  // next one up.
  EXPECT_EQ(deserialize_string_to_u64(Json("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  // Inside a record the rule gives the same texts.
  EXPECT_EQ(error_of([] { (void)json::from_value<FuturesOrder>(json::parse(R"({"orderId":"1.5"})")); }),
            "orderId: invalid digit found in string");
}

TEST(UserTradeRecord, FuturesAndSpotSpellingsWriteSnakeCase) {
  // The first trade says buyer and maker, the second isBuyer and isMaker; both spellings fill the
  // same two fields. Keys such as realizedPnl and isBestMatch are dropped.
  const auto trades = json::read<std::vector<UserTrade>>(
      R"([{"buyer":false,"commission":"-0.07819010","commissionAsset":"USDT","id":698759,"maker":false,)"
      R"("orderId":25851813,"price":"7819.01","qty":"0.002","quoteQty":"15.63802","realizedPnl":"-0.91539999",)"
      R"("side":"SELL","positionSide":"SHORT","symbol":"BTCUSDT","time":1569514978020},)"
      R"({"symbol":"BNBBTC","id":28457,"orderId":100234,"orderListId":-1,"price":"4.00000100","qty":"12.00000000",)"
      R"("quoteQty":"48.000012","commission":"10.10000000","commissionAsset":"BNB","time":1499865549590,)"
      R"("isBuyer":true,"isMaker":false,"isBestMatch":true}])");
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(json::to_string(trades[0]),
            R"({"symbol":"BTCUSDT","id":698759,"orderId":25851813,"side":"SELL","qty":"0.002","price":"7819.01",)"
            R"("quoteQty":"15.63802","commission":"-0.07819010","commissionAsset":"USDT","time":1569514978020,)"
            R"("is_buyer":false,"is_maker":false,"position_side":"SHORT"})");
  EXPECT_EQ(json::to_string(trades[1]),
            R"({"symbol":"BNBBTC","id":28457,"orderId":100234,"side":null,"qty":"12.00000000","price":"4.00000100",)"
            R"("quoteQty":"48.000012","commission":"10.10000000","commissionAsset":"BNB","time":1499865549590,)"
            R"("is_buyer":true,"is_maker":false,"position_side":null})");
  // The spot trade has no side, so get_side derives it from is_buyer. The derived value is not
  // stored: the JSON above still shows side as null.
  EXPECT_EQ(trades[1].get_side(), "BUY");
}

TEST(UserTradeRecord, StrictTypesAliasesDuplicatesAndSide) {
  // Holds the required fields except id, so that each case can append its own id and flags.
  const std::string base =
      R"("symbol":"B","orderId":1,"qty":"1","price":"1","quoteQty":"1","commission":"0","commissionAsset":"U","time":1)";
  const auto trades = [](const std::string& text) { return json::read<std::vector<UserTrade>>(text); };
  // The clash is reported under the written name is_buyer, whichever spellings the input used.
  EXPECT_EQ(error_of([&] { (void)trades("[{" + base + R"(,"id":1,"buyer":true,"isBuyer":true}])"); }),
            "[0]: duplicate field `is_buyer`");
  EXPECT_EQ(error_of([&] { (void)trades("[{" + base + R"(,"id":1,"maker":true,"is_maker":true}])"); }),
            "[0]: duplicate field `is_maker`");
  // Unlike a futures order's orderId, a trade's id accepts no number given as text.
  EXPECT_EQ(error_of([&] { (void)trades("[{" + base + R"(,"id":"1"}])"); }),
            "[0].id: expected unsigned integer, found string");
  EXPECT_EQ(error_of([&] { (void)trades("[{" + base + R"(,"id":-1}])"); }),
            "[0].id: expected unsigned integer, found negative number");
  EXPECT_EQ(error_of([] { (void)json::from_value<UserTrade>(Json::array({1})); }),
            "expected 13 values in field order, found 1");

  UserTrade t;
  // With side unset and is_buyer never assigned, the answer is SELL, the same as for an explicit
  // false.
  EXPECT_EQ(t.get_side(), "SELL");
  t.is_buyer = false;
  EXPECT_EQ(t.get_side(), "SELL");
  // A side that is set wins over is_buyer, which is still false here, and is returned in upper
  // case.
  t.side = "buy";
  EXPECT_EQ(t.get_side(), "BUY");
}

TEST(MergedTradeRecord, NumbersShortestNonFiniteNullAndPositionSideNull) {
  // Doubles are written in their shortest form but stay recognisable as such: 0 becomes 0.0 and
  // 1e21 becomes 1e+21. JSON has no NaN, so it is written as null.
  MergedTrade m{"BTCUSDT", 9, "BUY", 0.1,   0, 1e21,        std::numeric_limits<double>::quiet_NaN(),
                "USDT",    5, true,  false, 3, std::nullopt};
  EXPECT_EQ(json::to_string(m),
            R"({"symbol":"BTCUSDT","order_id":9,"side":"BUY","quantity":0.1,"price":0.0,"quote_qty":1e+21,)"
            R"("commission":null,"commission_asset":"USDT","time":5,"is_buyer":true,"is_maker":false,)"
            R"("trade_count":3,"position_side":null})");
}

TEST(PositionRecords, AggregationRules) {
  const auto rows = json::read<std::vector<FuturesPositionRisk>>(
      R"([{"symbol":"BTCUSDT","positionAmt":"0.5","entryPrice":"100","positionSide":"LONG","leverage":"10"},)"
      R"({"symbol":"BTCUSDT","positionAmt":"1.5","entryPrice":"200","positionSide":"LONG"},)"
      R"({"symbol":"ETHUSDT","positionAmt":"-0.3","entryPrice":"50","positionSide":"BOTH"},)"
      R"({"symbol":"XRPUSDT","positionAmt":"0"},)"
      R"({"symbol":"SOLUSDT","positionAmt":"-2"},)"
      R"({"symbol":"ADAUSDT","positionAmt":"-4","entryPrice":"2","positionSide":"SHORT"}])");
  // Six rows give five results, since rows of one symbol merge, and results keep the order in
  // which symbols first appear.
  const auto got = aggregate_positions(rows);
  ASSERT_EQ(got.size(), 5u);
  // Entry prices are averaged by quantity: (0.5 x 100 + 1.5 x 200) / 2.0 = 175, where a plain mean
  // would give 150.
  EXPECT_EQ(json::to_string(got[0]),
            R"({"symbol":"BTCUSDT","long_qty":2.0,"short_qty":0.0,"long_entry_price":175.0,"short_entry_price":0.0})");
  // With BOTH the sign picks the side: -0.3 becomes a short quantity of 0.3, stored without its
  // sign.
  EXPECT_EQ(got[1], (FuturesSymbolPosition{"ETHUSDT", 0, 0.3, 0, 50}));
  // A zero amount still yields an entry, with all its numbers at zero.
  EXPECT_EQ(got[2], (FuturesSymbolPosition{"XRPUSDT", 0, 0, 0, 0}));
  // Without positionSide the sign decides as well, and an absent entry price counts as 0.
  EXPECT_EQ(got[3], (FuturesSymbolPosition{"SOLUSDT", 0, 2, 0, 0}));
  EXPECT_EQ(got[4], (FuturesSymbolPosition{"ADAUSDT", 0, 4, 0, 2}));
}

TEST(PositionRecords, NumberInsteadOfTextFailsTheWholeAnswer) {
  EXPECT_EQ(error_of([] {
              (void)json::read<std::vector<FuturesPositionRisk>>(
                  R"([{"symbol":"A","positionAmt":"1"},{"symbol":"B","positionAmt":0.5}])");
            }),
            "[1].positionAmt: expected string, found number with fraction or exponent");
  EXPECT_NE(error_of([] {
              (void)json::from_value<FuturesPositionRisk>(Json::array({"A"}));
            }).find("expected 6 values in field order, found 1"),
            std::string::npos);
}

TEST(CredentialRecord, ReadRulesAndWrittenForm) {
  const auto c =
      read_binance_credentials(std::string_view(R"({"apiKey":"k","secretKey":"s","apiSecret":"s","x":[1]})"));
  // An absent testnet stays unset and is written as null, distinct from the explicit false below.
  // The unknown key x is ignored.
  EXPECT_FALSE(c.testnet.has_value());
  EXPECT_EQ(json::to_string(c), R"({"apiKey":"k","secretKey":"s","apiSecret":"s","testnet":null})");
  EXPECT_EQ(json::to_string(BinanceCredentials{"k", "s", "s", false}),
            R"({"apiKey":"k","secretKey":"s","apiSecret":"s","testnet":false})");

  // secretKey does not stand in for apiSecret; both must be present.
  EXPECT_EQ(error_of([] { (void)read_binance_credentials(std::string_view(R"({"apiKey":"k","secretKey":"s"})")); }),
            "missing field `apiSecret`");
  EXPECT_EQ(error_of([] {
              (void)read_binance_credentials(
                  std::string_view(R"({"apiKey":"k","secretKey":"s","apiSecret":"s","testnet":"false"})"));
            }),
            "testnet: expected bool, found string");
  // Credentials take no snake_case spelling: api_key counts as an unknown key, so apiKey is
  // reported as absent.
  EXPECT_EQ(error_of([] { (void)read_binance_credentials(std::string_view(R"({"api_key":"k"})")); }),
            "missing field `apiKey`");
  EXPECT_EQ(json::from_value<BinanceCredentials>(Json::array({"k", "s", "t", nullptr})),
            (BinanceCredentials{"k", "s", "t", {}}));
  EXPECT_EQ(error_of([] { (void)json::from_value<BinanceCredentials>(Json::array({"k"})); }),
            "expected 4 values in field order, found 1");
  // Json(5) is built from a signed int, hence "integer"; a positive number parsed from text is
  // called "unsigned integer" in the order cases.
  EXPECT_EQ(error_of([] { (void)json::from_value<BinanceCredentials>(Json(5)); }),
            "expected object or array, found integer");
  // A failure never echoes the secret.
  const std::string err = error_of([] {
    (void)read_binance_credentials(std::string_view(R"({"apiKey":"k","secretKey":"TOPSECRET","apiSecret":7})"));
  });
  // The type error comes at apiSecret, after secretKey has been given, so the message may name the
  // field and the kinds but no values.
  EXPECT_EQ(err.find("TOPSECRET"), std::string::npos) << err;
}

TEST(MarketRecords, TickerTimestampAndKlineRows) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 120,000,000 ns
  // gives .120, not .12, and a single nanosecond needs nine. The LL suffix keeps the product in 64
  // bits.
  const Case cases[] = {
      {1767225600LL * 1'000'000'000, "2026-01-01T00:00:00Z"},
      {1767225600LL * 1'000'000'000 + 120'000'000, "2026-01-01T00:00:00.120Z"},
      {1767225600LL * 1'000'000'000 + 123'456'000, "2026-01-01T00:00:00.123456Z"},
      {1767225600LL * 1'000'000'000 + 1, "2026-01-01T00:00:00.000000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.nanos), c.text);

  MarketTicker t{"BTCUSDT", 1.5, -2, -0.5, 10, "2026-01-01T00:00:00Z", -2, -0.5, 3, 1};
  EXPECT_EQ(json::to_string(t),
            R"({"symbol":"BTCUSDT","price":1.5,"priceChange":-2.0,"priceChangePercent":-0.5,"volume":10.0,)"
            R"("timestamp":"2026-01-01T00:00:00Z","change":-2.0,"changePercent":-0.5,"high":3.0,"low":1.0})");

  const auto row11 = Json::parse(R"([1,"1","2","0.5","1.5","100",59999,"0",1,"0","0"])");
  // A row needs 12 values; with 11 the result is empty rather than an exception.
  EXPECT_FALSE(kline_from_rest_row("BTCUSDT", row11, 0).has_value());
  auto row12 = row11;
  row12.push_back("0");
  // The last argument is the current time in milliseconds. The candle's close time is 59999, so at
  // 60000 it is closed.
  const auto closed = kline_from_rest_row("BTCUSDT", row12, 60000);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json::to_string(*closed),
            R"({"symbol":"BTCUSDT","openTime":1,"closeTime":59999,"open":1.0,"high":2.0,"low":0.5,"close":1.5,)"
            R"("volume":100.0,"isClosed":true})");
  // At exactly the close time the candle is still open; the current time must be past it.
  EXPECT_FALSE(kline_from_rest_row("BTCUSDT", row12, 59999)->isClosed);
}

TEST(CredentialRecord, SyntaxErrorInTheVaultTextNamesNoToken) {
  // An invalid escape inside the secret: the reader's token would be the secret read so far.
  const std::string err = error_of([] {
    (void)read_binance_credentials(std::string_view(R"({"apiKey":"k","secretKey":"sec4ret\q","apiSecret":"s"})"));
  });
  EXPECT_NE(err.find("invalid JSON at byte"), std::string::npos) << err;
  EXPECT_EQ(err.find("sec4ret"), std::string::npos) << err;
}

TEST(CredentialRecord, UnusableKeysAndSecretsAreNamedNotShown) {
  struct Case {
    BinanceCredentials credentials;
    const char* problem;  // "" = usable
  };
  // The longest length allowed; one more character is refused in the cases below.
  const std::string longest(kMaxCredentialLength, 'k');
  // Fields are checked in declaration order, so with both secrets empty secretKey is the one
  // named. DEL (0x7F) counts as a control character along with tab, CR, LF and NUL. The NUL case
  // passes its length explicitly, because a plain literal would end at the NUL and leave the
  // usable key "ke".
  const Case cases[] = {
      {{"key", "secret", "secret", false}, ""},
      {{longest, longest, longest, std::nullopt}, ""},
      {{"", "secret", "secret", false}, "apiKey is empty"},
      {{"key", "", "", false}, "secretKey is empty"},
      {{"key", "secret", "", false}, "apiSecret is empty"},
      {{longest + "k", "secret", "secret", false}, "apiKey is longer than 256 characters"},
      {{"key", longest + "s", "secret", false}, "secretKey is longer than 256 characters"},
      {{"ke\r\nX-Other: 1", "secret", "secret", false}, "apiKey holds a control character"},
      {{std::string("ke\0y", 4), "secret", "secret", false}, "apiKey holds a control character"},
      {{"key", "sec\x7Fret", "secret", false}, "secretKey holds a control character"},
      {{"key", "secret", "sec\tret", false}, "apiSecret holds a control character"},
  };
  for (const auto& c : cases) {
    const auto problem = credentials_problem(c.credentials);
    // No problem is mapped to the empty text so that one comparison serves both outcomes.
    EXPECT_EQ(problem.value_or(""), c.problem) << c.credentials.apiKey.size();
  }
}

}  // namespace
}  // namespace norvane::types
