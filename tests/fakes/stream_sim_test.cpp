// The stream simulation reads the fake's one price simulation: the frames it pushes carry the
// prices the REST side answers, and a subscribed symbol the fake does not list joins the
// simulation at its start price.
#include "exchange/stream_sim.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "exchange/fake_exchange.hpp"
#include "platform/runtime.hpp"
#include "platform/websocket.hpp"

namespace norvane::fakes {
namespace {

using nlohmann::json;

// Compares the frames that one simulation round pushes over a WebSocket with the values read
// directly from the fake's market simulation. Each test freezes the clock, connects, waits until
// the connection is live and then calls push_round() once itself. The order matters: a round
// pushed before the connection is live would have no subscriber to reach. With time frozen, prices
// read after the round can be compared with those in the frames.
TEST(StreamSimulation, FramesCarryTheMarketSimulationsPrices) {
  FakeExchange fake;
  fake.freeze_time(1'700'000'040'000);
  platform::Runtime runtime{2};
  auto ws =
      runtime.block_on(platform::connect("ws://127.0.0.1:" + std::to_string(fake.port()) +
                                         "/market/stream?streams=btcusdt@ticker/newusdt@ticker/btcusdt@kline_1m"));
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().live().size() == 1; }));
  StreamSimulation sim(fake.streams(), fake.market_sim(), {100.0, {{"NEWUSDT", 42.5}}, std::chrono::seconds(1), {}});

  // One frame for each of the three subscribed streams. The count is asserted first because the
  // reads below block, and a missing frame would leave the test waiting.
  ASSERT_EQ(sim.push_round(fake.now_ms()), 3u);
  // Keyed by stream name, so the test does not depend on the order in which the three frames
  // arrive.
  std::map<std::string, json> frames;
  for (int i = 0; i < 3; ++i) {
    auto f = runtime.block_on(ws->read());
    ASSERT_TRUE(f.has_value());
    const json j = json::parse(f->payload);
    frames[j.at("stream").get<std::string>()] = j.at("data");
  }
  const auto btc = fake.market_sim().ticker("BTCUSDT");
  ASSERT_TRUE(btc.has_value());
  EXPECT_DOUBLE_EQ(std::stod(frames["btcusdt@ticker"].at("c").get<std::string>()), btc->last);
  EXPECT_DOUBLE_EQ(std::stod(frames["btcusdt@ticker"].at("o").get<std::string>()), btc->open);
  const auto candle = fake.market_sim().klines("BTCUSDT", "1m", 1);
  ASSERT_EQ(candle.size(), 1u);
  EXPECT_EQ(frames["btcusdt@kline_1m"].at("k").at("t"), candle[0].open_time);
  EXPECT_DOUBLE_EQ(std::stod(frames["btcusdt@kline_1m"].at("k").at("c").get<std::string>()), candle[0].close);
  EXPECT_TRUE(fake.market_sim().has_symbol("NEWUSDT"));
  // The start price comes from the entry for NEWUSDT, not from the general 100.0.
  EXPECT_DOUBLE_EQ(std::stod(frames["newusdt@ticker"].at("c").get<std::string>()), 42.5);
}

// The whole-market mini-ticker stream, raw or combined: one array a round with every symbol the
// simulation knows at its current price, and no symbol made up from the stream's name.
struct MiniCase {
  // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  const char* target;
  bool combined;
};

class MiniTickers : public ::testing::TestWithParam<MiniCase> {};

TEST_P(MiniTickers, OneArrayOfEverySymbolAtTheSimulationsPrice) {
  const auto& c = GetParam();
  FakeExchange fake;
  fake.freeze_time(1'700'000'040'000);
  platform::Runtime runtime{2};
  auto ws = runtime.block_on(platform::connect("ws://127.0.0.1:" + std::to_string(fake.port()) + c.target));
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().live().size() == 1; }));
  // Taken before the round and compared again at the end, so a symbol added because of the
  // stream's name would show up.
  const auto known = fake.market_sim().symbols();
  StreamSimulation sim(fake.streams(), fake.market_sim(), {100.0, {}, std::chrono::seconds(1), {}});

  // One frame in total, however many symbols it lists.
  ASSERT_EQ(sim.push_round(fake.now_ms()), 1u);
  auto f = runtime.block_on(ws->read());
  ASSERT_TRUE(f.has_value());
  json frame = json::parse(f->payload);
  if (c.combined) {
    EXPECT_EQ(frame.at("stream"), "!miniTicker@arr");
    // The assignment takes its argument by value, so the inner array is copied before the outer
    // object that holds it is replaced.
    frame = frame.at("data");
  }
  ASSERT_TRUE(frame.is_array());
  std::vector<std::string> symbols;
  for (const auto& t : frame) {
    const std::string symbol = t.at("s").get<std::string>();
    symbols.push_back(symbol);
    EXPECT_EQ(t.at("e"), "24hrMiniTicker");
    EXPECT_DOUBLE_EQ(std::stod(t.at("c").get<std::string>()), *fake.market_sim().price(symbol)) << symbol;
  }
  // Compares the order as well as the content: the array has to follow the order of symbols().
  EXPECT_EQ(symbols, known);
  EXPECT_GE(symbols.size(), 2u);
  EXPECT_EQ(fake.market_sim().symbols(), known);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MiniTickers,
                         ::testing::Values(MiniCase{"RawFutures", "/market/ws/!miniTicker@arr", false},
                                           MiniCase{"RawSpot", "/ws/!miniTicker@arr", false},
                                           MiniCase{"Combined", "/market/stream?streams=!miniTicker@arr", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::fakes
