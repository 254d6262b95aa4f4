// The account stream through its commands against the fake exchange's listen keys and user
// streams, on a manual clock: connect, fills, stop, back-off, ban wait, a second connect,
// silence, expiry, and that no log line holds a whole listen key.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/listen_keys.hpp"
#include "exchange/order_manager.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "platform/websocket.hpp"
#include "streams/account_stream.hpp"
#include "streams/stream_commands.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"
#include "trading/fixture.hpp"

namespace norvane::streams::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using norvane::testing::kAlice;
using norvane::testing::kBob;

// Joins the real stream commands and dispatcher to a fake exchange on a local port. Stream tasks
// run on the runtime's threads while the test thread moves the manual clock and polls recorded
// events, requests and log lines.
class AccountStreamTest : public ::testing::Test {
 protected:
  AccountStreamTest() {
    log::configure("norvane=info");
    fake.add_api_key(kAlice.apiKey, kAlice.secretKey);
    fake.add_api_key(kBob.apiKey, kBob.secretKey);
    // The fake's server time starts at the client's time. advance() later moves both by the same
    // amount, so the timestamps sent by the client keep agreeing with the server.
    fake.freeze_time(clock->epoch_ms());
    fake.accounts().detach();
    // The lambda holds its own reference to the clock, so the clock lives as long as the fake may
    // ask for the time.
    fake.streams().set_time_source([c = clock] { return c->epoch_ms(); });
    listen_keys.install();
    keys.users = {{"alice", kAlice}, {"bob", kBob}};
    binance::RestEndpoints endpoints;
    // Futures and spot share one address, so the tests tell the markets apart by request path.
    endpoints.futures = endpoints.spot = fake.base_url();
    endpoints.futures_ws = endpoints.spot_ws = ws_base;
    exchange = binance::make_exchange_state(clock, endpoints);
    binance::install_ban_keeper(*exchange);
    auto s = dispatch::AppState::with_defaults();
    s.binance_client = std::make_shared<binance::BinanceClient>(exchange);
    s.order_manager = std::make_shared<ManagerCell>(order_manager::OrderManager(nullptr, clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    // The credentials come from the keys member, so a test can add or remove users, or set a vault
    // error, after the commands are registered.
    register_streams_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }
  // The order matters: stop the stream, give its task up to about four seconds to end, let the
  // REST thread settle, then stop the runtime. Only after that are the members that the tasks use
  // destroyed.
  ~AccountStreamTest() override {
    (void)call("stop_account_websocket", Json::object());
    // The task ends at its next step; a guard so that nothing of it outlives the fake.
    for (int i = 0; i < 2000 && !task_finished(); ++i) std::this_thread::sleep_for(2ms);
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  shell::InvokeReply call(const std::string& name, Json args) {
    // The promise is shared with the callback because get() may return while set_value is still
    // finishing on another thread. A promise local to this frame could be destroyed too early.
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    dispatcher->invoke("main", name, std::move(args),
                       [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    return future.get();
  }
  // The command replies before the stream is up, so success here only means that the request was
  // accepted. Later failures, such as a refused listen key, show up as events and log lines.
  void connect(const std::string& user = "alice") {
    const auto r = call("connect_account_websocket", {{"userCode", user}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
  }
  // An empty slot counts as finished too. The lambda object lives until block_on returns, which
  // keeps the captured this valid while the coroutine runs.
  bool task_finished() {
    return rt.block_on([this]() -> platform::Task<bool> {
      auto slot = co_await client().cells().account_ws_task.lock();
      co_return !slot->has_value() || slot->value().task.finished();
    }());
  }
  binance::BinanceClient& client() { return *state->binance_client; }

  // Moves the client's clock and the fake's server clock together.
  void advance(std::chrono::milliseconds d) {
    // The server clock goes first: moving the client's clock can wake a timer that sends a request
    // at once, and the server's time has to be right by then.
    fake.advance_time(d.count());
    clock->advance(d);
  }
  // n counts from 1. On a time-out the result is null, so a comparison with a payload fails and
  // at() throws instead of reading something stale.
  Json await_event(const std::string& name, std::size_t n = 1) {
    EXPECT_TRUE(events->wait_for(name, n)) << "no " << n << " x " << name;
    const auto all = events->events(name);
    return all.size() >= n ? all[n - 1].payload : Json();
  }
  bool await_log(const std::string& text, std::size_t n = 1) {
    // Polls in real time, 2000 times 2 ms or about four seconds, and leaves the manual clock
    // alone.
    for (int i = 0; i < 2000 && logs.count(text) < n; ++i) std::this_thread::sleep_for(2ms);
    return logs.count(text) >= n;
  }
  // The n-th connection is open: past its 100 ms settling wait into the message loop.
  void settle(std::size_t n = 1) {
    await_event("account-ws-connected", n);
    ASSERT_TRUE(await_log("⏳ Waiting 100ms for connection to stabilize...", n));
    // The log line may appear before the task has started its timer, and an advance made in
    // between would be lost, so the step is repeated until the loop is entered. The clock may
    // therefore move by more than one settling wait.
    for (int i = 0; i < 200 && logs.count("🔄 Entering WebSocket message loop...") < n; ++i) {
      advance(kAccountSettle);
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(logs.count("🔄 Entering WebSocket message loop..."), n);
  }
  // The prefix is that of futures streams. Spot streams are served under "/ws/" and are not
  // counted here.
  std::vector<std::uint64_t> live() { return fake.streams().live("/private/ws/"); }
  bool await_live(std::size_t n) {
    return fake.streams().wait([&] { return live().size() == n; });
  }
  bool await_requests(const char* method, const char* path, std::size_t n) const {
    // Waits for at least n requests. Tests that must rule out an extra one compare the exact count
    // afterwards.
    for (int i = 0; i < 2000 && fake.requests(method, path).size() < n; ++i) std::this_thread::sleep_for(2ms);
    return fake.requests(method, path).size() >= n;
  }
  std::size_t creates() const { return fake.requests("POST", "/fapi/v1/listenKey").size(); }
  std::size_t puts() const { return fake.requests("PUT", "/fapi/v1/listenKey").size(); }
  // The names of the account's data events, in arrival order.
  std::vector<std::string> data_events() const {
    std::vector<std::string> out;
    for (const auto& n : events->names())
      if (n == "order-update" || n == "backend-order-filled" || n == "order-trade-update" || n == "balance-update" ||
          n == "account-position-update" || n == "account-update")
        out.push_back(n);
    return out;
  }
  static fakes::FillPush alice_fill() {
    fakes::FillPush f;
    f.api_key = kAlice.apiKey;
    return f;
  }
  // The fake's listen keys are predictable: "nk", padding, then the running number.
  static std::string fake_key(unsigned n) {
    // The padding shrinks as the number grows, so a key has 60 characters: key 1 is "nk", 57 times
    // "x", then "1".
    const std::string digits = std::to_string(n);
    return "nk" + std::string(58 - digits.size(), 'x') + digits;
  }

  // Whole seconds, so that ban waits come out exact.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  // Declared ahead of listen_keys and ws_base, which are built from it, and of the runtime and
  // dispatcher. Members are destroyed in reverse order, so the fake outlives all of these.
  fakes::FakeExchange fake;
  fakes::ListenKeys listen_keys{fake};
  std::string ws_base = "ws://127.0.0.1:" + std::to_string(fake.port());
  platform::Runtime rt{3};
  norvane::testing::KeyDouble keys;
  std::shared_ptr<norvane::testing::RecordingAppHandle> events =
      std::make_shared<norvane::testing::RecordingAppHandle>();
  log::Capture logs;
  std::shared_ptr<binance::ExchangeState> exchange;
  std::shared_ptr<const dispatch::AppState> state;
  std::unique_ptr<dispatch::CommandDispatcher> dispatcher;
};

TEST_F(AccountStreamTest, ConnectDeliversFillsOnceAndStopClosesTheKey) {
  connect();
  const auto connected = await_event("account-ws-connected");
  ASSERT_EQ(listen_keys.keys().size(), 1u);
  const std::string key = listen_keys.keys()[0];
  EXPECT_EQ(connected, (Json{{"url", ws_base + "/private/ws/" + key}}));
  EXPECT_EQ(await_event("listen-key-created").at("listenKey"), key);
  EXPECT_EQ(events->count("account-ws-reconnecting"), 0u);
  // The keep-alive of the stored key renews at once.
  ASSERT_TRUE(await_requests("PUT", "/fapi/v1/listenKey", 1));
  settle();

  EXPECT_EQ(listen_keys.push_fill(alice_fill()), 1u);
  // account-update is the last event of a futures fill, so once it is here the list below is
  // complete.
  await_event("account-update");
  EXPECT_EQ(data_events(), (std::vector<std::string>{"order-update", "backend-order-filled", "order-trade-update",
                                                     "balance-update", "account-position-update", "account-update"}));
  EXPECT_EQ(await_event("order-update").at("orderStatus"), "FILLED");

  const auto stopped = call("stop_account_websocket", Json::object());
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(await_event("stop-account-websocket"), Json::object());
  EXPECT_FALSE(listen_keys.info(key)->open) << "the key is closed at the exchange";
  const auto closes = fake.requests("DELETE", "/fapi/v1/listenKey");
  ASSERT_EQ(closes.size(), 1u);
  // rfind with position 0 tests for a prefix. What follows the timestamp's name changes from run
  // to run and is not compared.
  EXPECT_EQ(closes[0].query.rfind("listenKey=" + key + "&timestamp=", 0), 0u);
  EXPECT_TRUE(await_live(0));
  // A manual stop first reports the same reason as a broken connection. Only afterwards does the
  // task see the stop and end, so this event alone does not mean that a reconnect follows.
  EXPECT_EQ(await_event("account-ws-disconnected"), (Json{{"reason", "error_reconnecting"}, {"attempt", 1}}));
  EXPECT_TRUE(await_log("Manual disconnect detected"));
  // No renewal of the closed key, and no second stream.
  advance(kKeepalivePeriod);
  // The one renewal is the one made right after connecting; a whole keep-alive period later there
  // is still no second.
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(creates(), 1u);
}

TEST_F(AccountStreamTest, FailedCreatesBackOffOneTwoFourEightSixteenThirtyThirty) {
  // The wait doubles from one second and is capped: after 16 the next step would be 32, so it
  // stays at 30. Seven failures are queued, one per wait, and the eighth create succeeds.
  const std::vector<std::chrono::seconds> waits = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (std::size_t i = 0; i < waits.size(); ++i)
    fake.enqueue("POST", "/fapi/v1/listenKey", fakes::exchange_error(500, -1000, "down"));
  connect();
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(await_log("❌ Failed to create listen key for Account WS", i + 1));
    // The timer has to be registered before the clock moves. An advance made earlier would not
    // count towards the wait, and the test would hang on it.
    ASSERT_TRUE(clock->wait_for_pending(1));
    // Stops 1 ms short to show that the wait is no shorter than expected; the advance below then
    // completes it. For the fourth wait that is 7999 ms, then 1 ms.
    advance(waits[i] - 1ms);
    EXPECT_EQ(clock->pending(), 1u) << "still waiting";
    EXPECT_EQ(creates(), i + 1);
    advance(1ms);
    ASSERT_TRUE(await_requests("POST", "/fapi/v1/listenKey", i + 2));
  }
  // Each failed create told the page; the eighth connects as attempt 8.
  EXPECT_EQ(events->count("listen-key-error"), waits.size());
  // This is the first such event and it already says 8, so failed creates in between send none.
  EXPECT_EQ(await_event("account-ws-reconnecting"), (Json{{"attempt", 8}}));
  await_event("account-ws-connected");
  EXPECT_TRUE(logs.contains("🔌 Connecting to account WebSocket (Attempt #8)"));
}

TEST_F(AccountStreamTest, StopDuringABackOffEndsTheTaskWithoutTheWait) {
  fake.enqueue("POST", "/fapi/v1/listenKey", fakes::exchange_error(500, -1000, "down"));
  connect();
  ASSERT_TRUE(await_log("❌ Failed to create listen key for Account WS"));
  // Makes sure the task is already inside its wait, so the stop has to interrupt a running
  // back-off and not merely prevent one.
  ASSERT_TRUE(clock->wait_for_pending(1));
  ASSERT_TRUE(call("stop_account_websocket", Json::object()).ok);
  for (int i = 0; i < 2000 && !task_finished(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(task_finished()) << "the 1 s back-off is cut short, the clock never moved";
  EXPECT_EQ(creates(), 1u);
}

TEST_F(AccountStreamTest, BanIsWaitedOutThenLiftedOnceAndConnects) {
  const auto now_ms = clock->epoch_ms();
  // Set before connecting so that the task meets the ban on its first pass. A ban of 40 seconds
  // gives a sleep of 42, two seconds past its end, so 41 seconds must still be waiting and one
  // more ends it.
  binance::set_global_ban(*exchange, now_ms + 40000);
  connect();
  ASSERT_TRUE(await_log("🚫 Ban aktif! Account WS reconnect döngüsü 42 saniye uyuyacak"));
  ASSERT_TRUE(clock->wait_for_pending(1));
  advance(41s);
  EXPECT_EQ(clock->pending(), 1u);
  EXPECT_EQ(fake.requests().size(), 0u) << "no exchange request during the ban";
  advance(1s);
  await_event("account-ws-connected");
  EXPECT_EQ(events->count("api-ban-lifted"), 1u);
  EXPECT_FALSE(exchange->is_banned.load());
  EXPECT_EQ(creates(), 1u);
}

TEST_F(AccountStreamTest, SecondConnectLeavesExactlyOneLiveStream) {
  connect();
  settle(1);
  const std::string first = listen_keys.keys()[0];
  connect();
  // The count covers the whole test, so the second connection is number 2 although it belongs to a
  // new task.
  settle(2);
  EXPECT_TRUE(await_live(1));
  EXPECT_FALSE(listen_keys.info(first)->open) << "the replaced stream's key is closed";
  EXPECT_EQ(listen_keys.push_fill(alice_fill()), 1u);
  await_event("account-update");
  // A first stream still being read would deliver the fill a second time.
  EXPECT_EQ(events->count("order-update"), 1u);
  EXPECT_EQ(events->count("account-ws-reconnecting"), 0u) << "the new task starts at attempt 1";
}

TEST_F(AccountStreamTest, SilenceOverNinetySecondsEndsTheConnectionAndReconnects) {
  // With pings unanswered and nothing pushed the client hears nothing, so its silence counter runs
  // while the connection itself stays open.
  fake.streams().set_answer_pings(false);
  connect();
  settle();
  // The fake lists the connection on its own threads, a moment after the client is in its loop.
  ASSERT_TRUE(await_live(1));
  const auto id = live().at(0);
  // Pings go out; 90 s of silence is still alive.
  ASSERT_TRUE(clock->wait_for_pending(2));
  // Exactly 90 seconds is the edge: the connection is dropped only for a longer silence. The 30
  // seconds added below bring it to 120 and end it.
  advance(90s);
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().connection(id)->pings.size() >= 4; }));
  EXPECT_EQ(events->count("account-ws-disconnected"), 0u);
  ASSERT_TRUE(clock->wait_for_pending(2));
  advance(30s);
  EXPECT_EQ(await_event("account-ws-disconnected"), (Json{{"reason", "timeout"}}));
  // Two events follow one lost connection: first the cause, then the notice that a reconnect is
  // due after attempt 1. The next try then announces itself as attempt 2.
  EXPECT_EQ(await_event("account-ws-disconnected", 2), (Json{{"reason", "error_reconnecting"}, {"attempt", 1}}));
  ASSERT_TRUE(await_log("Reconnecting in 1 seconds"));
  ASSERT_TRUE(clock->wait_for_pending(2));
  advance(1s);
  EXPECT_EQ(await_event("account-ws-reconnecting"), (Json{{"attempt", 2}}));
  await_event("account-ws-connected", 2);
}

TEST_F(AccountStreamTest, HandshakeFailureKeepaliveFailureAndExpiryLogNoWholeKey) {
  // The keys are worked out in advance because the failing answers below must be queued before the
  // connect creates the first key. Both answers contain the whole key, so copying the exchange's
  // text into the log would reveal it.
  const std::string first = fake_key(1), second = fake_key(2);
  fake.enqueue("PUT", "/fapi/v1/listenKey",
               fakes::exchange_error(400, -1125, "This listenKey does not exist: " + first));
  fake.streams().enqueue_handshake(fakes::Handshake::refuse(400, first));
  connect();
  EXPECT_EQ(await_event("account-ws-disconnected"), (Json{{"reason", "error_reconnecting"}, {"attempt", 1}}));
  ASSERT_TRUE(await_log("⚠️ Listen key keepalive başarısız"));
  ASSERT_TRUE(await_log("Reconnecting in 1 seconds"));
  ASSERT_TRUE(clock->wait_for_pending(2));
  advance(1s);
  // The refused handshake never reached account-ws-connected, so the second try is connection
  // number 1, and it runs on the second key.
  settle(1);
  ASSERT_EQ(listen_keys.keys().size(), 2u);
  listen_keys.expire(second);
  await_event("listen-key-expired");
  EXPECT_EQ(await_event("account-ws-disconnected", 2), (Json{{"reason", "closed"}}));
  ASSERT_TRUE(await_log("Listen key expired"));
  // The log has to hold the stream's message line before it is searched, or the loop below could
  // pass by running too early.
  ASSERT_TRUE(await_log("📨 Account WebSocket mesajı alındı"));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find(first), std::string::npos) << line;
    EXPECT_EQ(line.find(second), std::string::npos) << line;
  }
  // Only the first four characters and an ellipsis are shown, here "nkxx…". This also proves that
  // the log did mention the key, so the search above had something to find.
  EXPECT_TRUE(logs.contains(first.substr(0, 4) + "…"));
}

TEST_F(AccountStreamTest, CommandRefusals) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::string error;
  };
  keys.users.erase("bob");
  // An empty error means that only the field name is looked for in the text. "a&b" would split
  // into two parameters in a query string, and the last key is 129 characters long.
  const std::vector<Case> cases = {
      {"ConnectWithoutKeys", "connect_account_websocket", {{"userCode", "bob"}}, "API key bilgisi yok"},
      {"ConnectOtherUser",
       "connect_account_websocket",
       {{"userCode", "intruder"}},
       "userCode does not match the logged-in user"},
      {"CreateWithoutKeys", "create_binance_listen_key", {{"userCode", "bob"}}, "API credentials not set"},
      {"KeepaliveBadKey", "keepalive_binance_listen_key", {{"userCode", "alice"}, {"listenKey", "a&b"}}, ""},
      {"CloseTooLongKey",
       "close_binance_listen_key",
       {{"userCode", "alice"}, {"listenKey", std::string(129, 'a')}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok);
    if (!c.error.empty()) EXPECT_EQ(r.error, c.error);
    else EXPECT_NE(r.error.find("listenKey"), std::string::npos) << r.error;
  }
  keys.vault_error = "disk gone";
  EXPECT_EQ(call("connect_account_websocket", {{"userCode", "alice"}}).error, "Failed to load credentials: disk gone");
  EXPECT_TRUE(fake.requests().empty()) << "nothing reached the exchange";
  // A refused connect must not store credentials in the client that the other commands share.
  EXPECT_FALSE(rt.block_on(client().get_credentials()).has_value()) << "the shared client is untouched";

  // While the request queue reports a ban, create and keep-alive refuse at once.
  keys.vault_error.reset();
  // The clock stands still, so the remaining 90000 ms read as exactly 1 minute 30 seconds in the
  // refusal. This ban is held by the order manager, apart from the one set_global_ban sets on the
  // exchange state.
  const auto end = clock->epoch_ms() + 90000;
  rt.block_on([this, end]() -> platform::Task<void> {
    auto m = co_await state->order_manager->lock();
    co_await m->set_ban_until(end);
  }());
  EXPECT_EQ(call("create_binance_listen_key", {{"userCode", "alice"}}).error,
            "API ban aktif. 1 dakika 30 saniye sonra tekrar deneyin.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccountStreamTest, ListenKeyCommandsUseTheUsersFuturesKeyAndEmitNothing) {
  // The shared client is put on spot on purpose: the listen-key commands have to ignore that and
  // go to the futures path.
  rt.block_on(client().set_market_type("spot"));
  const auto created = call("create_binance_listen_key", {{"userCode", "alice"}});
  ASSERT_TRUE(created.ok) << created.error;
  const std::string key = created.value.get<std::string>();
  EXPECT_EQ(listen_keys.info(key)->api_key, kAlice.apiKey);
  EXPECT_TRUE(call("keepalive_binance_listen_key", {{"userCode", "alice"}, {"listenKey", key}}).ok);
  EXPECT_TRUE(call("close_binance_listen_key", {{"userCode", "alice"}, {"listenKey", key}}).ok);
  EXPECT_FALSE(listen_keys.info(key)->open);
  EXPECT_EQ(fake.requests("POST", "/api/v3/userDataStream").size(), 0u) << "always futures";
  EXPECT_EQ(events->count("listen-key-created"), 0u);
  // A second keep-alive of the closed key carries the prefix twice, as the command wraps the call's text.
  EXPECT_EQ(call("keepalive_binance_listen_key", {{"userCode", "alice"}, {"listenKey", key}})
                .error.rfind("Failed to keep alive listen key: Failed to keep alive listen key: 400 Bad Request {", 0),
            0u);
}

TEST_F(AccountStreamTest, SpotStreamUsesItsKeyOnlyKeyAndReportsExecutions) {
  // Has to come before the connect, because a stream takes its market when it starts and keeps it.
  rt.block_on(client().set_market_type("spot"));
  connect();
  const auto connected = await_event("account-ws-connected");
  ASSERT_EQ(listen_keys.keys().size(), 1u);
  const std::string key = listen_keys.keys()[0];
  EXPECT_EQ(connected.at("url"), ws_base + "/ws/" + key);
  EXPECT_EQ(fake.requests("POST", "/api/v3/userDataStream").at(0).query, "") << "spot creates are key-only";
  settle();
  auto fill = alice_fill();
  fill.market = fakes::Market::spot;
  EXPECT_EQ(listen_keys.push_fill(fill), 1u);
  // balance-update is the last event of a spot fill. Waiting for account-update, as the futures
  // test does, would time out.
  await_event("balance-update");
  EXPECT_EQ(data_events(),
            (std::vector<std::string>{"order-update", "backend-order-filled", "order-trade-update", "balance-update"}));
  EXPECT_EQ(await_event("order-update").at("marketType"), "spot");
  // A later change of the shared client's market does not move the running stream.
  rt.block_on(client().set_market_type("futures"));
  EXPECT_TRUE(call("stop_account_websocket", Json::object()).ok);
  // The close goes to the spot path although the client is on futures by now, and its query holds
  // the key alone, without a timestamp.
  EXPECT_EQ(fake.requests("DELETE", "/api/v3/userDataStream").at(0).query, "listenKey=" + key);
}

// Checks the fake itself, since the tests on expiry and replaced streams mean little if it
// accepted dead keys.
TEST_F(AccountStreamTest, TheFakeRefusesUserStreamsOfUnknownOrClosedKeys) {
  connect();
  settle();
  const std::string key = listen_keys.keys()[0];
  listen_keys.expire(key);
  // The expired key (on either market's path) and a made-up one are refused at the upgrade.
  EXPECT_EQ(await_event("account-ws-disconnected", 1), (Json{{"reason", "closed"}}));
  EXPECT_EQ(await_event("account-ws-disconnected", 2), (Json{{"reason", "error_reconnecting"}, {"attempt", 1}}));
  for (const auto& path : {"/private/ws/" + key, std::string("/private/ws/nokey"), "/ws/" + key}) {
    bool refused = false;
    try {
      // A refused upgrade is thrown as WebSocketError. If the connect succeeded, nothing would be
      // thrown and refused would stay false.
      rt.block_on(platform::connect(ws_base + path));
    } catch (const platform::WebSocketError& e) {
      refused = std::string(e.what()) == "WebSocket handshake declined: HTTP 400";
    }
    EXPECT_TRUE(refused) << path;
  }
}

TEST_F(AccountStreamTest, RefusedKeysReportAConnectionErrorAndLeaveTheRunningStream) {
  connect();
  settle();
  // A line break cannot stand in an HTTP header value, so this API key fails before a request is
  // made.
  keys.users["carol"] = types::BinanceCredentials{"carol\nkey", "carol-secret", "carol-secret", std::nullopt};
  // The command still replies with success; the failure arrives only through the two events
  // checked below.
  connect("carol");
  const auto error = await_event("account-ws-error");
  EXPECT_EQ(error.at("errorType"), "connection_failed");
  EXPECT_TRUE(error.at("timestamp").is_number_integer());
  EXPECT_FALSE(error.at("error").get<std::string>().empty());
  // Both events carry the same error text, so the page can show either of them.
  EXPECT_EQ(await_event("account-ws-disconnected"),
            (Json{{"reason", "connection_error"}, {"error", error.at("error")}}));
  // The running stream is untouched: still alice's, still delivering.
  EXPECT_EQ(rt.block_on(client().get_credentials())->apiKey, kAlice.apiKey);
  EXPECT_EQ(listen_keys.push_fill(alice_fill()), 1u);
  await_event("order-update");
  // The one create is alice's: carol's attempt sent none, and the running stream did not have to
  // reconnect.
  EXPECT_EQ(creates(), 1u);
}

}  // namespace
}  // namespace norvane::streams::test
