// The whole-market mini-ticker stream: its frames as events, its address by market type, and its
// run beside the market stream (neither start nor stop nor reconnect of one touches the other).
#include "streams/mini_ticker_stream.hpp"

#include <gtest/gtest.h>

#include "stream_fixture.hpp"

namespace norvane::streams::test {
namespace {

struct FrameCase {
  const char* name;
  const char* frame;
  const char* tickers;  // the event's "tickers", or nullptr: no event
};

class MiniTickerFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MiniTickerFrames, EmitsTheWellFormedEntriesOnly) {
  const auto& c = GetParam();
  auto app = std::make_shared<testing::RecordingAppHandle>();
  handle_mini_ticker_frame(c.frame, "futures", app);
  const auto events = app->events(std::string(kMiniTickerEvent));
  if (!c.tickers) {
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("marketType"), "futures");
  EXPECT_EQ(events[0].payload.at("tickers"), nlohmann::json::parse(c.tickers));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MiniTickerFrames,
    ::testing::Values(
        FrameCase{"TwoTickers", R"([{"e":"24hrMiniTicker","s":"BTCUSDT","c":"95000.10"},{"s":"ETHUSDT","c":"3500"}])",
                  R"([{"symbol":"BTCUSDT","price":"95000.10"},{"symbol":"ETHUSDT","price":"3500"}])"},
        FrameCase{"BadEntriesLeftOut",
                  R"([{"s":"BTC/USDT","c":"1"},{"s":"AUSDT","c":"0"},{"s":"BUSDT","c":"-2"},{"s":"CUSDT","c":"inf"},
                      {"s":"DUSDT","c":"1e9"},{"s":"EUSDT","c":2},{"s":"","c":"1"},7,null,{"c":"1"},
                      {"s":"FUSDT","c":"0.5"}])",
                  R"([{"symbol":"FUSDT","price":"0.5"}])"},
        FrameCase{"NothingUsable", R"([{"s":"AUSDT","c":"0"}])", nullptr}, FrameCase{"EmptyArray", "[]", nullptr},
        FrameCase{"NotAnArray", R"({"stream":"btcusdt@ticker","data":{"s":"BTCUSDT","c":"1"}})", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MiniTickerFrames, TextThatIsNotJsonFails) {
  auto app = std::make_shared<testing::RecordingAppHandle>();
  EXPECT_THROW(handle_mini_ticker_frame("[{\"s\":", "futures", app), std::runtime_error);
  EXPECT_EQ(app->count(std::string(kMiniTickerEvent)), 0u);
}

TEST(MiniTickerFrames, KeepsAtMostTheLimit) {
  std::string frame = "[";
  for (std::size_t i = 0; i < kMaxMiniTickers + 5; ++i)
    frame += (i ? "," : "") + std::string(R"({"s":"S)") + std::to_string(i) + R"(","c":"1"})";
  frame += "]";
  auto app = std::make_shared<testing::RecordingAppHandle>();
  handle_mini_ticker_frame(frame, "spot", app);
  ASSERT_EQ(app->count(std::string(kMiniTickerEvent)), 1u);
  EXPECT_EQ(app->events(std::string(kMiniTickerEvent))[0].payload.at("tickers").size(), kMaxMiniTickers);
}

TEST(MiniTickerEndpoints, TheRawStreamOfTheMarketAddress) {
  const binance::RestEndpoints endpoints{"http://127.0.0.1:1", "http://127.0.0.1:1", "", "wss://fstream.example",
                                         "wss://stream.example"};
  EXPECT_EQ(mini_ticker_url(endpoints, "futures"), "wss://fstream.example/market/ws/!miniTicker@arr");
  EXPECT_EQ(mini_ticker_url(endpoints, "spot"), "wss://stream.example:9443/ws/!miniTicker@arr");
}

class MiniTickerStream : public StreamFixture {
 public:
  void TearDown() override {
    runtime.block_on(disconnect_mini_ticker_stream(client));
    runtime.block_on(disconnect_websocket(client));
    // Every task logs its end once it has read the stop; a guard, not a timing assertion.
    wait_for_log_count("✅ WebSocket task completed successfully", tasks_);
    StreamFixture::TearDown();
  }
  void start_minis(const char* market) {
    ++tasks_;
    EXPECT_EQ(runtime.block_on(connect_mini_ticker_stream(client, market)), "Mini ticker stream started");
  }
  void start_market() {
    ++tasks_;
    start({"BTCUSDT"});
  }
  std::uint64_t await_path(const std::string& path, std::size_t nth = 1) {
    std::uint64_t id = 0;
    (void)fake.streams().wait([&] {
      std::size_t seen = 0;
      for (const auto& c : fake.streams().connections())
        if (c.path == path && c.open && ++seen == nth) id = c.id;
      return id != 0;
    });
    return id;
  }

 private:
  std::size_t tasks_ = 0;
};

TEST_F(MiniTickerStream, RunsBesideTheMarketStreamAndEmitsItsFrames) {
  start_market();
  const auto market = await_path("/market/stream");
  ASSERT_NE(market, 0u);
  (void)await_event("ws-connected");
  const auto market_events = app->events().size();

  start_minis("futures");
  const auto minis = await_path("/market/ws/!miniTicker@arr");
  ASSERT_NE(minis, 0u);
  fake.streams().push_text(minis, R"([{"s":"SOLUSDT","c":"181.5"}])");
  const auto event = await_event(std::string(kMiniTickerEvent));
  EXPECT_EQ(event.at("tickers"), nlohmann::json::parse(R"([{"symbol":"SOLUSDT","price":"181.5"}])"));

  // The market stream's events are its own: none came from the mini-ticker run.
  EXPECT_EQ(app->events().size(), market_events + 1);
  EXPECT_TRUE(fake.streams().connection(market)->open);

  // A dropped mini-ticker connection comes back after the back-off; the market stream stays.
  fake.streams().drop(minis);
  // Once the run has ended the task sleeps out its back-off beside the market stream's ping tick.
  ASSERT_TRUE(wait_for_log_count("⏳ 1000ms bekleniliyor (#1; unlimited)", 1));
  advance(1s, 2);
  ASSERT_NE(await_path("/market/ws/!miniTicker@arr", 1), 0u);
  EXPECT_TRUE(fake.streams().connection(market)->open);
  EXPECT_EQ(app->count("ws-disconnected"), 0u);

  // Its stop closes its connection only.
  runtime.block_on(disconnect_mini_ticker_stream(client));
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().live("/market/ws/").empty(); }));
  EXPECT_TRUE(fake.streams().connection(market)->open);
  EXPECT_EQ(app->count("ws-disconnected"), 0u);
}

TEST_F(MiniTickerStream, ARestartReplacesTheRunningStreamAndSpotTakesItsOwnAddress) {
  start_minis("futures");
  const auto first = await_path("/market/ws/!miniTicker@arr");
  ASSERT_NE(first, 0u);
  start_minis("spot");
  // The fake serves both markets on one port; the spot address is its raw path without "/market".
  ASSERT_NE(await_path("/ws/!miniTicker@arr"), 0u);
  ASSERT_TRUE(fake.streams().wait([&] { return !fake.streams().connection(first)->open; }));
  const auto spot = fake.streams().live("/ws/");
  ASSERT_EQ(spot.size(), 1u);
  fake.streams().push_text(spot[0], R"([{"s":"BTCUSDT","c":"95001"}])");
  EXPECT_EQ(await_event(std::string(kMiniTickerEvent)).at("marketType"), "spot");
}

}  // namespace
}  // namespace norvane::streams::test
