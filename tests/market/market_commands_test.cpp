// The market-data commands as the page calls them, against the fake exchange and its simulation.
#include "market/market_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <utility>

#include "dispatch/dispatcher.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/order_manager.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using fakes::Market;
using fakes::Response;
using nlohmann::json;

constexpr const char* kFuturesTicker = "/fapi/v1/ticker/24hr";
constexpr const char* kSpotTicker = "/api/v3/ticker/24hr";
constexpr const char* kKlines = "/fapi/v1/klines";
constexpr const char* kSpotKlines = "/api/v3/klines";

// Calls go through the real dispatcher, as a page's would, and end at the fake exchange. Commands,
// shared client and short-lived clients meet in one exchange state, so a ban or a cached precision
// set by one is seen by the others. Time comes from the manual clock, and the fake has its own
// frozen time that must be moved along with it.
class MarketCommands : public ::testing::Test {
 protected:
  MarketCommands() {
    // The tests read info lines from the capture, so the level has to let them through; the
    // destructor resets it.
    log::configure("norvane=info");
    // Starts the fake at the same millisecond as the manual clock, so timestamps from both sides
    // can be compared exactly.
    fake.freeze_time(clock->epoch_ms());
    fake.server().route("GET", "/site", [](const fakes::Request&) { return Response::text(200, "hello"); });
    // Futures and spot share one fake server, so the tests tell the markets apart by request path.
    binance::RestEndpoints endpoints{fake.base_url(), fake.base_url(), ""};
    exchange = binance::make_exchange_state(clock, endpoints);
    binance::install_ban_keeper(*exchange);
    // Filled in while still mutable, then moved into a const object that the dispatcher and the
    // tests share.
    auto s = dispatch::AppState::with_defaults();
    s.binance_client = std::make_shared<binance::BinanceClient>(exchange);
    s.order_manager =
        std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(order_manager::OrderManager(events, clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    // The address is read through this at the time of the call, not copied here, so a test can
    // point the last probe elsewhere halfway through.
    market::register_market_commands(*dispatcher, [this] { return probe; });
  }
  // Work on the REST thread and the runtime is brought to an end before the members are destroyed,
  // because running commands may still use the state, the clock or the fake.
  ~MarketCommands() override {
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  // Returns at once, which lets a test move the clock or switch the market while the command runs.
  // The promise is shared because the reply callback may outlive this call.
  std::future<shell::InvokeReply> start(const std::string& name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    dispatcher->invoke("main", name, std::move(args),
                       [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    return future;
  }
  // Blocks until the reply arrives, so a command that waits on the manual clock must go through
  // start() instead.
  shell::InvokeReply call(const std::string& name, json args = json::object()) {
    return start(name, std::move(args)).get();
  }
  // A failed command is reported with its error text, but the test goes on with whatever value the
  // reply holds.
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  std::string error(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error;
  }
  // Matches the path alone; the query is kept separately in the request, so differing symbols add
  // to the same count.
  std::size_t count(const char* path) const { return fake.requests("GET", path).size(); }
  // Takes seconds since the epoch, hence the division by 1000 at the callers. The lift time is
  // stored before the flag, so a reader that sees the ban also finds its end.
  void ban(std::int64_t lift_s) {
    exchange->ban_lift_time.store(lift_s);
    exchange->is_banned.store(true);
  }
  // Changes the market of the client held in the application state, which the short-lived clients
  // of other commands do not follow.
  void set_shared_market(const std::string& m) { rt.block_on(state->binance_client->set_market_type(m)); }
  std::map<std::string, types::MarketTicker> shared_cache() {
    return rt.block_on(state->binance_client->cells().ticker_cache.get());
  }

  // Starts at the present time, cut to whole milliseconds so that conversions to and from epoch
  // milliseconds lose nothing.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
  fakes::FakeExchange fake;
  // Initialised from the fake's address, so it has to be declared after the fake.
  std::string probe = fake.base_url() + "/site";
  platform::Runtime rt{2};
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<binance::ExchangeState> exchange;
  std::shared_ptr<const dispatch::AppState> state;
  std::unique_ptr<dispatch::CommandDispatcher> dispatcher;
  // A member, so it is already capturing when the constructor body runs and the first command
  // logs.
  log::Capture logs;
};

// ---- single tickers ----------------------------------------------------------------------------

TEST_F(MarketCommands, SingleTickerIsTheSimulatedPriceAndLandsInTheSharedCache) {
  fake.add_symbol(Market::futures, {"BTCUSDT", 60'000, "0.10", "0.001"});
  clock->advance(90s);
  // The same 90 s as the manual clock above. Moving just one would leave the price and the
  // expected timestamp at different moments.
  fake.advance_time(90'000);
  const json t = ok("get_futures_ticker", {{"symbol", "BTCUSDT"}});
  const double price = *fake.market_sim().price("BTCUSDT");
  EXPECT_DOUBLE_EQ(t.at("price").get<double>(), price);
  // The page gets each change figure under two names, and both must carry the same number.
  EXPECT_EQ(t.at("change"), t.at("priceChange"));
  EXPECT_EQ(t.at("changePercent"), t.at("priceChangePercent"));
  EXPECT_GE(t.at("high"), t.at("price"));
  EXPECT_GT(t.at("volume").get<double>(), 0);
  // The formatter takes nanoseconds, so the clock's milliseconds are multiplied by 1,000,000.
  EXPECT_EQ(t.at("timestamp"), types::format_utc_timestamp(clock->epoch_ms() * 1'000'000));
  EXPECT_DOUBLE_EQ(shared_cache().at("BTCUSDT").price, price);
  EXPECT_EQ(fake.requests("GET", kFuturesTicker).at(0).query, "symbol=BTCUSDT");
  EXPECT_TRUE(logs.contains("🎯🎯🎯 get_ticker: symbol=BTCUSDT, effective_market_type=futures, base_url=" +
                            fake.base_url() + ", api_version=fapi/v1"));
  // The shared client's market decides; the record still goes into its cache.
  set_shared_market("spot");
  EXPECT_EQ(ok("get_futures_ticker", {{"symbol", "ETHUSDT"}}).at("symbol"), "ETHUSDT");
  EXPECT_EQ(count(kSpotTicker), 1u);
  EXPECT_TRUE(shared_cache().contains("ETHUSDT"));
}

TEST_F(MarketCommands, MarketOfTheSingleReads) {
  set_shared_market("spot");  // the short-lived clients do not follow it
  // Each row pairs the arguments with the path they must reach. The market_type row shows that
  // this spelling is not read, so the futures default applies. USDTTRY goes to spot even when
  // futures is asked for.
  struct Case {
    const char* command;
    json args;
    const char* path;
  } cases[] = {
      {"get_binance_ticker", {{"symbol", "BTCUSDT"}}, kFuturesTicker},
      {"get_binance_ticker", {{"symbol", "BTCUSDT"}, {"marketType", "spot"}}, kSpotTicker},
      {"get_binance_ticker", {{"symbol", "BTCUSDT"}, {"market_type", "spot"}}, kFuturesTicker},
      {"get_binance_ticker", {{"symbol", "USDTTRY"}, {"marketType", "futures"}}, kSpotTicker},
      {"get_binance_futures_ticker", {{"symbol", "BTCUSDT"}}, kFuturesTicker},
      {"get_binance_futures_ticker", {{"symbol", "BTCUSDT"}, {"marketType", "spot"}}, kSpotTicker},
      {"get_binance_futures_ticker", {{"symbol", "USDTTRY"}, {"marketType", "futures"}}, kSpotTicker},
  };
  for (const auto& c : cases) {
    // Clears the log of requests per row, so that the count of 1 belongs to this command alone.
    fake.clear_requests();
    (void)ok(c.command, c.args);
    EXPECT_EQ(count(c.path), 1u) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(logs.contains("🎯🎯🎯 get_binance_ticker: USDTTRY için market type göz ardı edildi (her zaman Spot)"));
  EXPECT_TRUE(logs.contains("🎯🎯🎯 get_binance_ticker: Market type set edildi: spot"));
  // These commands use clients of their own, and none of the seven reads above may leave a record
  // in the shared cache.
  EXPECT_TRUE(shared_cache().empty());
  // Only the two markets: anything else is refused before any request.
  fake.clear_requests();
  // The match is exact: a capital letter, an unknown market, text that would add a query parameter
  // and an empty string are all refused. An empty string is not treated as a missing argument.
  for (const char* command : {"get_binance_ticker", "get_binance_futures_ticker"})
    for (const char* market : {"Spot", "margin", "x&evil=1", ""})
      EXPECT_EQ(
          error(command, {{"symbol", "BTCUSDT"}, {"marketType", market}}),
          std::string("invalid args `marketType` for command `") + command + "`: expected \"futures\" or \"spot\"")
          << market;
  EXPECT_TRUE(fake.requests().empty());
  // Only the exact upper-case text is the special symbol.
  EXPECT_EQ(
      error("get_binance_ticker", {{"symbol", "usdttry"}}),
      R"(Failed to get ticker: Ticker API request failed: 400 Bad Request {"code":-1121,"msg":"Invalid symbol."})");
}

TEST_F(MarketCommands, SingleTickerReadsTextOnlyAndNeverFailsOnContent) {
  // One reply mixes the cases: text that is no number, valid text, a number where text is
  // expected, and a missing high. Each unreadable field becomes 0 without failing the command.
  fake.enqueue("GET", kFuturesTicker,
               Response::json(200, R"({"lastPrice":"abc","priceChange":"1.5","priceChangePercent":2,"volume":"10"})"));
  const json t = ok("get_futures_ticker", {{"symbol", "BTCUSDT"}});
  EXPECT_EQ(t.at("price"), 0.0);
  EXPECT_EQ(t.at("priceChange"), 1.5);
  EXPECT_EQ(t.at("change"), 1.5);
  EXPECT_EQ(t.at("priceChangePercent"), 0.0);  // a number, not text
  EXPECT_EQ(t.at("high"), 0.0);
  EXPECT_EQ(t.at("volume"), 10.0);
}

TEST_F(MarketCommands, SingleTickerFailures) {
  const std::string limited = R"({"code":-1003,"msg":"Too many requests"})";
  // The 429 must do two things: return the reply's text to the caller and set the ban flag in the
  // shared state.
  fake.enqueue("GET", kFuturesTicker, Response::json(429, limited).with_header("Retry-After", "60"));
  const std::string e = error("get_futures_ticker", {{"symbol", "BTCUSDT"}});
  EXPECT_EQ(e, "Failed to get futures ticker: Ticker API request failed: 429 Too Many Requests " + limited);
  EXPECT_TRUE(exchange->is_banned.load());
  // Nothing is queued for this call. It is refused by the ban that the other command's client
  // caused, which shows that the flag is shared.
  EXPECT_TRUE(
      error("get_binance_ticker", {{"symbol", "BTCUSDT"}}).starts_with("Failed to get ticker: 🚫 SYSTEM BANNED!"));
  // Lifted by hand, since otherwise the next queued reply would never be requested.
  exchange->is_banned.store(false);

  fake.enqueue("GET", kFuturesTicker, Response::json(200, "not json"));
  EXPECT_EQ(error("get_binance_futures_ticker", {{"symbol", "BTCUSDT"}}),
            "Failed to get futures ticker: Failed to parse ticker response");
  const auto before = fake.requests().size();
  // Invalid names are refused before a URL is built. The first one would otherwise add a second
  // symbol parameter to the query; the others are empty, hold a space or hold a non-ASCII letter.
  for (const char* bad : {"BTC&symbol=ETHUSDT", "", "BTC USDT", "ÇUSDT"})
    EXPECT_EQ(error("get_binance_ticker", {{"symbol", bad}}), "Failed to get ticker: Invalid symbol") << bad;
  EXPECT_EQ(fake.requests().size(), before);
  // A number in place of text is turned down as an invalid argument, so just the failure is
  // checked, not its wording.
  EXPECT_FALSE(call("get_futures_ticker", {{"symbol", 5}}).ok);
}

// ---- whole-market tickers ---------------------------------------------------------------------

TEST_F(MarketCommands, AllTickersAcceptNumbersOrTextAndSkipObjectsWithoutASymbol) {
  (void)ok("get_futures_ticker", {{"symbol", "BTCUSDT"}});  // an older cache entry
  // Of seven elements three have a usable symbol, and two of those are AAAUSDT, so two keys
  // remain. Numbers and numeric text are both accepted here, unlike in the single ticker.
  fake.enqueue("GET", kFuturesTicker, Response::json(200, R"([
      {"symbol":"AAAUSDT","lastPrice":1.5,"priceChange":"0.25","highPrice":2},
      {"lastPrice":"9"}, {"symbol":"","lastPrice":"1"}, {"symbol":7,"lastPrice":"1"}, "odd",
      {"symbol":"BBBUSDT","lastPrice":"2","priceChangePercent":"-1.5"},
      {"symbol":"AAAUSDT","lastPrice":"3","lowPrice":"x"}])"));
  const json map = ok("get_all_binance_tickers");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("AAAUSDT").at("price"), 3.0);  // the later object wins
  // The later object replaces the earlier one as a whole; its unreadable low becomes 0.
  EXPECT_EQ(map.at("AAAUSDT").at("low"), 0.0);
  EXPECT_EQ(map.at("BBBUSDT").at("changePercent"), -1.5);
  const auto cache = shared_cache();
  // The two fetched symbols join the older BTCUSDT entry: the result is merged into the cache and
  // does not replace it.
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.contains("BTCUSDT"));
  EXPECT_EQ(fake.requests("GET", kFuturesTicker).back().query, "");

  fake.enqueue("GET", kFuturesTicker, Response::json(200, R"([{"symbol":"CCC","lastPrice":1.25,"volume":3}])"));
  const json numbers = ok("get_all_futures_tickers");
  EXPECT_EQ(numbers.at("CCC").at("price"), 1.25);
  EXPECT_EQ(numbers.at("CCC").at("volume"), 3.0);
  // This command reads the same kind of list but leaves the shared cache alone.
  EXPECT_FALSE(shared_cache().contains("CCC"));
}

TEST_F(MarketCommands, AllTickersFallBackToTheCacheCopyOnEveryFailure) {
  (void)ok("get_futures_ticker", {{"symbol", "ETHUSDT"}});
  // Taken after the call that fills the cache, so later differences count whole-market reads only.
  const auto requests = count(kFuturesTicker);
  fake.enqueue("GET", kFuturesTicker, Response::json(500, "boom"));
  json answer = ok("get_all_binance_tickers");
  EXPECT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer.contains("ETHUSDT"));
  EXPECT_TRUE(
      logs.contains("Failed to fetch all tickers via REST, falling back to cache: All tickers API request "
                    "failed: 500 Internal Server Error boom"));
  // A success status with cut-off JSON counts as a failure too, and the cached ETHUSDT is returned
  // again.
  fake.enqueue("GET", kFuturesTicker, Response::json(200, "[1,"));
  EXPECT_EQ(ok("get_all_binance_tickers").size(), 1u);

  ban(clock->epoch_ms() / 1000 + 60);
  EXPECT_EQ(ok("get_all_binance_tickers").size(), 1u);
  // The two are the 500 reply and the cut-off JSON. The banned call answered from the cache
  // without a request.
  EXPECT_EQ(count(kFuturesTicker), requests + 2);  // none while banned
  // The futures command has no cache to fall back on, so the same ban reaches the caller as an
  // error.
  EXPECT_TRUE(error("get_all_futures_tickers").starts_with("Failed to get futures tickers: 🚫 SYSTEM BANNED!"));
  exchange->is_banned.store(false);

  // Another JSON shape is a success: an empty map, no fallback.
  fake.enqueue("GET", kFuturesTicker, Response::json(200, R"({"symbol":"X"})"));
  // The cache still holds ETHUSDT at this point, so an empty map proves that the fallback was not
  // used.
  EXPECT_EQ(ok("get_all_binance_tickers"), json::object());
  fake.enqueue("GET", kFuturesTicker, Response::json(503, "down"));
  EXPECT_EQ(error("get_all_futures_tickers"),
            "Failed to get futures tickers: Futures tickers API request failed: 503 Service Unavailable down");
}

TEST_F(MarketCommands, WholeMarketReadsOfTheSimulation) {
  set_shared_market("spot");
  const json spot = ok("get_all_binance_tickers");
  EXPECT_EQ(spot.size(), fakes::default_symbols(Market::spot).size());
  // USDTTRY is listed on spot and not on futures, which makes it the marker for which market
  // answered.
  EXPECT_TRUE(spot.contains("USDTTRY"));
  const json futures = ok("get_all_futures_tickers");  // futures whatever the shared client is on
  EXPECT_EQ(futures.size(), fakes::default_symbols(Market::futures).size());
  EXPECT_FALSE(futures.contains("USDTTRY"));
  EXPECT_DOUBLE_EQ(futures.at("ETHUSDT").at("price").get<double>(), *fake.market_sim().price("ETHUSDT"));
}

// The light price list: the market's own list whatever the shared client is on, every simulated
// symbol at its price as written, rows without a text symbol and price left out, and the ban
// guard before the read.
TEST_F(MarketCommands, TickerPriceListOfEachMarket) {
  set_shared_market("spot");
  for (const auto& [market, path] :
       {std::pair{"futures", "/fapi/v1/ticker/price"}, std::pair{"spot", "/api/v3/ticker/price"}}) {
    const json rows = ok("get_ticker_prices", {{"marketType", market}});
    ASSERT_TRUE(rows.is_array()) << market;
    // Both paths list every symbol of the simulation, so the expected size is the same for the two
    // markets.
    EXPECT_EQ(rows.size(), fake.market_sim().symbols().size()) << market;
    for (const auto& row : rows)
      EXPECT_DOUBLE_EQ(std::stod(row.at("price").get<std::string>()),
                       *fake.market_sim().price(row.at("symbol").get<std::string>()));
    ASSERT_FALSE(fake.requests("GET", path).empty()) << market;
    EXPECT_EQ(fake.requests("GET", path).back().query, "");
  }
  // The light list must not be built from the much heavier 24-hour ticker.
  EXPECT_EQ(count(kFuturesTicker), 0u);

  fake.enqueue("GET", "/fapi/v1/ticker/price",
               Response::json(200, R"([{"symbol":"AAA","price":"1.5"},{"symbol":"BBB","price":2},{"price":"3"},7])"));
  // From four rows one survives: BBB has a number as its price, the third has no symbol and the
  // last is no object. The price stays text, so no digits are lost.
  EXPECT_EQ(ok("get_ticker_prices", {{"marketType", "futures"}}), json::parse(R"([{"symbol":"AAA","price":"1.5"}])"));
  fake.enqueue("GET", "/fapi/v1/ticker/price", Response::json(503, "down"));
  EXPECT_EQ(error("get_ticker_prices", {{"marketType", "futures"}}),
            "Failed to get ticker prices: Ticker prices API request failed: 503 Service Unavailable down");
  // Counted just before the ban, so that an unchanged count proves the refusal came before the
  // request.
  const auto before = fake.requests("GET", "/fapi/v1/ticker/price").size();
  ban(clock->epoch_ms() / 1000 + 60);
  EXPECT_TRUE(error("get_ticker_prices", {{"marketType", "futures"}})
                  .starts_with("Failed to get ticker prices: 🚫 SYSTEM BANNED!"));
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/ticker/price").size(), before);
}

// ---- klines and time ---------------------------------------------------------------------------

TEST_F(MarketCommands, KlinesAreTheSimulatedCandles) {
  // Both times move by ten minutes, keeping the fake's running candle and the client's clock in
  // step.
  clock->advance(10min);
  fake.advance_time(600'000);
  const json candles = ok("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1h"}, {"limit", 5}});
  // Read while time stands still, so the simulation yields the same five candles the command
  // received.
  const auto sim = fake.market_sim().klines("ETHUSDT", "1h", 5);
  ASSERT_EQ(candles.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(candles[i].at("symbol"), "ETHUSDT");
    EXPECT_EQ(candles[i].at("openTime"), sim[i].open_time);
    EXPECT_EQ(candles[i].at("closeTime"), sim[i].close_time);
    // The price travels as decimal text and back, so a tiny difference is allowed.
    EXPECT_NEAR(candles[i].at("close").get<double>(), sim[i].close, 1e-9);
    EXPECT_EQ(candles[i].at("isClosed"), i < 4);  // the running candle is open
  }
  EXPECT_EQ(fake.requests("GET", kKlines).back().query, "symbol=ETHUSDT&interval=1h&limit=5");
  set_shared_market("spot");  // klines always come from futures
  EXPECT_EQ(ok("get_binance_klines", {{"symbol", "BTCUSDT"}, {"interval", "1m"}, {"limit", 3}}).size(), 3u);
  // The shared client is on spot here, yet its market must not steer klines; no request may have
  // gone to the spot path.
  EXPECT_EQ(count(kSpotKlines), 0u);
}

TEST_F(MarketCommands, SpotKlinesOnlyWhenAsked) {
  // Kept as a baseline: the spot call must leave this count unchanged, and the explicit futures
  // call must raise it by exactly one.
  const auto futures_before = count(kKlines);
  const json spot =
      ok("get_binance_klines", {{"symbol", "BTCUSDT"}, {"interval", "1m"}, {"limit", 3}, {"marketType", "spot"}});
  EXPECT_EQ(spot.size(), 3u);
  ASSERT_EQ(count(kSpotKlines), 1u);
  EXPECT_EQ(fake.requests("GET", kSpotKlines).back().query, "symbol=BTCUSDT&interval=1m&limit=3");
  EXPECT_EQ(count(kKlines), futures_before);
  // The futures market is named or left out alike; anything else is refused before a request.
  (void)ok("get_binance_klines", {{"symbol", "BTCUSDT"}, {"interval", "1m"}, {"limit", 3}, {"marketType", "futures"}});
  EXPECT_EQ(count(kKlines), futures_before + 1);
  EXPECT_EQ(
      error("get_binance_klines", {{"symbol", "BTCUSDT"}, {"interval", "1m"}, {"limit", 3}, {"marketType", "margin"}}),
      "invalid args `marketType` for command `get_binance_klines`: expected \"futures\" or \"spot\"");
  // Both counts stay where they were, so the refused market name caused no request on either path.
  EXPECT_EQ(count(kSpotKlines), 1u);
  EXPECT_EQ(count(kKlines), futures_before + 1);
}

TEST_F(MarketCommands, KlineRowsAndFailures) {
  // The three rows have 11 elements, 12 with plain numbers, and 12 with prices as text. A row
  // needs 12 to be read.
  fake.enqueue("GET", kKlines, Response::json(200, R"([[1,"1","2","0.5","1.5","9",2,"0",0,"0","0"],
      [1,2,3,4,5,6,7,"0",0,"0","0","0"], [3,"1","2","0.5","1.5","9",4,"0",0,"0","0","0"]])"));
  const json rows = ok("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", 3}});
  ASSERT_EQ(rows.size(), 2u);           // the 11-element row is skipped
  EXPECT_EQ(rows[0].at("close"), 0.0);  // prices as numbers read as 0
  // Times are read as numbers, so this row keeps its close time of 7 although its prices are lost.
  EXPECT_EQ(rows[0].at("closeTime"), 7);
  EXPECT_EQ(rows[1].at("high"), 2.0);
  fake.enqueue("GET", kKlines, Response::json(200, R"([[1,"1","2","0.5","1.5","9",2,"0",0,"0","0"]])"));
  // When the only row is too short, the answer is an empty list and not an error.
  EXPECT_EQ(ok("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", 1}}), json::array());

  // The symbol is well formed, so it passes the local check and is refused by the exchange itself:
  // klines default to futures, where it is not listed.
  EXPECT_EQ(
      error("get_binance_klines", {{"symbol", "USDTTRY"}, {"interval", "1m"}, {"limit", 3}}),
      R"(Failed to get klines: Klines API request failed: 400 Bad Request {"code":-1121,"msg":"Invalid symbol."})");
  // Only the exchange's intervals reach the query, and the limit stays within the exchange's page.
  const auto sent_before = count(kKlines);
  // A smuggled parameter, an unknown interval, the wrong case, an empty string and 1,048,576
  // characters are all refused with the same text, which does not echo the input.
  for (const std::string& interval :
       {std::string("1m&limit=1"), std::string("7m"), std::string("1H"), std::string(), std::string(1 << 20, '1')})
    EXPECT_EQ(error("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", interval}, {"limit", 3}}),
              "invalid args `interval` for command `get_binance_klines`: expected one of the exchange's kline "
              "intervals")
        << interval.substr(0, 16);
  EXPECT_EQ(count(kKlines), sent_before);
  // The limit is clamped, not refused: 0 is sent as 1, 1500 stays, and the largest 32-bit value is
  // sent as 1500. The replies do not matter here, just the query that went out.
  for (const auto& [limit, sent] : {std::pair{0u, "1"}, std::pair{1500u, "1500"}, std::pair{4294967295u, "1500"}}) {
    (void)call("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1M"}, {"limit", limit}});
    EXPECT_EQ(fake.requests("GET", kKlines).back().query, std::string("symbol=ETHUSDT&interval=1M&limit=") + sent);
  }
  fake.enqueue("GET", kKlines, Response::json(200, "{"));
  EXPECT_TRUE(error("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", 3}})
                  .starts_with("Failed to get klines: "));
  // Valid JSON of another shape is an error for klines, whereas the whole-market ticker turns it
  // into an empty map.
  fake.enqueue("GET", kKlines, Response::json(200, R"({"rows":[]})"));
  EXPECT_TRUE(error("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", 3}})
                  .starts_with("Failed to get klines: expected an array"));

  const auto before = count(kKlines);
  // The limit as text, missing and negative: each is refused when the arguments are read, before
  // the clamping could apply.
  EXPECT_FALSE(call("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", "3"}}).ok);
  EXPECT_FALSE(call("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}}).ok);
  EXPECT_FALSE(call("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", -1}}).ok);
  EXPECT_EQ(error("get_binance_klines", {{"symbol", "ETH/USDT"}, {"interval", "1m"}, {"limit", 3}}),
            "Failed to get klines: Invalid symbol");
  ban(clock->epoch_ms() / 1000 + 60);
  EXPECT_TRUE(error("get_binance_klines", {{"symbol", "ETHUSDT"}, {"interval", "1m"}, {"limit", 3}})
                  .starts_with("Failed to get klines: 🚫 SYSTEM BANNED!"));
  // Covers the three bad limits, the invalid symbol and the banned call together: none of them
  // reached the exchange.
  EXPECT_EQ(count(kKlines), before);
}

TEST_F(MarketCommands, ServerTimeCommands) {
  // Exact equality holds because the fake's time is frozen.
  EXPECT_EQ(ok("get_binance_server_time"), fake.now_ms());
  ban(clock->epoch_ms() / 1000 + 60);
  EXPECT_EQ(ok("get_server_time"), (json{{"serverTime", fake.now_ms()}}));  // no guard
  // The manual clock has not moved since the ban was set, so exactly 60 seconds remain in the
  // text.
  EXPECT_EQ(error("get_binance_server_time"), "Failed to get Binance server time: " + binance::ban_refusal_text(60));
  fake.enqueue("GET", "/fapi/v1/time", Response::json(400, R"({"code":-1,"msg":"x"})"));
  // The body is handed on as it came, whatever the status, as long as it is JSON. An error object
  // from the exchange is therefore a successful reply.
  EXPECT_EQ(ok("get_server_time"), (json{{"code", -1}, {"msg", "x"}}));
  fake.enqueue("GET", "/fapi/v1/time", Response::text(502, "<html>"));
  EXPECT_TRUE(error("get_server_time").starts_with("JSON parse error: "));
}

// ---- precisions ---------------------------------------------------------------------------------

TEST_F(MarketCommands, AssetPrecisionCommands) {
  // The pair is tick size first, then step size.
  EXPECT_EQ(ok("get_asset_precision", {{"symbol", "BTCUSDT"}}), json::array({0.1, 0.001}));
  // Symbols are case-sensitive. This one passes the character check and fails in the lookup, while
  // the hyphen below fails the check itself.
  EXPECT_EQ(error("get_asset_precision", {{"symbol", "btcusdt"}}), "Symbol btcusdt not found in exchange info");
  EXPECT_EQ(error("get_asset_precision", {{"symbol", "BTC-USDT"}}), "Invalid symbol");

  EXPECT_EQ(ok("preload_asset_precisions", {{"symbols", json::array()}}), nullptr);
  // An unknown symbol does not fail the preload; it merely lowers the count in the closing log
  // line to 1 of 2.
  EXPECT_EQ(ok("preload_asset_precisions", {{"symbols", {"ETHUSDT", "NOPEUSDT"}}}), nullptr);
  EXPECT_TRUE(logs.contains("🚀 2 asset için precision preload başlatılıyor..."));
  EXPECT_TRUE(logs.contains("✅ Precision preload tamamlandı: 1/2 asset"));
  // Without this the lines of the first preload would still be there to satisfy the checks below.
  logs.clear();
  EXPECT_EQ(ok("preload_asset_precisions", {{"symbols", {"ETHUSDT", "NOPEUSDT"}}}), nullptr);
  // The count covers newly stored entries: ETHUSDT is already cached and NOPEUSDT is unknown,
  // which leaves 0 of 2.
  EXPECT_TRUE(logs.contains("✅ Precision preload tamamlandı: 0/2 asset"));

  const json all = ok("get_all_asset_precisions");
  EXPECT_EQ(all.size(), fakes::default_symbols(Market::futures).size());
  EXPECT_EQ(all.at("DOGEUSDT"), json::array({0.00001, 1.0}));
  EXPECT_EQ(all.at("1000PEPEUSDT"), json::array({1e-7, 1.0}));
  logs.clear();
  (void)ok("get_asset_precision", {{"symbol", "DOGEUSDT"}});  // the full map did not fill the cache
  EXPECT_TRUE(logs.contains("📊 DOGEUSDT precision kuralları cache'lendi - Tick size: 0.00001, Step size: 1"));
  // Every lookup, both preloads and the full map so far were served from a single download of the
  // exchange information.
  EXPECT_EQ(count("/fapi/v1/exchangeInfo"), 1u);

  ban(clock->epoch_ms() / 1000 + 60);
  // The cache is looked up before the ban guard, so a stored symbol is still answered during a
  // ban, while XRPUSDT, which was not stored, is refused.
  EXPECT_EQ(ok("get_asset_precision", {{"symbol", "ETHUSDT"}}), json::array({0.01, 0.001}));  // preloaded
  EXPECT_TRUE(error("get_asset_precision", {{"symbol", "XRPUSDT"}}).starts_with("🚫 SYSTEM BANNED!"));
  EXPECT_TRUE(error("preload_asset_precisions", {{"symbols", {"XRPUSDT"}}}).starts_with("🚫 SYSTEM BANNED!"));
  EXPECT_TRUE(error("get_all_asset_precisions").starts_with("🚫 SYSTEM BANNED!"));
  // A bare string is not accepted as a list of one symbol.
  EXPECT_FALSE(call("preload_asset_precisions", {{"symbols", "BTCUSDT"}}).ok);
}

TEST_F(MarketCommands, PreloadStoresTheMarketItStartedOnWhateverSwitchesMeanwhile) {
  // Futures and spot BTCUSDT differ in tick and step: an entry under one market's key must hold
  // that market's rules, however a switch of the shared client falls into the call.
  const std::map<std::string, binance::AssetPrecision> rules = {{"futures", {0.1, 0.001}}, {"spot", {0.01, 0.00001}}};
  // Where the switch falls within the call depends on thread timing, so one round proves little.
  // Forty rounds, alternating the starting market, try both directions many times.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Emptied so that the preload has to fetch and store again. The lambda is a temporary, but
    // block_on finishes the coroutine before the full expression ends, so its captures stay valid.
    rt.block_on([&]() -> platform::Task<void> { (co_await exchange->precision_cache.lock())->clear(); }());
    set_shared_market(round % 2 == 0 ? "futures" : "spot");
    // Started without waiting, so that the switch on the next line can overtake it at any point.
    auto preload = start("preload_asset_precisions", {{"symbols", {"BTCUSDT"}}});
    set_shared_market(round % 2 == 0 ? "spot" : "futures");
    EXPECT_TRUE(preload.get().ok);
    // Copied while the lock is held, after the preload has replied, so the checks below work on a
    // stable map.
    const auto cache =
        rt.block_on([&]() -> platform::Task<std::map<std::pair<std::string, std::string>, binance::AssetPrecision>> {
          co_return *co_await exchange->precision_cache.lock();
        }());
    // Just one entry may exist; a second would mean that both markets were written in one preload.
    ASSERT_EQ(cache.size(), 1u);
    const auto& [key, precision] = *cache.begin();
    // The market is the first part of the key. If it is "spot" the tick must be 0.01, if "futures"
    // 0.1, whichever market the preload happened to start on.
    EXPECT_EQ(precision.tick_size, rules.at(key.first).tick_size) << key.first;
    EXPECT_EQ(precision.step_size, rules.at(key.first).step_size) << key.first;
  }
}

// ---- connection test ---------------------------------------------------------------------------

TEST_F(MarketCommands, ConnectionTestDuringABanAnswersTrueWithoutAProbe) {
  // The flag is still set although the lift time lies 10 s back. The log then reports 300 s
  // instead of a negative remainder.
  ban(clock->epoch_ms() / 1000 - 10);  // the lift time has passed
  EXPECT_EQ(ok("test_binance_connection"), true);
  EXPECT_TRUE(logs.contains("🚫 test_connection blocked: ban is active (300s remaining)"));
  ban(clock->epoch_ms() / 1000 + 42);
  EXPECT_EQ(ok("test_binance_connection"), true);
  EXPECT_TRUE(logs.contains("🚫 test_connection blocked: ban is active (42s remaining)"));
  // Neither call sent a probe, so the answer true stands for "banned" here and says nothing about
  // the connection.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(MarketCommands, ConnectionTestProbesInOrderUntilOneSucceeds) {
  EXPECT_EQ(ok("test_binance_connection"), true);
  EXPECT_TRUE(logs.contains("✅ Internet bağlantısı OK (endpoint 1)"));
  // The first success ends the test; the other two endpoints are not asked.
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  // Any error status moves on to the next endpoint: futures fails with 403, spot with 500, and the
  // plain site answers third.
  fake.enqueue("GET", "/fapi/v1/ping", Response::json(403, "{}"));
  fake.enqueue("GET", "/api/v3/ping", Response::json(500, "{}"));
  EXPECT_EQ(ok("test_binance_connection"), true);
  EXPECT_TRUE(logs.contains("✅ Internet bağlantısı OK (endpoint 3)"));
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/fapi/v1/ping");
  EXPECT_EQ(seen[1].path, "/api/v3/ping");
  EXPECT_EQ(seen[2].path, "/site");
  EXPECT_EQ(exchange->used_weight.load(), 0u);  // probes record no weight

  // A 418 is a ban reply elsewhere in the client. Here it must count as an ordinary failed probe
  // and leave the ban flag alone.
  fake.enqueue("GET", "/fapi/v1/ping", Response::json(418, "{}"));
  fake.enqueue("GET", "/api/v3/ping", Response::json(503, "{}"));
  // The third probe now fails on the connection itself, so all three endpoints are down and the
  // answer is false.
  probe = "http://127.0.0.1:1/";
  EXPECT_EQ(ok("test_binance_connection"), false);
  EXPECT_FALSE(exchange->is_banned.load());  // never the ban handler
  EXPECT_TRUE(logs.contains("❌ Tüm endpoint'ler başarısız - internet yok"));
  bool transport_logged = false;
  // The end of this line is the transport's own error text, which may differ between systems, so
  // the lines are searched for the part before it.
  for (const auto& line : logs.lines())
    transport_logged = transport_logged || line.find("⚠️ Endpoint 3 başarısız: ") != std::string::npos;
  EXPECT_TRUE(transport_logged);
}

TEST_F(MarketCommands, AHangingProbeIsAbandonedAfterFiveSeconds) {
  // The delay is far longer than the probe's limit, so the answer has to come from the timeout and
  // not from this reply.
  fake.enqueue("GET", "/fapi/v1/ping", Response::json(200, "{}").with_delay(30s));
  auto answer = start("test_binance_connection");
  // Waits until the timeout is registered; moving the clock before that would not count towards
  // the 5 s.
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(4999ms);
  // With 4,999 ms gone the probe must still be waiting. The 50 ms are real time, giving a wrong
  // early answer the chance to show.
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  const auto r = answer.get();
  // The last millisecond completes the 5 s; the first probe is dropped and the second endpoint
  // answers, so the result is still true.
  EXPECT_EQ(r.value, true);
  EXPECT_TRUE(logs.contains("⚠️ Endpoint 1 timeout (5s)"));
  EXPECT_TRUE(logs.contains("✅ Internet bağlantısı OK (endpoint 2)"));
}

}  // namespace
}  // namespace norvane::testing
