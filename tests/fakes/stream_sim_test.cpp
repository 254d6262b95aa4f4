// The stream simulation reads the fake's one price simulation: the frames it pushes carry the
// prices the REST side answers, and a subscribed symbol the fake does not list joins the
// simulation at its start price.
#include "exchange/stream_sim.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "exchange/fake_exchange.hpp"
#include "platform/runtime.hpp"
#include "platform/websocket.hpp"

namespace norvane::fakes {
namespace {

using nlohmann::json;

TEST(StreamSimulation, FramesCarryTheMarketSimulationsPrices) {
  FakeExchange fake;
  fake.freeze_time(1'700'000'040'000);
  platform::Runtime runtime{2};
  auto ws =
      runtime.block_on(platform::connect("ws://127.0.0.1:" + std::to_string(fake.port()) +
                                         "/market/stream?streams=btcusdt@ticker/newusdt@ticker/btcusdt@kline_1m"));
  ASSERT_TRUE(fake.streams().wait([&] { return fake.streams().live().size() == 1; }));
  StreamSimulation sim(fake.streams(), fake.market_sim(), {100.0, {{"NEWUSDT", 42.5}}, std::chrono::seconds(1), {}});

  ASSERT_EQ(sim.push_round(fake.now_ms()), 3u);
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
  EXPECT_DOUBLE_EQ(std::stod(frames["newusdt@ticker"].at("c").get<std::string>()), 42.5);
}

}  // namespace
}  // namespace norvane::fakes
