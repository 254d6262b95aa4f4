#pragma once
// Single GUI instance per user: the first copy of the program becomes the primary instance and
// listens on a per-user Unix socket; a later copy hands its argument list and working directory
// over to the primary and then ends instead of opening windows of its own. Needs no desktop
// session (no D-Bus).
//
// Contract:
//  - Election is by an exclusive, non-blocking flock on `instance.lock` in the instance directory:
//    the holder is the primary for as long as the SingleInstance object lives (the kernel drops the
//    lock when the process dies, however it dies). The primary replaces any stale `instance.sock`.
//  - A later copy connects to `instance.sock` (retrying while the primary is still starting, up to
//    the connect limit), sends one line `{"args":[...],"cwd":"..."}` and waits for the primary's
//    "ok" line (up to the reply limit). Outcome HandedOver: the caller ends the process with
//    status 0. Outcome Failed (lock held but nobody answers in time, or the message was refused):
//    the caller must not open a second GUI either; it writes the error (not logged here) to
//    standard error and ends with status 1.
//  - Outcome Unavailable: the directory cannot be used safely (not a real directory, not owned by
//    this user, reachable by group or others, path too long) or the lock cannot be opened; the
//    program runs without single-instance. A warning is logged.
//  - The primary accepts only peers of its own user id (SO_PEERCRED); a message longer than
//    kMaxHandoverBytes, not valid JSON, or with fields of the wrong type is dropped with a warning
//    and the connection closed without reply. Connections are read on the listener thread with a
//    time limit per connection, never on the caller's GUI thread.
//  - The callback runs on the listener thread, one hand-over at a time; a GUI caller carries the
//    work to its GUI thread from there. Exceptions from the callback are logged and swallowed.
//  - Destruction stops and joins the listener thread and removes the socket file.
//  - Nothing here throws; failures are outcomes or log lines.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::shell {

// The name that opens the line the primary prints for each hand-over.
inline constexpr std::string_view kPackageName = "norvane";
inline constexpr std::size_t kMaxHandoverBytes = std::size_t{64} * 1024;

// What a starting copy hands over: its argument list (program name first) and working directory.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

using HandoverCallback = std::function<void(Handover)>;

struct SingleInstanceLimits {
  std::chrono::milliseconds connect{3000};  // later copy: how long to wait for a listener
  std::chrono::milliseconds reply{3000};    // later copy: how long to wait for the "ok" line
  std::chrono::milliseconds read{2000};     // primary: how long one connection may take
};

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Failed, Unavailable };

  struct Result {
    Outcome outcome = Outcome::Unavailable;
    std::unique_ptr<SingleInstance> primary;  // set exactly when outcome is Primary
    std::string error;                        // why, for Failed and Unavailable
  };

  // Becomes the primary in `dir` (created 0700 when missing), or hands `self` over to the primary.
  [[nodiscard]] static Result acquire(const std::filesystem::path& dir, Handover self, HandoverCallback on_handover,
                                      SingleInstanceLimits limits = {});

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// $XDG_RUNTIME_DIR/norvane when that variable holds an absolute path, else /tmp/norvane-<uid>.
[[nodiscard]] std::filesystem::path runtime_dir_for_user(const std::optional<std::string>& xdg_runtime_dir,
                                                         unsigned uid);
[[nodiscard]] std::filesystem::path runtime_dir_for_user();

// This process's hand-over: argv as given and the current directory ("" when unknown).
[[nodiscard]] Handover current_process_handover(int argc, const char* const* argv);

// `norvane, ["a", "b"], /cwd`: each argument quoted, with '"', '\' and control characters escaped.
[[nodiscard]] std::string format_handover_line(std::string_view package, const std::vector<std::string>& args,
                                               std::string_view cwd);

}  // namespace norvane::shell
