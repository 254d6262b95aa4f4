/*
 * Keeps one running copy of the program per instance directory and passes a later start's
 * arguments and working directory to it. A file lock decides who is primary; the primary listens
 * on a Unix socket in the same directory from its own thread. A later copy connects, sends one
 * line of JSON and waits for a short confirmation. If the holder lets go of the lock meanwhile,
 * the later copy takes over as primary. Socket reads and writes run against deadlines, so a silent
 * peer cannot hold either side indefinitely.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/log.hpp"

namespace norvane::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::string_view kAck = "ok";

// Created on first use, which C++ makes thread-safe; both the starting thread and the listener log
// through it.
const log::Logger& logger() {
  static const log::Logger l("norvane::single_instance");
  return l;
}

std::string errno_text(int err) { return std::strerror(err); }

// Sole owner of a file descriptor, with -1 meaning none. A move leaves -1 behind, so each
// descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor and lose it.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Rounds down to whole milliseconds and stops at 0, since poll takes a negative time-out as "wait
// for ever". With 0 poll still checks once, so data that is already there is seen.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events`, the deadline passes (false) or `stop_fd` fires (false).
bool wait_for(int fd, short events, Clock::time_point deadline, int stop_fd = -1) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, ms_left(deadline));
    // A signal cut the wait short; the next round computes the remaining time anew, so
    // interruptions don't extend the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Stop wins even when fd is ready too, so shutting down does not wait for a busy peer.
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return false;
    // Also true on a hang-up or error, which poll reports unasked; the recv or send that follows
    // then finds out what happened.
    return fds[0].revents != 0;
  }
}

// Reads up to the first line feed. nullopt on time-out, stop, end of stream before the line feed
// or a line longer than `limit`; `too_long` tells the last case apart.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline, int stop_fd,
                                     bool& too_long) {
  too_long = false;
  std::string buf;
  char chunk[4096];
  for (;;) {
    // One deadline covers the whole line, so a peer sending a byte at a time gains no extra time
    // by it.
    if (!wait_for(fd, POLLIN, deadline, stop_fd)) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      // Readiness can turn out to be stale; going back to the wait keeps the deadline and the stop
      // signal in force.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
    if (const auto nl = buf.find('\n'); nl != std::string::npos) {
      // The limit leaves out the line feed: with a limit of 256, a line feed at index 256 ends an
      // accepted line and one at index 257 does not. The whole buffer is searched first because
      // one chunk can carry the line feed and bytes beyond the limit.
      if (nl > limit) {
        too_long = true;
        return std::nullopt;
      }
      // Bytes after the line feed are thrown away, so a connection carries one message in each
      // direction.
      buf.resize(nl);
      return buf;
    }
    // Stops a peer that never sends a line feed from growing the buffer without end; it passes the
    // limit by at most one chunk.
    if (buf.size() > limit) {
      too_long = true;
      return std::nullopt;
    }
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. MSG_DONTWAIT keeps a blocking socket from outlasting the deadline.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    // send may take just part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Both members are required and every argument must be a string; otherwise the whole message is
// rejected rather than partly used. Other members are ignored.
std::optional<Handover> parse_handover(std::string_view line) {
  norvane::json::Value j;
  try {
    j = norvane::json::parse(line);
  } catch (const norvane::json::Error&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  if (args == j.end() || cwd == j.end() || !args->is_array() || !cwd->is_string()) return std::nullopt;
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

std::string encode_handover(const Handover& h) {
  const nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  // Arguments and paths on Linux need not be UTF-8; replace substitutes the bad bytes where dump
  // would otherwise throw. JSON escapes line feeds inside strings and the compact form adds none,
  // so the message stays on one line, as read_line needs.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // Leaves room for the closing zero byte: sun_path has 108 bytes on Linux, so a path of 107 fits
  // and one of 108 is refused instead of being cut.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
}

}  // namespace

// State of the primary, used by the listener thread through a plain pointer. It must stay at one
// address and outlive that thread, which the destructor ensures by joining. Holding lock_fd open
// is what keeps this copy primary.
struct SingleInstance::Impl {
  Fd dir_fd;
  Fd lock_fd;
  Fd listen_fd;
  Fd stop_fd;
  fs::path socket_path;
  HandoverCallback on_handover;
  SingleInstanceLimits limits;
  std::thread listener;

  // Handles connections one at a time on the listener thread, so on_handover calls never overlap,
  // but a slow one holds up the next sender.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        logger().error("single-instance listener stopped: {}", errno_text(errno));
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if (fds[0].revents == 0) continue;
      Fd conn(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // The sender may have gone between poll and accept; that is no reason to stop listening.
      if (!conn.valid()) continue;
      handle(conn.get());
    }
  }

  // Identifies the sender, reads one line, calls the handler and then confirms. A dropped message
  // gets no confirmation, and the sender sees the connection close.
  void handle(int conn) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
      logger().warn("single-instance: dropped a connection whose sender could not be identified");
      return;
    }
    // The user id comes from the kernel, not from the message, so the sender cannot choose it.
    if (peer.uid != ::geteuid()) {
      logger().warn("single-instance: dropped a connection from user id {} (process {})", peer.uid, peer.pid);
      return;
    }
    bool too_long = false;
    const auto line = read_line(conn, kMaxHandoverBytes, Clock::now() + limits.read, stop_fd.get(), too_long);
    if (!line) {
      if (too_long) logger().warn("single-instance: dropped a hand-over longer than {} bytes", kMaxHandoverBytes);
      else logger().warn("single-instance: dropped an incomplete hand-over from process {}", peer.pid);
      return;
    }
    auto handover = parse_handover(*line);
    if (!handover) {
      logger().warn("single-instance: dropped a malformed hand-over from process {}", peer.pid);
      return;
    }
    // An exception leaving the thread function would end the program. The confirmation below is
    // sent even after a failed handler, since the message did arrive, and waits until the handler
    // returns, so its running time counts against the sender's reply deadline.
    try {
      if (on_handover) on_handover(std::move(*handover));
    } catch (const std::exception& e) {
      logger().error("single-instance: the hand-over handler failed: {}", e.what());
    } catch (...) {
      logger().error("single-instance: the hand-over handler failed");
    }
    (void)write_all(conn, std::string(kAck) + "\n", Clock::now() + limits.read);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Signals stop, waits for the listener, then removes the socket. The lock is released afterwards,
// when impl_ is destroyed, so a successor's new socket cannot be the one deleted here. A handler
// still running delays the join, and it must not destroy this object itself.
SingleInstance::~SingleInstance() {
  const std::uint64_t one = 1;
  // An eventfd takes exactly eight bytes. Nobody reads the counter back, so it stays signalled: a
  // listener in the middle of read_line sees it there and again in serve.
  if (impl_->stop_fd.valid()) (void)!::write(impl_->stop_fd.get(), &one, sizeof one);
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->listen_fd.reset();
  // Still ours: nobody else can bind there while we hold the lock.
  (void)::unlinkat(impl_->dir_fd.get(), kSocketName, 0);
}

const fs::path& SingleInstance::socket_path() const { return impl_->socket_path; }

namespace {

using Outcome = SingleInstance::Outcome;

// Opens the instance directory, creating it 0700, and answers its descriptor or why it is unsafe.
Fd open_private_dir(const fs::path& dir, std::string& error) {
  // Makes one level only; the parent must exist. A directory that is already there is fine here
  // and is checked below like a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = fmt::format("cannot create {}: {}", dir.string(), errno_text(errno));
    return {};
  }
  // O_NOFOLLOW refuses a symbolic link as the last component. The checks below and the later
  // openat and unlinkat calls use this descriptor, so they concern the same directory even if the
  // path is renamed.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    error = errno == ELOOP || errno == ENOTDIR ? fmt::format("{} is not a directory of its own", dir.string())
                                               : fmt::format("cannot open {}: {}", dir.string(), errno_text(errno));
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = fmt::format("{} is not a directory", dir.string());
    return {};
  }
  if (st.st_uid != ::geteuid()) {
    error = fmt::format("{} belongs to user id {}, not to this user", dir.string(), st.st_uid);
    return {};
  }
  // Mode 0700 gives 0 and passes; 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) {
    error = fmt::format("{} is open to group or others (mode {:o})", dir.string(), st.st_mode & 0777);
    return {};
  }
  return fd;
}

// For trouble with the mechanism itself: the program can still run, just without the
// single-instance check.
SingleInstance::Result unavailable(std::string error) {
  logger().warn("single-instance unavailable, running without it: {}", error);
  return {Outcome::Unavailable, nullptr, std::move(error)};
}

// Not logged: the caller reports it on its way out.
SingleInstance::Result failed(std::string error) { return {Outcome::Failed, nullptr, std::move(error)}; }

enum class LockState { Taken, Held, Error };

// Never waits. flock belongs to the open file, so the kernel frees it when the last descriptor
// closes, even if the process is killed; a left-over lock file therefore blocks nobody.
LockState try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockState::Held : LockState::Error;
  }
}

}  // namespace

// Tries the lock first and becomes primary if it is free. Otherwise it hands self over to the
// holder, retaking the lock attempt whenever the holder seems absent. on_handover runs on the
// listener thread and is used only if this copy becomes primary.
SingleInstance::Result SingleInstance::acquire(const fs::path& dir, Handover self, HandoverCallback on_handover,
                                               SingleInstanceLimits limits) {
  std::string error;
  Fd dir_fd = open_private_dir(dir, error);
  if (!dir_fd.valid()) return unavailable(std::move(error));
  const fs::path socket_path = dir / kSocketName;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr))
    return unavailable(fmt::format("socket path too long: {}", socket_path.string()));
  // O_CLOEXEC matters for the lock as well: a child program that inherited the descriptor would
  // keep the lock after this process ended.
  Fd lock_fd(::openat(dir_fd.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!lock_fd.valid()) return unavailable(fmt::format("cannot open the lock file: {}", errno_text(errno)));

  // Call only with the lock held: it deletes whatever socket a former primary left, because bind
  // fails on an existing name. It moves the descriptors and handler out of acquire, so its result
  // must be returned straight away.
  auto become_primary = [&]() -> Result {
    (void)::unlinkat(dir_fd.get(), kSocketName, 0);
    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd.valid()) return unavailable(fmt::format("cannot create a socket: {}", errno_text(errno)));
    if (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      return unavailable(fmt::format("cannot bind {}: {}", socket_path.string(), errno_text(errno)));
    if (::listen(listen_fd.get(), 16) != 0) {
      // Saved first, because unlinkat may overwrite errno.
      const int err = errno;
      (void)::unlinkat(dir_fd.get(), kSocketName, 0);
      return unavailable(fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text(err)));
    }
    Fd stop_fd(::eventfd(0, EFD_CLOEXEC));
    if (!stop_fd.valid()) {
      const int err = errno;
      (void)::unlinkat(dir_fd.get(), kSocketName, 0);
      return unavailable(fmt::format("cannot create the stop signal: {}", errno_text(err)));
    }
    auto impl = std::make_unique<Impl>();
    impl->dir_fd = std::move(dir_fd);
    impl->lock_fd = std::move(lock_fd);
    impl->listen_fd = std::move(listen_fd);
    impl->stop_fd = std::move(stop_fd);
    impl->socket_path = socket_path;
    impl->on_handover = std::move(on_handover);
    impl->limits = limits;
    // Moving the unique_ptr does not move the Impl, so this pointer stays valid for the thread.
    Impl* raw = impl.get();
    std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(impl)));
    try {
      raw->listener = std::thread([raw] { raw->serve(); });
    } catch (const std::exception& e) {
      // instance is destroyed on return; with no thread to join, its destructor still removes the
      // socket and lets go of the lock.
      return unavailable(fmt::format("cannot start the listener thread: {}", e.what()));
    }
    logger().info("single instance: listening on {}", socket_path.string());
    return {Outcome::Primary, std::move(instance), {}};
  };

  switch (try_lock(lock_fd.get())) {
    case LockState::Taken:
      return become_primary();
    case LockState::Error:
      return unavailable(fmt::format("cannot lock {}: {}", kLockName, errno_text(errno)));
    case LockState::Held:
      break;
  }

  const std::string message = encode_handover(self);
  // The same limit the listener applies, so an oversized message is reported here with its size
  // instead of being dropped over there.
  if (message.size() > kMaxHandoverBytes)
    return failed(fmt::format("the argument list is too long to hand over ({} bytes)", message.size()));

  // The primary may still be starting (no listener yet) or dying (lock not yet released).
  const auto connect_deadline = Clock::now() + limits.connect;
  Fd conn;
  for (;;) {
    // Each attempt gets a fresh socket; the assignment closes the previous one.
    conn = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn.valid()) return failed(fmt::format("cannot create a socket: {}", errno_text(errno)));
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    // These errors can pass: no socket file yet, a file nobody listens on, a full queue or a
    // signal. Others would not improve by waiting.
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR)
      return failed(fmt::format("cannot connect to {}: {}", socket_path.string(), errno_text(err)));
    // The holder may have ended since the last try; then this copy takes its place instead of
    // waiting for the deadline.
    if (try_lock(lock_fd.get()) == LockState::Taken) return become_primary();
    if (Clock::now() >= connect_deadline)
      return failed(fmt::format("the running copy did not answer on {} within {} ms", socket_path.string(),
                                limits.connect.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // A copy that is going down (killed by a trader's new start, say) may still take connections
  // into its backlog and answer none. Once it lets the lock go, this copy runs in its place; a
  // copy that stays and does not answer fails the start.
  auto primary_gone_or = [&](std::string error) -> Result {
    conn = Fd();
    const auto lock_deadline = Clock::now() + limits.connect;
    for (;;) {
      const LockState state = try_lock(lock_fd.get());
      if (state == LockState::Taken) return become_primary();
      // The original error is reported, not the lock's, as it says why the hand-over did not work.
      if (state == LockState::Error || Clock::now() >= lock_deadline) return failed(std::move(error));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  };

  const auto reply_deadline = Clock::now() + limits.reply;
  if (!write_all(conn.get(), message + "\n", reply_deadline))
    return primary_gone_or("cannot send the hand-over to the running copy");
  bool too_long = false;
  const auto reply = read_line(conn.get(), 256, reply_deadline, -1, too_long);
  if (!reply) return primary_gone_or("the running copy did not confirm the hand-over");
  // An answer did come, so the running copy is alive and waiting for the lock would not help.
  if (*reply != kAck) return failed("the running copy refused the hand-over");
  return {Outcome::HandedOver, nullptr, {}};
}

// "/run/user/1000" gives "/run/user/1000/norvane". An unset, empty or relative value gives
// "/tmp/norvane-1000" for user id 1000; a relative one would depend on the working directory, and
// two copies could miss each other.
fs::path runtime_dir_for_user(const std::optional<std::string>& xdg_runtime_dir, unsigned uid) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && fs::path(*xdg_runtime_dir).is_absolute())
    return fs::path(*xdg_runtime_dir) / "norvane";
  return fs::path("/tmp") / ("norvane-" + std::to_string(uid));
}

fs::path runtime_dir_for_user() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return runtime_dir_for_user(xdg ? std::optional<std::string>(xdg) : std::nullopt, ::geteuid());
}

Handover current_process_handover(int argc, const char* const* argv) {
  Handover h;
  // Includes the program name at index 0. A null entry becomes an empty string, so later arguments
  // keep their positions.
  for (int i = 0; i < argc; ++i) h.args.emplace_back(argv[i] ? argv[i] : "");
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  // If the directory cannot be read, for example because it was deleted, cwd stays empty and the
  // hand-over still goes ahead.
  if (!ec) h.cwd = cwd.string();
  return h;
}

// For the package "app", the arguments "a" and "b c" and the directory "/home" the line reads:
// app, ["a", "b c"], /home. With no arguments the brackets stay empty.
std::string format_handover_line(std::string_view package, const std::vector<std::string>& args, std::string_view cwd) {
  std::string out(package);
  out += ", [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    append_escaped(out, args[i], true);
    out += '"';
  }
  out += "], ";
  append_escaped(out, cwd, false);
  return out;
}

}  // namespace norvane::shell
