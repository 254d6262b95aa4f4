// The exchange-information cache and the precision cache of the exchange client, and the public read
// they fetch through, against the fake.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/public_read.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::binance {
namespace {

using namespace std::chrono_literals;
using fakes::Market;
using platform::Task;

// Requests are counted under these two paths, which is how the tests tell an answer from the cache
// from a real fetch.
constexpr const char* kFuturesInfo = "/fapi/v1/exchangeInfo";
constexpr const char* kSpotInfo = "/api/v3/exchangeInfo";

// A transport error's text with the elapsed time it may carry ("after 0 ms") taken out: two
// failures of the same cause compare equal however long each took.
std::string without_elapsed(const std::string& text) {
  static const std::regex elapsed(R"(after [0-9]+ ms)");
  return std::regex_replace(text, elapsed, "after _ ms");
}

// Lets every request through and records what the ban handler is shown.
class RecordingBanHandler final : public BanHandler {
 public:
  Task<void> check(BinanceClient&) override { co_return; }
  // The headers argument is ignored, so only the status and raw body are kept. The lock is needed
  // because the runtime has worker threads of its own while the test thread reads the record.
  Task<void> handle_ban_error(BinanceClient&, int status, const std::string& body, const platform::Headers*) override {
    std::lock_guard lock(mu);
    seen.emplace_back(status, body);
    co_return;
  }
  // Hands out a copy made under the lock, so a test can compare it without holding the mutex.
  std::vector<std::pair<int, std::string>> snapshot() {
    std::lock_guard lock(mu);
    return seen;
  }

 private:
  std::mutex mu;
  std::vector<std::pair<int, std::string>> seen;
};

// Each test gets a new fixture object and so a new state with empty caches. The member order
// matters: state is built from clock and fake, and client from state, so these must be declared in
// this sequence.
class ExchangeInfoTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime runtime{2};
  fakes::FakeExchange fake;
  // Both markets point at the same server, so only the request path shows which market was asked.
  std::shared_ptr<ExchangeState> state =
      make_exchange_state(clock, RestEndpoints{fake.base_url(), fake.base_url(), ""});
  BinanceClient client{state};

  // Gives the fake the same starting time as the manual clock that the client reads.
  void SetUp() override { fake.freeze_time(clock->epoch_ms()); }

  // Blocks the test thread until the coroutine ends. An exception thrown inside the task comes out
  // of this call, which the failure helpers below depend on.
  template <class T>
  T run(Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  // Turns a refusal into its text. A call that unexpectedly succeeds yields "<no error>", which
  // then shows up as a mismatch, while an exception of another type escapes and fails the test.
  std::string failure(Task<AssetPrecision> task) {
    try {
      (void)run(std::move(task));
    } catch (const ExchangeError& e) {
      return e.what();
    }
    return "<no error>";
  }
  std::string failure(Task<json::Value> task) {
    try {
      (void)run(std::move(task));
    } catch (const ExchangeError& e) {
      return e.what();
    }
    return "<no error>";
  }
  std::size_t fetches(const char* path) const { return fake.requests("GET", path).size(); }
  void set_market(const std::string& m) { run(client.set_market_type(m)); }
  // Looks into the precision cache under its own lock without going through the client, so the
  // check itself can neither fetch nor fill anything. State and key are parameters because a
  // coroutine copies its parameters into its frame, whereas captures would live only as long as
  // the lambda object.
  bool cached(const std::string& market, const std::string& symbol) {
    return run([](std::shared_ptr<ExchangeState> s, std::pair<std::string, std::string> key) -> Task<bool> {
      auto cache = co_await s->precision_cache.lock();
      co_return cache->contains(key);
    }(state, {market, symbol}));
  }
};

TEST_F(ExchangeInfoTest, ReusedWithinTheHourAndFetchedAgainAtIt) {
  log::Capture logs;
  log::configure("norvane=info");
  const auto doc = run(client.get_exchange_info());
  EXPECT_TRUE(doc.at("symbols").is_array());
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
  clock->advance(3599s);
  EXPECT_EQ(run(client.get_exchange_info()), doc);
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
  // 3599 s plus 1 s makes exactly 3600 s, and at that age the entry is already refused: it is
  // valid only while younger than one hour.
  clock->advance(1s);
  (void)run(client.get_exchange_info());
  EXPECT_EQ(fetches(kFuturesInfo), 2u);
  EXPECT_TRUE(logs.contains("🔄 Exchange info cache güncelleniyor..."));
  EXPECT_TRUE(logs.contains("✅ Exchange info cache güncellendi (1 saat geçerli) - Market: futures"));
  log::configure("");
}

TEST_F(ExchangeInfoTest, OneEntryPerMarket) {
  (void)run(client.get_exchange_info());
  set_market("spot");
  const auto spot = run(client.get_exchange_info());
  EXPECT_EQ(fetches(kSpotInfo), 1u);
  // USDTTRY is in the spot document and not in the futures one, so finding it or missing it proves
  // which market's entry was returned.
  EXPECT_NE(find_symbol_entry(spot, "USDTTRY"), nullptr);
  set_market("futures");
  EXPECT_EQ(find_symbol_entry(run(client.get_exchange_info()), "USDTTRY"), nullptr);
  // Any other text is the futures market, and the futures entry is still valid.
  set_market("SPOT");
  (void)run(client.get_exchange_info());
  // Four reads cost one request per market, so switching markets neither drops nor overwrites the
  // other entry.
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
  EXPECT_EQ(fetches(kSpotInfo), 1u);
}

TEST_F(ExchangeInfoTest, BanGuardRunsEvenOnACacheHit) {
  (void)run(client.get_exchange_info());
  (void)run(client.get_asset_precision("BTCUSDT"));
  // The lift time is in whole seconds while the clock gives milliseconds, hence the division. It
  // is set before the flag, so a state marked as banned already has its end.
  state->ban_lift_time.store(clock->epoch_ms() / 1000 + 120);
  state->is_banned.store(true);
  // The document is cached and still valid here, yet the call is refused, with the 120 seconds
  // left in the text.
  EXPECT_EQ(failure(client.get_exchange_info()), ban_refusal_text(120));
  // A cached precision needs no request and passes no guard; an uncached one does.
  EXPECT_EQ(run(client.get_asset_precision("BTCUSDT")), (AssetPrecision{0.1, 0.001}));
  // This symbol's precision must be worked out from the exchange info, so the lookup meets the
  // guard there even though that document is cached. The count below confirms that nothing was
  // sent.
  EXPECT_EQ(failure(client.get_asset_precision("ETHUSDT")), ban_refusal_text(120));
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
}

TEST_F(ExchangeInfoTest, FailuresNameTheirStepAndReachTheBanHandler) {
  auto handler = std::make_shared<RecordingBanHandler>();
  state->set_ban_handler(handler);
  const std::string limited = R"({"code":-1003,"msg":"Too many requests"})";
  // A queued answer serves one request; after it the fake goes back to its normal document.
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(429, limited).with_header("Retry-After", "30"));
  EXPECT_EQ(failure(client.get_exchange_info()), "Exchange info API request failed: 429 Too Many Requests " + limited);
  EXPECT_EQ(handler->snapshot(), (std::vector<std::pair<int, std::string>>{{429, limited}}));

  // A 200 with an unreadable body is a parse failure and is not shown to the ban handler, whose
  // record stays at one entry.
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(200, "<html>"));
  EXPECT_EQ(failure(client.get_exchange_info()), "Failed to parse exchange info response");
  // This client has a separate state without the recording handler, and its address is not the
  // fake's, so its attempt is missing from the fetch count below.
  BinanceClient unreachable(make_exchange_state(clock, RestEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1", ""}));
  EXPECT_EQ(failure(unreachable.get_exchange_info()), "Failed to fetch exchange info");
  EXPECT_EQ(handler->snapshot().size(), 1u);

  // Nothing was stored: the next call fetches and succeeds.
  EXPECT_EQ(run(client.get_asset_precision("BTCUSDT")), (AssetPrecision{0.1, 0.001}));
  // The three are the 429, the unreadable page and the good answer.
  EXPECT_EQ(fetches(kFuturesInfo), 3u);
}

TEST_F(ExchangeInfoTest, ExpiredEntrySurvivesAFailedRefetch) {
  (void)run(client.get_exchange_info());
  clock->advance(3600s);
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(503, "down"));
  // Once the entry has expired, a failed fetch is reported as an error; the old document is not
  // handed out in its place. The next call asks again, which makes 1 + 1 + 1 = 3 requests.
  EXPECT_EQ(failure(client.get_exchange_info()), "Exchange info API request failed: 503 Service Unavailable down");
  (void)run(client.get_exchange_info());
  EXPECT_EQ(fetches(kFuturesInfo), 3u);
}

TEST_F(ExchangeInfoTest, PrecisionPerMarketAndSymbolNeverExpires) {
  EXPECT_EQ(run(client.get_asset_precision("BTCUSDT")), (AssetPrecision{0.1, 0.001}));
  // A second symbol of the same market is read from the exchange info already held, so the two
  // lookups share one request.
  EXPECT_EQ(run(client.get_asset_precision("XRPUSDT")), (AssetPrecision{0.0001, 0.1}));
  set_market("spot");
  // The same symbol has another grid on spot (0.01 and 0.00001 against 0.1 and 0.001), so a cache
  // keyed by symbol alone would return the wrong one.
  EXPECT_EQ(run(client.get_asset_precision("BTCUSDT")), (AssetPrecision{0.01, 0.00001}));
  set_market("futures");
  // A day is far beyond the hour for which exchange info is kept. If the precision were derived
  // again, it would need a second fetch and would show the new 0.5 and 0.1.
  clock->advance(24h);
  fake.add_symbol(Market::futures, {"BTCUSDT", 95'000, "0.5", "0.1"});  // the exchange changed its rules
  EXPECT_EQ(run(client.get_asset_precision("BTCUSDT")), (AssetPrecision{0.1, 0.001}));
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
  // Every client of the state sees the same cache.
  BinanceClient other(state);
  EXPECT_EQ(run(other.get_asset_precision("XRPUSDT")), (AssetPrecision{0.0001, 0.1}));
  EXPECT_EQ(fetches(kFuturesInfo), 1u);
}

TEST_F(ExchangeInfoTest, MissingOrUnreadableFiltersGiveTheDefaults) {
  fake.add_symbol(Market::futures, {"NOTICKUSDT", 2, "0.5", "0.25", false, true, false});
  fake.add_symbol(Market::futures, {"NUMTICKUSDT", 2, "0.0001", "1", true, false, true});
  // The defaults are 0.01 for the tick and 0.001 for the step, and each side falls back by itself:
  // here the step 0.25 is still read.
  EXPECT_EQ(run(client.get_asset_precision("NOTICKUSDT")), (AssetPrecision{0.01, 0.25}));
  EXPECT_EQ(run(client.get_asset_precision("NUMTICKUSDT")), (AssetPrecision{0.01, 0.001}));
  // A result made of defaults is cached like one that was read.
  EXPECT_TRUE(cached("futures", "NUMTICKUSDT"));

  // Only the first filter of a type counts, whatever it holds; "filters" may be absent.
  const json::Value entries = json::parse(R"({"symbols":[
      {"symbol":"A","filters":[{"filterType":"PRICE_FILTER","tickSize":"abc"},{"filterType":"PRICE_FILTER","tickSize":"0.5"},
                               {"filterType":"LOT_SIZE","stepSize":"0.25"},{"filterType":"LOT_SIZE","stepSize":"1"}]},
      {"symbol":"B"},
      {"symbol":"C","filters":{"filterType":"PRICE_FILTER","tickSize":"0.5"}},
      {"symbol":"D","filters":[{"filterType":"MARKET_LOT_SIZE","stepSize":"1"},{"filterType":"PRICE_FILTER"}]},
      {"symbol":"E","filters":[{"filterType":"PRICE_FILTER","tickSize":"1e-7"},{"filterType":"LOT_SIZE","stepSize":"-1"}]}]})");
  // A takes 0.01 because its first tick "abc" is unreadable and the later "0.5" is not consulted.
  // C holds an object where an array is expected, and D has only a differently named lot filter
  // and a price filter without a tick. E shows that exponents and even a negative step pass
  // through as read.
  const std::pair<const char*, AssetPrecision> expected[] = {
      {"A", {0.01, 0.25}}, {"B", {0.01, 0.001}}, {"C", {0.01, 0.001}}, {"D", {0.01, 0.001}}, {"E", {1e-7, -1}}};
  for (const auto& [symbol, precision] : expected)
    EXPECT_EQ(read_asset_precision(*find_symbol_entry(entries, symbol)), precision) << symbol;
}

// A grid of "0" is a filter switched off: the symbol's digit counts give the grid, and a symbol
// without them is refused by name rather than traded on whole numbers.
TEST_F(ExchangeInfoTest, AZeroGridTakesTheSymbolsDigitsOrRefusesTheSymbol) {
  const json::Value entries = json::parse(R"({"symbols":[
      {"symbol":"FUT","pricePrecision":4,"quantityPrecision":1,
       "filters":[{"filterType":"PRICE_FILTER","tickSize":"0"},{"filterType":"LOT_SIZE","stepSize":"0.00"}]},
      {"symbol":"SPOT","quotePrecision":8,"baseAssetPrecision":2,
       "filters":[{"filterType":"PRICE_FILTER","tickSize":"0.00000000"},{"filterType":"LOT_SIZE","stepSize":"0"}]},
      {"symbol":"BOTH","pricePrecision":2,"quotePrecision":8,
       "filters":[{"filterType":"PRICE_FILTER","tickSize":"0"},{"filterType":"LOT_SIZE","stepSize":"0.1"}]},
      {"symbol":"WHOLE","pricePrecision":0,"filters":[{"filterType":"PRICE_FILTER","tickSize":"0"}]},
      {"symbol":"NONE","filters":[{"filterType":"PRICE_FILTER","tickSize":"0"}]},
      {"symbol":"BADDIGITS","pricePrecision":"4","quotePrecision":9,"quantityPrecision":-1,
       "filters":[{"filterType":"PRICE_FILTER","tickSize":"0"},{"filterType":"LOT_SIZE","stepSize":"0"}]}]})");
  // With n digits the grid is 10 to the minus n: FUT's 4 and 1 give 0.0001 and 0.1, SPOT's 8 and 2
  // give 1e-8 and 0.01. BOTH shows pricePrecision winning over quotePrecision. WHOLE has 0 digits,
  // a real grid of 1, unlike NONE, which has no digits and stays at 0. The digits in BADDIGITS
  // yield no grid on either side.
  const struct {
    const char* symbol;
    AssetPrecision precision;
    bool usable;
  } cases[] = {
      {"FUT", {0.0001, 0.1}, true}, {"SPOT", {1e-8, 0.01}, true}, {"BOTH", {0.01, 0.1}, true},
      {"WHOLE", {1, 0.001}, true},  {"NONE", {0, 0.001}, false},  {"BADDIGITS", {0, 0}, false},
  };
  for (const auto& c : cases) {
    const AssetPrecision p = read_asset_precision(*find_symbol_entry(entries, c.symbol));
    EXPECT_EQ(p, c.precision) << c.symbol;
    EXPECT_EQ(usable_precision(p), c.usable) << c.symbol;
  }
  // The spot BUY at 0.6 keeps its price.
  const AssetPrecision spot = read_asset_precision(*find_symbol_entry(entries, "SPOT"));
  // On a grid of 1e-8 the price stays 0.6 and prints without trailing zeros; on whole numbers it
  // would have become 1.
  EXPECT_EQ(format_amount(round_to_precision(0.6, spot.tick_size), spot.tick_size), "0.6");

  // Through the client: refused with the symbol named, and nothing kept in the precision cache,
  // not even an unusable grid the precision preload stored.
  fake.set_exchange_info_body(Market::futures, entries.dump());
  // The body was replaced before this test's first fetch, so the client reads these entries
  // without waiting for an older document to expire.
  EXPECT_EQ(run(client.get_asset_precision("FUT")), (AssetPrecision{0.0001, 0.1}));
  const std::string refused = failure(client.get_asset_precision("NONE"));
  EXPECT_EQ(refused, "Symbol NONE has no usable price grid in exchange info (tick size 0); it is not traded");
  EXPECT_FALSE(cached("futures", "NONE"));
  // Tick and step are both 0 here, and the message speaks of the tick.
  EXPECT_EQ(failure(client.get_asset_precision("BADDIGITS")),
            "Symbol BADDIGITS has no usable price grid in exchange info (tick size 0); it is not traded");
  // Plants a zero tick directly in the cache so that the next call meets it as a hit. The refusal
  // must read the same as before, which means cached values are checked too.
  run([](std::shared_ptr<ExchangeState> s) -> Task<void> {
    auto cache = co_await s->precision_cache.lock();
    (*cache)[{"futures", "NONE"}] = AssetPrecision{0, 0.001};
  }(state));
  EXPECT_EQ(failure(client.get_asset_precision("NONE")), refused);
}

TEST_F(ExchangeInfoTest, UnknownOrMalformedSymbolsAreRefusedAndNotCached) {
  // The lookup is case-sensitive: the lower-case spelling of a listed symbol is unknown.
  EXPECT_EQ(failure(client.get_asset_precision("btcusdt")), "Symbol btcusdt not found in exchange info");
  EXPECT_FALSE(cached("futures", "btcusdt"));
  fake.set_exchange_info_body(Market::futures, R"({"symbols":{"BTCUSDT":{}}})");
  // Ages the cached document to its limit; otherwise the replaced body would not be fetched. An
  // object under "symbols" then counts as a list without the symbol, not as a parse failure.
  clock->advance(3600s);
  EXPECT_EQ(failure(client.get_asset_precision("BTCUSDT")), "Symbol BTCUSDT not found in exchange info");
  const auto before = fake.requests().size();
  // Covers an empty name, a slash, an attempt to add a query parameter, a non-ASCII letter and a
  // name of 33 characters. They get their own text instead of "not found", and the total request
  // count stays unchanged.
  for (const char* bad : {"", "BTC/USDT", "BTCUSDT&x=1", "ÄBC", "A23456789012345678901234567890123"})
    EXPECT_EQ(failure(client.get_asset_precision(bad)), kInvalidSymbol) << bad;
  EXPECT_EQ(fake.requests().size(), before);
}

// Every public read fails through public_get: a named text carries the underlying error as its
// cause, a null one lets that error stand as the text itself.
TEST_F(ExchangeInfoTest, PublicReadFailuresUnderNamedAndNullTexts) {
  const std::string url = fake.base_url() + kFuturesInfo;
  // The three texts belong to sending, to an error status and to parsing. Only the first and the
  // last are null in the second set.
  const PublicReadTexts named{"send", "refused", "parse"};
  const PublicReadTexts bare{nullptr, "refused", nullptr};
  // Builds a client with its own state for each call, so no call is influenced by an earlier
  // failure. The error is returned by value so that its text, cause, status and code can be
  // compared afterwards.
  auto caught = [&](std::string at, PublicReadTexts texts) {
    BinanceClient c(make_exchange_state(clock, RestEndpoints{fake.base_url(), fake.base_url(), ""}));
    try {
      (void)run(public_get(c, std::move(at), texts));
    } catch (const ExchangeError& e) {
      return e;
    }
    return ExchangeError("<no error>");
  };

  const ExchangeError sent = caught("http://127.0.0.1:1/x", named);
  const ExchangeError sent_bare = caught("http://127.0.0.1:1/x", bare);
  EXPECT_STREQ(sent.what(), "send");
  EXPECT_FALSE(sent.cause().empty());
  // These are two separate connection attempts with their own durations, so the elapsed time is
  // masked before comparing.
  EXPECT_EQ(without_elapsed(sent_bare.what()), without_elapsed(sent.cause()));
  EXPECT_EQ(sent_bare.cause(), "");
  EXPECT_EQ(sent_bare.request_sent(), sent.request_sent());

  // Two copies are queued because each of the two reads below uses one up.
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(200, "<html>"));
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(200, "<html>"));
  const ExchangeError parsed = caught(url, named);
  const ExchangeError parsed_bare = caught(url, bare);
  EXPECT_STREQ(parsed.what(), "parse");
  EXPECT_FALSE(parsed.cause().empty());
  EXPECT_EQ(parsed_bare.what(), parsed.cause());
  EXPECT_EQ(parsed_bare.cause(), "");
  // An answer came back, so the request must count as sent even though its body could not be
  // parsed.
  EXPECT_TRUE(parsed_bare.request_sent());

  const std::string body = R"({"code":-1121,"msg":"Invalid symbol."})";
  fake.enqueue("GET", kFuturesInfo, fakes::Response::json(400, body));
  const ExchangeError refused = caught(url, bare);
  // The status text is followed by status, reason and raw body, while the numeric code is taken
  // from the JSON in that body.
  EXPECT_EQ(std::string(refused.what()), "refused: 400 Bad Request " + body);
  EXPECT_EQ(refused.status(), 400);
  EXPECT_EQ(refused.code(), -1121);
}

}  // namespace
}  // namespace norvane::binance
