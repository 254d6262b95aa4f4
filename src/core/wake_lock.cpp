/*
 * Keeps one inhibitor child running while the awake guard is enabled. The commands and the monitor
 * share an enabled flag and a child slot, and they start, query or kill the child with the slot
 * locked. The child's pid is mirrored in an atomic, so exit paths can end it without that lock.
 */
#include "core/wake_lock.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "platform/log.hpp"

namespace norvane::core {

namespace {

// The pid of the inhibitor the program currently owns, for the exit paths.
std::atomic<pid_t> g_current{0};

// The pid is published before the child is moved into its guard. It replaces any earlier value, so
// only the newest child is reachable from the exit paths.
std::shared_ptr<AwakeGuardChild> spawn_one(const std::vector<std::string>& argv) {
  auto child = platform::Child::start(argv, {.die_with_parent = true});
  g_current.store(child.pid());
  return std::make_shared<AwakeGuardChild>(std::move(child), argv[0]);
}

bool service_mode() { return std::getenv("IS_SYSTEMD_SERVICE") != nullptr; }

}  // namespace

AwakeGuardChild::AwakeGuardChild(platform::Child child, std::string program)
    : child_(std::move(child)), program_(std::move(program)) {}

std::optional<std::string> AwakeGuardChild::try_wait() {
  if (reaped_) return std::string("already reaped");
  const auto status = child_.try_wait();
  if (!status) return std::nullopt;
  reaped_ = true;
  pid_t expected = child_.pid();
  // Clears the pid only if it is still this child's: if 4100 ended but 4200 is already recorded,
  // 4200 stays.
  g_current.compare_exchange_strong(expected, 0);
  return platform::status_text(*status);
}

void AwakeGuardChild::kill() {
  // If this throws, the recorded pid remains, so the exit path can still try to end the child.
  child_.kill();
  reaped_ = true;
  pid_t expected = child_.pid();
  g_current.compare_exchange_strong(expected, 0);
}

// Each inhibitor holds its lock while its sleep command runs, for one day (86400 s); the monitor
// then starts a new one.
const std::vector<std::vector<std::string>>& inhibitor_command_lines() {
  static const std::vector<std::vector<std::string>> lines = {
      {"gnome-session-inhibit", "--reason", "NORVANE Trading", "--inhibit", "idle", "sleep", "1d"},
      {"systemd-inhibit", "--why", "NORVANE Trading", "--what", "idle:sleep", "sleep", "86400"}};
  return lines;
}

std::shared_ptr<AwakeGuardChild> start_inhibitor() {
  try {
    // Only a failure to start leads to the second program. One that starts and soon exits is
    // noticed by the monitor instead.
    return spawn_one(inhibitor_command_lines()[0]);
  } catch (const std::system_error&) {
    return spawn_one(inhibitor_command_lines()[1]);
  }
}

// The exchange hands out the pid once, so two exit paths cannot both kill it.
void end_inhibitor_for_exit() noexcept { platform::kill_and_reap(g_current.exchange(0)); }

platform::Task<void> awake_guard_monitor(std::shared_ptr<platform::AsyncCell<bool>> enabled,
                                         std::shared_ptr<platform::AsyncCell<std::shared_ptr<AwakeGuardChild>>> child,
                                         std::shared_ptr<platform::Clock> clock) {
  platform::Interval interval(std::chrono::seconds(5), std::move(clock));
  for (;;) {
    co_await interval.tick();
    if (!co_await enabled->get()) continue;
    if (service_mode()) continue;
    auto slot = co_await child->lock();
    // Stays true for an empty slot, an ended child and one that cannot be queried.
    bool start = true;
    if (*slot) {
      try {
        if (auto ended = (*slot)->try_wait())
          log::root_logger().warn("⚠️ [AwakeGuard Monitor] Linux inhibitor exited ({}), respawning...", *ended);
        else start = false;
      } catch (const std::system_error&) {
        // A child that cannot be waited for is replaced below.
      }
    }
    if (!start) continue;
    try {
      *slot = start_inhibitor();
      log::root_logger().info("✅ [AwakeGuard Monitor] Linux inhibitor respawned successfully");
    } catch (const std::system_error&) {
      // No inhibitor this round; the next round tries again.
    }
  }
}

void register_wake_lock_commands(dispatch::CommandDispatcher& dispatcher) {
  dispatcher.add_async("enable_wake_lock", [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    // The flag stays set even if the start below fails, so outside service mode the monitor keeps
    // trying.
    co_await ctx.state->awake_guard_enabled->set(true);
    auto slot = co_await ctx.state->awake_guard_child->lock();
    // A filled slot is not checked for a live child here; that is the monitor's task.
    if (*slot) co_return json::Value(true);
    try {
      *slot = start_inhibitor();
    } catch (const std::system_error& e) {
      const std::string text = e.code().message();
      log::root_logger().error("❌ Failed to start Linux wake-lock: {}", text);
      throw dispatch::CommandError("Failed to enable wake lock on Linux: " + text);
    }
    log::root_logger().info("✅ Awake Guard enabled ({} started)", (*slot)->program());
    co_return json::Value(true);
  });
  dispatcher.add_async("disable_wake_lock", [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    co_await ctx.state->awake_guard_enabled->set(false);
    auto slot = co_await ctx.state->awake_guard_child->lock();
    // The slot is emptied before the kill, so even after a failed kill a later enable starts a new
    // child.
    auto taken = std::move(*slot);
    *slot = nullptr;
    if (!taken) co_return json::Value(true);
    try {
      taken->kill();
    } catch (const std::system_error& e) {
      const std::string text = e.code().message();
      log::root_logger().error("❌ Failed to kill Linux wake-lock process: {}", text);
      throw dispatch::CommandError("Failed to disable wake lock: " + text);
    }
    log::root_logger().info("✅ Awake Guard disabled (Linux inhibit killed)");
    co_return json::Value(true);
  });
}

}  // namespace norvane::core
