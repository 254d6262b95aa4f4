#pragma once
// The listen-key calls and their keep-alive against the fake exchange's REST side, on a manual
// clock: a client whose hosts are the fake, the fake's listen keys for one API key, a recording
// application handle and the captured log. A test picks its runtime's threads and log levels.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/listen_keys.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"

namespace norvane::streams::test {

inline constexpr const char* kKey = "fakeApiKey0001";
inline constexpr const char* kSecret = "fakeSecret0001";

class ListenKeyFixture : public ::testing::Test {
 public:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  fakes::FakeExchange fake;
  fakes::ListenKeys keys{fake};
  std::shared_ptr<binance::ExchangeState> state =
      binance::make_exchange_state(clock, binance::RestEndpoints{fake.base_url(), fake.base_url(), "", "", ""});
  binance::BinanceClient client{state};
  std::shared_ptr<norvane::testing::RecordingAppHandle> app = std::make_shared<norvane::testing::RecordingAppHandle>();
  log::Capture logs;
  platform::Runtime runtime;

  void SetUp() override {
    log::configure(log_levels_);
    fake.add_api_key(kKey, kSecret);
    fake.freeze_time(clock->epoch_ms());
    keys.install();
  }
  void TearDown() override { log::configure(""); }

  static binance::RequestContext context(std::string market = "futures") {
    types::BinanceCredentials c;
    c.apiKey = kKey;
    c.secretKey = kSecret;
    c.apiSecret = kSecret;
    return {c, std::move(market)};
  }

 protected:
  ListenKeyFixture(std::size_t threads, std::string log_levels)
      : runtime(threads), log_levels_(std::move(log_levels)) {}

 private:
  std::string log_levels_;
};

}  // namespace norvane::streams::test
