#pragma once
// The market stream against the fake exchange's websocket side, on a manual clock: a client whose
// REST and stream hosts are the fake, a recording application handle, and helpers that wait (in
// real time, as a guard only) for what the stream's detached task does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "streams/market_stream.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"

namespace norvane::streams::test {

using namespace std::chrono_literals;

class StreamFixture : public ::testing::Test {
 public:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  fakes::FakeExchange fake;
  std::string ws_base = "ws://127.0.0.1:" + std::to_string(fake.port());
  std::shared_ptr<binance::ExchangeState> state = binance::make_exchange_state(
      clock, binance::RestEndpoints{fake.base_url(), fake.base_url(), "", ws_base, ws_base});
  binance::BinanceClient client{state};
  std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();
  log::Capture logs;
  platform::Runtime runtime{2};

  void SetUp() override {
    log::configure("norvane::binance=info");
    fake.streams().set_time_source([c = clock] { return c->epoch_ms(); });
    runtime.block_on(client.set_app_handle(app));
  }

  void TearDown() override {
    runtime.block_on(disconnect_websocket(client));
    // The task logs its end once it has read the stop; a guard, not a timing assertion.
    wait_for_log_count("✅ WebSocket task completed successfully", started_);
    norvane::testing::settle_rest_thread();
    log::configure("");
  }

  std::string start(std::vector<std::string> symbols, std::optional<std::string> interval = std::nullopt) {
    ++started_;
    return runtime.block_on(connect_websocket(client, std::move(symbols), std::move(interval)));
  }
  void stop() { runtime.block_on(disconnect_websocket(client)); }

  // Waits for the n-th event of that name and answers its payload.
  nlohmann::json await_event(const std::string& name, std::size_t n = 1) {
    EXPECT_TRUE(app->wait_for(name, n)) << "no " << n << " x " << name;
    auto all = app->events(name);
    return all.size() >= n ? all[n - 1].payload : nlohmann::json();
  }
  // Waits for the n-th "ws-disconnected" and answers it.
  nlohmann::json await_disconnect(std::size_t n = 1) { return await_event("ws-disconnected", n); }

  bool wait_for_log_count(const std::string& text, std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (logs.count(text) >= n) return true;
      std::this_thread::sleep_for(5ms);  // polling guard for a detached task; asserts nothing about time
    }
    return false;
  }

  // The single live connection's id once it is open (0 when none opened in time).
  std::uint64_t await_open(std::size_t total = 1) {
    std::uint64_t id = 0;
    (void)fake.streams().wait([&] {
      auto all = fake.streams().connections();
      std::size_t upgraded = 0;
      for (const auto& c : all)
        if (c.upgraded) {
          ++upgraded;
          if (c.open) id = c.id;
        }
      return upgraded >= total && id != 0;
    });
    return id;
  }
  std::size_t await_pings(std::uint64_t id, std::size_t n) {
    (void)fake.streams().wait([&] {
      auto c = fake.streams().connection(id);
      return c && c->pings.size() >= n;
    });
    auto c = fake.streams().connection(id);
    return c ? c->pings.size() : 0;
  }
  // Moves the clock once the stream has gone to sleep on it.
  void advance(platform::Clock::duration d, std::size_t sleepers = 1) {
    ASSERT_TRUE(clock->wait_for_pending(sleepers));
    clock->advance(d);
  }

 private:
  std::size_t started_ = 0;
};

inline std::string ticker_frame(const std::string& symbol, const std::string& price) {
  return R"({"stream":")" + symbol + R"(@ticker","data":{"e":"24hrTicker","s":")" + symbol + R"(","c":")" + price +
         R"(","p":"1.5","P":"0.75","v":"100","h":"110","l":"90"}})";
}

}  // namespace norvane::streams::test
