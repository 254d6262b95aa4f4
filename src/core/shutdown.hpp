#pragma once
// The ways the program ends: the main window's close handler, exit_app and force_exit_process.
//
// Contract:
//  - exit_app never answers: it optionally starts the headless VDS copy (isVds true and no
//    take-over), marks the stored session's user inactive on the account service (skipped on a
//    session take-over; lock wait and call together limited to 3 s), asks every window to close,
//    waits 200 ms, ends the event loop, waits 500 ms and ends the process with status 0.
//  - The close handler marks the user inactive too (lock wait and call limited to 10 s, holding
//    the GUI thread meanwhile), except after an exit_app that reported a session take-over: the
//    other machine now uses that account.
//  - force_exit_process ends the process at once with status 0.
//  - Every exit path ends the wake-lock inhibitor first.
//  - The headless relaunch starts `sh -c <fixed script> sh <executable>`: the executable path is
//    a positional parameter, never part of the shell text.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/window_commands.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::core {

struct ShutdownEnv {
  std::shared_ptr<WindowControl> windows;
  // Ends the process; the default ends the inhibitor, flushes standard streams and _exit()s.
  std::function<void(int)> exit_process;
  std::shared_ptr<platform::Clock> clock = platform::default_clock();
  // The running executable; nullopt when it cannot be determined.
  std::function<std::optional<std::string>()> executable_path;
  Launcher launcher = platform::spawn_detached;
  // The stored session's user code (nullopt: none or unreadable) and the machine identifier.
  std::function<std::optional<std::string>()> session_user_code;
  std::function<std::optional<std::string>()> machine_id;
  // Set by the first exit_app: a later one waits for that exit instead of running the road again,
  // and the program, once its event loop is over, leaves the ending to it.
  std::shared_ptr<std::atomic<bool>> exit_under_way = std::make_shared<std::atomic<bool>>(false);
};

// The production environment: real exit, /proc/self/exe, the stored session, the machine id.
[[nodiscard]] ShutdownEnv default_shutdown_env(std::shared_ptr<WindowControl> windows);

// The fixed relaunch script; "$1" is the executable.
[[nodiscard]] const std::string& relaunch_script();
[[nodiscard]] std::vector<std::string> relaunch_argv(const std::string& executable);

// The exit_app steps with the flags as read; never returns normally when exit_process ends the
// process (a test's exit_process may return, and then so does this).
platform::Task<void> exit_app(std::shared_ptr<const dispatch::AppState> state, std::shared_ptr<ShutdownEnv> env,
                              bool is_vds, std::optional<bool> vds_flag, std::optional<bool> takeover_flag);

// exit_app without flags, for whatever else must end the program the ordinary way (the
// self-update after its installer started).
using ExitRoad = std::function<platform::Task<void>(std::shared_ptr<const dispatch::AppState>)>;
[[nodiscard]] ExitRoad exit_road(std::shared_ptr<ShutdownEnv> env);

// The main window's close handler body, run on the GUI thread; blocks on `runtime`.
void on_main_window_close_request(const dispatch::AppState& state, ShutdownEnv& env, platform::Runtime& runtime);

// After the event loop has ended: when an exit_app is under way, waits for it to end the process
// (its last steps still use the program's services) and, should it not within `limit`, ends the
// process itself with status 0. Returns at once when no exit_app has started.
void await_exit_road(ShutdownEnv& env, std::chrono::milliseconds limit);
// True once an exit_app has reported a session take-over.
[[nodiscard]] bool session_taken_over() noexcept;

void register_shutdown_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<ShutdownEnv> env);

}  // namespace norvane::core
