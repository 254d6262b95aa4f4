// The exchange client against the fake exchange: signing recipe, server time, weight and throttle.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <regex>

#include <boost/asio/ip/tcp.hpp>

#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "platform/crypto.hpp"
#include "platform/log.hpp"
#include "support/client_keys.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::binance {
namespace {

using platform::Task;
using namespace std::chrono_literals;

// Locked because events can arrive from the runtime's threads while the test reads them; snapshot
// therefore hands out a copy.
class RecordingHandle final : public dispatch::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, payload);
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::json& payload) override {
    // Takes no lock itself: emit does, and a std::mutex must not be locked twice by one thread.
    emit(event, payload);
  }
  // No listener is stored or called, so a test cannot wait for an event through this handle.
  dispatch::ListenerId listen(const std::string&, dispatch::EventListener) override { return 0; }
  void unlisten(dispatch::ListenerId) override {}

  std::vector<std::pair<std::string, nlohmann::json>> snapshot() {
    std::lock_guard lock(mu);
    return events;
  }

 private:
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// The order of the members matters: the state needs the clock and the fake's address, and the
// client needs the state, so each is declared after what it uses.
class ExchangeClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime runtime{2};
  fakes::FakeExchange fake;
  std::shared_ptr<ExchangeState> state =
      make_exchange_state(clock, RestEndpoints{fake.base_url(), fake.base_url(), ""});
  BinanceClient client{state};
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();

  void SetUp() override {
    fake.add_api_key("test-key", "test-secret-0123456789abcdef");
    // Starts the server at the client's time, so requests pass the timestamp check until a test
    // moves one of the two.
    fake.freeze_time(clock->epoch_ms());
    run(client.set_credentials({"test-key", "test-secret-0123456789abcdef", "test-secret-0123456789abcdef", false}));
  }

  template <class T>
  T run(Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  // Answers the error's text, or "<no error>", which no expected text equals. Exceptions of other
  // types pass through and fail the test.
  std::string failure_of(Task<SignedAnswer> task) {
    try {
      (void)run(std::move(task));
    } catch (const ExchangeError& e) {
      // A cause means the transport failed rather than the exchange refusing, which the tests
      // using this helper do not expect.
      if (!e.cause().empty()) ADD_FAILURE() << e.full();
      return e.what();
    }
    return "<no error>";
  }

  // The order of the pairs is kept in the query, and the layout test relies on it.
  SignedRequest test_request(QueryParams params = {{"symbol", "BTCUSDT"}, {"side", "BUY"}}) {
    SignedRequest r;
    r.endpoint = "norvaneTest";
    r.params = std::move(params);
    return r;
  }

  // Starts check_ban_status; the future is ready once the guard lets the request through or refuses.
  std::future<std::string> start_guard() {
    // Shared between this function and the coroutine, which can still be running after the
    // function has returned.
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    // The lambda captures nothing because it is gone before the coroutine ends; what the coroutine
    // needs goes in as parameters, which are kept in its frame. The client is a copy but works on
    // the same shared state.
    runtime.spawn([](BinanceClient c, std::shared_ptr<std::promise<std::string>> p) -> Task<void> {
      try {
        co_await c.check_ban_status();
        p->set_value("passed");
      } catch (const ExchangeError& e) {
        p->set_value(e.what());
      }
    }(client, done));
    return result;
  }
  // The default of 0 ms is a mere poll. Callers pass real time where the runtime's threads still
  // have to run.
  static bool ready(std::future<std::string>& f, std::chrono::milliseconds real = 0ms) {
    return f.wait_for(real) == std::future_status::ready;
  }
};

TEST(Signature, ExchangeDocumentationExamplesAndLongSecrets) {
  EXPECT_EQ(create_signature("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                             "timestamp=1499827319559",
                             "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  EXPECT_EQ(create_signature("symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&recvWindow=5000&"
                             "timestamp=1591702613943",
                             "2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9"),
            "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9");
  const std::string long_secret(100, 'k');
  // HMAC-SHA256 works on 64-byte blocks and replaces a longer key by its hash. The 100-byte secret
  // and its digest must therefore give the same signature.
  const auto digest = crypto::sha256(long_secret);
  EXPECT_EQ(create_signature("a=1", long_secret),
            create_signature("a=1", std::string(reinterpret_cast<const char*>(digest.data()), digest.size())));
  // Empty input is no special case: the result still has 64 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(create_signature("", ""), std::regex("[0-9a-f]{64}")));
}

TEST(Signature, PercentEncodingKeepsOrdinaryValuesByteIdentical) {
  // Letters, digits and the marks - . _ ~ are left alone, so ordinary orders look the same with
  // and without encoding.
  EXPECT_EQ(build_query(
                {{"symbol", "BTCUSDT"}, {"quantity", "0.001"}, {"price", "-1.5e3"}, {"newClientOrderId", "a_b-c.d~e"}}),
            "symbol=BTCUSDT&quantity=0.001&price=-1.5e3&newClientOrderId=a_b-c.d~e");
  // Left as they are, & and = would end the value and start another parameter.
  EXPECT_EQ(platform::percent_encode("BTCUSDT&type=MARKET"), "BTCUSDT%26type%3DMARKET");
  // A space becomes %20 and not +, and a character outside ASCII is encoded byte by byte: ç is C3
  // A7.
  EXPECT_EQ(platform::percent_encode("a b+/ç"), "a%20b%2B%2F%C3%A7");
}

TEST_F(ExchangeClientTest, SignedQueryLayoutPerMarketIsAcceptedByTheExchange) {
  struct Case {
    const char* market;
    const char* path;
    const char* recv_window;
  };
  for (const Case c : {Case{"futures", "/fapi/v1/norvaneTest", "5000"}, Case{"spot", "/api/v3/norvaneTest", "10000"}}) {
    // Leaves just this pass's request to be counted below.
    fake.clear_requests();
    run(client.set_market_type(c.market));
    const auto answer = run(test::send_with_client_keys(client, test_request()));
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto reqs = fake.requests("GET", c.path);
    ASSERT_EQ(reqs.size(), 1u) << c.market;
    // The caller's parameters come first and the signature last, since it is computed over the
    // text before it. The receive window differs per market.
    const std::string expected = "symbol=BTCUSDT&side=BUY&timestamp=" + std::to_string(clock->epoch_ms()) +
                                 "&recvWindow=" + c.recv_window + "&signature=[0-9a-f]{64}";
    // regex_match has to cover the whole query, so an additional or moved parameter fails here.
    EXPECT_TRUE(std::regex_match(reqs[0].query, std::regex(expected))) << reqs[0].query;
    EXPECT_EQ(reqs[0].header("X-MBX-APIKEY"), "test-key");
    EXPECT_TRUE(reqs[0].body.empty());
  }
}

TEST_F(ExchangeClientTest, WrongSecretIsRefusedWithTheExchangeAnswer) {
  run(client.set_credentials({"test-key", "other-secret-7c1d2e3f", "other-secret-7c1d2e3f", false}));
  const std::string err = failure_of(test::send_with_client_keys(client, test_request()));
  EXPECT_EQ(err, R"(API request failed: {"code":-1022,"msg":"Signature for this request is not valid."})");
  // The message can end up in logs and on pages, so the secret must not be part of it.
  EXPECT_EQ(err.find("other-secret-7c1d2e3f"), std::string::npos);
}

TEST_F(ExchangeClientTest, HostileValueIsEncodedAndSignedExactlyAsSent) {
  const auto answer = run(test::send_with_client_keys(client, test_request({{"symbol", "BTCUSDT&type=MARKET"}})));
  // The fake echoes the parameters as it decoded them, which shows what the exchange would
  // understand.
  const auto echoed = nlohmann::json::parse(answer.body)["params"];
  // One parameter with the whole text as its value; no smuggled "type".
  EXPECT_EQ(echoed[0], nlohmann::json::array({"symbol", "BTCUSDT&type=MARKET"}));
  for (const auto& p : echoed) EXPECT_NE(p[0], "type");
  const auto reqs = fake.requests("GET", fakes::kFuturesTestSignedPath);
  ASSERT_EQ(reqs.size(), 1u);
  // The encoded text is what gets signed. Signing the plain value would give a signature that does
  // not fit the query.
  EXPECT_TRUE(reqs[0].query.starts_with("symbol=BTCUSDT%26type%3DMARKET&timestamp=")) << reqs[0].query;
}

TEST_F(ExchangeClientTest, UnusableCredentialsAreRefusedAndMissingOnesSendNothing) {
  // An empty key, an empty secret, and a key with a line break. The key travels in a request
  // header, where CR LF would start another header.
  for (auto creds : {types::BinanceCredentials{"", "unused-secret-4f1c9a", "unused-secret-4f1c9a", false},
                     types::BinanceCredentials{"unused-key-9d2e7b", "", "", false},
                     types::BinanceCredentials{"unused-key-9d2e7b\r\nX-Other: 1", "unused-secret-4f1c9a",
                                               "unused-secret-4f1c9a", false}}) {
    try {
      run(client.set_credentials(creds));
      ADD_FAILURE() << "accepted";
    } catch (const ExchangeError& e) {
      // rfind from position 0 is a test for the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid credentials: ", 0), 0u) << e.what();
      // All the key and secret texts above begin with "unused-", so this one search shows that
      // none of them is repeated in the message.
      EXPECT_EQ(std::string(e.what()).find("unused-"), std::string::npos) << e.what();
      EXPECT_FALSE(e.request_sent());
    }
  }
  // The refused ones replaced nothing.
  EXPECT_EQ(run(client.get_credentials())->apiKey, "test-key");
  // Shares the state but has no credentials, because those belong to the client and not to the
  // state.
  BinanceClient fresh(state);
  EXPECT_EQ(failure_of(test::send_with_client_keys(fresh, test_request())), "API credentials not set");
  // Covers the refused credentials as well as the request without any.
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(ExchangeClientTest, FailuresCarryStatusExchangeCodeRetryAfterAndWhetherTheRequestWasSent) {
  // Copies the error out of the catch block so that its fields can be checked one by one. nullopt
  // means the request succeeded.
  auto caught = [&](BinanceClient& c) -> std::optional<ExchangeError> {
    try {
      (void)run(test::send_with_client_keys(c, test_request()));
    } catch (const ExchangeError& e) {
      return e;
    }
    return std::nullopt;
  };

  run(client.set_credentials({"test-key", "other-secret-7c1d2e3f", "other-secret-7c1d2e3f", false}));
  auto refused = caught(client);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 400);
  EXPECT_EQ(refused->code(), -1022);
  EXPECT_EQ(refused->exchange_message(), "Signature for this request is not valid.");
  EXPECT_TRUE(refused->request_sent());
  EXPECT_FALSE(refused->retry_after());
  EXPECT_FALSE(refused->timestamp_rejected());
  // Only the text changes. Status, code and body must stay, or a caller given the friendlier
  // message could no longer tell one refusal from another.
  const auto renamed = refused->with_text("Order cancellation failed");
  EXPECT_STREQ(renamed.what(), "Order cancellation failed");
  EXPECT_EQ(renamed.code(), -1022);
  EXPECT_EQ(renamed.body(), refused->body());

  fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::rate_limited_answer(fakes::Market::futures, 7));
  // This fixture installs no ban keeper, so the 429 starts no ban and the next request still
  // reaches the exchange.
  auto limited = caught(client);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status(), 429);
  EXPECT_EQ(limited->retry_after(), std::chrono::seconds(7));
  EXPECT_TRUE(limited->request_sent());

  // A body that is not the exchange's error form: status only.
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::Response::text(502, "<html>-1021</html>", "text/html"));
  auto gateway = caught(client);
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->status(), 502);
  // The code is taken from the exchange's JSON form and not searched for in the text. Otherwise
  // this page would look like a rejected timestamp and cause a retry.
  EXPECT_FALSE(gateway->code());
  EXPECT_FALSE(gateway->timestamp_rejected());  // the digits in a page are no exchange code
  // One request for each of the three failures: none of them was repeated.
  EXPECT_EQ(fake.requests("GET", fakes::kFuturesTestSignedPath).size(), 3u);

  // Nothing could leave: a closed port.
  unsigned short closed = 0;
  {
    // Port 0 lets the system pick a free one. The acceptor closes at the end of this block, which
    // leaves a port where nobody listens.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = acceptor.local_endpoint().port();
  }
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed);
  BinanceClient unreachable(make_exchange_state(clock, RestEndpoints{nowhere, nowhere, ""}));
  run(unreachable.set_credentials({"test-key", "test-secret-0123456789abcdef", "test-secret-0123456789abcdef", false}));
  auto unsent = caught(unreachable);
  ASSERT_TRUE(unsent);
  EXPECT_STREQ(unsent->what(), "Failed to send request");
  // No answer arrived, so there is no HTTP status to report.
  EXPECT_EQ(unsent->status(), 0);
  EXPECT_FALSE(unsent->request_sent());
  // A transport failure carries a cause, unlike a refusal by the exchange; failure_of relies on
  // this difference.
  EXPECT_FALSE(unsent->cause().empty());
}

// The limit is the HTTP client's real time (the request's body_limit, 5 s by default): this test
// waits those 5 s once instead of the 30 s request limit.
TEST_F(ExchangeClientTest, AnswerStallingMidBodyFailsAfterTheFiveSecondBodyLimit) {
  // Pins the default, because the log text below contains the same 5 s.
  EXPECT_EQ(SignedRequest{}.body_limit, std::chrono::seconds(5));
  fake.enqueue("GET", fakes::kFuturesTestSignedPath,
               fakes::Response::json(200, R"({"orders":[1,2,3,4,5,6,7,8]})").stalled_mid_body());
  log::Capture capture;
  std::optional<ExchangeError> failure;
  try {
    (void)run(test::send_with_client_keys(client, test_request()));
  } catch (const ExchangeError& e) {
    failure = e;
  }
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "Response text read timeout");
  // The status line came before the stall, so the status is known although the body is not.
  EXPECT_EQ(failure->status(), 200);
  EXPECT_TRUE(failure->request_sent());  // the exchange has acted on it
  EXPECT_TRUE(capture.contains("❌ Response text read timeout (5s)"));
  // A timeout is not followed by a second attempt, which could repeat an order the exchange has
  // already carried out.
  EXPECT_EQ(fake.requests("GET", fakes::kFuturesTestSignedPath).size(), 1u);
}

TEST_F(ExchangeClientTest, ServerTimeOffsetIsApplied) {
  fake.freeze_time(clock->epoch_ms() + 100'000);
  EXPECT_EQ(run(client.sync_server_time_offset()), clock->epoch_ms() + 100'000);
  // The offset is local time minus server time, so a server 100 s ahead gives a negative value.
  // Subtracting it from the local time yields the server's time.
  EXPECT_EQ(client.server_time_offset_ms(), -100'000);
  EXPECT_EQ(client.get_timestamp_ms(), clock->epoch_ms() + 100'000);
  (void)run(test::send_with_client_keys(client, test_request()));
  const auto reqs = fake.requests("GET", fakes::kFuturesTestSignedPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("timestamp=" + std::to_string(clock->epoch_ms() + 100'000)), std::string::npos);
}

TEST_F(ExchangeClientTest, RejectedTimestampGetsExactlyOneRetryWithFreshServerTime) {
  const std::int64_t server = clock->epoch_ms() + 100'000;
  // The client has not asked for the server time yet, so its first timestamp is 100 s behind and
  // is refused. The client then fetches the time once and signs again with it.
  fake.freeze_time(server);
  const auto answer = run(test::send_with_client_keys(client, test_request()));
  EXPECT_EQ(answer.status, 200);
  const auto reqs = fake.requests("GET", fakes::kFuturesTestSignedPath);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].query.find("timestamp=" + std::to_string(server) + "&"), std::string::npos);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);

  fake.clear_requests();
  // One rejection for the first attempt and one for the retry. The second must reach the caller,
  // or a lasting clock problem would loop.
  for (int i = 0; i < 2; ++i)
    fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::exchange_error(400, -1021, fakes::kMsgOutsideRecvWindow));
  EXPECT_EQ(failure_of(test::send_with_client_keys(client, test_request())),
            R"(API request failed: {"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})");
  EXPECT_EQ(fake.requests("GET", fakes::kFuturesTestSignedPath).size(), 2u);
}

TEST_F(ExchangeClientTest, ServerTimeFailures) {
  state->is_banned = true;
  // The flag is set with no end at all, then with an end 5 s in the past. Both count as a ban of
  // unknown length, answered with 300 seconds.
  for (std::int64_t lift : {std::int64_t{0}, clock->epoch_ms() / 1000 - 5}) {
    state->ban_lift_time = lift;
    try {
      (void)run(client.get_futures_server_time());
      ADD_FAILURE() << "no ban refusal";
    } catch (const ExchangeError& e) {
      EXPECT_STREQ(e.what(), "🚫 SYSTEM BANNED! Remaining time: 300 seconds. Request cancelled.");
    }
  }
  EXPECT_EQ(fake.requests().size(), 0u);
  // The ban must be gone before the next part, whose requests have to reach the queued answers.
  state->is_banned = false;

  // Answers are queued per path: the futures path gives the fractional number first and the 503
  // second, so the calls below must keep their order. A serverTime that is not an integer counts
  // as missing.
  fake.enqueue("GET", "/fapi/v1/time", fakes::Response::json(200, R"({"serverTime":1767225600000.5})"));
  fake.enqueue("GET", "/api/v3/time", fakes::Response::json(200, R"({"other":1})"));
  fake.enqueue("GET", "/fapi/v1/time", fakes::Response::json(503, "down"));
  auto message = [&](Task<std::int64_t> t) -> std::string {
    try {
      (void)run(std::move(t));
    } catch (const ExchangeError& e) {
      if (!e.cause().empty()) ADD_FAILURE() << e.full();
      return e.what();
    }
    return "<no error>";
  };
  EXPECT_EQ(message(client.get_futures_server_time()), "serverTime missing");
  EXPECT_EQ(message(client.get_spot_server_time()), "Invalid spot server time response");
  EXPECT_EQ(message(client.sync_server_time_offset()), "Server time request failed: 503 down");
  // The failed synchronisation leaves the offset alone instead of storing a made-up value.
  EXPECT_EQ(client.server_time_offset_ms(), 0);
}

TEST_F(ExchangeClientTest, MarketTypeSelectsBaseAddressAndVersion) {
  // Nothing is sent to these addresses; they differ just so that the test can tell which was
  // chosen.
  auto spot_state = make_exchange_state(clock, RestEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:2", ""});
  BinanceClient c(spot_state);
  // Only the exact lowercase "spot" selects the spot market. "SPOT", an empty text and "margin"
  // all end up at futures.
  for (const char* market : {"futures", "SPOT", "", "margin", "spot"}) {
    run(c.set_market_type(market));
    const bool spot = std::string(market) == "spot";
    EXPECT_EQ(run(c.get_base_url()), spot ? "http://127.0.0.1:2" : "http://127.0.0.1:1") << market;
    EXPECT_EQ(run(c.get_api_version()), spot ? "api/v3" : "fapi/v1") << market;
  }
}

TEST_F(ExchangeClientTest, WeightHeaderIsReadAfterEverySuccessAndFailure) {
  fake.set_used_weight(1000);
  (void)run(test::send_with_client_keys(client, test_request()));
  // The fake counts the request itself, so 1000 becomes 1001.
  EXPECT_EQ(client.get_used_weight(), 1001u);
  run(client.set_credentials({"test-key", "wrong-secret-5a6b7c8d", "wrong-secret-5a6b7c8d", false}));
  (void)failure_of(test::send_with_client_keys(client, test_request()));
  // The refused request cost weight too. Skipping failures would make the estimate too low just
  // when things go wrong.
  EXPECT_EQ(client.get_used_weight(), 1002u);
  // Every client of the state sees it.
  EXPECT_EQ(BinanceClient(state).get_used_weight(), 1002u);
}

TEST_F(ExchangeClientTest, WeightHeaderParsing) {
  struct Case {
    platform::Headers headers;
    std::uint64_t expected;
  };
  // A plus sign is accepted, while a minus sign, trailing letters, blanks and a number too large
  // for the type are ignored. A value with a byte outside ASCII gives 0 instead. The name ending
  // in -1m is preferred to the shorter one, and the first of two equal headers counts.
  const Case cases[] = {
      {{{"X-MBX-USED-WEIGHT-1M", "+120"}}, 120},
      {{{"x-mbx-used-weight-1m", "-5"}}, 7},
      {{{"x-mbx-used-weight-1m", "12a"}}, 7},
      {{{"x-mbx-used-weight-1m", ""}}, 7},
      {{{"x-mbx-used-weight-1m", "+"}}, 7},
      {{{"x-mbx-used-weight-1m", "99999999999999999999"}}, 7},
      {{{"x-mbx-used-weight-1m", "12\x80"}}, 0},
      {{{"x-mbx-used-weight-1m", "\t"}}, 7},
      {{{"x-mbx-used-weight", "30"}, {"x-mbx-used-weight-1m", "40"}}, 40},
      {{{"x-mbx-used-weight", "30"}}, 30},
      {{{"x-mbx-used-weight-1m", "50"}, {"x-mbx-used-weight-1m", "60"}}, 50},
      {{}, 7},
  };
  for (const auto& c : cases) {
    // Every case starts from 7, so a 7 in the table means that the headers changed nothing.
    client.update_used_weight(7);
    client.update_weight_from_headers(c.headers);
    EXPECT_EQ(client.get_used_weight(), c.expected)
        << (c.headers.empty() ? std::string("<none>") : c.headers.fields()[0].second);
  }
}

// The estimate falls in a straight line to zero over 60 s, counted from the last report and not
// from the last read. After 15 s it is 2400 * 45 / 60 = 1800, and after 59 s it is 2400 * 1 / 60 =
// 40.
TEST_F(ExchangeClientTest, WeightDecaysOverTheMinute) {
  client.update_used_weight(2400);
  EXPECT_EQ(client.get_used_weight(), 2400u);
  clock->advance(15s);
  EXPECT_EQ(client.get_used_weight(), 1800u);
  clock->advance(44s);
  EXPECT_EQ(client.get_used_weight(), 40u);
  clock->advance(1s);
  EXPECT_EQ(client.get_used_weight(), 0u);
  // Reading the weight also writes the decayed value back to the shared state.
  EXPECT_EQ(state->used_weight.load(), 0u);
}

TEST_F(ExchangeClientTest, HighWeightWarningAbove1800Only) {
  run(client.set_app_handle(handle));
  log::Capture capture;
  // The limit itself is not yet high: no log line and no event.
  client.update_used_weight(1800);
  EXPECT_FALSE(capture.contains("HIGH API WEIGHT"));
  EXPECT_TRUE(handle->snapshot().empty());
  client.update_used_weight(1801);
  EXPECT_TRUE(capture.contains("⚠️ HIGH API WEIGHT USAGE: 1801 / 2400"));
  const auto events = handle->snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "api-weight-warning");
  EXPECT_EQ(events[0].second["weight"], 1801);
  EXPECT_EQ(events[0].second["limit"], 2400);
  // 1801 of 2400 is 75.0417 percent.
  EXPECT_NEAR(events[0].second["percent"].get<double>(), 75.04, 0.01);
}

TEST_F(ExchangeClientTest, ThrottleBands) {
  struct Case {
    std::uint64_t weight;
    std::chrono::milliseconds pause;
  };
  // The first two values lie on both sides of 1200, and the others are the lowest weights of the
  // next two bands. The manual clock lets the pauses be checked to the millisecond.
  for (const Case c : {Case{1200, 0ms}, Case{1201, 200ms}, Case{1401, 500ms}, Case{1601, 1000ms}}) {
    client.update_used_weight(c.weight);
    auto guard = start_guard();
    if (c.pause > 0ms) {
      // The guard must be asleep before the clock moves. An earlier advance would be over when its
      // sleep begins, and the pause would then seem too long.
      ASSERT_TRUE(clock->wait_for_pending(1)) << c.weight;
      clock->advance(c.pause - 1ms);
      EXPECT_FALSE(ready(guard)) << c.weight;
      clock->advance(1ms);
    }
    // Ten seconds of real time is an upper bound for the runtime's threads to wake up, not a part
    // of the pause.
    ASSERT_TRUE(ready(guard, 10s)) << c.weight;
    EXPECT_EQ(guard.get(), "passed");
  }
}

TEST_F(ExchangeClientTest, ThrottleWaitsInTwoSecondStepsUntilTheWeightDecays) {
  client.update_used_weight(2400);
  log::Capture capture;
  auto guard = start_guard();
  // The weight is reported once and decays while the guard waits: at 14 s it is 2400 * 46 / 60 =
  // 1840, still high enough for another wait.
  for (int step = 0; step < 8; ++step) {  // checks at 0, 2, ..., 14 s see 2400 .. 1840
    ASSERT_TRUE(clock->wait_for_pending(1));
    EXPECT_FALSE(ready(guard));
    clock->advance(2s);
  }
  // At 16 s the estimate is 1760: the loop ends and the 1 s pause of the band above 1600 follows.
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_TRUE(capture.contains("⚠️ API Weight Elevated (1760/2400). Throttling 1000ms..."));
  clock->advance(1s);
  ASSERT_TRUE(ready(guard, 10s));
  EXPECT_EQ(guard.get(), "passed");
  // This line comes from the last of the eight waits, and its weight of 1840 shows that the
  // estimate is worked out anew at each check.
  EXPECT_TRUE(capture.contains("⏳ API Weight High (1840/2400). Waiting for weight decay (2s)..."));
}

TEST_F(ExchangeClientTest, WeightStayingCriticalIsRefusedAfter30sBeforeTheBanPhase) {
  run(client.set_app_handle(handle));
  state->is_banned = true;  // the weight refusal comes first
  client.update_used_weight(2400);
  auto guard = start_guard();
  int waits = 0;
  for (;;) {
    // Either the guard sleeps again or it has given up.
    while (clock->pending() == 0 && !ready(guard, 1ms)) {
    }
    if (ready(guard)) break;
    // Restarts the decay, so the checks that follow see 2400 * 58 / 60 = 2320 and the wait cannot
    // end by itself.
    client.update_used_weight(2400);  // answers keep reporting the high weight
    clock->advance(2s);
    ++waits;
    // Ends the test with a failure if the guard does not give up, instead of looping forever.
    ASSERT_LT(waits, 20);
  }
  // At 30 s the limit is reached but not passed, so the guard sleeps once more: 32 s in steps of 2
  // s make 16 waits.
  EXPECT_EQ(waits, 16);  // refused at the check after 32 s, which sees the report of 2 s before
  EXPECT_EQ(guard.get(), "🛑 API Weight Critical (2320/2400) for over 30s. Request rejected for safety.");
  const auto events = handle->snapshot();
  ASSERT_FALSE(events.empty());
  // The last event is compared because the weight reports above have already sent warnings under
  // the same name.
  EXPECT_EQ(events.back().first, "api-weight-warning");
  EXPECT_EQ(events.back().second,
            (nlohmann::json{{"level", "critical"},
                            {"message", "API Weight Critical. Paused temporarily for rate decay."},
                            {"weight", 2320}}));
}

TEST_F(ExchangeClientTest, BanFlagRefusesThroughTheBanHandlerSeam) {
  state->is_banned = true;
  // In whole seconds, unlike the clock's milliseconds.
  state->ban_lift_time = clock->epoch_ms() / 1000 + 42;
  EXPECT_EQ(failure_of(test::send_with_client_keys(client, test_request())),
            "🚫 SYSTEM BANNED! Remaining time: 42 seconds. Request cancelled.");
  EXPECT_EQ(fake.requests().size(), 0u);

  struct Recording final : BanHandler {
    std::vector<int> statuses;
    // Lets the request through although the flag is still set, which shows that the refusal is the
    // handler's decision and not the client's.
    Task<void> check(BinanceClient&) override { co_return; }
    Task<void> handle_ban_error(BinanceClient&, int status, const std::string&, const platform::Headers*) override {
      statuses.push_back(status);
      co_return;
    }
  };
  auto recording = std::make_shared<Recording>();
  state->set_ban_handler(recording);
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::banned_answer(fakes::Market::futures, 1, 60));
  EXPECT_NE(failure_of(test::send_with_client_keys(client, test_request())).find("IP banned until"), std::string::npos);
  // One entry: the handler is told about the 418 a single time, and the caller still gets the
  // error.
  EXPECT_EQ(recording->statuses, std::vector<int>{418});
}

TEST_F(ExchangeClientTest, PoolCheckLogsOncePerHour) {
  // The line is logged at info level, so the level is set before anything is captured. The setting
  // is process-wide and is put back at the end for the tests that follow.
  log::configure("norvane::binance=info");
  log::Capture capture;
  auto count = [&] {
    const auto lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("🧹 Connection pool cleanup") != std::string::npos;
    });
  };
  (void)run(client.get_http_client());
  // Exactly one hour is not enough; the line appears one second later.
  clock->advance(3600s);
  (void)run(client.get_http_client());
  EXPECT_EQ(count(), 0);
  clock->advance(1s);
  (void)run(client.get_http_client());
  (void)run(client.get_http_client());
  // The second of the two calls finds the hour started anew and stays quiet.
  EXPECT_EQ(count(), 1);
  log::configure("");
}

TEST(ProxySetting, ValuesOfTheVariable) {
  log::Capture capture;
  struct Case {
    const char* value;
    platform::ProxyMode mode;
    const char* display;
  };
  const Case cases[] = {
      {nullptr, platform::ProxyMode::system, ""},
      {"   ", platform::ProxyMode::system, ""},
      {"127.0.0.1:8080", platform::ProxyMode::explicit_, "http://127.0.0.1:8080"},
      {"https://user:pw@proxy.local:3128", platform::ProxyMode::explicit_, "https://proxy.local:3128"},
      {"socks5://user:pw@127.0.0.1:1080", platform::ProxyMode::system, ""},
  };
  for (const auto& c : cases) {
    platform::HttpConfig config;
    apply_proxy_setting(config, c.value);
    EXPECT_EQ(config.proxy_mode, c.mode) << (c.value ? c.value : "<unset>");
    // The cases that end at the system's setting may have no proxy to display, and dereferencing
    // an empty one would be undefined.
    if (config.proxy) {
      EXPECT_EQ(config.proxy->display(), c.display);
    }
  }
  EXPECT_TRUE(capture.contains("❌ Geçersiz proxy adresi:"));
  // The rejected address is reported in the log, so its password must have been removed before
  // that.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

}  // namespace
}  // namespace norvane::binance
