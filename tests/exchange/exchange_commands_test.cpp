/*
 * Drives the exchange commands as a caller would: a test sends a command name with JSON arguments
 * through a real dispatcher, blocks for the reply, then looks at the client, ban state or request
 * queue behind it. One manual clock feeds the exchange state and the order manager, and the fake
 * exchange's time is frozen at its start, so ban ends, remaining times and request ids compare
 * exactly. The order manager sits in an async cell and is read by locking it on the runtime.
 * Health checks and the fill handler are also called directly, without the dispatcher.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <limits>
#include <string>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_commands.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/fill_listener.hpp"
#include "exchange/order_manager.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using order_manager::OrderManager;

// The queue's ban end, read under the manager's lock as the commands do.
inline platform::Task<std::optional<std::int64_t>> queue_ban_end(
    std::shared_ptr<platform::AsyncCell<order_manager::OrderManager>> manager) {
  auto guard = co_await manager->lock();
  co_return co_await guard->ban_until();
}

// A payload that is not JSON is dropped before the manager is locked: run it while holding the lock.
platform::Task<void> parse_while_locked(std::shared_ptr<platform::AsyncCell<OrderManager>> manager) {
  // The guard lives across the next await. If the handler took the lock before parsing, it would
  // wait for a guard that this coroutine gives up only after the handler returns, and the test
  // would hang.
  auto guard = co_await manager->lock();
  co_await order_manager::handle_fill_event(manager, "not json {");
}

// Members are destroyed in reverse order of declaration, so the dispatcher goes before the runtime
// whose executor it was given, and the fake exchange and the clock go last.
class Commands : public ::testing::Test {
 protected:
  // Order matters: the exchange state needs the endpoints, the client needs the exchange state,
  // and the application state is filled in before it is moved behind a pointer to const. Both
  // markets point at the fake exchange, so no test here reaches a real server through this state.
  Commands() {
    log::configure("norvane=info");
    fake.freeze_time(clock->epoch_ms());
    binance::RestEndpoints endpoints;
    endpoints.futures = fake.base_url();
    endpoints.spot = fake.base_url();
    exchange = binance::make_exchange_state(clock, endpoints);
    binance::install_ban_keeper(*exchange);
    auto s = dispatch::AppState::with_defaults();
    s.binance_client = std::make_shared<binance::BinanceClient>(exchange);
    s.order_manager = std::make_shared<platform::AsyncCell<OrderManager>>(OrderManager(events, clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    binance::register_exchange_commands(*dispatcher);
  }
  // Work is brought to an end before members go away: first the REST thread settles, then the
  // runtime stops. The last call replaces the log filter the constructor set, so it does not carry
  // over to later tests.
  ~Commands() override {
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  // Turns the callback-style invoke into a blocking call. The callback shares ownership of the
  // promise, so the promise lives as long as either side needs it. There is no timeout: a command
  // that never replies hangs the test here.
  shell::InvokeReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    dispatcher->invoke("main", name, std::move(args),
                       [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    return future.get();
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failure the reply's value is still returned, so the caller's own comparison runs and may
  // fail as well.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }

  // Starts at the real time, cut to whole milliseconds, the unit in which ban ends are passed. The
  // tests add offsets to it and expect the exact sums back.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
  fakes::FakeExchange fake;
  platform::Runtime rt{2};
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<binance::ExchangeState> exchange;
  std::shared_ptr<const dispatch::AppState> state;
  std::unique_ptr<dispatch::CommandDispatcher> dispatcher;
};

TEST_F(Commands, CredentialsAndMarketType) {
  const nlohmann::json first = {{"apiKey", "k1"}, {"secretKey", "s1"}, {"apiSecret", "s1"}};
  const nlohmann::json second = {{"apiKey", "k2"}, {"secretKey", "s2"}, {"apiSecret", "s2"}};
  EXPECT_EQ(ok("set_binance_credentials", {{"credentials", first}}), "Binance credentials set successfully");
  EXPECT_EQ(ok("set_binance_credentials", {{"credentials", second}}), "Binance credentials set successfully");
  // The reply is the same fixed text for both calls, so only the client itself shows that the
  // second pair replaced the first.
  EXPECT_EQ(rt.block_on(state->binance_client->get_credentials())->apiKey, "k2");

  EXPECT_EQ(ok("set_market_type", {{"marketType", "spot"}}), nullptr);
  EXPECT_EQ(rt.block_on(state->binance_client->get_market_type()), "spot");
  // Both endpoints hold the same address, so this shows that the configured address is in use, not
  // which of the two was picked.
  EXPECT_EQ(rt.block_on(state->binance_client->get_base_url()), fake.base_url());
  // Only the two markets; a refused text leaves the client's market as it was.
  for (const char* market : {"SPOT", "margin", "x&evil=1", ""})
    EXPECT_EQ(call("set_market_type", {{"marketType", market}}).error,
              "invalid args `marketType` for command `set_market_type`: expected \"futures\" or \"spot\"")
        << market;
  EXPECT_EQ(rt.block_on(state->binance_client->get_market_type()), "spot");

  // A missing key and a bad value share the same prefix; only the part after the colon tells them
  // apart.
  const auto missing = call("set_market_type");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `marketType` for command `set_market_type`: command set_market_type missing required key "
            "marketType");
  EXPECT_FALSE(call("set_binance_credentials", {{"credentials", {{"apiKey", 1}}}}).ok);
}

TEST_F(Commands, QueueCommands) {
  // Without a ban, banRemaining is null rather than 0.
  EXPECT_EQ(ok("get_queue_stats"),
            (nlohmann::json{{"queueSize", 0}, {"remainingRequests", 800}, {"banRemaining", nullptr}}));
  // The id is a prefix, the clock's milliseconds and a counter. The counter is 1 because this is
  // the first request of a new manager.
  EXPECT_EQ(ok("queue_merged_trades_request", {{"symbol", "BTCUSDT"}, {"limit", 100}}),
            "merged_trades_" + std::to_string(clock->epoch_ms()) + "_1");
  EXPECT_EQ(ok("get_queue_stats").at("queueSize"), 1);

  // A past end (here a time in seconds read as milliseconds) changes nothing.
  EXPECT_EQ(ok("sync_ban_from_binance", {{"banUntil", 1'700'000'000}}), nullptr);
  auto manager = state->order_manager;
  EXPECT_EQ(rt.block_on(queue_ban_end(manager)), std::nullopt);
  EXPECT_EQ(ok("get_queue_stats").at("banRemaining"), nullptr);
  const std::int64_t until = clock->epoch_ms() + 60'000;
  EXPECT_EQ(ok("sync_ban_from_binance", {{"banUntil", until}}), nullptr);
  // The end is kept in milliseconds as given, and with the clock standing still the event below
  // reports exactly 60,000 ms left.
  EXPECT_EQ(rt.block_on(queue_ban_end(manager)), until);
  EXPECT_EQ(events->last("ban-detected").at("remainingMs"), 60'000);
  EXPECT_FALSE(exchange->is_banned.load());  // the queue's view only

  EXPECT_EQ(ok("start_request_queue"), "Queue processor started successfully");
  ASSERT_TRUE(clock->wait_for_pending(1));  // the processor is asleep before its first tick
  // A second start is not an error: the reply is still ok, and only its text differs.
  EXPECT_EQ(ok("start_request_queue"), "Queue processor already running");
}

TEST_F(Commands, BackendBanMirror) {
  const std::int64_t until = clock->epoch_ms() + 90'000;
  EXPECT_EQ(ok("set_backend_ban_until", {{"banUntil", until}}), nullptr);
  EXPECT_TRUE(exchange->is_banned.load());
  // The native ban counts in seconds, rounded up so that it never lifts before the millisecond
  // end: 90,000 ms gives 90, while 90,001 ms gives 91,000 / 1000 = 91.
  EXPECT_EQ(exchange->ban_lift_time.load(), (until + 999) / 1000);
  EXPECT_EQ(events->last("ban-detected").at("bannedUntil"), until);
  // The same command also sets the queue's end, in unrounded milliseconds.
  EXPECT_EQ(ok("get_queue_stats").at("banRemaining"), 90'000);

  // The web part's null while the ban runs: the queue forgets its end, the native ban stays.
  EXPECT_EQ(ok("set_backend_ban_until", {{"banUntil", nullptr}}), nullptr);
  EXPECT_TRUE(exchange->is_banned.load());
  EXPECT_EQ(ok("get_queue_stats").at("banRemaining"), nullptr);
  // Leaving the argument out is accepted just like null, and it does not lift the native ban
  // either.
  EXPECT_EQ(ok("set_backend_ban_until"), nullptr);
  EXPECT_TRUE(exchange->is_banned.load());
}

TEST_F(Commands, BanEndsFromThePageAreCheckedBeforeAnythingChanges) {
  const std::int64_t now = clock->epoch_ms();
  // 604,800,000 ms, the furthest a ban end may lie ahead. The limit itself is accepted and one
  // millisecond more is refused.
  constexpr std::int64_t kWeek = 7LL * 24 * 3600 * 1000;
  // A no-op replies ok with null, just as a ban does, so the two can be told apart only by the
  // state afterwards.
  enum class Outcome { refused, no_op, banned };
  struct Row {
    const char* name;
    nlohmann::json value;
    Outcome outcome;
  };
  // The accepted range for a ban is now < end <= now + kWeek: an end equal to now already counts
  // as past. Infinity and NaN are handed over as JSON values, not text, since the JSON library
  // writes both as null, which the mirror command takes as a request to clear.
  const std::vector<Row> rows = {
      {"negative", -1, Outcome::refused},
      {"most negative", std::numeric_limits<std::int64_t>::min(), Outcome::refused},
      {"largest exact double", 9'007'199'254'740'991LL, Outcome::refused},
      {"a week and a millisecond ahead", now + kWeek + 1, Outcome::refused},
      {"infinity", std::numeric_limits<double>::infinity(), Outcome::refused},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), Outcome::refused},
      {"fraction", 1.5, Outcome::refused},
      {"text with a unit", "150090032042dk", Outcome::refused},
      {"zero", 0, Outcome::no_op},
      {"tiny", 5, Outcome::no_op},
      {"a millisecond ago", now - 1, Outcome::no_op},
      {"now", now, Outcome::no_op},
      {"a minute ahead", now + 60'000, Outcome::banned},
      {"exactly a week ahead", now + kWeek, Outcome::banned},
  };
  for (const char* command : {"set_backend_ban_until", "sync_ban_from_binance"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(command) + ": " + row.name);
      // Both views are reset for each row. Null clears only the queue's end and leaves the
      // process-wide ban standing, so without this call a banned row would spoil the rows after
      // it.
      binance::clear_global_ban(*exchange);
      ASSERT_EQ(ok("set_backend_ban_until", {{"banUntil", nullptr}}), nullptr);
      const auto r = call(command, {{"banUntil", row.value}});
      const auto queue_end = rt.block_on(queue_ban_end(state->order_manager));
      if (row.outcome == Outcome::refused) {
        EXPECT_FALSE(r.ok);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The wording after the prefix is left open.
        EXPECT_EQ(r.error.rfind(std::string("invalid args `banUntil` for command `") + command + "`", 0), 0u)
            << r.error;
        // A refused integer must not be repeated in the error. Other kinds of value are not
        // checked for this.
        if (row.value.is_number_integer()) {
          EXPECT_EQ(r.error.find(row.value.dump()), std::string::npos) << r.error;
        }
      } else {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, nullptr);
      }
      const bool banned = row.outcome == Outcome::banned;
      // Refused and no-op rows must both leave the queue without an end, so a refused value is not
      // stored first and rejected later.
      EXPECT_EQ(queue_end.has_value(), banned);
      // Only the mirror command sets the process-wide ban.
      EXPECT_EQ(exchange->is_banned.load(), banned && std::string(command) == "set_backend_ban_until");
    }
  }
  // Null still clears the queue's end.
  ASSERT_EQ(ok("set_backend_ban_until", {{"banUntil", now + 60'000}}), nullptr);
  EXPECT_EQ(ok("set_backend_ban_until", {{"banUntil", nullptr}}), nullptr);
  EXPECT_EQ(rt.block_on(queue_ban_end(state->order_manager)), std::nullopt);
}

TEST_F(Commands, QueuedRequestsFollowTheSymbolAndLimitRulesAndTheQueueIsBounded) {
  struct Row {
    std::string symbol;
    nlohmann::json limit;  // null: not given
    const char* error;     // "" = queued
  };
  // Lengths 32 and 33 sit on either side of the limit. The NUL row passes its length explicitly,
  // because a string built from the bare literal would stop at BTC. The row with Ü fails since
  // that letter is not ASCII.
  const std::vector<Row> rows = {
      {"BTCUSDT", nullptr, ""},
      {"ethusdt", 1, ""},
      {"A1", 500, ""},
      {std::string(32, 'X'), 50, ""},
      {"", nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      {std::string(33, 'Y'), nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      {"BTC&x=1#", nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      {"BTC/USDT", nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      // A NUL is refused while the arguments are read, before any rule of the command.
      {std::string("BTC\0USDT", 8), nullptr,
       "invalid args `symbol` for command `queue_merged_trades_request`: expected string without NUL characters, "
       "found string with a NUL"},
      {"BTCÜSDT", nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      {std::string(1 << 20, 'Z'), nullptr, "Invalid symbol: expected 1 to 32 ASCII letters or digits"},
      {"SOLUSDT", 0, ""},  // limits outside 1..500 are clamped
      {"ADAUSDT", 501, ""},
  };
  std::size_t queued = 0;
  for (const auto& row : rows) {
    // One symbol is 1,048,576 characters long; the cut keeps it out of the failure output.
    SCOPED_TRACE(row.symbol.substr(0, 40));
    nlohmann::json args = {{"symbol", row.symbol}};
    // A null limit leaves the key out altogether instead of sending null.
    if (!row.limit.is_null()) args["limit"] = row.limit;
    const auto r = call("queue_merged_trades_request", args);
    if (*row.error == '\0') {
      // Fatal, because the running count must match the queue size for the fill loop further down
      // to end at exactly the limit.
      ASSERT_TRUE(r.ok) << r.error;
      ++queued;
      // The id is built from time and counter, so it does not carry the caller's symbol.
      EXPECT_EQ(r.value.get<std::string>().find(row.symbol), std::string::npos) << r.value;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, row.error);
    }
  }
  // Six rows are accepted, and the refused ones must not have taken a place.
  EXPECT_EQ(ok("get_queue_stats").at("queueSize"), queued);

  // Adds S6 to S99, 94 requests on top of the 6 waiting. Each symbol is new, since a repeated one
  // takes no place. The queue processor is not started in this test, so nothing leaves the queue
  // meanwhile.
  for (std::size_t i = queued; i < order_manager::kMaxWaitingRequests; ++i)
    ASSERT_TRUE(call("queue_merged_trades_request", {{"symbol", "S" + std::to_string(i)}}).ok) << i;
  const auto full = call("queue_merged_trades_request", {{"symbol", "ONEMORE"}});
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error, "Request queue is full (100 requests waiting)");
  // A symbol already waiting is answered as before, full or not.
  EXPECT_TRUE(call("queue_merged_trades_request", {{"symbol", "BTCUSDT"}}).ok);
  EXPECT_EQ(ok("get_queue_stats").at("queueSize"), order_manager::kMaxWaitingRequests);
}

TEST_F(Commands, UnusableCredentialsAreRefusedWithoutEchoingThem) {
  // Distinctive values, so that finding one in an error text cannot be a coincidence.
  const std::string secret = "s3cr3t-value-7f2a";
  const std::string key = "k3y-value-91bc";
  struct Row {
    nlohmann::json credentials;
    const char* cause;
  };
  // Each row breaks one rule, except that the second leaves both secrets empty and the error names
  // secretKey. The last row holds the whole object as JSON text inside a string: it is refused for
  // its type and not parsed a second time.
  const std::vector<Row> rows = {
      {{{"apiKey", ""}, {"secretKey", secret}, {"apiSecret", secret}}, "apiKey is empty"},
      {{{"apiKey", key}, {"secretKey", ""}, {"apiSecret", ""}}, "secretKey is empty"},
      {{{"apiKey", key + std::string(300, 'k')}, {"secretKey", secret}, {"apiSecret", secret}},
       "apiKey is longer than 256 characters"},
      {{{"apiKey", key + "\r\nX-Injected: 1"}, {"secretKey", secret}, {"apiSecret", secret}},
       "apiKey holds a control character"},
      {{{"apiKey", key}, {"secretKey", secret + std::string(1, '\0')}, {"apiSecret", secret}},
       "secretKey holds a control character"},
      {{{"apiKey", key}, {"secretKey", secret}, {"apiSecret", 7}}, "apiSecret: expected string, found integer"},
      {nlohmann::json(R"({"apiKey":")" + key + R"(","secretKey":")" + secret + R"("})"),
       "expected object or array, found string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cause);
    const auto r = call("set_binance_credentials", {{"credentials", row.credentials}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("invalid args `credentials` for command `set_binance_credentials`: ") + row.cause);
    // Checked for each row, including those where the other field is the faulty one.
    EXPECT_EQ(r.error.find(secret), std::string::npos);
    EXPECT_EQ(r.error.find(key), std::string::npos);
  }
  // None of the refused calls stored anything, not even the fields that were valid.
  EXPECT_EQ(rt.block_on(state->binance_client->get_credentials()), std::nullopt);
}

// ---- health check ------------------------------------------------------------------------------

class HealthCheck : public Commands {
 protected:
  // Builds a separate exchange state for each check, so a ban or setting in the fixture's own
  // state plays no part. The local client outlives the check because block_on returns only when
  // the check is done.
  nlohmann::json check(const std::string& futures_base) {
    binance::RestEndpoints endpoints;
    endpoints.futures = futures_base;
    auto s = binance::make_exchange_state(clock, endpoints);
    binance::BinanceClient client(s);
    return rt.block_on(binance::health_check_command(client));
  }
};

TEST_F(HealthCheck, UnresolvableName) {
  // The .invalid top-level domain is reserved and never resolves, so the check stops at its first
  // stage.
  const auto report = check("http://norvane-health.invalid:8443");
  EXPECT_EQ(report.at("failedStage"), "DNS");
  // Only the prefix is compared, as the resolver's own text differs between systems.
  EXPECT_EQ(report.at("error").get<std::string>().rfind("DNS çözümlemesi hatası: ", 0), 0u) << report.dump();
  EXPECT_EQ(report.at("dnsOk"), false);
  EXPECT_EQ(report.at("tcpOk"), false);
  EXPECT_EQ(report.at("details"), nlohmann::json::object());
}

TEST_F(HealthCheck, ClosedPort) {
  unsigned short port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Port 0 lets the system choose a free port. It is read while the acceptor is open; the end of
    // the block then closes the acceptor, so nothing listens there and the connection is refused.
    port = acceptor.local_endpoint().port();
  }
  const auto report = check("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(report.at("dnsOk"), true);
  // A numeric address passes the DNS stage too, and what that stage found stays in the report
  // although the next one fails.
  EXPECT_EQ(report.at("details").at("resolvedIps"), nlohmann::json::array({"127.0.0.1:" + std::to_string(port)}));
  EXPECT_EQ(report.at("tcpOk"), false);
  EXPECT_EQ(report.at("failedStage"), "TCP");
  EXPECT_EQ(report.at("error").get<std::string>().rfind("TCP bağlantı hatası: ", 0), 0u) << report.dump();
}

TEST_F(HealthCheck, HeadRefusedStillReachesTheServer) {
  // A 405 is still an answer from the server, so it counts as success for this stage. The check
  // goes on to the server-time request, which decides httpOk.
  fake.enqueue("HEAD", "/", fakes::Response::text(405, ""));
  const auto report = check(fake.base_url());
  EXPECT_EQ(report.at("tlsOk"), true);
  EXPECT_EQ(report.at("httpOk"), true);
  EXPECT_EQ(fake.requests("HEAD", "/").size(), 1u);
}

TEST_F(HealthCheck, ServerTimeAnswer503) {
  fake.enqueue("GET", "/fapi/v1/time", fakes::Response::text(503, "down"));
  const auto report = check(fake.base_url());
  EXPECT_EQ(report.at("tlsOk"), true);
  EXPECT_EQ(report.at("httpOk"), false);
  EXPECT_EQ(report.at("failedStage"), "HTTP");
  EXPECT_EQ(report.at("error"), "HTTP başarısız - Status: 503 Service Unavailable");
  // On failure the status appears only in the error text; the details carry it only after a good
  // answer.
  EXPECT_FALSE(report.at("details").contains("httpStatus"));
}

TEST_F(HealthCheck, AllStagesPass) {
  const auto report = check(fake.base_url());
  // Compared as text so that key order and the empty strings for error and failedStage are pinned
  // too, not only the values.
  const std::string text = json::dump(report);
  EXPECT_EQ(text.rfind(R"({"details":{"httpHeaders":{)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("dnsOk":true,"error":"","failedStage":"","httpOk":true,"tcpOk":true,"tlsOk":true})"),
            std::string::npos)
      << text;
  const auto& details = report.at("details");
  EXPECT_EQ(details.at("httpStatus"), 200);
  EXPECT_EQ(details.at("tcpPeerAddr"), "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_TRUE(details.at("httpHeaders").contains("content-type"));
  EXPECT_TRUE(details.at("httpHeaders").contains("x-mbx-used-weight-1m"));
  // The full list is compared, so adding or dropping a detail fails here. The local address is
  // checked by key only, since the system picks its port.
  std::vector<std::string> keys;
  for (const auto& [k, v] : details.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"httpHeaders", "httpStatus", "resolvedIps", "tcpLocalAddr", "tcpPeerAddr"}));
}

TEST_F(HealthCheck, ThroughTheDispatcherOnTheProgramsExchangeState) {
  const auto report = ok("binance_http_health_check");
  EXPECT_EQ(report.at("failedStage"), "") << report.dump();
  EXPECT_EQ(report.at("httpOk"), true);
  EXPECT_EQ(report.at("details").at("tcpPeerAddr"), "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);

  // Lift time is in seconds, hence the division; 30 added here comes back as 30 seconds in the
  // message. It is set before the flag, so nothing can see the flag with a stale lift time.
  exchange->ban_lift_time = clock->epoch_ms() / 1000 + 30;
  exchange->is_banned = true;
  const auto banned = call("binance_http_health_check");
  EXPECT_FALSE(banned.ok);
  EXPECT_EQ(banned.error,
            "Binance HTTP health check failed: 🚫 SYSTEM BANNED! Remaining time: 30 seconds. Request cancelled.");
  // Still the one request from the first check: the banned call sent none.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 1u);
}

TEST_F(HealthCheck, BanFlagIsTheCommandsError) {
  binance::RestEndpoints endpoints;
  endpoints.futures = fake.base_url();
  auto s = binance::make_exchange_state(clock, endpoints);
  binance::BinanceClient client(s);
  s->ban_lift_time = clock->epoch_ms() / 1000 + 120;
  s->is_banned = true;
  try {
    (void)rt.block_on(binance::health_check_command(client));
    // FAIL() returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Binance HTTP health check failed: 🚫 SYSTEM BANNED! Remaining time: 120 seconds. Request cancelled.");
  }
  // The flag stays set without a usable lift time. The message then falls back to 300 seconds
  // instead of showing a zero or negative rest.
  s->ban_lift_time = 0;
  EXPECT_THROW(
      {
        try {
          (void)rt.block_on(binance::health_check_command(client));
        } catch (const std::exception& e) {
          // EXPECT_THROW sees only the type, so the text is checked here and the exception passed
          // on.
          EXPECT_NE(std::string(e.what()).find("Remaining time: 300 seconds"), std::string::npos);
          throw;
        }
      },
      std::exception);
  // Neither attempt sent a request of any kind, so the ban is tested ahead of the first HEAD.
  EXPECT_TRUE(fake.requests().empty());
}

// ---- fill listener ----------------------------------------------------------------------------

TEST_F(Commands, FilledOrderGivesTheFlowLine) {
  // Must come before the emit, since the listener has to be in place when the event is sent. The
  // log capture is also opened first, because the handler writes its lines from the runtime.
  order_manager::subscribe_fill_listener(*events, state->order_manager, rt.executor());
  log::Capture capture;
  events->emit("backend-order-filled", R"({"X":"FILLED","s":"BTCUSDT","S":"BUY","L":"65000.10","z":"0.002","q":"1"})");
  ASSERT_TRUE(events->wait_for("order-flow-log", 1));
  // The price text 65000.10 is parsed and written back in its shortest form, 65000.1. The quantity
  // logged below comes from z (0.002), not from q (1).
  EXPECT_EQ(events->last("order-flow-log"),
            (nlohmann::json{{"level", "info"}, {"message", "FILLED: BTCUSDT BUY @ 65000.1"}}));
  EXPECT_TRUE(capture.contains("✅ FILLED ORDER tespit edildi: BTCUSDT BUY @ 65000.1 (qty: 0.002)"));
  // Written after the event, on the listener's task.
  for (int i = 0; i < 1000 && !capture.contains("ℹ️ Backend order handling devre dışı"); ++i)
    std::this_thread::sleep_for(10ms);
  // The loop above gives up after 1000 rounds of 10 ms, about 10 seconds; this check turns that
  // into a failure.
  EXPECT_TRUE(capture.contains("ℹ️ Backend order handling devre dışı - Frontend kuyruk sistemi aktif"));
  // Plain digits at any size: no exponent for very small or very large values, and no trailing
  // decimal point or zeros.
  EXPECT_EQ(order_manager::shortest_decimal(30), "30");
  EXPECT_EQ(order_manager::shortest_decimal(0.0000001), "0.0000001");
  EXPECT_EQ(order_manager::shortest_decimal(1e21), "1000000000000000000000");
}

TEST_F(Commands, BadFillDataIsSkipped) {
  auto manager = state->order_manager;
  struct Row {
    nlohmann::json order;
    // True for an order marked FILLED whose data cannot be used. Other states are ordinary traffic
    // and are dropped without a warning.
    bool warns;
  };
  // The price must be text holding a number other than zero: missing, "0", "abc" and the bare
  // number 65000 are all turned down, as is a missing symbol. The state is compared
  // case-sensitively, so "filled" is not a fill.
  const std::vector<Row> rows = {
      {{{"X", "FILLED"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"z", "1"}}, true},
      {{{"X", "FILLED"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"L", "0"}, {"z", "1"}}, true},
      {{{"X", "FILLED"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"L", "abc"}, {"z", "1"}}, true},
      {{{"X", "FILLED"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"L", 65000}, {"z", "1"}}, true},
      {{{"X", "FILLED"}, {"S", "BUY"}, {"L", "1"}, {"z", "1"}}, true},
      {{{"X", "PARTIALLY_FILLED"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"L", "1"}, {"z", "1"}}, false},
      {{{"X", "filled"}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"L", "1"}, {"z", "1"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.order.dump());
    // A new capture for each row, so a warning from an earlier row cannot satisfy this one.
    log::Capture capture;
    // Awaited directly instead of through the listener, so the log is complete on return and needs
    // no polling.
    rt.block_on(order_manager::handle_fill_event(manager, row.order.dump()));
    EXPECT_EQ(capture.contains("⚠️ Invalid filled order data, skipping"), row.warns);
    EXPECT_FALSE(capture.contains("FILLED ORDER tespit edildi"));
  }
  log::Capture capture;
  rt.block_on(parse_while_locked(manager));
  EXPECT_TRUE(capture.contains("⚠️ Failed to parse backend-order-filled payload"));
  // Covers the whole test: neither the rows nor the unparsable payload produced a flow line.
  EXPECT_EQ(events->count("order-flow-log"), 0u);
}

}  // namespace
}  // namespace norvane::testing
