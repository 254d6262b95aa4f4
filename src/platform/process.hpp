#pragma once
// Child processes: the one way the program starts another program.
//
// Contract:
// - A program is always started from an argument list, never through a shell. A first argument
//   without "/" is looked up on PATH (else "/usr/local/bin:/usr/bin:/bin") before anything is
//   started; the child inherits the environment.
// - Start failures, including a failed exec in the child, are reported to the caller with the
//   system's text ("No such file or directory"); a started program's own failure is its status.
// - The child runs only async-signal-safe calls between fork and exec, so starting is safe from
//   any thread of this multi-threaded program. Descriptors of this process opened with CLOEXEC
//   (everything the platform opens) do not leak into children.
// - Nothing here blocks a runtime thread longer than `run` waits for its program.
#include <sys/types.h>
#include <chrono>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/clock.hpp"

namespace norvane::platform {

// Lets one start through per interval of steady time and refuses the others, for every caller
// sharing the object. Thread-safe.
class StartRate {
 public:
  // A null clock is the process default clock, read at each call.
  explicit StartRate(Clock::duration interval, std::shared_ptr<Clock> clock = nullptr);
  // True (and the interval starts again) when no start was let through within the last interval.
  [[nodiscard]] bool try_start();

 private:
  Clock::duration interval_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::optional<Clock::steady_time> last_;
};

// The limit every command that opens an address in the desktop's browser shares: one start a
// second. A call it refuses answers kTooManyLaunchesText.
[[nodiscard]] std::shared_ptr<StartRate> browser_start_rate();
inline constexpr std::string_view kTooManyLaunchesText = "Too many browser launches, try again";

// Starts argv in a session of its own and forgets it: it outlives this process, is never a
// zombie of it (it is handed to init at once) and is not waited for. nullopt when it started,
// else the system's error text.
[[nodiscard]] std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

struct RunResult {
  int status = 0;      // as waitpid reports it
  std::string output;  // standard output, when captured
  [[nodiscard]] bool exited_ok() const noexcept;
};

// Runs argv to its end and reaps it; standard output is collected when `capture_output`.
// nullopt when it could not be started.
[[nodiscard]] std::optional<RunResult> run(const std::vector<std::string>& argv, bool capture_output = false);

// One child this process owns and must reap. Not copyable; thread-compatible.
class Child {
 public:
  struct Options {
    // SIGKILL the child when the thread that started it ends, i.e. with this process: no
    // helper outlives the program even on a crash.
    bool die_with_parent = false;
  };

  // Throws std::system_error with the start failure.
  [[nodiscard]] static Child start(const std::vector<std::string>& argv, Options options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Reaps an already ended child; a running one is left alone (see kill()).
  ~Child();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // Non-blocking: nullopt while running; the wait status once ended (and reaped). Throws
  // std::system_error when the status cannot be queried.
  [[nodiscard]] std::optional<int> try_wait();
  // SIGKILL and reap; throws std::system_error with the system's text. No-op once reaped.
  void kill();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
  bool reaped_ = true;
};

// "exit status: 3", "signal: 9": a wait status as the logs show it.
[[nodiscard]] std::string status_text(int status);

// SIGKILL and reap a child of this process by id, for exit paths that hold only the id. Never
// throws; a child already gone is ignored.
void kill_and_reap(pid_t pid) noexcept;

// SIGKILL to a process that is not ours to reap; false when it could not be signalled.
bool kill_process(pid_t pid) noexcept;

// Waits until a process that is not ours has ended (gone, or a zombie with no other thread left:
// its descriptors, sockets and locks are released either way), checking every few milliseconds
// for at most `limit`.
// A SIGKILL is delivered asynchronously, so whoever takes over what the process held must wait
// for this first. True once it has ended.
bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) noexcept;

}  // namespace norvane::platform
