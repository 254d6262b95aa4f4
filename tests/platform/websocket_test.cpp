// The websocket client against the fake exchange's websocket side: frames in order, answers to
// server pings, the handshake's refusal, time limit and abort, and a dropped connection.
#include <gtest/gtest.h>

#include <thread>

#include "exchange/fake_exchange.hpp"
#include "platform/runtime.hpp"
#include "platform/websocket.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;
using fakes::Handshake;

// Every test gets its own fake exchange and a clock that moves only when told to, so the client's
// time limit cannot run out during a slow run.
class WebSocketTest : public ::testing::Test {
 public:
  fakes::FakeExchange fake;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime runtime{2};
  std::string url = "ws://127.0.0.1:" + std::to_string(fake.port()) + "/market/stream?streams=a@ticker/b@ticker";

  WebSocketOptions options() {
    WebSocketOptions o;
    o.clock = clock;
    return o;
  }
  // The fake registers a connection and records a client's frames on its own threads, a moment
  // after the client has sent them; a test waits for that before it acts on the connection.
  template <class Pred>
  static void wait_until(Pred pred) {
    // Gives up after 5000 sleeps of 1 ms. The ASSERT below returns from wait_until alone, so a
    // caller goes on after a timeout with the failure already recorded.
    for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pred());
  }
  std::uint64_t live_connection() {
    wait_until([&] { return !fake.streams().live().empty(); });
    return fake.streams().live().at(0);
  }
  // Turns the outcome of one attempt into text that can be compared. Only WebSocketError is
  // caught; another exception escapes and fails the test. The url and options go in as coroutine
  // parameters, which are kept in the coroutine's own frame.
  std::string connect_error(WebSocketOptions o) {
    try {
      runtime.block_on([](std::string u, WebSocketOptions opts) -> Task<void> {
        auto ws = co_await connect(std::move(u), std::move(opts));
      }(url, std::move(o)));
    } catch (const WebSocketError& e) {
      return e.what();
    }
    return "connected";
  }
};

TEST_F(WebSocketTest, DeliversEveryFrameKindInOrderAndAnswersServerPings) {
  auto kinds = runtime.block_on([](WebSocketTest& t) -> Task<std::vector<std::pair<FrameKind, std::string>>> {
    auto ws = co_await connect(t.url, t.options());
    auto& streams = t.fake.streams();
    const auto id = t.live_connection();
    // EXPECT and not ASSERT inside the coroutine: a failed ASSERT executes a plain return, which a
    // coroutine may not contain.
    EXPECT_EQ(streams.connection(id)->streams, (std::vector<std::string>{"a@ticker", "b@ticker"}));
    co_await ws->ping("p1");
    // The pong is expected first, so the pushes wait until the fake has seen the ping.
    wait_until([&] { return streams.connection(id)->pings.size() == 1; });
    // 70000 bytes exceed 65535, so the frame needs the protocol's 64-bit length field.
    streams.push_text(id, std::string(70000, 'x'));
    streams.push_binary(id, "\x01");
    streams.push_ping(id, "sp");
    streams.push_pong(id, "unsolicited");
    streams.send_close(id, 1000, "bye");
    // Reads until the empty result that follows the close frame. Cutting payloads to 11 characters
    // keeps the long text comparable and still leaves "unsolicited", exactly 11 long, whole.
    std::vector<std::pair<FrameKind, std::string>> out;
    while (auto frame = co_await ws->read()) out.emplace_back(frame->kind, frame->payload.substr(0, 11));
    EXPECT_TRUE(ws->ended());
    co_return out;
  }(*this));
  // The order is that of the pushes, with the answer to the client's own ping first. A close
  // frame's payload is its reason alone, without the code 1000.
  const std::vector<std::pair<FrameKind, std::string>> expected = {
      {FrameKind::pong, "p1"}, {FrameKind::text, std::string(11, 'x')}, {FrameKind::binary, "\x01"},
      {FrameKind::ping, "sp"}, {FrameKind::pong, "unsolicited"},        {FrameKind::close, "bye"}};
  EXPECT_EQ(kinds, expected);
  const auto conn = fake.streams().connections().at(0);
  EXPECT_EQ(conn.pings.size(), 1u);
  EXPECT_GE(conn.pongs, 1u) << "the server's ping is answered";
  EXPECT_TRUE(conn.client_closed) << "the close frame is answered";
}

TEST_F(WebSocketTest, ADroppedConnectionIsAReadError) {
  const std::string error = runtime.block_on([](WebSocketTest& t) -> Task<std::string> {
    auto ws = co_await connect(t.url, t.options());
    t.fake.streams().drop(t.live_connection());
    try {
      // The frames do not matter here; the loop ends by the exception, or by a clean end that
      // would give "ended" and fail the comparison.
      while (co_await ws->read()) {
      }
    } catch (const WebSocketError& e) {
      co_return e.what();
    }
    co_return "ended";
  }(*this));
  EXPECT_EQ(error, "WebSocket connection reset without closing handshake");
}

TEST_F(WebSocketTest, HandshakeFailures) {
  fake.streams().enqueue_handshake(Handshake::refuse(429, "slow down"));
  EXPECT_EQ(connect_error(options()), "WebSocket handshake declined: HTTP 429");

  // A held handshake gets no answer, so only the client's own time limit can end the attempt.
  fake.streams().enqueue_handshake(Handshake::held());
  // connect_error blocks this thread, so the clock has to be moved from another. The refused
  // attempt counts as the first connection, hence size 2. The limit must already be waiting on the
  // clock before the 15 s pass, or the advance would come too early to end it.
  std::thread advancer([&] {
    ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().connections().size() == 2; }));
    ASSERT_TRUE(clock->wait_for_pending(1));
    clock->advance(15s);
  });
  EXPECT_EQ(connect_error(options()), "WebSocket handshake timed out after 15000 ms");
  advancer.join();
  // After the timeout the client must also let go of its socket: connection 1, the held one, is
  // seen closed from the server's side.
  EXPECT_TRUE(
      fake.streams().wait([&] { return fake.streams().live().empty() && !fake.streams().connections().at(1).open; }));

  url = "http://127.0.0.1:1/x";
  EXPECT_EQ(connect_error(options()), "WebSocket URL scheme must be ws or wss");
  url = "ws://127.0.0.1:1/x";  // nothing listens on port 1
  // rfind with position 0 tests for a prefix; what follows it is left open because the reason
  // depends on the system.
  EXPECT_EQ(connect_error(options()).rfind("WebSocket connect failed: ", 0), 0u);
}

TEST_F(WebSocketTest, AnAbortedAttemptFailsItsWaitAndClosesTheSocket) {
  fake.streams().enqueue_handshake(Handshake::held());
  const std::string error = runtime.block_on([](WebSocketTest& t) -> Task<std::string> {
    // start_connect hands back the pending attempt before the handshake is done, which is what
    // makes an abort in the middle possible. The polling sleeps on the default clock, as nobody
    // advances the fixture's manual one.
    auto pending = co_await start_connect(t.url, t.options());
    // Poll without blocking the strand the attempt runs on; a guard, not a timing assertion.
    for (int i = 0; i < 2000 && t.fake.streams().connections().empty(); ++i) co_await sleep_for(5ms, default_clock());
    pending.abort();
    try {
      co_await pending.wait();
    } catch (const WebSocketError& e) {
      co_return e.what();
    }
    co_return "connected";
  }(*this));
  EXPECT_EQ(error, "WebSocket connection attempt aborted");
  EXPECT_TRUE(fake.streams().wait(
      [&] { return !fake.streams().connections().at(0).open && fake.streams().connections().at(0).closed_ms != 0; }));
}

}  // namespace
}  // namespace norvane::platform
