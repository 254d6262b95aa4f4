#pragma once
// One exchange client (plus its state, with the ban keeper installed) against the fake exchange,
// on a ManualClock that the fake's server clock follows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/client_keys.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"

namespace norvane::testing {

inline constexpr const char* kKey = "ban-test-key";
inline constexpr const char* kSecret = "ban-test-secret";

class BanFixture : public ::testing::Test {
 protected:
  BanFixture() {
    log::configure("norvane=info");
    fake.add_api_key(kKey, kSecret);
    fake.freeze_time(clock->epoch_ms());
    binance::RestEndpoints endpoints;
    endpoints.futures = fake.base_url();
    endpoints.spot = fake.base_url();
    state = binance::make_exchange_state(clock, endpoints);
    binance::install_ban_keeper(*state);
    client = std::make_shared<binance::BinanceClient>(state);
    rt.block_on(client->set_credentials(types::BinanceCredentials{kKey, kSecret, kSecret, std::nullopt}));
    rt.block_on(client->set_app_handle(events));
  }
  ~BanFixture() override {
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  // Moves the client's clock and the fake's server clock together.
  void advance(std::chrono::milliseconds d) {
    clock->advance(d);
    fake.advance_time(d.count());
  }

  // The error text of one signed test request, empty when it succeeded.
  std::string request(binance::BinanceClient& c) {
    binance::SignedRequest r;
    r.endpoint = "norvaneTest";
    try {
      rt.block_on(test::send_with_client_keys(c, std::move(r)));
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::string request() { return request(*client); }

  std::size_t exchange_calls() { return fake.requests("GET", fakes::kFuturesTestSignedPath).size(); }
  [[nodiscard]] std::int64_t now_ms() const { return clock->epoch_ms(); }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
  fakes::FakeExchange fake;
  platform::Runtime rt{2};
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<binance::ExchangeState> state;
  std::shared_ptr<binance::BinanceClient> client;
};

}  // namespace norvane::testing
