#pragma once
// The setup routine's own background tasks: the splash sequence, the heartbeat watchdog and the
// reading of ban-sync payloads, plus the wiring of the exchange services to the application
// handle, which the setup routine does once the windows exist.
//
// Contract:
//  - splash_sequence: after 2 s shows "main"; after 4 s more applies VDS mode when the flag is
//    set (through the hook), focuses "main" and closes "splash". Window failures are ignored.
//  - heartbeat_watchdog: waits 120 s, then every 180 s checks, in VDS mode only, the last
//    heartbeat; it only logs (no heartbeat yet; or one 1,801,000 ms old or older).
//  - ban_sync_value: the ban end in ms of a "sync-ban-from-binance" payload, or nullopt for a
//    payload to ignore (values 1..999,999,999,999 are seconds).
//  - start_queue_processor_task: a detached task that locks the request queue and starts its
//    processor over the exchange client.
//  - hand_app_handle_to_exchange: detached tasks that give the handle to the request queue and to
//    the exchange client, and the "sync-ban-from-binance" listener, which hands each usable ban end
//    to the request queue in a task of its own.
//  - subscribe_fill_events: the "backend-order-filled" listener over the request queue.
//  Each of these does nothing for a service the state does not hold. The listeners live for the
//  life of the process and may be called on any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/window_commands.hpp"
#include "dispatch/app_handle.hpp"
#include "dispatch/app_state.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::core {

using VdsHook = std::function<platform::Task<void>()>;

platform::Task<void> splash_sequence(std::shared_ptr<WindowControl> windows, VdsHook apply_vds,
                                     std::shared_ptr<platform::Clock> clock = platform::default_clock());

// The warning text for a check, or nullopt when there is nothing to say.
[[nodiscard]] std::optional<std::string> watchdog_check(std::uint64_t last_heartbeat_ms, std::int64_t now_ms);

platform::Task<void> heartbeat_watchdog(std::shared_ptr<std::atomic<std::uint64_t>> last_heartbeat_ms,
                                        std::shared_ptr<platform::Clock> clock = platform::default_clock());

[[nodiscard]] std::optional<std::int64_t> ban_sync_value(const nlohmann::json& payload);

void start_queue_processor_task(const dispatch::AppState& state, platform::Runtime& runtime);

void hand_app_handle_to_exchange(const dispatch::AppState& state, std::shared_ptr<dispatch::AppHandle> app,
                                 platform::Runtime& runtime);

void subscribe_fill_events(const dispatch::AppState& state, dispatch::AppHandle& app, platform::Runtime& runtime);

}  // namespace norvane::core
