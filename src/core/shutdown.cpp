/*
 * Carries out the orderly exit, the main window's close handling and the forced exit. The exit_app
 * command and the ExitRoad function both run the exit_app coroutine, where the shared
 * exit_under_way flag lets the first caller do the work and makes later ones wait. A take-over is
 * noted in g_takeover, which the close handler reads before it touches the user's login status.
 * Process, session and machine access goes through the functions in ShutdownEnv, so a caller can
 * replace them.
 */
#include "core/shutdown.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "accounts/auth_token.hpp"
#include "accounts/database_manager.hpp"
#include "accounts/hardware.hpp"
#include "core/wake_lock.hpp"
#include "platform/log.hpp"

namespace norvane::core {

namespace {

using namespace std::chrono_literals;

// Goes from false to true and is not reset, so a take-over holds for the rest of the process.
std::atomic<bool> g_takeover{false};

// Keeps an absent flag apart from false in the log; exit_app itself treats both as false.
std::string_view flag_text(std::optional<bool> f) {
  if (!f) return "absent";
  return *f ? "true" : "false";
}

// Takes the account-service client's lock and sets the user inactive; the caller bounds it.
platform::Task<void> mark_inactive(std::shared_ptr<platform::AsyncCell<database::DatabaseManager>> database,
                                   std::string user_code, std::optional<std::string> machine_id) {
  // The wait for this lock counts against the caller's limit too, so a client busy with another
  // call cannot hold up the exit for longer than that.
  auto client = co_await database->lock();
  try {
    (void)co_await client->update_user_login_status(user_code, false, false, std::nullopt, std::nullopt, std::nullopt,
                                                    machine_id);
  } catch (const std::exception&) {
    // The exit goes on whatever the account service says.
  }
}

platform::Task<void> bounded_mark_inactive(std::shared_ptr<platform::AsyncCell<database::DatabaseManager>> database,
                                           std::string user_code, std::optional<std::string> machine_id,
                                           platform::Clock::duration limit, std::shared_ptr<platform::Clock> clock) {
  try {
    co_await platform::with_timeout(
        limit, mark_inactive(std::move(database), std::move(user_code), std::move(machine_id)), std::move(clock));
  } catch (const std::exception&) {
    // Best effort within the limit: exit goes on whether or not the account service answered.
  }
}

}  // namespace

bool session_taken_over() noexcept { return g_takeover.load(); }

// When no process named exactly Xvfb runs, the script removes the lock file of display 99, starts
// Xvfb there and gives it one second. It then starts "$1" in the background under nohup. The two
// service variables make is_service_mode true in the new copy; outside service mode the duplicate
// clean-up could kill this process before its exit is finished.
const std::string& relaunch_script() {
  static const std::string script =
      "if ! pgrep -x Xvfb >/dev/null 2>&1; then rm -f /tmp/.X99-lock; "
      "/usr/bin/Xvfb :99 -screen 0 1024x768x16 -nolisten tcp >/dev/null 2>&1 & sleep 1; fi; "
      "DISPLAY=:99 IS_SYSTEMD_SERVICE=1 INVOCATION_ID=vds-fallback nohup \"$1\" >/dev/null 2>&1 &";
  return script;
}

std::vector<std::string> relaunch_argv(const std::string& executable) {
  // The second "sh" fills $0. Without it the executable would land there and "$1" would be empty.
  return {"sh", "-c", relaunch_script(), "sh", executable};
}

ShutdownEnv default_shutdown_env(std::shared_ptr<WindowControl> windows) {
  ShutdownEnv env;
  env.windows = std::move(windows);
  // _exit runs no atexit handlers or static destructors and flushes no streams, so whatever must
  // happen at the end has to be called before it.
  env.exit_process = [](int status) {
    end_inhibitor_for_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  };
  env.executable_path = []() -> std::optional<std::string> {
    std::error_code ec;
    // On Linux the link of a deleted binary reads with " (deleted)" after the path; the exists
    // test in exit_app then finds no such file and skips the relaunch.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p.string();
  };
  env.session_user_code = []() -> std::optional<std::string> {
    try {
      if (auto token = auth::AuthManager::load_token()) return token->user_code;
    } catch (const std::exception&) {
      // An unreadable token file is no session: there is no user to mark inactive.
    }
    return std::nullopt;
  };
  env.machine_id = []() -> std::optional<std::string> {
    try {
      return hardware::get_machine_id();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return env;
}

platform::Task<void> exit_app(std::shared_ptr<const dispatch::AppState> state, std::shared_ptr<ShutdownEnv> env, bool,
                              std::optional<bool> vds_flag, std::optional<bool> takeover_flag) {
  const bool is_vds = vds_flag.value_or(false);
  const bool takeover = takeover_flag.value_or(false);
  // exchange sets the flag and answers its old value in one step, so of two simultaneous calls
  // just one goes on.
  if (env->exit_under_way->exchange(true)) {
    // A page still listening for close requests answers the exit's own window closes with a
    // second exit: the first one ends the process, this one only waits for it.
    log::root_logger().info("🚪 Exit command received while the exit is under way; waiting for it");
    // The first exit's limits and pauses add up to about 3.7 s (3 s, 200 ms and 500 ms), well
    // within this wait.
    co_await platform::sleep_for(30s, env->clock);
    co_return;
  }
  log::root_logger().info("🚪 Exit command received, shutting down application (is_vds={}, is_session_takeover={})...",
                          flag_text(vds_flag), flag_text(takeover_flag));
  // Stored before the windows are asked to close, because their close handler may run during this
  // exit and must already see it.
  if (takeover) g_takeover.store(true);

  if (is_vds && !takeover) {
    log::root_logger().info("⚡ VDS Mode exit: Triggering background service auto-start...");
    log::root_logger().info("⚡ Spawning headless background VDS process directly...");
    // An unset function, an unknown path or a missing file skips the relaunch; the exit goes on.
    if (auto exe = env->executable_path ? env->executable_path() : std::nullopt) {
      std::error_code ec;
      if (std::filesystem::exists(*exe, ec)) (void)env->launcher(relaunch_argv(*exe));
    }
  }

  if (takeover) {
    log::root_logger().info("🔄 Session taken over by another computer: skipping the inactive-status update");
  } else if (auto user = env->session_user_code ? env->session_user_code() : std::nullopt;
             user && state && state->database) {
    auto machine = env->machine_id ? env->machine_id() : std::nullopt;
    co_await bounded_mark_inactive(state->database, *user, std::move(machine), 3s, env->clock);
    log::root_logger().info("✅ Exit status update finished");
  }

  if (env->windows) {
    for (const auto& label : env->windows->open_labels()) {
      // An answered text is an error. It is printed and the loop moves on, so one window that
      // fails does not keep the others open.
      if (auto e = env->windows->request_close(label)) std::fprintf(stderr, "❌ Error closing window: %s\n", e->c_str());
    }
  }
  // The closes are requested, not awaited; this pause lets the windows act on them while the event
  // loop still runs.
  co_await platform::sleep_for(200ms, env->clock);
  log::root_logger().info("✅ Application shutdown complete");
  if (env->windows) env->windows->quit_loop();
  co_await platform::sleep_for(500ms, env->clock);
  env->exit_process(0);
}

void await_exit_road(ShutdownEnv& env, std::chrono::milliseconds limit) {
  if (!env.exit_under_way->load()) return;
  // This sleep is not cut short. Normally the exit under way ends the process during it, so
  // reaching the next line means that it did not.
  std::this_thread::sleep_for(limit);
  log::root_logger().warn("⚠️ The exit did not end the process in time; ending it now");
  env.exit_process(0);
}

ExitRoad exit_road(std::shared_ptr<ShutdownEnv> env) {
  // The lambda shares ownership of env and copies it into the call, so the road outlives the
  // caller's pointer and can be used again.
  return [env = std::move(env)](std::shared_ptr<const dispatch::AppState> state) {
    return exit_app(std::move(state), env, false, std::nullopt, std::nullopt);
  };
}

void on_main_window_close_request(const dispatch::AppState& state, ShutdownEnv& env, platform::Runtime& runtime) {
  log::root_logger().info("🔴 Application closing window... Setting IsActive=0, IsUser=0 in DB");
  if (session_taken_over()) return;
  auto user = env.session_user_code ? env.session_user_code() : std::nullopt;
  if (!user || !state.database) return;
  auto machine = env.machine_id ? env.machine_id() : std::nullopt;
  try {
    // The GUI thread stands still here, so the awaited work must not need that thread in order to
    // finish.
    runtime.block_on(bounded_mark_inactive(state.database, *user, std::move(machine), 10s, env.clock));
  } catch (const std::exception&) {
    // The window closes whether or not the account service heard of it.
  }
}

void register_shutdown_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<ShutdownEnv> env) {
  dispatcher.add_async("exit_app", [env](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    const auto vds = ctx.args.optional<bool>("isVds");
    const auto takeover = ctx.args.optional<bool>("isSessionTakeover");
    // With the default environment the first call ends the process in here. The null answer is for
    // a later call whose wait ran out, or for an exit_process that returns.
    co_await exit_app(ctx.state, env, vds.value_or(false), vds, takeover);
    co_return json::Value(nullptr);
  });
  // Does not look at exit_under_way, so it also works while an exit_app is waiting; it leaves the
  // login status as it is.
  dispatcher.add_sync("force_exit_process", [env](const dispatch::CommandContext&) -> json::Value {
    log::root_logger().info("🔴 Force exit process command received - terminating immediately...");
    env->exit_process(0);
    return json::Value(nullptr);
  });
}

}  // namespace norvane::core
