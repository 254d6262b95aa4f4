#pragma once
// The trading commands against the fake exchange's accounts: a dispatcher with the program's
// shared client on a ManualClock that the fake's server clock follows, and a key source double
// standing in for the session check and the vault.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "exchange/account_book.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::testing {

inline const types::BinanceCredentials kAlice{"alice-key", "alice-secret", "alice-secret", std::nullopt};
inline const types::BinanceCredentials kBob{"bob-key", "bob-secret", "bob-secret", std::nullopt};

// The session check and vault: every user in `users` may sign (several "logged in" at once lets
// the tests interleave users); `vault_error` makes every look-up fail.
struct KeyDouble {
  std::mutex mu;
  std::map<std::string, types::BinanceCredentials> users;
  std::optional<types::BinanceCredentials> legacy;
  bool session = true;  // a session is stored (the single set signs only then)
  std::optional<std::string> vault_error;
  std::map<std::string, int> lookups;

  trading::KeySource source() {
    trading::KeySource s;
    s.user_keys = [this](std::string user) -> platform::Task<std::optional<types::BinanceCredentials>> {
      std::lock_guard lock(mu);
      ++lookups[user];
      if (user == "intruder") throw dispatch::CommandError("userCode does not match the logged-in user");
      if (vault_error) throw std::runtime_error(*vault_error);
      auto it = users.find(user);
      if (it == users.end()) co_return std::nullopt;
      co_return it->second;
    };
    s.legacy_keys = [this]() -> platform::Task<std::optional<types::BinanceCredentials>> {
      std::lock_guard lock(mu);
      if (vault_error) throw std::runtime_error(*vault_error);
      co_return legacy;
    };
    s.has_session = [this]() -> platform::Task<bool> {
      std::lock_guard lock(mu);
      co_return session;
    };
    return s;
  }
};

class TradingFixture : public ::testing::Test {
 protected:
  TradingFixture() {
    log::configure("norvane=info");
    fake.add_api_key(kAlice.apiKey, kAlice.secretKey);
    fake.add_api_key(kBob.apiKey, kBob.secretKey);
    fake.freeze_time(clock->epoch_ms());
    // Prices move only when a test moves them.
    fake.accounts().detach();
    keys.users = {{"alice", kAlice}, {"bob", kBob}};
    binance::RestEndpoints endpoints;
    endpoints.futures = fake.base_url();
    endpoints.spot = fake.base_url();
    exchange = binance::make_exchange_state(clock, endpoints);
    binance::install_ban_keeper(*exchange);
    auto s = dispatch::AppState::with_defaults();
    s.binance_client = std::make_shared<binance::BinanceClient>(exchange);
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    trading::register_trading_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }
  ~TradingFixture() override {
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  std::future<shell::InvokeReply> start(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    dispatcher->invoke("main", name, std::move(args),
                       [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    return future;
  }
  shell::InvokeReply call(const std::string& name, nlohmann::json args) { return start(name, std::move(args)).get(); }
  // The answer as the page reads it (ordered answers keep their field order in the text).
  nlohmann::ordered_json ok(const std::string& name, nlohmann::json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    if (r.ordered_text) return nlohmann::ordered_json::parse(*r.ordered_text);
    return nlohmann::ordered_json(r.value);
  }
  std::string error(const std::string& name, nlohmann::json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error;
  }

  // Moves the client's clock and the fake's server clock together.
  void advance(std::chrono::milliseconds d) {
    clock->advance(d);
    fake.advance_time(d.count());
  }
  [[nodiscard]] std::int64_t now_ms() const { return clock->epoch_ms(); }
  fakes::AccountBook& book() { return fake.accounts(); }
  binance::BinanceClient& shared() { return *state->binance_client; }

  template <class T>
  T run(platform::Task<T> task) {
    return rt.block_on(std::move(task));
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
  fakes::FakeExchange fake;
  platform::Runtime rt{3};
  KeyDouble keys;
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<binance::ExchangeState> exchange;
  std::shared_ptr<const dispatch::AppState> state;
  std::unique_ptr<dispatch::CommandDispatcher> dispatcher;
};

}  // namespace norvane::testing
