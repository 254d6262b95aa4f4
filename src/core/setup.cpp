/*
 * Runs the timed splash and heartbeat coroutines and joins the exchange services to the
 * application handle, mostly through detached tasks, so that the caller does not wait for a lock.
 * The tasks take their services as shared pointers by value, which keeps the objects alive after
 * the starting function has returned. Work on the order manager goes through its AsyncCell lock,
 * but nothing here fixes the order in which separately spawned tasks reach it. A ban event goes
 * from the listener through ban_sync_value, which yields milliseconds, to sync_queue_ban.
 */
#include "core/setup.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "exchange/binance_client.hpp"
#include "exchange/fill_listener.hpp"
#include "exchange/order_manager.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace norvane::core {

namespace {

using namespace std::chrono_literals;

using ManagerCell = platform::AsyncCell<order_manager::OrderManager>;

platform::Task<void> start_processor(std::shared_ptr<ManagerCell> manager,
                                     std::shared_ptr<binance::BinanceClient> client) {
  {
    // The inner braces release the lock before the log line, so other users of the manager wait
    // for the start call alone.
    auto guard = co_await manager->lock();
    co_await guard->start_queue_processor(std::move(client));
  }
  log::root_logger().info("✅ OrderManager queue processor started");
}

platform::Task<void> give_queue_handle(std::shared_ptr<ManagerCell> manager, std::shared_ptr<dispatch::AppHandle> app) {
  {
    auto guard = co_await manager->lock();
    co_await guard->set_app_handle(std::move(app));
  }
  log::root_logger().info("✅ OrderManager initialized with app_handle");
}

platform::Task<void> give_client_handle(std::shared_ptr<binance::BinanceClient> client,
                                        std::shared_ptr<dispatch::AppHandle> app) {
  co_await client->set_app_handle(std::move(app));
}

platform::Task<void> sync_queue_ban(std::shared_ptr<ManagerCell> manager, std::int64_t ban_until_ms) {
  auto guard = co_await manager->lock();
  co_await guard->sync_ban_from_binance(ban_until_ms);
}

}  // namespace

void start_queue_processor_task(const dispatch::AppState& state, platform::Runtime& runtime) {
  // The processor works over the client, so a state that holds just one of the two starts nothing.
  if (!state.order_manager || !state.binance_client) return;
  runtime.spawn(start_processor(state.order_manager, state.binance_client));
}

void hand_app_handle_to_exchange(const dispatch::AppState& state, std::shared_ptr<dispatch::AppHandle> app,
                                 platform::Runtime& runtime) {
  if (state.order_manager) {
    runtime.spawn(give_queue_handle(state.order_manager, app));
    // The listener outlives this call, so it captures its own manager pointer and executor instead
    // of references to state or runtime.
    auto manager = state.order_manager;
    platform::Executor executor = runtime.executor();
    app->listen("sync-ban-from-binance", [manager, executor](const nlohmann::json& payload) {
      const auto ban_until = ban_sync_value(payload);
      if (!ban_until) return;
      // The callback does not wait for the manager's lock itself; a coroutine does. A new strand
      // per event gives no order between two events, but the lock keeps their updates apart.
      boost::asio::co_spawn(boost::asio::make_strand(executor), sync_queue_ban(manager, *ban_until),
                            [](std::exception_ptr e) {
                              // Nobody awaits the detached coroutine, so its exception would be
                              // lost if it were not reported here.
                              if (e) platform::detail::report_detached_failure(e);
                            });
    });
    log::root_logger().info("✅ Ban sync event listener registered");
  }
  if (state.binance_client) {
    // This call copies app and the next one moves it, so the order must stay: after the move the
    // pointer is empty.
    state.binance_client->state()->set_app_handle(app);
    runtime.spawn(give_client_handle(state.binance_client, std::move(app)));
  }
}

void subscribe_fill_events(const dispatch::AppState& state, dispatch::AppHandle& app, platform::Runtime& runtime) {
  if (!state.order_manager) return;
  (void)order_manager::subscribe_fill_listener(app, state.order_manager, runtime.executor());
  log::root_logger().info("✅ Backend order filled event listener registered");
}

platform::Task<void> splash_sequence(std::shared_ptr<WindowControl> windows, VdsHook apply_vds,
                                     std::shared_ptr<platform::Clock> clock) {
  const std::string main_label(kMainWindow);
  const std::string splash_label(kSplashWindow);
  co_await platform::sleep_for(2s, clock);
  if (windows->exists(main_label)) (void)co_await windows->show(main_label);
  co_await platform::sleep_for(4s, clock);
  // Read after both waits, so a mode switched on during the splash still counts; an empty hook
  // skips the step.
  if (dispatch::IS_VDS_MODE_ACTIVE.load() && apply_vds) {
    try {
      co_await apply_vds();
    } catch (const std::exception&) {
      // The VDS window look is cosmetic here: the main window is focused and the splash closed anyway.
    }
  }
  if (windows->exists(main_label)) (void)co_await windows->focus(main_label);
  if (windows->exists(splash_label)) (void)co_await windows->close(splash_label);
}

std::optional<std::string> watchdog_check(std::uint64_t last, std::int64_t now_ms) {
  if (last == 0)
    return std::string(
        "⚠️ [WATCHDOG] VDS modunda henüz heartbeat alınamadı. Başlangıç kilitlenmesi şüphesi.");
  // A negative clock becomes 0, and a heartbeat ahead of the clock gets age 0 instead of wrapping
  // round to a huge unsigned number.
  const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  const std::uint64_t age = now > last ? now - last : 0;
  if (age < 1'801'000) return std::nullopt;
  return "⚠️ [WATCHDOG] VDS Frontend heartbeat gecikti! Son heartbeat " + std::to_string(age / 1000) +
         " saniye önceydi.";
}

platform::Task<void> heartbeat_watchdog(std::shared_ptr<std::atomic<std::uint64_t>> last_heartbeat_ms,
                                        std::shared_ptr<platform::Clock> clock) {
  co_await platform::sleep_for(120s, clock);
  for (;;) {
    // Together with the wait above, the first check comes 300 s after the start. Sleeping at the
    // top also means that the continue below cannot spin.
    co_await platform::sleep_for(180s, clock);
    if (!dispatch::IS_VDS_MODE_ACTIVE.load()) continue;
    if (auto warning = watchdog_check(last_heartbeat_ms->load(), clock->epoch_ms()))
      log::root_logger().warn("{}", *warning);
  }
}

std::optional<std::int64_t> ban_sync_value(const nlohmann::json& payload) {
  const nlohmann::json* object = &payload;
  // Declared outside the if because object may still point at it during the checks below.
  nlohmann::json parsed;
  if (payload.is_string()) {
    try {
      parsed = json::parse(payload.get_ref<const std::string&>());
    } catch (const json::Error&) {
      return std::nullopt;
    }
    object = &parsed;
  }
  if (!object->is_object()) return std::nullopt;
  auto it = object->find("banUntil");
  if (it == object->end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX also passes the integer test and would turn negative in the
  // conversion.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  // For example, 1,700,000,000 becomes 1,700,000,000,000, while 1,700,000,000,000 is above the
  // bound and stays as it is. The largest product, 999,999,999,999,000, fits easily. Zero and
  // negative values pass through unchanged.
  if (v >= 1 && v <= 999'999'999'999) return v * 1000;
  return v;
}

}  // namespace norvane::core
