// Frame decoding of the combined market stream: which frames yield which event and cache entry.
#include <gtest/gtest.h>

#include <regex>

#include "exchange/types.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "streams/market_stream.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"

namespace norvane::streams::test {
namespace {

using nlohmann::json;

// Each test feeds one text frame through the real message handler and checks its two outputs: the
// events recorded by the app handle and the tickers left in the cache. The handler runs to its end
// inside decode, so results can be read right after the call without waiting. The clock stands
// still, which makes event timestamps exact. The fixture is built anew for each test, but table
// tests share it between rows and must reset what they check.
class Decoding : public ::testing::Test {
 public:
  platform::Runtime runtime{1};
  // 2026-01-01T00:00:00.250Z
  platform::ManualClock clock{platform::Clock::system_time{std::chrono::milliseconds{1767225600250}}};
  TickerCache cache;
  std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();

  // Blocking until the task ends keeps the references to text, cache and clock valid for its whole
  // run, and lets an exception from the handler reach the caller, which the failure tests rely on.
  void decode(const std::string& text, std::shared_ptr<dispatch::AppHandle> handle) {
    runtime.block_on(handle_websocket_message(text, cache, handle, clock));
  }
  void decode(const std::string& text) { decode(text, app); }
  std::map<std::string, types::MarketTicker> tickers() { return runtime.block_on(cache.get()); }
};

// nlohmann's default object sorts its keys, so the dumped text has "data" before "stream" whatever
// the order here. It also cannot hold a key twice. Tests about field order or duplicates therefore
// write their frames as raw text.
std::string frame(const std::string& stream, const json& data) {
  return json{{"stream", stream}, {"data", data}}.dump();
}

struct TickerCase {
  const char* name;
  json data;
  std::optional<json> expected;  // the numbers of the event; nullopt: no ticker
};

TEST_F(Decoding, TickerFramesByTable) {
  // The exchange sends these numbers as JSON strings, so a bare number in one of these fields
  // counts as malformed in the rows below.
  const json full = {{"s", "BTCUSDT"}, {"c", "100.5"}, {"p", "-2"}, {"P", "-1.95"},
                     {"v", "12.5"},    {"h", "104"},   {"l", "99"}};
  auto without = [&](const char* key) {
    json d = full;
    d.erase(key);
    return d;
  };
  auto with = [&](const char* key, json value) {
    json d = full;
    d[key] = std::move(value);
    return d;
  };
  // Eight numbers from five inputs: "p" fills both priceChange and change, and "P" fills both
  // priceChangePercent and changePercent.
  const json all_numbers = {{"price", 100.5}, {"priceChange", -2.0},   {"priceChangePercent", -1.95},
                            {"volume", 12.5}, {"high", 104.0},         {"low", 99.0},
                            {"change", -2.0}, {"changePercent", -1.95}};
  auto numbers_with = [&](std::initializer_list<std::pair<const char*, double>> changes) {
    json n = all_numbers;
    for (const auto& [k, v] : changes) n[k] = v;
    return n;
  };
  // Two groups of fields behave differently. A missing or unreadable v, h or l becomes 0 and the
  // ticker still goes out; a bad s, c, p or P drops the whole ticker. "inf" is a row of its own
  // because common text-to-double parsers accept it, yet it must not pass as a price.
  const std::vector<TickerCase> cases = {
      {"AllFields", full, all_numbers},
      {"NoVolume", without("v"), numbers_with({{"volume", 0}})},
      {"HighNotText", with("h", 104), numbers_with({{"high", 0}})},
      {"LowNotANumber", with("l", "abc"), numbers_with({{"low", 0}})},
      {"NoPrice", without("c"), std::nullopt},
      {"ChangeNotText", with("p", -2), std::nullopt},
      {"PercentNotANumber", with("P", "x1"), std::nullopt},
      {"PriceInfinite", with("c", "inf"), std::nullopt},
      {"SymbolNotText", with("s", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear();
    // Without this reset, the BTCUSDT entry of an earlier good row would still be there and break
    // the empty check of a rejected row.
    runtime.block_on(cache.set({}));
    decode(frame("btcusdt@ticker", c.data));
    if (!c.expected) {
      EXPECT_EQ(app->count("market-ticker"), 0u);
      EXPECT_TRUE(tickers().empty());
      continue;
    }
    ASSERT_EQ(app->count("market-ticker"), 1u);
    const auto event = app->last("market-ticker");
    // The eight numbers plus symbol and timestamp make 10, so a field added to the event fails
    // here even though the key-by-key checks would miss it.
    EXPECT_EQ(event.size(), 10u) << event.dump();
    EXPECT_EQ(event["symbol"], "BTCUSDT");
    // The frame carries no time; this is the manual clock's reading, with its 250 ms kept.
    EXPECT_EQ(event["timestamp"], "2026-01-01T00:00:00.250Z");
    for (const auto& [key, value] : c.expected->items()) EXPECT_EQ(event[key], value) << key;
    const auto cached = tickers().at("BTCUSDT");
    // Both sides are compared as parsed JSON, so the order of keys in the serialized record does
    // not matter.
    EXPECT_EQ(json::parse(norvane::json::to_string(cached)), event) << "the cache holds the record the event carries";
  }
}

// The cache is keyed by symbol: three frames leave two entries, with BTCUSDT going from 1 to 3 and
// ETHUSDT staying at 2.
TEST_F(Decoding, ANewTickerReplacesTheCachedOneAndOthersStay) {
  decode(frame("btcusdt@ticker", {{"s", "BTCUSDT"}, {"c", "1"}, {"p", "0"}, {"P", "0"}}));
  decode(frame("ethusdt@ticker", {{"s", "ETHUSDT"}, {"c", "2"}, {"p", "0"}, {"P", "0"}}));
  decode(frame("btcusdt@ticker", {{"s", "BTCUSDT"}, {"c", "3"}, {"p", "0"}, {"P", "0"}}));
  const auto all = tickers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("BTCUSDT").price, 3);
  EXPECT_EQ(all.at("ETHUSDT").price, 2);
}

TEST_F(Decoding, CandleFramesByTable) {
  const json k = {{"s", "BTCUSDT"}, {"t", 1767225600000}, {"T", 1767225659999}, {"i", "1h"},  {"o", "10"},
                  {"h", "12"},      {"l", "9"},           {"c", "11"},          {"v", "100"}, {"x", true}};
  struct Row {
    const char* name;
    std::string stream;
    json k;
    std::string interval;
    json expected_changes;
  };
  // Here a null value means "remove the key", unlike the ticker table, which has a separate helper
  // for that.
  auto with = [&](const char* key, json value) {
    json d = k;
    if (value.is_null()) d.erase(key);
    else d[key] = std::move(value);
    return d;
  };
  // The candle's own "i" is "1h" in every row and is never the expected interval, which shows that
  // the stream name decides. With two kline marks, the text between them counts, giving "5m".
  // Unlike a ticker, a candle with a bad field is still sent, with that field at its default:
  // 18446744073709551615 does not fit a signed 64-bit integer and 1.5 is not whole, so both times
  // become 0, while -5 is kept.
  const std::vector<Row> rows = {
      {"IntervalFromTheStreamName", "btcusdt@kline_15m", k, "15m", json::object()},
      {"UpToAFurtherKlineMark", "btcusdt@kline_5m@kline_1m", k, "5m", json::object()},
      {"NoSymbol", "btcusdt@kline_1m", with("s", nullptr), "1m", {{"symbol", ""}}},
      {"OpenNotText", "btcusdt@kline_1m", with("o", 10), "1m", {{"open", 0.0}}},
      {"CloseNotANumber", "btcusdt@kline_1m", with("c", "n/a"), "1m", {{"close", 0.0}}},
      {"TimeAboveSigned64", "btcusdt@kline_1m", with("t", 18446744073709551615ULL), "1m", {{"openTime", 0}}},
      {"TimeFraction", "btcusdt@kline_1m", with("T", 1.5), "1m", {{"closeTime", 0}}},
      {"NegativeTime", "btcusdt@kline_1m", with("t", -5), "1m", {{"openTime", -5}}},
      {"ClosedNotBoolean", "btcusdt@kline_1m", with("x", "true"), "1m", {{"isClosed", false}}},
  };
  const json base = {{"symbol", "BTCUSDT"},
                     {"openTime", 1767225600000},
                     {"closeTime", 1767225659999},
                     {"open", 10.0},
                     {"high", 12.0},
                     {"low", 9.0},
                     {"close", 11.0},
                     {"volume", 100.0},
                     {"isClosed", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app->clear();
    decode(frame(row.stream, {{"e", "kline"}, {"k", row.k}}));
    ASSERT_EQ(app->count("market-klines"), 1u);
    const auto event = app->last("market-klines");
    json expected = base;
    for (const auto& [key, value] : row.expected_changes.items()) expected[key] = value;
    EXPECT_EQ(event["interval"], row.interval);
    // The symbol appears twice, on the event and inside the candle, so the NoSymbol row must leave
    // both empty.
    EXPECT_EQ(event["symbol"], expected["symbol"]);
    ASSERT_EQ(event["klines"].size(), 1u);
    EXPECT_EQ(event["klines"][0], expected);
  }
  // The cache is not cleared between rows, so this one check covers all of them.
  EXPECT_TRUE(tickers().empty()) << "candles are not kept";
}

// Both candles have the same open and close times and differ only in the close price. They are
// neither merged nor dropped as repeats, so updates of a running candle all get through.
TEST_F(Decoding, TheSameCandleTwiceGivesTwoEvents) {
  const json k = {{"s", "BTCUSDT"}, {"t", 1}, {"T", 2}, {"o", "1"}, {"h", "1"}, {"l", "1"}, {"c", "1"}, {"v", "1"}};
  json k2 = k;
  k2["c"] = "2";
  decode(frame("btcusdt@kline_1m", {{"k", k}}));
  decode(frame("btcusdt@kline_1m", {{"k", k2}}));
  const auto events = app->events("market-klines");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["klines"][0]["close"], 1.0);
  EXPECT_EQ(events[1].payload["klines"][0]["close"], 2.0);
}

TEST_F(Decoding, MarginBalanceUpdatesCarryWholeSeconds) {
  decode(frame("!accountUpdate", {{"e", "ACCOUNT_UPDATE"}, {"a", {{"m", "1234.56"}}}}));
  ASSERT_EQ(app->count("margin-balance-update"), 1u);
  // The clock's 1767225600250 ms becomes 1767225600 s: the fraction is cut off, unlike the
  // ticker's timestamp text.
  EXPECT_EQ(app->last("margin-balance-update"), (json{{"marginBalance", 1234.56}, {"timestamp", 1767225600}}));
  // In turn: a balance that is not text, text that is not a number, no balance at all, and an "a"
  // that is not an object. None may add an event, so the count below stays at 1.
  for (const json& a : {json{{"m", 5}}, json{{"m", "x"}}, json{{"b", "1"}}, json("m")}) {
    decode(frame("!accountUpdate", {{"a", a}}));
  }
  // The balance is good here; only the letter case of the stream name differs, and that alone
  // makes the frame unknown.
  decode(frame("!accountupdate", {{"a", {{"m", "1"}}}}));
  EXPECT_EQ(app->count("margin-balance-update"), 1u);
}

TEST_F(Decoding, FramesOfNoKnownShapeDoNothingAndNonJsonFails) {
  // All of these are valid JSON, so they are ignored without an error; only text that cannot be
  // parsed throws.
  for (const std::string& text :
       {std::string(R"({"stream":"btcusdt@depth","data":{}})"), std::string(R"({"data":{"s":"X"}})"),
        std::string(R"({"stream":5,"data":{}})"), std::string(R"({"stream":"btcusdt@ticker"})"),
        std::string(R"([1,2])"), std::string(R"({"stream":"btcusdt@kline_1m","data":{"s":"X"}})")}) {
    EXPECT_NO_THROW(decode(text)) << text;
  }
  EXPECT_TRUE(app->events().empty());
  // Caught by hand because EXPECT_THROW checks only the type, and the message matters here too.
  try {
    decode("{not json");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to parse WebSocket message");
  }
}

// The frame reader keeps the strict reader's rules without building the document, and takes a
// field only at its own place in the frame.
TEST_F(Decoding, StrictRulesAndFieldPlacesByTable) {
  // The fields without their braces, so that rows can place them at different depths or add more
  // fields after them.
  const std::string ticker = R"("s":"BTCUSDT","c":"7","p":"0","P":"0")";
  // Placed inside the frame object and its data object, these brackets reach kMaxDepth + 2 levels.
  // JustDeepEnough uses two fewer and lands exactly on the limit, which is still accepted.
  const std::string deep = std::string(norvane::json::kMaxDepth, '[') + std::string(norvane::json::kMaxDepth, ']');
  struct Row {
    const char* name;
    std::string text;
    bool fails;
    std::optional<double> price;  // the ticker's price, nullopt: no ticker
  };
  const std::vector<Row> rows = {
      {"DataBeforeStream", R"({"data":{)" + ticker + R"(},"stream":"btcusdt@ticker"})", false, 7.0},
      {"DuplicatePrice", R"({"stream":"btcusdt@ticker","data":{)" + ticker + R"(,"c":"8"}})", true, std::nullopt},
      {"DuplicateStream", R"({"stream":"btcusdt@ticker","stream":"x","data":{)" + ticker + "}}", true, std::nullopt},
      {"DuplicateInAnIgnoredObject", R"({"stream":"btcusdt@ticker","data":{)" + ticker + R"(,"z":{"q":1,"q":2}}})",
       true, std::nullopt},
      {"TrailingText", R"({"stream":"btcusdt@ticker","data":{)" + ticker + "}} x", true, std::nullopt},
      {"TooDeepInAnIgnoredField", R"({"stream":"btcusdt@ticker","data":{)" + ticker + R"(,"z":)" + deep + "}}", true,
       std::nullopt},
      {"JustDeepEnough",
       R"({"stream":"btcusdt@ticker","data":{)" + ticker + R"(,"z":)" + std::string(norvane::json::kMaxDepth - 2, '[') +
           std::string(norvane::json::kMaxDepth - 2, ']') + "}}",
       false, 7.0},
      {"FieldsInsideAnArray", R"({"stream":"btcusdt@ticker","data":{"z":[{)" + ticker + "}]}}", false, std::nullopt},
      {"FieldsOfANestedObject", R"({"stream":"btcusdt@ticker","data":{"z":{)" + ticker + "}}}", false, std::nullopt},
      {"DataNestedDeeper", R"({"stream":"btcusdt@ticker","x":{"data":{)" + ticker + "}}}", false, std::nullopt},
      {"DataAnArray", R"({"stream":"btcusdt@ticker","data":[{)" + ticker + "}]}", false, std::nullopt},
      {"PriceAnObjectThenText", R"({"stream":"btcusdt@ticker","data":{"c":{"c":"7"},"s":"BTCUSDT","p":"0","P":"0"}})",
       false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app->clear();
    runtime.block_on(cache.set({}));
    if (row.fails) {
      EXPECT_THROW(decode(row.text), std::runtime_error);
    } else {
      EXPECT_NO_THROW(decode(row.text));
    }
    // Every failing row expects no price, so this also proves that a fault found late, such as
    // text after a complete ticker, leaves no event and no cache entry behind.
    if (row.price) {
      ASSERT_EQ(app->count("market-ticker"), 1u);
      EXPECT_EQ(app->last("market-ticker")["price"], *row.price);
    } else {
      EXPECT_TRUE(app->events().empty());
      EXPECT_TRUE(tickers().empty());
    }
  }
}

// A null handle is a supported input: the ticker is still cached, and the candle frame, which has
// nothing to cache, passes without an error.
TEST_F(Decoding, WithoutAHandleTheCacheFillsAndNothingIsEmitted) {
  decode(frame("btcusdt@ticker", {{"s", "BTCUSDT"}, {"c", "5"}, {"p", "0"}, {"P", "0"}}), nullptr);
  decode(frame("btcusdt@kline_1m", {{"k", {{"s", "BTCUSDT"}}}}), nullptr);
  EXPECT_EQ(tickers().at("BTCUSDT").price, 5);
  EXPECT_TRUE(app->events().empty());
}

// The cache update does not depend on the emit succeeding, and the failure must not leave the
// handler as an exception.
TEST_F(Decoding, AFailedEmitIsLoggedAndTheCacheUpdateStands) {
  app->fail_emits(true);
  EXPECT_NO_THROW(decode(frame("btcusdt@ticker", {{"s", "BTCUSDT"}, {"c", "5"}, {"p", "0"}, {"P", "0"}})));
  EXPECT_EQ(tickers().at("BTCUSDT").price, 5);
}

}  // namespace
}  // namespace norvane::streams::test
