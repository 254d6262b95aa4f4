// The connections' select over a real socket to the fake, a control channel and the manual clock:
// sources ready in the same turn are each delivered once (fairly first), a wait takes nothing,
// and the tick's wake-up lives across turns and is gone once a run ends. The opening handshake's
// race against the control texts: each text is answered, and a connect that ends meanwhile is not
// lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "exchange/fake_exchange.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "platform/websocket.hpp"
#include "streams/socket_select.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::streams::detail {
namespace {

using namespace std::chrono_literals;

class SelectTest : public ::testing::Test {
 public:
  fakes::FakeExchange fake;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime runtime{2};
  std::string url = "ws://127.0.0.1:" + std::to_string(fake.port()) + "/market/stream?streams=a@ticker";

  // Until the fake has seen n upgrade requests, waited for on another thread: a handshake in
  // progress needs the runtime. A guard, not a timing assertion.
  platform::Task<void> upgrade_requests(std::size_t n) {
    platform::Wakeup seen;
    std::thread waiter([&] {
      EXPECT_TRUE(fake.streams().wait([&] { return fake.streams().connections().size() >= n; }));
      seen.notify();
    });
    co_await seen.wait();
    waiter.join();
  }
  // The fake registers a connection on its own threads; a guard, not a timing assertion.
  std::uint64_t live_connection() {
    EXPECT_TRUE(fake.streams().wait([&] { return !fake.streams().live().empty(); }));
    return fake.streams().live().at(0);
  }
};

TEST_F(SelectTest, AFrameATickAndAControlTextReadyTogetherAreEachDeliveredOnce) {
  const auto firsts = runtime.block_on([](SelectTest& t) -> platform::Task<std::array<int, 3>> {
    platform::WebSocketOptions options;  // named: g++ 12 and co_await temporaries
    options.clock = t.clock;
    auto ws = co_await platform::connect(t.url, options);
    const auto id = t.live_connection();
    auto [tx, rx] = platform::make_channel<std::string>(4);
    std::array<int, 3> first{};  // text, tick, control: how often each came first
    for (int rep = 0; rep < 30; ++rep) {
      const std::string text = "frame " + std::to_string(rep);
      {
        // The frame is queued on the socket before the turn begins.
        platform::Wakeup queued;
        ws->set_wakeup(queued);
        co_await queued.wait();  // set_wakeup's own notification
        t.fake.streams().push_text(id, text);
        co_await queued.wait();
      }
      EXPECT_TRUE(tx.try_send(std::string("hello")));
      Select select(*ws, rx, t.clock);
      auto tick = t.clock->steady_now();  // due
      std::vector<Step> steps;
      for (int k = 0; k < 3; ++k) {
        const Polled next = co_await select.wait_any(tick);
        steps.push_back(next.step);
        if (next.step == Step::text) {
          EXPECT_EQ(next.text, text);
        }
        if (next.step == Step::tick) tick += 30s;
      }
      first[steps[0] == Step::text ? 0 : steps[0] == Step::tick ? 1 : 2] += 1;
      std::sort(steps.begin(), steps.end());
      EXPECT_EQ(steps, (std::vector<Step>{Step::text, Step::tick, Step::control_other})) << "rep " << rep;
    }
    co_return first;
  }(*this));
  for (int n : firsts) EXPECT_GT(n, 0) << "each source comes first in some turn";
}

TEST_F(SelectTest, WaitsOnOneTickWakeupAcrossTurnsAndDropsItWhenTheRunEnds) {
  runtime.block_on([](SelectTest& t) -> platform::Task<void> {
    platform::WebSocketOptions options;  // named: g++ 12 and co_await temporaries
    options.clock = t.clock;
    auto ws = co_await platform::connect(t.url, options);
    const auto id = t.live_connection();
    auto [tx, rx] = platform::make_channel<std::string>(4);
    Select select(*ws, rx, t.clock);
    auto tick = t.clock->steady_now() + 30s;

    // Frames arriving during waits: the tick's wake-up is set once and stays.
    for (const char* text : {"one", "two"}) {
      t.fake.streams().push_text(id, text);
      const Polled next = co_await select.wait_any(tick);
      EXPECT_EQ(next.step, Step::text);
      EXPECT_EQ(next.text, text);
      EXPECT_EQ(t.clock->pending(), 1u);
    }
    // The clock reaching the tick ends a wait.
    std::thread advancer([&] {
      ASSERT_TRUE(t.clock->wait_for_pending(1));
      t.clock->advance(30s);
    });
    const Polled ticked = co_await select.wait_any(tick);  // named: g++ 12 and co_await temporaries
    EXPECT_EQ(ticked.step, Step::tick);
    advancer.join();
    tick += 30s;
    // A stop ends the next wait and leaves nothing waiting on the clock.
    EXPECT_TRUE(tx.try_send(std::string("disconnect")));
    const Polled stopped = co_await select.wait_any(tick);
    EXPECT_EQ(stopped.step, Step::control_disconnect);
    EXPECT_EQ(t.clock->pending(), 0u);
    // What arrived meanwhile is still there for a later turn.
    t.fake.streams().push_text(id, "three");
    const Polled later = co_await select.wait_any(tick);
    EXPECT_EQ(later.text, "three");
  }(*this));
}

TEST_F(SelectTest, ConnectRaceAnswersEachControlTextThenTheHandshakesEnd) {
  runtime.block_on([](SelectTest& t) -> platform::Task<void> {
    platform::WebSocketOptions options;  // named: g++ 12 and co_await temporaries
    options.clock = t.clock;             // the handshake limit never passes on its own
    {
      // A held handshake: texts, then the channel's end.
      t.fake.streams().enqueue_handshake(fakes::Handshake::held());
      auto pending = co_await platform::start_connect(t.url, options);
      co_await t.upgrade_requests(1);  // so that the next handshake is not the held one
      auto [tx, rx] = platform::make_channel<std::string>(4);
      ConnectRace race(pending, rx);
      for (const char* text : {"hello", "disconnect"}) {
        EXPECT_TRUE(tx.try_send(std::string(text)));
        const Connecting got = co_await race.next();
        EXPECT_EQ(got.what, Connect::control);
        EXPECT_EQ(got.text, text);
      }
      tx.close();
      const Connecting closed = co_await race.next();
      EXPECT_EQ(closed.what, Connect::control_closed);
      EXPECT_EQ(closed.socket, nullptr);
    }
    {
      // A refused handshake fails with its text.
      t.fake.streams().enqueue_handshake(fakes::Handshake::refuse(403));
      auto pending = co_await platform::start_connect(t.url, options);
      auto [tx, rx] = platform::make_channel<std::string>(4);
      ConnectRace race(pending, rx);
      const Connecting failed = co_await race.next();
      EXPECT_EQ(failed.what, Connect::failed);
      EXPECT_EQ(failed.text, "WebSocket handshake declined: HTTP 403");
    }
    // An accepted handshake and a text queued as it ends (often in the same turn): the text
    // first, then the open socket.
    for (std::size_t rep = 0; rep < 10; ++rep) {
      auto pending = co_await platform::start_connect(t.url, options);
      co_await t.upgrade_requests(3 + rep);
      auto [tx, rx] = platform::make_channel<std::string>(4);
      EXPECT_TRUE(tx.try_send(std::string("hello")));
      ConnectRace race(pending, rx);
      const Connecting first = co_await race.next();
      EXPECT_EQ(first.what, Connect::control) << "rep " << rep;
      const Connecting second = co_await race.next();
      EXPECT_EQ(second.what, Connect::connected) << "rep " << rep;
      EXPECT_NE(second.socket, nullptr) << "rep " << rep;
    }
  }(*this));
}

}  // namespace
}  // namespace norvane::streams::detail
