/*
 * Drives a FakeExchange over HTTP and checks what it answers: signature, key and timestamp checks,
 * used-weight counting, scripted answers, the request and answer logs, added endpoints, and market
 * data. Each fixture test starts with a new exchange that has one registered key and a frozen
 * clock, plus a raw client on its port. Requests are built as literal query strings, signed by
 * signed_query, sent by get or client.send, and parsed by body_of. Scripts, symbols and endpoints
 * must be set on the exchange before the request that relies on them, and weight and logs add up
 * over the requests of one test.
 */
#include "exchange/fake_exchange.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/hmac.hpp"
#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

using testing::RawClient;
using testing::RawResult;

constexpr std::int64_t kNow = 1'700'000'000'000;  // on a minute boundary
constexpr const char* kKey = "test-key";
constexpr const char* kSecret = "test-secret";

// Signs the query exactly as it will be sent, then appends the signature, so the signature itself
// is not part of the signed text. Anything that must be covered has to be in `query` already;
// passing another secret gives a signature for another key.
std::string signed_query(const std::string& query, const std::string& secret = kSecret) {
  return query + "&signature=" + hmac_sha256_hex(secret, query);
}

// The parameter order matters to callers that rebuild the string for signing: the same arguments
// give the same bytes, so ts_query(kNow) can be called once for the URL and again for the HMAC.
std::string ts_query(std::int64_t ts, std::int64_t recv_window = 5000) {
  return "timestamp=" + std::to_string(ts) + "&recvWindow=" + std::to_string(recv_window);
}

// The clock is frozen in the constructor so that timestamps can be tested to the millisecond; a
// test that needs running time calls unfreeze_time itself.
class FakeExchangeTest : public ::testing::Test {
 protected:
  FakeExchangeTest() {
    exchange.add_api_key(kKey, kSecret);
    exchange.freeze_time(kNow);
  }
  // Sends the registered key unless the caller gives headers. Passing {} sends no key at all,
  // which is how public endpoints and the missing-key cases are called.
  RawResult get(const std::string& target, const HeaderList& headers = {{"X-MBX-APIKEY", kKey}}) {
    return client.send("GET", target, headers);
  }
  // Throws on a body that is not JSON, so tests that expect HTML or no answer look at the response
  // directly instead.
  static nlohmann::json body_of(const RawResult& r) { return nlohmann::json::parse(r.response.body); }

  FakeExchange exchange;
  // Must stay declared after `exchange`: members are initialised in declaration order, and this
  // one needs the port of a constructed exchange. It is also destroyed first.
  RawClient client{exchange.port()};
};

// The other tests sign with this same helper, so its output is pinned here against fixed values,
// including the lower-case hex form.
TEST(ExchangeSigning, MatchesTheExchangesDocumentedExamples) {
  EXPECT_EQ(hmac_sha256_hex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                            "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                            "timestamp=1499827319559"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  EXPECT_EQ(hmac_sha256_hex("2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9",
                            "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&recvWindow=5000&"
                            "timestamp=1591702613943"),
            "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9");
}

TEST_F(FakeExchangeTest, PublicTimeAndPingFollowTheServerClock) {
  for (const char* path : {"/fapi/v1/time", "/api/v3/time"}) {
    auto r = get(path, {});
    // An ASSERT, because parsing the body of a failed answer would only hide the status that
    // explains it.
    ASSERT_EQ(r.response.status, 200u) << path;
    EXPECT_EQ(body_of(r)["serverTime"], kNow) << path;
  }
  // The frozen clock moves by exactly the given milliseconds, so the expected time can be compared
  // for equality.
  exchange.advance_time(1234);
  EXPECT_EQ(body_of(get("/fapi/v1/time", {}))["serverTime"], kNow + 1234);
  for (const char* path : {"/fapi/v1/ping", "/api/v3/ping"}) {
    auto r = get(path, {});
    EXPECT_EQ(r.response.status, 200u);
    EXPECT_EQ(r.response.body, "{}");
  }
}

TEST_F(FakeExchangeTest, AcceptsCorrectlySignedRequestsOnBothMarkets) {
  for (const char* path : {"/fapi/v2/account", "/api/v3/account"}) {
    // A timestamp 10 ms old is well inside the 5,000 ms window that ts_query asks for.
    auto r = get(std::string(path) + "?" + signed_query(ts_query(kNow - 10)));
    EXPECT_EQ(r.response.status, 200u) << path << " " << r.response.body;
    EXPECT_TRUE(body_of(r).is_object());
  }
  // The test endpoint echoes the parameters as [name, value] pairs in the order sent, which shows
  // what the exchange parsed after accepting the signature.
  auto echo = get(std::string(kFuturesTestSignedPath) + "?" + signed_query("symbol=BTCUSDT&" + ts_query(kNow)));
  ASSERT_EQ(echo.response.status, 200u) << echo.response.body;
  EXPECT_EQ(body_of(echo)["params"][0], nlohmann::json::array({"symbol", "BTCUSDT"}));
  EXPECT_EQ(body_of(echo)["params"].size(), 3u);  // signature is not a parameter
}

TEST_F(FakeExchangeTest, SignatureCoversQueryAndBodyAsSent) {
  std::string query = "symbol=BTCUSDT&" + ts_query(kNow);
  std::string body = "side=BUY&quantity=1";
  // Query and body are joined with nothing between them, so the signed text runs on as
  // "...recvWindow=5000side=BUY&quantity=1". An added "&" would give another signature and a
  // refusal.
  std::string sig = hmac_sha256_hex(kSecret, query + body);
  auto ok = client.send("POST", std::string(kSpotTestSignedPath) + "?" + query + "&signature=" + sig,
                        {{"X-MBX-APIKEY", kKey}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
  EXPECT_EQ(ok.response.status, 200u) << ok.response.body;

  // Only the body differs from the accepted request: BUY became SELL under the old signature. The
  // refusal shows that the body is covered as well as the query.
  auto tampered = client.send("POST", std::string(kSpotTestSignedPath) + "?" + query + "&signature=" + sig,
                              {{"X-MBX-APIKEY", kKey}, {"Content-Type", "application/x-www-form-urlencoded"}},
                              "side=SELL&quantity=1");
  EXPECT_EQ(tampered.response.status, 400u);
  EXPECT_EQ(body_of(tampered)["code"], -1022);
}

// One row of the refusal table: the request to send, and the status, code and message that must
// come back. `name` appears in failure output to identify the row.
struct Refusal {
  const char* name;
  std::string target;
  HeaderList headers;
  unsigned status;
  int code;
  std::string msg;
};

// Each row breaks one rule and keeps the rest of the request valid, so the returned code tells
// which check refused it. For example, the key rows carry a correct signature and a current
// timestamp.
TEST_F(FakeExchangeTest, RefusesBadRequestsWithTheExchangesCodes) {
  const std::string p = kFuturesTestSignedPath;
  const std::string spot = kSpotTestSignedPath;
  const HeaderList key = {{"X-MBX-APIKEY", kKey}};
  // The timestamp rows sit just past a limit: kNow - 5001 against a window of 5000, kNow - 101
  // against 100, and kNow + 1000 where 999 ahead still passes. The accepted side of these limits
  // is tested in AcceptsTheEdgesOfTheWindow.
  const std::vector<Refusal> cases = {
      {"wrong signature", p + "?" + ts_query(kNow) + "&signature=" + hmac_sha256_hex("other", ts_query(kNow)), key, 400,
       -1022, kMsgInvalidSignature},
      {"upper-case signature",
       [&] {
         // The digest is the right one and only its letter case changes, so the refusal shows that
         // signatures are compared case-sensitively.
         auto s = hmac_sha256_hex(kSecret, ts_query(kNow));
         for (auto& c : s) c = static_cast<char>(std::toupper(c));
         return p + "?" + ts_query(kNow) + "&signature=" + s;
       }(),
       key, 400, -1022, kMsgInvalidSignature},
      {"query changed after signing", p + "?" + signed_query(ts_query(kNow)) + "&symbol=X", key, 400, -1022,
       kMsgInvalidSignature},
      {"old timestamp", p + "?" + signed_query(ts_query(kNow - 5001)), key, 400, -1021, kMsgOutsideRecvWindow},
      {"old for a small window", p + "?" + signed_query(ts_query(kNow - 101, 100)), key, 400, -1021,
       kMsgOutsideRecvWindow},
      {"1000 ms ahead", p + "?" + signed_query(ts_query(kNow + 1000)), key, 400, -1021, kMsgAheadOfServer},
      {"missing key", p + "?" + signed_query(ts_query(kNow)), {}, 401, -2014, kMsgApiKeyFormat},
      {"empty key", p + "?" + signed_query(ts_query(kNow)), {{"X-MBX-APIKEY", ""}}, 401, -2014, kMsgApiKeyFormat},
      {"unknown key",
       p + "?" + signed_query(ts_query(kNow)),
       {{"X-MBX-APIKEY", "nobody"}},
       401,
       -2015,
       kMsgInvalidApiKey},
      {"missing timestamp", p + "?" + signed_query("recvWindow=5000"), key, 400, -1102,
       "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed."},
      {"missing signature", p + "?" + ts_query(kNow), key, 400, -1102,
       "Mandatory parameter 'signature' was not sent, was empty/null, or malformed."},
      {"malformed timestamp", p + "?" + signed_query("timestamp=12x&recvWindow=5000"), key, 400, -1102,
       "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed."},
      {"spot recvWindow above 60000", spot + "?" + signed_query(ts_query(kNow, 60001)), key, 400, -1131,
       kMsgRecvWindowTooLarge},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.headers);
    // Stops here if no complete answer came, since there would be no JSON to parse below.
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.response.status, c.status) << c.name;
    auto body = body_of(r);
    EXPECT_EQ(body["code"], c.code) << c.name;
    EXPECT_EQ(body["msg"], c.msg) << c.name;
    EXPECT_EQ(r.response.header("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(FakeExchangeTest, AcceptsTheEdgesOfTheWindow) {
  const std::string p = kFuturesTestSignedPath;
  EXPECT_EQ(get(p + "?" + signed_query(ts_query(kNow - 5000))).response.status, 200u);  // exactly recvWindow old
  // The limit for clocks that run ahead is exclusive at 1,000 ms: 999 passes here, while 1000 is a
  // row in the refusal table.
  EXPECT_EQ(get(p + "?" + signed_query(ts_query(kNow + 999))).response.status, 200u);
  // 9,000 ms is too old for a window of 5,000; the request's own recvWindow of 10,000 lets it in.
  EXPECT_EQ(get(p + "?" + signed_query(ts_query(kNow - 9000, 10000))).response.status, 200u);
  // Spot takes microseconds.
  EXPECT_EQ(get(std::string(kSpotTestSignedPath) + "?" + signed_query(ts_query(kNow * 1000 - 5))).response.status,
            200u);
  // A secret longer than the HMAC block is hashed first; the fake signs the same way.
  std::string long_secret(100, 's');
  // 100 characters exceed the 64-byte block of SHA-256. The key is added beside kKey, so each
  // request is checked with the secret of the key it names.
  exchange.add_api_key("long", long_secret);
  EXPECT_EQ(get(p + "?" + signed_query(ts_query(kNow), long_secret), {{"X-MBX-APIKEY", "long"}}).response.status, 200u);
  // The same well-signed request now gets the unknown-key code and not a signature error, because
  // the exchange no longer knows the key.
  exchange.remove_api_key("long");
  EXPECT_EQ(body_of(get(p + "?" + signed_query(ts_query(kNow), long_secret), {{"X-MBX-APIKEY", "long"}}))["code"],
            -2015);
}

TEST_F(FakeExchangeTest, ServerClockOffsetMovesTheWindow) {
  // The offset is tested on the running clock, so the checks below leave seconds of slack for the
  // time that passes between reading now_ms and sending.
  exchange.unfreeze_time();
  exchange.set_time_offset_ms(-60'000);  // the exchange runs a minute behind this machine
  auto server_now = exchange.now_ms();
  const std::string p = kFuturesTestSignedPath;
  // This is what a client using the machine's own clock would send: about 60,000 ms ahead of the
  // exchange, far over the 1,000 ms allowed.
  EXPECT_EQ(body_of(get(p + "?" + signed_query(ts_query(server_now + 60'000))))["code"], -1021);
  EXPECT_EQ(get(p + "?" + signed_query(ts_query(server_now))).response.status, 200u);
}

// The counter runs on through the test: 1 for time, plus 5 for account gives 6, plus 5 for the
// refused account call gives 11, plus 1 for an unknown path gives 12. Inserting a request shifts
// every later number up to the next reset.
TEST_F(FakeExchangeTest, UsedWeightHeaderOnEveryAnswerCountsPerMinute) {
  auto weight = [](const RawResult& r) { return r.response.header("X-MBX-USED-WEIGHT-1M"); };
  EXPECT_EQ(weight(get("/fapi/v1/time", {})), "1");
  EXPECT_EQ(weight(get("/fapi/v2/account?" + signed_query(ts_query(kNow)))), "6");            // weight 5
  // The timestamp is 99,999 ms old and fails the window check, yet the call adds the endpoint's
  // full weight of 5.
  EXPECT_EQ(weight(get("/fapi/v2/account?" + signed_query(ts_query(kNow - 99'999)))), "11");  // refusals count too
  EXPECT_EQ(weight(get("/no/such/path", {})), "12");
  // Reading the counter directly sends no request and so adds nothing to it.
  EXPECT_EQ(exchange.used_weight(), 12u);

  // A full 60,000 ms step leaves the current minute wherever in it the clock stood, so the count
  // starts again from the next request.
  exchange.advance_time(60'000);  // next minute window
  EXPECT_EQ(weight(get("/api/v3/ping", {})), "1");
  // Sets the count before the next request, which then adds its own 1. Spot and futures paths
  // share this counter: the spot ping makes 1800 and the futures endpoint below adds 40 to that.
  exchange.set_used_weight(1799);
  EXPECT_EQ(weight(get("/api/v3/ping", {})), "1800");

  // The null handler is enough because only the weight header of the answer is read.
  exchange.add_endpoint({"GET", "/fapi/v1/heavy", Security::none, 40, {}, nullptr});
  EXPECT_EQ(weight(get("/fapi/v1/heavy", {})), "1840");
  // A scripted header wins.
  exchange.enqueue("GET", "/fapi/v1/time", Response::json(200, "{}").with_header("X-MBX-USED-WEIGHT-1M", "2400"));
  EXPECT_EQ(weight(get("/fapi/v1/time", {})), "2400");
  // The request log's answers keep the value each answer carried.
  const auto log = exchange.requests();
  // Guards the iterator arithmetic below, which steps back three entries from the end.
  ASSERT_GE(log.size(), 3u);
  std::vector<std::uint64_t> kept;
  // Answers are looked up by the sequence number of their request. The third value is the scripted
  // 2400, so the log holds what the header said and not the exchange's own count.
  for (auto it = log.end() - 3; it != log.end(); ++it) kept.push_back(exchange.answer_to(it->sequence)->used_weight);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{1800, 1840, 2400}));
}

// The three scripts queue on one path and are used up one per request, in the order they were
// added; the fourth request reaches the normal endpoint again.
TEST_F(FakeExchangeTest, ScriptedRateLimitBanAndFirewallAnswers) {
  exchange.enqueue("GET", "/fapi/v1/time", rate_limited_answer(Market::futures, 17));
  // The ban end is an absolute time in milliseconds and the last argument is Retry-After in
  // seconds, so the caller keeps the two in step: 120,000 ms is 120 s.
  exchange.enqueue("GET", "/fapi/v1/time", banned_answer(Market::futures, kNow + 120'000, 120));
  exchange.enqueue("GET", "/fapi/v1/time", waf_403_answer());

  auto limited = get("/fapi/v1/time", {});
  EXPECT_EQ(limited.response.status, 429u);
  EXPECT_EQ(limited.response.header("Retry-After"), "17");
  EXPECT_EQ(body_of(limited)["code"], -1003);
  // A scripted answer that does not set the weight header still gets one.
  EXPECT_TRUE(limited.response.header("X-MBX-USED-WEIGHT-1M"));

  auto banned = get("/fapi/v1/time", {});
  EXPECT_EQ(banned.response.status, 418u);
  EXPECT_EQ(banned.response.header("Retry-After"), "120");
  std::string msg = body_of(banned)["msg"];
  // The closing full stop is part of the search, so a longer number that merely begins with the
  // expected digits does not match.
  EXPECT_NE(msg.find("banned until " + std::to_string(kNow + 120'000) + "."), std::string::npos) << msg;

  auto waf = get("/fapi/v1/time", {});
  EXPECT_EQ(waf.response.status, 403u);
  // This answer is HTML, so it is searched as text; body_of would throw on it.
  EXPECT_NE(waf.response.body.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_EQ(waf.response.header("Content-Type"), "text/html");

  EXPECT_EQ(get("/fapi/v1/time", {}).response.status, 200u);  // scripts used up

  // The spot wording is checked on the built answer itself, with no request sent.
  EXPECT_NE(rate_limited_answer(Market::spot, 1).body.find("request weight per 1 MINUTE"), std::string::npos);
}

TEST_F(FakeExchangeTest, ScriptedDropThenRecovery) {
  // The dropped request gets no answer but is still logged, which is why the count at the end is
  // 2. The client recovers by itself on the next send.
  exchange.enqueue("GET", "/api/v3/time", Response::dropped());
  auto dropped = get("/api/v3/time", {});
  EXPECT_FALSE(dropped.ok());
  EXPECT_EQ(get("/api/v3/time", {}).response.status, 200u);
  EXPECT_EQ(exchange.requests("GET", "/api/v3/time").size(), 2u);
}

// The answer log beside the request log: what a run reads to see how the fake answered a call.
TEST_F(FakeExchangeTest, KeepsEachAnswersStatusAndTheStartOfItsBody) {
  // 100 characters longer than what the log keeps, so the cut is visible: the client receives the
  // whole body while the log holds kAnswerBodyKeep characters.
  const std::string long_body(kAnswerBodyKeep + 100, 'x');
  // These three scripts are consumed by the three /api/v3/ping rows of the table in the same
  // order, so scripts and rows must be reordered together.
  exchange.enqueue("GET", "/api/v3/ping", banned_answer(Market::spot, kNow + 60'000, 60));
  exchange.enqueue("GET", "/api/v3/ping", Response::text(200, long_body));
  exchange.enqueue("GET", "/api/v3/ping", Response::dropped());
  struct Case {
    const char* name;
    std::string target;
    std::optional<unsigned> status;  // nullopt: no answer kept
    std::string body_start;
    // 0 means the log must hold the whole body, compared with the size the client received;
    // another value is the exact size after the cut.
    std::size_t body_size;
  };
  const std::string refused = nlohmann::json{{"code", -1022}, {"msg", kMsgInvalidSignature}}.dump();
  const std::vector<Case> cases = {
      {"served", "/fapi/v1/time", 200, R"({"serverTime":)", 0},
      {"refused by the signature check", std::string(kFuturesTestSignedPath) + "?" + ts_query(kNow) + "&signature=00",
       400, refused, refused.size()},
      {"scripted ban", "/api/v3/ping", 418, R"({"code":-1003)", 0},
      {"long body, cut", "/api/v3/ping", 200, "xxxx", kAnswerBodyKeep},
      {"dropped connection", "/api/v3/ping", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    const auto sent = get(c.target);
    // The last log entry is the request just sent, because the single client finishes each
    // exchange before it starts the next.
    const auto recorded = exchange.requests().back();
    const auto answer = exchange.answer_to(recorded.sequence);
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << c.name;
    // For a dropped connection both sides must agree: no answer in the log and none at the client.
    if (!answer) {
      EXPECT_FALSE(sent.ok()) << c.name;
      continue;
    }
    EXPECT_EQ(answer->status, *c.status) << c.name;
    EXPECT_EQ(answer->status, sent.response.status) << c.name;
    EXPECT_TRUE(answer->body.starts_with(c.body_start)) << c.name << ": " << answer->body.substr(0, 80);
    EXPECT_EQ(answer->body.size(), c.body_size ? c.body_size : sent.response.body.size()) << c.name;
  }

  // The sequence is taken before the log is cleared, to show that clearing the requests also
  // forgets their answers.
  const auto first = exchange.requests().front().sequence;
  exchange.clear_requests();
  EXPECT_FALSE(exchange.answer_to(first).has_value());
}

TEST_F(FakeExchangeTest, RegistryEndpointsGetVerifiedCallsAndMandatoryParameters) {
  // Registers an order endpoint with weight 0 and two mandatory parameters. The exchange checks
  // key, signature and these parameters itself, so the handler only has to build the answer.
  exchange.add_endpoint(
      {"POST", "/fapi/v1/order", Security::signed_request, 0, {"symbol", "side"}, [](const ExchangeCall& c) {
         // The endpoint entry names no market, yet the call arrives marked as futures for its
         // /fapi path.
         EXPECT_EQ(c.market, Market::futures);
         EXPECT_EQ(c.api_key, kKey);
         // The dereference relies on "symbol" being in the mandatory list above; a call without it
         // is answered before it gets here.
         return Response::json(200, nlohmann::json{{"symbol", *c.param("symbol")}}.dump());
       }});
  exchange.add_endpoint({"POST", "/fapi/v1/listenKey", Security::api_key, 1, {}, [](const ExchangeCall&) {
                           return Response::json(200, R"({"listenKey":"abc"})");
                         }});

  // Correctly signed and timed, so the missing `side` is the only reason left for a refusal.
  auto missing = client.send("POST", "/fapi/v1/order?" + signed_query("symbol=BTCUSDT&" + ts_query(kNow)),
                             {{"X-MBX-APIKEY", kKey}});
  EXPECT_EQ(body_of(missing)["msg"], "Mandatory parameter 'side' was not sent, was empty/null, or malformed.");
  auto placed = client.send("POST", "/fapi/v1/order?" + signed_query("symbol=BTCUSDT&side=BUY&" + ts_query(kNow)),
                            {{"X-MBX-APIKEY", kKey}});
  EXPECT_EQ(body_of(placed)["symbol"], "BTCUSDT");
  EXPECT_EQ(placed.response.header("X-MBX-USED-WEIGHT-1M"), "0");  // orders weigh 0 on the IP limit

  // At the api_key level the key header alone is enough: no timestamp and no signature are sent.
  // Without the header the answer is the same -2014 as on signed endpoints.
  EXPECT_EQ(client.send("POST", "/fapi/v1/listenKey", {{"X-MBX-APIKEY", kKey}}).response.status, 200u);
  EXPECT_EQ(body_of(client.send("POST", "/fapi/v1/listenKey", {}))["code"], -2014);

  // The refused order is logged too, so the accepted one is at index 1.
  auto recorded = exchange.requests("POST", "/fapi/v1/order");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].header("X-MBX-APIKEY"), kKey);
  // The log keeps the raw query with its signature, which can be recomputed from the text in front
  // of "&signature=".
  EXPECT_TRUE(recorded[1].query.ends_with("&signature=" +
                                          hmac_sha256_hex(kSecret, "symbol=BTCUSDT&side=BUY&" + ts_query(kNow))));
}

}  // namespace
}  // namespace norvane::fakes

namespace norvane::fakes {
namespace {

// Adds nothing to the fixture; it only groups the market data tests under their own name.
class FakeMarketData : public FakeExchangeTest {};

TEST_F(FakeMarketData, ExchangeInfoListsEachMarketsSymbolsWithTheirFilters) {
  // The flags shape the filters checked below: AAAUSDT is listed without PRICE_FILTER, and BBBUSDT
  // without LOT_SIZE and with its tick as a JSON number instead of a string.
  exchange.add_symbol(Market::futures, {"AAAUSDT", 2, "0.5", "0.25", false, true, false});
  exchange.add_symbol(Market::futures, {"BBBUSDT", 2, "0.0001", "1", true, false, true});
  auto futures = body_of(get("/fapi/v1/exchangeInfo", {}));
  auto spot = body_of(get("/api/v3/exchangeInfo", {}));
  // Returns null for a symbol that is not listed, which the checks below use to show absence.
  auto entry = [](const nlohmann::json& doc, const std::string& symbol) {
    for (const auto& e : doc["symbols"])
      if (e["symbol"] == symbol) return e;
    return nlohmann::json();
  };
  // Returns null when the filter is absent. It cannot hide a missing symbol: looking up a key in a
  // const null value throws, so a null result means a listed symbol without that filter.
  auto filter = [](const nlohmann::json& e, const std::string& type) {
    for (const auto& f : e["filters"])
      if (f["filterType"] == type) return f;
    return nlohmann::json();
  };
  EXPECT_EQ(filter(entry(futures, "BTCUSDT"), "PRICE_FILTER")["tickSize"], "0.10");
  EXPECT_EQ(filter(entry(futures, "BTCUSDT"), "MIN_NOTIONAL")["notional"], "5");
  EXPECT_EQ(filter(entry(spot, "BTCUSDT"), "LOT_SIZE")["stepSize"], "0.00001000");
  EXPECT_TRUE(entry(spot, "USDTTRY").is_object());
  EXPECT_TRUE(entry(futures, "USDTTRY").is_null());
  EXPECT_TRUE(filter(entry(futures, "AAAUSDT"), "PRICE_FILTER").is_null());
  EXPECT_EQ(filter(entry(futures, "AAAUSDT"), "LOT_SIZE")["stepSize"], "0.25");
  EXPECT_EQ(filter(entry(futures, "BBBUSDT"), "PRICE_FILTER")["tickSize"], 0.0001);
  EXPECT_TRUE(filter(entry(futures, "BBBUSDT"), "LOT_SIZE").is_null());

  // From here on the spot answer is this text, byte for byte, even though it is not a sensible
  // symbol list. The futures list is still generated, as the removal below shows.
  exchange.set_exchange_info_body(Market::spot, R"({"symbols":"odd"})");
  EXPECT_EQ(get("/api/v3/exchangeInfo", {}).response.body, R"({"symbols":"odd"})");
  EXPECT_EQ(exchange.requests("GET", "/api/v3/exchangeInfo").size(), 2u);
  exchange.remove_symbol(Market::futures, "AAAUSDT");
  EXPECT_TRUE(entry(body_of(get("/fapi/v1/exchangeInfo", {})), "AAAUSDT").is_null());
}

TEST_F(FakeMarketData, TickersComeFromThePriceSimulation) {
  // BTCUSDT is already a default symbol, so this replaces its entry and start price. That is why
  // the full ticker list below still has the default count.
  exchange.add_symbol(Market::futures, {"BTCUSDT", 60'000, "0.10", "0.001"});
  auto one = body_of(get("/fapi/v1/ticker/24hr?symbol=BTCUSDT", {}));
  EXPECT_EQ(one["symbol"], "BTCUSDT");
  EXPECT_EQ(one["lastPrice"], "60000.0");
  EXPECT_EQ(one["closeTime"], kNow);
  exchange.advance_time(3'600'000);
  auto later = body_of(get("/fapi/v1/ticker/24hr?symbol=BTCUSDT", {}));
  // The expected text goes through the same formatter as the answer, with step 0.1 and so one
  // decimal.
  EXPECT_EQ(later["lastPrice"], format_on_step(*exchange.market_sim().price("BTCUSDT"), 0.1));
  EXPECT_NE(later["lastPrice"], "60000.0");

  // Without a symbol the answer is an array with one ticker for each listed symbol.
  auto all = body_of(get("/fapi/v1/ticker/24hr", {}));
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.size(), default_symbols(Market::futures).size());
  auto bad = get("/fapi/v1/ticker/24hr?symbol=NOPEUSDT", {});
  EXPECT_EQ(bad.response.status, 400u);
  EXPECT_EQ(body_of(bad)["code"], -1121);
  EXPECT_EQ(body_of(get("/api/v3/ticker/24hr?symbol=USDTTRY", {}))["symbol"], "USDTTRY");
}

TEST_F(FakeMarketData, KlinesAreTwelveElementRowsOfTheSimulatedCandles) {
  auto r = get("/fapi/v1/klines?symbol=ETHUSDT&interval=1h&limit=3", {});
  ASSERT_EQ(r.response.status, 200u) << r.response.body;
  auto rows = body_of(r);
  ASSERT_EQ(rows.size(), 3u);
  // Can be read after the request and still match, because the frozen clock keeps the simulation
  // at the same moment.
  const auto sim = exchange.market_sim().klines("ETHUSDT", "1h", 3);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(rows[i].size(), 12u);
    EXPECT_EQ(rows[i][0], sim[i].open_time);
    EXPECT_EQ(rows[i][4], format_on_step(sim[i].close, 0.01));
    EXPECT_EQ(rows[i][6], sim[i].close_time);
  }
  // No limit is given, so the default of 500 rows applies.
  EXPECT_EQ(body_of(get("/fapi/v1/klines?symbol=ETHUSDT&interval=1m", {})).size(), 500u);

  // Each query has one thing wrong: an unknown symbol, an unknown interval, a limit over or under
  // the range, or no interval at all.
  struct Case {
    const char* query;
    int code;
  } cases[] = {{"symbol=NOPE&interval=1m", -1121},
               {"symbol=ETHUSDT&interval=7m", -1120},
               {"symbol=ETHUSDT&interval=1m&limit=1501", -1130},
               {"symbol=ETHUSDT&interval=1m&limit=0", -1130},
               {"symbol=ETHUSDT", -1102}};
  for (const auto& c : cases) {
    auto bad = get(std::string("/fapi/v1/klines?") + c.query, {});
    EXPECT_EQ(bad.response.status, 400u) << c.query;
    EXPECT_EQ(body_of(bad)["code"], c.code) << c.query;
  }
  // The spot path already refuses 1,001 rows; the futures row above tests 1,501.
  EXPECT_EQ(get("/api/v3/klines?symbol=ETHUSDT&interval=1m&limit=1001", {}).response.status, 400u);
}

}  // namespace
}  // namespace norvane::fakes
