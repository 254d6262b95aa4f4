#pragma once
// The awake guard: an inhibitor child (gnome-session-inhibit, else systemd-inhibit) that keeps
// the desktop from idling or sleeping while the program runs, the monitor task that restarts it
// every 5 s when it has ended, and the enable_wake_lock / disable_wake_lock commands.
//
// Contract:
//  - The child is started with PR_SET_PDEATHSIG, and every exit path of the program calls
//    end_inhibitor_for_exit(), so no inhibitor outlives the program.
//  - A killed child is reaped; the monitor queries an ended child without blocking.
//  - In service mode (IS_SYSTEMD_SERVICE present, even empty) the monitor starts nothing;
//    enable_wake_lock still does.
//  - Locks are taken flag first, child second, never both at once.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace norvane::core {

// One running inhibitor child. Thread-compatible; AppState guards it with its mutex.
class AwakeGuardChild {
 public:
  // A destroyed guard leaves a running child alone (the exit path ends it).
  AwakeGuardChild(platform::Child child, std::string program);
  AwakeGuardChild(const AwakeGuardChild&) = delete;
  AwakeGuardChild& operator=(const AwakeGuardChild&) = delete;

  [[nodiscard]] pid_t pid() const noexcept { return child_.pid(); }
  [[nodiscard]] const std::string& program() const noexcept { return program_; }
  // Non-blocking: nullopt while running; the exit status text once ended. Throws
  // std::system_error when the status cannot be queried.
  [[nodiscard]] std::optional<std::string> try_wait();
  // Forced termination and reaping; throws std::system_error with the system's text.
  void kill();

 private:
  platform::Child child_;
  std::string program_;
  bool reaped_ = false;
};

// The two command lines, in order of preference.
[[nodiscard]] const std::vector<std::vector<std::string>>& inhibitor_command_lines();

// Starts the first command line that can be started; throws std::system_error with the second
// attempt's error when neither can.
[[nodiscard]] std::shared_ptr<AwakeGuardChild> start_inhibitor();

// Ends the current inhibitor, if any, at once (SIGKILL, reaped). Async-signal-unsafe but
// callable from any thread; used by every exit path.
void end_inhibitor_for_exit() noexcept;

// Runs for the life of the process: every 5 s (first tick at once).
platform::Task<void> awake_guard_monitor(std::shared_ptr<platform::AsyncCell<bool>> enabled,
                                         std::shared_ptr<platform::AsyncCell<std::shared_ptr<AwakeGuardChild>>> child,
                                         std::shared_ptr<platform::Clock> clock = platform::default_clock());

void register_wake_lock_commands(dispatch::CommandDispatcher& dispatcher);

}  // namespace norvane::core
