/*
 * Builds start values with freshly allocated cells, so two calls share none of them, while copies
 * of one result share all.
 */
#include "dispatch/app_state.hpp"

namespace norvane::dispatch {

std::atomic<bool> IS_VDS_MODE_ACTIVE{false};

WindowManagerState WindowManagerState::create() {
  return WindowManagerState{std::make_shared<platform::AsyncCell<std::shared_ptr<WindowManager>>>()};
}

AppState AppState::with_defaults() {
  AppState s;
  s.last_heartbeat_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.window_manager = std::make_shared<platform::AsyncCell<WindowManagerState>>(WindowManagerState::create());
  s.awake_guard_enabled = std::make_shared<platform::AsyncCell<bool>>(true);
  // The cell itself exists from the start; only the pointer inside it is null.
  s.awake_guard_child = std::make_shared<platform::AsyncCell<std::shared_ptr<core::AwakeGuardChild>>>();
  return s;
}

}  // namespace norvane::dispatch
