#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/setup.hpp"
#include "dispatch/app_state.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_state.hpp"
#include "exchange/order_manager.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"

namespace norvane::core {
namespace {

using ManagerCell = platform::AsyncCell<order_manager::OrderManager>;

// Polls a detached task's effect from the test thread; a real-time limit, not a timed test.
template <class Probe>
bool eventually(Probe probe) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Nothing in these tests sends a request; the endpoints only keep any stray one on the machine.
binance::RestEndpoints unreachable() {
  binance::RestEndpoints endpoints;
  endpoints.futures = "http://127.0.0.1:9";
  endpoints.spot = "http://127.0.0.1:9";
  return endpoints;
}

struct Wired {
  platform::Runtime runtime{2};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<ManagerCell> manager = std::make_shared<ManagerCell>(order_manager::OrderManager(nullptr, clock));
  std::shared_ptr<binance::BinanceClient> client =
      std::make_shared<binance::BinanceClient>(binance::make_exchange_state(clock, unreachable()));
  std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();
  dispatch::AppState state = dispatch::AppState::with_defaults();

  Wired() {
    state.order_manager = manager;
    state.binance_client = client;
  }

  std::optional<std::int64_t> queue_ban_until() {
    return runtime.block_on([](std::shared_ptr<ManagerCell> m) -> platform::Task<std::optional<std::int64_t>> {
      auto guard = co_await m->lock();
      co_return co_await guard->ban_until();
    }(manager));
  }
};

TEST(ExchangeWiring, BanSyncEventReachesTheQueueAndTheClientGetsTheHandle) {
  Wired w;
  hand_app_handle_to_exchange(w.state, w.app, w.runtime);

  EXPECT_TRUE(eventually([&] { return w.runtime.block_on(w.client->get_app_handle()) == w.app; }));
  // Set at once in the shared state, for the ban events of short-lived clients.
  EXPECT_EQ(w.client->state()->app_handle(), w.app);
  EXPECT_EQ(w.runtime.block_on(binance::BinanceClient(w.client->state()).ban_event_handle()), w.app);

  // Ignored payloads start no task, so the ban end stays unset until the usable one arrives.
  w.app->emit("sync-ban-from-binance", nlohmann::json{{"banUntil", "1767225900"}});
  w.app->emit("sync-ban-from-binance", nlohmann::json("not json"));
  EXPECT_EQ(w.queue_ban_until(), std::nullopt);

  // Seconds in JSON text become milliseconds.
  w.app->emit("sync-ban-from-binance", nlohmann::json(std::string(R"({"banUntil":1767225900})")));
  EXPECT_TRUE(eventually([&] { return w.queue_ban_until() == std::optional<std::int64_t>(1'767'225'900'000); }));
}

TEST(ExchangeWiring, MissingServicesAreLeftAlone) {
  platform::Runtime runtime(1);
  auto app = std::make_shared<testing::RecordingAppHandle>();
  const dispatch::AppState state = dispatch::AppState::with_defaults();
  start_queue_processor_task(state, runtime);
  hand_app_handle_to_exchange(state, app, runtime);
  subscribe_fill_events(state, *app, runtime);
  app->emit("sync-ban-from-binance", nlohmann::json{{"banUntil", 5}});
  app->emit("backend-order-filled", nlohmann::json{{"X", "FILLED"}});
  EXPECT_EQ(app->count("sync-ban-from-binance"), 1u);
}

}  // namespace
}  // namespace norvane::core
