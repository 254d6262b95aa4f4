// The market stream against the fake exchange on the manual clock: connection events, every way a
// run ends, the ping and silence rules, the back-off, stops and restarts, the subscription and
// the endpoints.
#include <gtest/gtest.h>

#include "stream_fixture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::streams::test {
namespace {

using fakes::FakeStreams;
using fakes::Handshake;

// Stream cases start a stream against the fake, move the manual clock by hand and judge the run by
// recorded events, by the pings and connections the fake saw and by counted log lines. The stream
// runs as a detached task, so a test first waits for a visible effect, such as the nth ping or a
// pending timer, before it moves the clock on. Tables cover the ways a run ends, the silence clock
// and the subscriptions. The last two tests use no fake: they call the address and validation
// functions on a client with fixed endpoints.
TEST_F(StreamFixture, ConnectsWithOneIdAndPingsRightAfterTheHandshakeThenEvery30s) {
  EXPECT_EQ(start({"BTCUSDT"}), "WebSocket connected successfully");
  const auto connecting = await_event("ws-connecting");
  const auto connected = await_event("ws-connected");
  EXPECT_EQ(connecting["connectionId"], 1);
  EXPECT_EQ(connected["connectionId"], 1);
  EXPECT_EQ(connected["source"], "futures");
  EXPECT_EQ(connected["url"], ws_base + "/market/stream?streams=btcusdt@ticker/btcusdt@kline_15m");
  EXPECT_EQ(connecting["url"], connected["url"]);

  const auto id = await_open();
  ASSERT_EQ(await_pings(id, 1), 1u);
  // The clock has not moved since the start, so the first ping's time is also the time of the
  // handshake and serves as the base for the later ones.
  const auto opened = fake.streams().connection(id)->pings[0];
  for (std::size_t n = 2; n <= 4; ++n) {
    advance(30s);
    // Each ping must be seen before the next step. Otherwise the clock could run ahead of the task
    // and a ping would carry a later time than its own tick.
    ASSERT_EQ(await_pings(id, n), n);
  }
  const auto pings = fake.streams().connection(id)->pings;
  // Exact times are compared, so a drifting interval fails as well as a missing ping.
  EXPECT_EQ(pings, (std::vector<std::int64_t>{opened, opened + 30000, opened + 60000, opened + 90000}));
  EXPECT_EQ(app->count("ws-disconnected"), 0u);
}

// One way for a run to end. The hooks run in the order before_start, after_start, once_open: the
// first scripts the fake, the second acts while the handshake may still be pending, the third acts
// on the open connection.
struct EndCase {
  const char* name;
  std::function<void(StreamFixture&)> before_start;
  std::function<void(StreamFixture&, std::uint64_t)> once_open;  // null: the run never opens
  const char* reason;
  const char* error;  // nullptr: no "error" key
  std::function<void(StreamFixture&)> after_start = nullptr;
};

class RunEnds : public StreamFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnds, ReportsItsReasonThenReconnectsWithTheSameId) {
  const auto& c = GetParam();
  if (c.before_start) c.before_start(*this);
  start({"BTCUSDT"});
  if (c.after_start) c.after_start(*this);
  if (c.once_open) {
    const auto id = await_open();
    // Zero means that no connection opened, and the hook below needs a real id.
    ASSERT_NE(id, 0u);
    ASSERT_EQ(await_pings(id, 1), 1u);  // a close arriving during the first ping would fail that ping instead
    c.once_open(*this, id);
  }
  const auto event = await_disconnect();
  EXPECT_EQ(event["reason"], c.reason);
  EXPECT_EQ(event["connectionId"], 1);
  EXPECT_FALSE(event.contains("url"));
  if (c.error) {
    EXPECT_EQ(event["error"], c.error);
  } else {
    // The absence of the key is checked, not an empty or null value.
    EXPECT_FALSE(event.contains("error"));
  }
  // A run that never opened yields two ws-disconnected events, so the second is awaited here. A
  // run that had opened is checked for its one event only.
  if (std::string(c.reason) == "connection_failed") {
    // The task follows a failed run with its own event carrying the same message.
    const auto task_event = await_disconnect(2);
    EXPECT_EQ(task_event["reason"], "connection_error");
    EXPECT_EQ(task_event["error"], c.error);
  }
  // Then it waits 1 s and tries again under the same id.
  advance(1s);
  // The second ws-connecting event is the retry; the first came from the start.
  const auto again = await_event("ws-connecting", 2);
  EXPECT_EQ(again["connectionId"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    ::testing::Values(
        EndCase{"CloseFrame", nullptr, [](StreamFixture& f, std::uint64_t id) { f.fake.streams().send_close(id); },
                "closed", nullptr},
        EndCase{"DroppedConnection", nullptr, [](StreamFixture& f, std::uint64_t id) { f.fake.streams().drop(id); },
                "error", "WebSocket connection reset without closing handshake"},
        EndCase{"SilenceOver90sAtATick", [](StreamFixture& f) { f.fake.streams().set_answer_pings(false); },
                [](StreamFixture& f, std::uint64_t id) {
                  // Ticks at 30, 60 and 90 s still find it alive (90 s is not more than 90 s), the
                  // tick at 120 s does not.
                  for (std::size_t i = 0; i < 3; ++i) {
                    // The test body has already seen ping 1, so the step with i = 0 waits for ping
                    // 2 at 30 s and the step with i = 2 for ping 4 at 90 s.
                    f.advance(30s);
                    f.await_pings(id, i + 2);
                  }
                  // At this tick 120 s have passed without activity, which is more than 90 s, so
                  // the run ends and there is no fifth ping to wait for.
                  f.advance(30s);
                },
                "timeout", nullptr},
        EndCase{"RefusedHandshake",
                [](StreamFixture& f) { f.fake.streams().enqueue_handshake(Handshake::refuse(403)); }, nullptr,
                "connection_failed", "WebSocket handshake declined: HTTP 403"},
        EndCase{"HandshakePast15s", [](StreamFixture& f) { f.fake.streams().enqueue_handshake(Handshake::held()); },
                nullptr, "connection_failed", "WebSocket handshake timed out after 15000 ms",
                [](StreamFixture& f) {
                  // The clock may move only once the connection has reached the fake. An ASSERT
                  // inside a lambda leaves just the lambda, so on failure the test body would
                  // still go on.
                  ASSERT_TRUE(f.fake.streams().wait([&] { return f.fake.streams().connections().size() == 1; }));
                  // At 14999 ms the handshake must still be waiting; the single millisecond after
                  // it reaches the limit of 15000 ms.
                  f.advance(15s - 1ms);
                  EXPECT_EQ(f.app->count("ws-disconnected"), 0u);
                  f.clock->advance(1ms);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The silence clock: what refreshes it and what does not, and the exact 90 s edge.
struct SilenceCase {
  const char* name;
  std::function<void(StreamFixture&, std::uint64_t)> at_60s;  // after the tick at 60 s
  // The deciding sum at the 120 s tick: without a refresh the silence is 120 s, more than 90 s;
  // with a refresh at 60 s it is only 60 s.
  bool times_out_at_120s;
};

class Silence : public StreamFixture, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Silence, OnlyTextFramesAndPongsCountAsActivity) {
  const auto& c = GetParam();
  // With answers on, each ping would bring a pong and refresh the silence clock, and no case could
  // time out.
  fake.streams().set_answer_pings(false);
  start({"BTCUSDT"});
  const auto id = await_open();
  await_pings(id, 1);
  advance(30s);
  await_pings(id, 2);
  advance(30s);
  await_pings(id, 3);
  // The clock stands at 60 s here. Hooks that wait for an effect do so to have their frame read
  // before time moves on, so that the refresh is dated 60 s.
  c.at_60s(*this, id);
  advance(30s);  // 90 s after the handshake: exactly 90 s is still alive, so it pings
  EXPECT_EQ(await_pings(id, 4), 4u);
  // This holds for every case, including those that time out at the next tick.
  EXPECT_EQ(app->count("ws-disconnected"), 0u);
  advance(30s);  // 120 s
  if (c.times_out_at_120s) {
    EXPECT_EQ(await_disconnect()["reason"], "timeout");
    EXPECT_EQ(logs.count("⏱️ WebSocket timeout: 90s mesaj gelmedi, bağlantı kapatılıyor"), 1u);
  } else {
    // A fifth ping proves that the tick at 120 s was handled and found the connection alive. The
    // missing event alone could just mean that the task had not got there yet.
    EXPECT_EQ(await_pings(id, 5), 5u);
    EXPECT_EQ(app->count("ws-disconnected"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Silence,
    ::testing::Values(
        SilenceCase{"Nothing", [](StreamFixture&, std::uint64_t) {}, true},
        SilenceCase{"TextFrame",
                    [](StreamFixture& f, std::uint64_t id) {
                      f.fake.streams().push_text(id, ticker_frame("BTCUSDT", "100"));
                      // The event shows that the frame was handled while the clock still stood at
                      // 60 s.
                      f.await_event("market-ticker");
                    },
                    false},
        SilenceCase{"NonJsonTextFrame",
                    [](StreamFixture& f, std::uint64_t id) {
                      f.fake.streams().push_text(id, "not json");
                      f.fake.streams().push_text(id, ticker_frame("ETHUSDT", "1"));  // processed after it
                      f.await_event("market-ticker");
                    },
                    false},
        SilenceCase{"Pong",
                    [](StreamFixture& f, std::uint64_t id) {
                      // The client answers the server ping after it has read the pong before it.
                      f.fake.streams().push_pong(id);
                      // The ServerPing case shows that a ping alone does not keep the connection
                      // alive, so surviving here is due to the pong.
                      f.fake.streams().push_ping(id);
                      (void)f.fake.streams().wait([&] { return f.fake.streams().connection(id)->pongs >= 1; });
                    },
                    false},
        SilenceCase{"BinaryFrame",
                    [](StreamFixture& f, std::uint64_t id) { f.fake.streams().push_binary(id, "\x01\x02"); }, true},
        SilenceCase{"ServerPing", [](StreamFixture& f, std::uint64_t id) { f.fake.streams().push_ping(id, "hi"); },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamFixture, ANonJsonFrameIsLoggedAndKeepsTheConnection) {
  start({"BTCUSDT"});
  const auto id = await_open();
  fake.streams().push_text(id, "{not json");
  // Sent on the same connection after the broken frame, so its event proves that reading went on
  // and that the log line is already due.
  fake.streams().push_text(id, ticker_frame("BTCUSDT", "42.5"));
  EXPECT_EQ(await_event("market-ticker")["price"], 42.5);
  EXPECT_EQ(logs.count("Error handling WebSocket message: Failed to parse WebSocket message"), 1u);
  EXPECT_EQ(app->count("ws-disconnected"), 0u);
  EXPECT_EQ(fake.streams().live().size(), 1u);
}

TEST_F(StreamFixture, ReconnectWaitsDoubleFrom1sAndStayAt30s) {
  // The default answer, unlike a queued one, applies to every attempt, so all the retries are
  // refused too.
  fake.streams().set_default_handshake(Handshake::refuse(503));
  start({"BTCUSDT"});
  // Doubling would give 32 s as the sixth wait; the cap makes it 30 s, and it stays there.
  const std::vector<std::chrono::seconds> waits{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (std::size_t n = 1; n <= waits.size(); ++n) {
    // Each refused attempt emits two events, so attempt 3 is over once the sixth has arrived.
    await_disconnect(2 * n);  // connection_failed, then connection_error
    // The back-off timer must be registered before the clock moves, or its wait would be counted
    // from the later time.
    ASSERT_TRUE(clock->wait_for_pending(1));
    clock->advance(waits[n - 1] - 1ms);
    // One millisecond short of the wait the timer must still be pending, so a retry that comes
    // early is caught.
    EXPECT_EQ(clock->pending(), 1u) << "attempt " << n + 1 << " came before its wait";
    clock->advance(1ms);
    await_event("ws-connecting", n + 1);
  }
  for (const char* line : {"⏳ 1000ms bekleniliyor (#1; unlimited)", "⏳ 16000ms bekleniliyor (#5; unlimited)",
                           "⏳ 30000ms bekleniliyor (#6; unlimited)", "⏳ 30000ms bekleniliyor (#8; unlimited)"})
    EXPECT_EQ(logs.count(line), 1u) << line;
  // Eight waits lie between nine attempts, so the last one carries number 9.
  EXPECT_EQ(logs.count("🔄 WebSocket bağlantı denemesi #9"), 1u);
  for (const auto& e : app->events("ws-connecting")) EXPECT_EQ(e.payload["connectionId"], 1);
}

TEST_F(StreamFixture, StopDuringAWaitEndsTheTaskWithOneManual) {
  fake.streams().set_default_handshake(Handshake::refuse(503));
  start({"BTCUSDT"});
  // Both events of the refused attempt must be in, so that the third one can only come from the
  // stop.
  await_disconnect(2);
  ASSERT_TRUE(clock->wait_for_pending(1));
  stop();
  const auto manual = await_disconnect(3);
  EXPECT_EQ(manual["reason"], "manual");
  EXPECT_EQ(manual["connectionId"], 1);
  ASSERT_TRUE(wait_for_log_count("✅ WebSocket task completed successfully", 1));
  // Far more than the 1 s back-off that was pending, so a task that survived the stop would
  // connect again and raise the counts below.
  clock->advance(60s);
  // The fake counts the refused handshake as a connection too, hence one and not zero.
  EXPECT_EQ(fake.streams().connections().size(), 1u);
  EXPECT_EQ(app->count("ws-disconnected"), 3u);
}

TEST_F(StreamFixture, StopDuringAConnectionGivesOneManualAndClosesIt) {
  start({"BTCUSDT"});
  const auto id = await_open();
  stop();
  EXPECT_EQ(await_disconnect()["reason"], "manual");
  // The line marks the end of the task. Only after it can the final counts show that nothing more
  // was emitted.
  ASSERT_TRUE(wait_for_log_count("✅ WebSocket task completed successfully", 1));
  // The fake notices the closed socket in its own time, so this waits instead of reading the flag
  // once.
  EXPECT_TRUE(fake.streams().wait([&] { return !fake.streams().connection(id)->open; }));
  EXPECT_FALSE(fake.streams().connection(id)->client_closed) << "the loop sends no close frame of its own";
  clock->advance(60s);
  EXPECT_EQ(app->count("ws-disconnected"), 1u);
  // The one event is from the start: a stop leads to no reconnect, even 60 s later.
  EXPECT_EQ(app->count("ws-connecting"), 1u);
}

TEST_F(StreamFixture, StopDuringAHeldHandshakeIsHonoured) {
  fake.streams().enqueue_handshake(Handshake::held());
  start({"BTCUSDT"});
  await_event("ws-connecting");
  // Makes sure that the stop falls into the handshake and not before the connection was made.
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().connections().size() == 1; }));
  stop();
  // The clock has not moved, so the 15 s handshake limit cannot be what ended the run.
  EXPECT_EQ(await_disconnect()["reason"], "manual");
  ASSERT_TRUE(wait_for_log_count("✅ WebSocket task completed successfully", 1));
  EXPECT_EQ(app->count("ws-connected"), 0u);
}

TEST_F(StreamFixture, ANewStartEndsTheOldStreamAndTakesTheNextId) {
  start({"BTCUSDT"});
  // The first stream must be connected, so that the second start replaces a running one.
  await_event("ws-connected");
  start({"ETHUSDT"});
  const auto manual = await_disconnect();
  EXPECT_EQ(manual["reason"], "manual");
  // The event carries the id of the stream that ended, not that of its successor.
  EXPECT_EQ(manual["connectionId"], 1);
  EXPECT_EQ(await_event("ws-connected", 2)["connectionId"], 2);
  // The fake may see the new connection before it has noticed the old one close: wait until the
  // new one is the only one left.
  const std::vector<std::string> eth{"ethusdt@ticker", "ethusdt@kline_15m"};
  EXPECT_TRUE(fake.streams().wait([&] {
    const auto live = fake.streams().live();
    if (live.size() != 1) return false;
    // The lookup may find nothing, so the result is tested before its streams are read.
    const auto only = fake.streams().connection(live[0]);
    return only && only->streams == eth;
  })) << "exactly one live connection, subscribed to the new symbols";
  stop();
  await_disconnect(2);
  start({"BTCUSDT"});
  // A stop does not set the counter back: the third start gets id 3 although nothing was running.
  EXPECT_EQ(await_event("ws-connecting", 3)["connectionId"], 3);
}

TEST_F(StreamFixture, AStopWithNothingRunningAnswersAndEmitsNothing) {
  stop();
  // No "manual" event is emitted either, since there was no run to end.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(StreamFixture, WithoutAnApplicationHandleTheCacheStillFills) {
  // Takes the recording handle out of the client again; app itself lives on and can show that
  // nothing reached it.
  runtime.block_on(client.set_app_handle(nullptr));
  start({"BTCUSDT"});
  const auto id = await_open();
  fake.streams().push_text(id, ticker_frame("BTCUSDT", "7"));
  bool filled = false;
  // No event can be awaited without a handle, so the cache is polled in real time, for up to 2000
  // steps of 5 ms, about 10 s. The manual clock has no part in this.
  for (int i = 0; i < 2000 && !filled; ++i) {
    filled = runtime.block_on(client.cells().ticker_cache.get()).count("BTCUSDT") == 1;
    if (!filled) std::this_thread::sleep_for(5ms);  // polling guard for the detached task
  }
  ASSERT_TRUE(filled);
  EXPECT_EQ(runtime.block_on(client.cells().ticker_cache.get()).at("BTCUSDT").price, 7);
  EXPECT_TRUE(app->events().empty());
}

// ---- subscription and endpoints ---------------------------------------------------------------

struct SubscriptionCase {
  const char* name;
  const char* market;
  bool credentials;
  std::vector<std::string> symbols;
  std::optional<std::string> interval;
  const char* path;
  std::vector<std::string> streams;
};

class Subscription : public StreamFixture, public ::testing::WithParamInterface<SubscriptionCase> {};

TEST_P(Subscription, TheFakeSeesTheStreamsInOrderOnTheMarketsEndpoint) {
  const auto& c = GetParam();
  // Market type and credentials are read from the client and not passed to the start, so both must
  // be set before it.
  runtime.block_on(client.set_market_type(c.market));
  if (c.credentials) runtime.block_on(client.set_credentials({"key", "secret", "secret", false}));
  start(c.symbols, c.interval);
  const auto connected = await_event("ws-connected");
  // The source repeats the market type as it was set: "margin" is reported as "margin", though it
  // connects to the futures path.
  EXPECT_EQ(connected["source"], c.market);
  const auto conn = fake.streams().connection(await_open());
  // Fatal, because the connection is dereferenced next.
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->path, c.path);
  // The order counts: all tickers come first, then all klines, then "!accountUpdate" if
  // credentials are set. Symbols are lowercased but not merged, so BTCUSDT and btcusdt yield each
  // stream twice.
  EXPECT_EQ(conn->streams, c.streams);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Subscription,
    ::testing::Values(SubscriptionCase{"FuturesDefaultInterval",
                                       "futures",
                                       false,
                                       {"BTCUSDT", "ETHUSDT"},
                                       std::nullopt,
                                       "/market/stream",
                                       {"btcusdt@ticker", "ethusdt@ticker", "btcusdt@kline_15m", "ethusdt@kline_15m"}},
                      SubscriptionCase{"FuturesWithCredentials",
                                       "futures",
                                       true,
                                       {"BTCUSDT", "ETHUSDT"},
                                       "1h",
                                       "/market/stream",
                                       {"btcusdt@ticker", "ethusdt@ticker", "btcusdt@kline_1h", "ethusdt@kline_1h",
                                        "!accountUpdate"}},
                      SubscriptionCase{"SpotWithCredentials",
                                       "spot",
                                       true,
                                       {"SOLUSDT"},
                                       "1m",
                                       "/stream",
                                       {"solusdt@ticker", "solusdt@kline_1m", "!accountUpdate"}},
                      SubscriptionCase{"OtherMarketTypeIsFutures",
                                       "margin",
                                       false,
                                       {"BTCUSDT"},
                                       std::nullopt,
                                       "/market/stream",
                                       {"btcusdt@ticker", "btcusdt@kline_15m"}},
                      SubscriptionCase{"EmptyListAndSymbolGivenTwice",
                                       "futures",
                                       false,
                                       {"BTCUSDT", "btcusdt"},
                                       std::nullopt,
                                       "/market/stream",
                                       {"btcusdt@ticker", "btcusdt@ticker", "btcusdt@kline_15m", "btcusdt@kline_15m"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamFixture, AnEmptySymbolListConnectsToAnEmptyStreamList) {
  start({});
  // An empty list is not refused: the address simply ends after "streams=".
  EXPECT_EQ(await_event("ws-connecting")["url"], ws_base + "/market/stream?streams=");
}

TEST(StreamEndpoints, TableByMarketTypeAndKind) {
  platform::Runtime runtime{1};
  auto clock = std::make_shared<platform::ManualClock>();
  struct Row {
    const char* spot_setting;
    const char* market;
    const char* kind;
    const char* expected;
  };
  // For spot the kind makes no difference, and the local address that has a port already stays as
  // it is. For futures the kind picks the path, with an unknown kind falling back to /market.
  // "Spot" is not "spot", and its private kind ends at /market as well.
  const Row rows[] = {
      {"wss://stream.example", "spot", "market", "wss://stream.example:9443"},
      {"wss://stream.example", "spot", "private", "wss://stream.example:9443"},
      {"ws://127.0.0.1:8000", "spot", "public", "ws://127.0.0.1:8000"},
      {"wss://stream.example", "futures", "market", "wss://fstream.example/market"},
      {"wss://stream.example", "futures", "public", "wss://fstream.example/public"},
      {"wss://stream.example", "futures", "private", "wss://fstream.example/private"},
      {"wss://stream.example", "futures", "other", "wss://fstream.example/market"},
      {"wss://stream.example", "Spot", "private", "wss://fstream.example/market"},
  };
  for (const auto& row : rows) {
    // A fresh state for each row, because the spot address is part of the endpoints the state is
    // built from.
    auto state =
        binance::make_exchange_state(clock, binance::RestEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1", "",
                                                                   "wss://fstream.example", row.spot_setting});
    binance::BinanceClient client{state};
    runtime.block_on(client.set_market_type(row.market));
    EXPECT_EQ(runtime.block_on(get_ws_url(client, row.kind)), row.expected) << row.market << " " << row.kind;
  }
}

TEST(StreamRequests, RefusesBadSymbolsAndIntervalsBeforeConnecting) {
  platform::Runtime runtime{1};
  auto clock = std::make_shared<platform::ManualClock>();
  auto state = binance::make_exchange_state(clock, binance::RestEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1",
                                                                          "", "ws://127.0.0.1:1", "ws://127.0.0.1:1"});
  binance::BinanceClient client{state};
  struct Row {
    std::vector<std::string> symbols;
    std::optional<std::string> interval;
    const char* error;
  };
  // The lengths sit just past their limits: 33 letters against 32, 501 symbols against 500. One
  // bad symbol refuses the whole list, even after a good one. An empty interval is an error,
  // whereas a missing one means the default.
  const Row rows[] = {
      {{"BTCUSDT", "BTC/USDT"}, std::nullopt, R"(Invalid symbol "BTC/USDT": a symbol is 1 to 32 letters or digits)"},
      {{""}, std::nullopt, R"(Invalid symbol "": a symbol is 1 to 32 letters or digits)"},
      {{"btcusdt@kline_1m"},
       std::nullopt,
       R"(Invalid symbol "btcusdt@kline_1m": a symbol is 1 to 32 letters or digits)"},
      {{std::string(33, 'A')},
       std::nullopt,
       R"(Invalid symbol "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA": a symbol is 1 to 32 letters or digits)"},
      {{"BTCUSDT"}, "7m", R"(Invalid interval "7m": not one of the exchange's kline intervals)"},
      {{"BTCUSDT"}, "", R"(Invalid interval "": not one of the exchange's kline intervals)"},
      {std::vector<std::string>(501, "BTCUSDT"), std::nullopt, "Too many symbols: 501 given, at most 500"},
  };
  for (const auto& row : rows) {
    try {
      runtime.block_on(connect_websocket(client, row.symbols, row.interval));
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows are still checked.
      ADD_FAILURE() << "accepted: " << row.error;
    } catch (const StreamRequestError& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
  }
  // Checked after all rows: no refused request has used up a connection id or left a stop sender
  // behind.
  EXPECT_EQ(client.cells().ws_connection_counter.load(), 0u);
  EXPECT_FALSE(runtime.block_on(client.cells().market_ws_sender.get()).has_value());
  // The check is called directly, so accepted intervals open no connection. Upper and lower case
  // differ: "1m" and "1M" are separate entries.
  for (const char* ok :
       {"1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M"})
    EXPECT_NO_THROW(check_stream_request({"BTCUSDT", "1000PEPEUSDT"}, ok)) << ok;
}

}  // namespace
}  // namespace norvane::streams::test
