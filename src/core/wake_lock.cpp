#include "core/wake_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/log.hpp"

extern char** environ;

namespace norvane::core {

namespace {

// The pid of the inhibitor the program currently owns, for the exit paths.
std::atomic<pid_t> g_current{0};

// Resolves a program name on PATH before forking (the child may only call async-signal-safe
// functions); empty when not found or not executable.
std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

std::shared_ptr<AwakeGuardChild> spawn_one(const std::vector<std::string>& argv) {
  const std::string program = find_on_path(argv[0]);
  if (program.empty()) throw std::system_error(ENOENT, std::generic_category());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    throw std::system_error(e, std::generic_category());
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execve(program.c_str(), args.data(), environ);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(child_errno, std::generic_category());
  }
  g_current.store(pid);
  return std::make_shared<AwakeGuardChild>(pid, argv[0]);
}

bool service_mode() { return std::getenv("IS_SYSTEMD_SERVICE") != nullptr; }

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

AwakeGuardChild::AwakeGuardChild(pid_t pid, std::string program) : pid_(pid), program_(std::move(program)) {}

AwakeGuardChild::~AwakeGuardChild() {
  if (reaped_) return;
  // Reap it if it has already ended; a running one stays (the exit path or a later kill ends it).
  int status = 0;
  (void)waitpid(pid_, &status, WNOHANG);
}

std::optional<std::string> AwakeGuardChild::try_wait() {
  if (reaped_) return std::string("already reaped");
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r < 0) throw std::system_error(errno, std::generic_category());
  reaped_ = true;
  pid_t expected = pid_;
  g_current.compare_exchange_strong(expected, 0);
  return status_text(status);
}

void AwakeGuardChild::kill() {
  if (!reaped_) {
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) throw std::system_error(errno, std::generic_category());
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_t expected = pid_;
  g_current.compare_exchange_strong(expected, 0);
}

const std::vector<std::vector<std::string>>& inhibitor_command_lines() {
  static const std::vector<std::vector<std::string>> lines = {
      {"gnome-session-inhibit", "--reason", "NORVANE Trading", "--inhibit", "idle", "sleep", "1d"},
      {"systemd-inhibit", "--why", "NORVANE Trading", "--what", "idle:sleep", "sleep", "86400"}};
  return lines;
}

std::shared_ptr<AwakeGuardChild> start_inhibitor() {
  try {
    return spawn_one(inhibitor_command_lines()[0]);
  } catch (const std::system_error&) {
    return spawn_one(inhibitor_command_lines()[1]);
  }
}

void end_inhibitor_for_exit() noexcept {
  const pid_t pid = g_current.exchange(0);
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
}

platform::Task<void> awake_guard_monitor(std::shared_ptr<platform::AsyncCell<bool>> enabled,
                                         std::shared_ptr<platform::AsyncCell<std::shared_ptr<AwakeGuardChild>>> child,
                                         std::shared_ptr<platform::Clock> clock) {
  platform::Interval interval(std::chrono::seconds(5), std::move(clock));
  for (;;) {
    co_await interval.tick();
    if (!co_await enabled->get()) continue;
    if (service_mode()) continue;
    auto slot = co_await child->lock();
    bool start = true;
    if (*slot) {
      try {
        if (auto ended = (*slot)->try_wait())
          log::root_logger().warn("⚠️ [AwakeGuard Monitor] Linux inhibitor exited ({}), respawning...", *ended);
        else
          start = false;
      } catch (const std::system_error&) {
      }
    }
    if (!start) continue;
    try {
      *slot = start_inhibitor();
      log::root_logger().info("✅ [AwakeGuard Monitor] Linux inhibitor respawned successfully");
    } catch (const std::system_error&) {
    }
  }
}

void register_wake_lock_commands(CommandDispatcher& dispatcher) {
  dispatcher.add_async("enable_wake_lock", [](CommandContext ctx) -> platform::Task<json::Value> {
    co_await ctx.state->awake_guard_enabled->set(true);
    auto slot = co_await ctx.state->awake_guard_child->lock();
    if (*slot) co_return json::Value(true);
    try {
      *slot = start_inhibitor();
    } catch (const std::system_error& e) {
      const std::string text = e.code().message();
      log::root_logger().error("❌ Failed to start Linux wake-lock: {}", text);
      throw CommandError("Failed to enable wake lock on Linux: " + text);
    }
    log::root_logger().info("✅ Awake Guard enabled ({} started)", (*slot)->program());
    co_return json::Value(true);
  });
  dispatcher.add_async("disable_wake_lock", [](CommandContext ctx) -> platform::Task<json::Value> {
    co_await ctx.state->awake_guard_enabled->set(false);
    auto slot = co_await ctx.state->awake_guard_child->lock();
    auto taken = std::move(*slot);
    *slot = nullptr;
    if (!taken) co_return json::Value(true);
    try {
      taken->kill();
    } catch (const std::system_error& e) {
      const std::string text = e.code().message();
      log::root_logger().error("❌ Failed to kill Linux wake-lock process: {}", text);
      throw CommandError("Failed to disable wake lock: " + text);
    }
    log::root_logger().info("✅ Awake Guard disabled (Linux inhibit killed)");
    co_return json::Value(true);
  });
}

}  // namespace norvane::core
