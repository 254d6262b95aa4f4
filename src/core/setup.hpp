#pragma once
// The setup routine's own background tasks: the splash sequence, the heartbeat watchdog and the
// reading of ban-sync payloads, plus run_setup, which wires them when the windows exist.
//
// Contract:
//  - splash_sequence: after 2 s shows "main"; after 4 s more applies VDS mode when the flag is
//    set (through the hook), focuses "main" and closes "splash". Window failures are ignored.
//  - heartbeat_watchdog: waits 120 s, then every 180 s checks, in VDS mode only, the last
//    heartbeat; it only logs (no heartbeat yet; or one 1,801,000 ms old or older).
//  - ban_sync_value: the ban end in ms of a "sync-ban-from-binance" payload, or nullopt for a
//    payload to ignore (values 1..999,999,999,999 are seconds).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/window_commands.hpp"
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

}  // namespace norvane::core
