// The fake's paced feed: numbered ticker frames in the shape of each endpoint, to the connection
// asked for only, with their push times; plans outside the limits and a second run refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "exchange/fake_exchange.hpp"
#include "exchange/stream_feed.hpp"
#include "platform/runtime.hpp"
#include "platform/websocket.hpp"

namespace norvane::fakes {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks how the paced ticker feed builds its frames, delivers them and refuses work. The first
// test calls the frame builder alone, while the others start a feed on the streams of a running
// FakeExchange. A successful start() returns while frames are still going out, so the tests call
// stop() before they look at the final state. Reading the frames through real WebSocket
// connections shows which client got what.
TEST(StreamFeed, FramesAreNumberedRoundRobinInTheEndpointsShape) {
  const FeedPlan plan{{"BTCUSDT", "ETHUSDT"}, 3, 100, FakeStreams::kAll};
  struct Case {
    std::size_t i;
    bool combined;
    std::string symbol;
    std::string price;
  };
  // The symbol is picked by index modulo the number of symbols and the price is the index plus
  // one: index 2 with two symbols is back at BTCUSDT with price 3.
  for (const auto& c :
       std::vector<Case>{{0, true, "BTCUSDT", "1"}, {1, true, "ETHUSDT", "2"}, {2, false, "BTCUSDT", "3"}}) {
    SCOPED_TRACE(c.i);
    const json frame = json::parse(feed_frame(plan, c.i, 1'700'000'000'123, c.combined));
    const json& data = c.combined ? frame.at("data") : frame;
    if (c.combined) EXPECT_EQ(frame.at("stream"), json(c.symbol == "BTCUSDT" ? "btcusdt@ticker" : "ethusdt@ticker"));
    else EXPECT_FALSE(frame.contains("stream"));
    EXPECT_EQ(data.at("e"), "24hrTicker");
    EXPECT_EQ(data.at("E"), 1'700'000'000'123);
    EXPECT_EQ(data.at("s"), c.symbol);
    EXPECT_EQ(data.at("c"), c.price);
  }
}

TEST(StreamFeed, PushesToTheAskedConnectionOnlyAndKeepsThePushTimes) {
  FakeExchange fake;
  // Declared after the fake, so it is destroyed first, while the streams it was given still exist.
  StreamFeed feed(fake.streams());
  platform::Runtime runtime{2};
  const std::string base = "ws://127.0.0.1:" + std::to_string(fake.port());
  auto combined = runtime.block_on(platform::connect(base + "/market/stream?streams=btcusdt@ticker"));
  auto raw = runtime.block_on(platform::connect(base + "/market/ws/0"));
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().live().size() == 2; }));
  // The raw connection named no streams, so the one with a non-empty list is the combined one.
  std::uint64_t combined_id = 0;
  for (const auto& c : fake.streams().connections())
    if (!c.streams.empty()) combined_id = c.id;

  // The rate is in frames per second, so four frames at 10'000 take under a millisecond.
  ASSERT_TRUE(feed.start({{"BTCUSDT", "ETHUSDT"}, 4, 10'000, combined_id}));
  for (int n = 1; n <= 4; ++n) {
    auto f = runtime.block_on(combined->read());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(json::parse(f->payload).at("data").at("c"), std::to_string(n));
  }
  feed.stop();
  const FeedState state = feed.state();
  EXPECT_FALSE(state.running);
  ASSERT_EQ(state.push_us.size(), 4u);
  EXPECT_TRUE(std::is_sorted(state.push_us.begin(), state.push_us.end()));
  // try_read() does not wait. The check has to come before the next run, which sends to this
  // connection too.
  EXPECT_FALSE(raw->try_read().has_value());

  // Every open connection, each in its own shape.
  ASSERT_TRUE(feed.start({{"ETHUSDT"}, 1, 10'000, FakeStreams::kAll}));
  auto to_raw = runtime.block_on(raw->read());
  auto to_combined = runtime.block_on(combined->read());
  ASSERT_TRUE(to_raw && to_combined);
  EXPECT_EQ(json::parse(to_raw->payload).at("s"), "ETHUSDT");
  EXPECT_EQ(json::parse(to_combined->payload).at("stream"), "ethusdt@ticker");
}

TEST(StreamFeed, RefusesPlansOutsideTheLimitsAndASecondRun) {
  FakeExchange fake;
  StreamFeed feed(fake.streams());
  // Each row breaks one rule: no symbol, a bad character in a symbol, one frame too many, a rate
  // of zero, a rate of twice the maximum. A bad plan throws, whereas a second run on a busy feed
  // just returns false.
  for (const FeedPlan& bad : std::vector<FeedPlan>{{{}, 1, 1, 0},
                                                   {{"BTC&USDT"}, 1, 1, 0},
                                                   {{"BTCUSDT"}, StreamFeed::kMaxFrames + 1, 1, 0},
                                                   {{"BTCUSDT"}, 1, 0, 0},
                                                   {{"BTCUSDT"}, 1, StreamFeed::kMaxRate * 2, 0}})
    EXPECT_THROW((void)feed.start(bad), std::invalid_argument);
  ASSERT_TRUE(feed.start({{"BTCUSDT"}, 100, 1, FakeStreams::kAll}));  // 100 s: still running below
  EXPECT_FALSE(feed.start({{"BTCUSDT"}, 1, 1, FakeStreams::kAll}));
  feed.stop();
  EXPECT_FALSE(feed.state().running);
  EXPECT_TRUE(feed.start({{"BTCUSDT"}, 1, 1, FakeStreams::kAll}));
}

}  // namespace
}  // namespace norvane::fakes
