/*
 * Starts programs with fork and exec, and waits for, signals or inspects processes. An argument
 * list first goes through prepare, which finds the program and builds the exec arrays, and then to
 * fork_exec, whose pipe tells a failed exec apart from a program that ran. spawn_detached, run and
 * Child::start differ in the ChildSetup they pass and in who reaps the process. The functions at
 * the end work from a bare process id; waiting for a foreign process reads /proc, because waitpid
 * covers only children.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace norvane::platform {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Resolved before fork: the child may only make async-signal-safe calls.
std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current directory: with PATH "/a::/b" and name "x" the loop tries
    // "/a/x", "./x" and "/b/x".
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// argv points into the strings of the caller's argument list, so that list must stay alive and
// unchanged until fork_exec returns.
struct Prepared {
  std::string program;
  std::vector<char*> argv;
};

// errno of the failure, 0 when ready to start.
int prepare(const std::vector<std::string>& args, Prepared& out) {
  if (args.empty()) return EINVAL;
  out.program = find_program(args[0]);
  if (out.program.empty()) return ENOENT;
  // argv[0] stays as the caller wrote it, even when program holds a full path found on PATH.
  for (const auto& a : args) out.argv.push_back(const_cast<char*>(a.c_str()));
  out.argv.push_back(nullptr);
  return 0;
}

void write_errno(int fd, int err) {
  while (write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

// The errno the child reported through the close-on-exec pipe; 0 when its exec succeeded.
int read_child_errno(int fd) {
  int err = 0;
  ssize_t n;
  while ((n = read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  // A read of 0 bytes is end of file: exec closed the last write end without a report.
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

enum class Mode { plain, detached };

struct ChildSetup {
  Mode mode = Mode::plain;
  bool die_with_parent = false;
  int stdout_fd = -1;  // dup'ed onto standard output when >= 0
};

// fork + exec with a report pipe. Answers the child's pid or -errno. In detached mode the pid
// is that of the intermediate child, already reaped on return.
pid_t fork_exec(const Prepared& p, const ChildSetup& setup) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -errno;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return -e;
  }
  if (pid == 0) {
    close(report[0]);
    if (setup.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have ended before prctl took effect, and then the signal would never come;
      // a changed parent id reveals that.
      if (getppid() != parent) _exit(127);
    }
    // dup2 leaves close-on-exec off on the copy, so standard output survives exec while the
    // original pipe ends close.
    if (setup.stdout_fd >= 0 && dup2(setup.stdout_fd, STDOUT_FILENO) < 0) {
      write_errno(report[1], errno);
      _exit(127);
    }
    if (setup.mode == Mode::detached) {
      if (setsid() < 0) {
        write_errno(report[1], errno);
        _exit(127);
      }
      // The grandchild runs the program; this child ends at once, so init adopts and reaps it.
      const pid_t grandchild = fork();
      if (grandchild < 0) {
        write_errno(report[1], errno);
        _exit(127);
      }
      if (grandchild > 0) _exit(0);
    }
    execve(p.program.c_str(), p.argv.data(), environ);
    write_errno(report[1], errno);
    _exit(127);
  }
  // The parent's own write end must be closed before the read, or end of file would never arrive
  // after a successful exec.
  close(report[1]);
  // In detached mode the grandchild holds a write end too, so this waits for its exec and not just
  // for the intermediate child's exit.
  const int child_errno = read_child_errno(report[0]);
  close(report[0]);
  if (setup.mode == Mode::detached) (void)wait_for(pid);
  if (child_errno != 0) {
    // The caller gets only the error and no pid, so the failed child must be reaped here.
    if (setup.mode == Mode::plain) (void)wait_for(pid);
    return -child_errno;
  }
  return pid;
}

}  // namespace

StartRate::StartRate(Clock::duration interval, std::shared_ptr<Clock> clock)
    : interval_(interval), clock_(std::move(clock)) {}

bool StartRate::try_start() {
  const auto now = (clock_ ? clock_ : default_clock())->steady_now();
  std::lock_guard lock(mutex_);
  // With an interval of 1 s and a start at 10.0 s, a call at 10.9 s is refused and one at 11.0 s
  // passes. A refusal leaves last_ alone, so repeated calls do not extend the wait.
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

std::shared_ptr<StartRate> browser_start_rate() {
  static const auto rate = std::make_shared<StartRate>(std::chrono::seconds(1));
  return rate;
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  Prepared p;
  if (const int e = prepare(argv, p)) return errno_text(e);
  ChildSetup setup;
  setup.mode = Mode::detached;
  const pid_t pid = fork_exec(p, setup);
  if (pid < 0) return errno_text(-pid);
  return std::nullopt;
}

bool RunResult::exited_ok() const noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::optional<RunResult> run(const std::vector<std::string>& argv, bool capture_output) {
  Prepared p;
  if (prepare(argv, p) != 0) return std::nullopt;
  int out[2] = {-1, -1};
  if (capture_output && pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  ChildSetup setup;
  // Without capture this is still -1, and the child keeps the inherited standard output.
  setup.stdout_fd = out[1];
  const pid_t pid = fork_exec(p, setup);
  // While this process held a write end, the read loop below would never see end of file.
  if (out[1] >= 0) close(out[1]);
  RunResult result;
  if (out[0] >= 0) {
    if (pid > 0) {
      char buf[4096];
      // The output is drained before waiting: a child that fills the pipe blocks until someone
      // reads, so waiting first could hang both sides.
      for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
    }
    close(out[0]);
  }
  if (pid < 0) return std::nullopt;
  result.status = wait_for(pid);
  return result;
}

Child Child::start(const std::vector<std::string>& argv, Options options) {
  Prepared p;
  if (const int e = prepare(argv, p)) throw std::system_error(e, std::generic_category());
  ChildSetup setup;
  setup.die_with_parent = options.die_with_parent;
  const pid_t pid = fork_exec(p, setup);
  if (pid < 0) throw std::system_error(-pid, std::generic_category());
  Child c(pid);
  // The constructor leaves reaped_ true; clearing it hands this object the duty to reap.
  c.reaped_ = false;
  return c;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), reaped_(std::exchange(other.reaped_, true)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The old child gets one non-blocking reap before its id is overwritten, as in the destructor.
    if (!reaped_) (void)waitpid(pid_, nullptr, WNOHANG);
    pid_ = std::exchange(other.pid_, 0);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

Child::~Child() {
  if (!reaped_) (void)waitpid(pid_, nullptr, WNOHANG);
}

std::optional<int> Child::try_wait() {
  // Once reaped, the id may belong to another process, so it must not be queried again.
  if (reaped_) throw std::system_error(ECHILD, std::generic_category());
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r < 0) throw std::system_error(errno, std::generic_category());
  reaped_ = true;
  return status;
}

void Child::kill() {
  if (reaped_) return;
  // ESRCH means there is nothing left to signal, so it is not an error here.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) throw std::system_error(errno, std::generic_category());
  (void)wait_for(pid_);
  reaped_ = true;
}

std::string status_text(int status) {
  // On Linux a raw status of 768 (3 * 256) gives "exit status: 3", and a raw 9 gives "signal: 9".
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void kill_and_reap(pid_t pid) noexcept {
  // To kill, 0 means the caller's own process group and -1 every process it may signal, so such
  // ids must not get through.
  if (pid <= 0) return;
  (void)::kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
}

bool kill_process(pid_t pid) noexcept { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

namespace {

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  // One byte is held back for the terminator that strrchr needs.
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The command name is in parentheses and may itself hold ") ", so the state follows the last.
  const char* close_paren = std::strrchr(buf, ')');
  if (close_paren == nullptr || close_paren[1] != ' ') return 0;
  // For "7 (a) b) S 1" the last parenthesis is the one after b, and two characters on is S.
  return close_paren[2];
}

// True while a thread besides the main one is still listed under /proc/<pid>/task. The main
// thread of a killed process with many threads turns zombie before the others are gone, and the
// descriptors they share (a lock, a listening socket) are closed only by the last of them.
bool other_threads_listed(pid_t pid) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return false;
  int threads = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and ".."; the other entries are one directory per thread.
    if (entry->d_name[0] != '.') ++threads;
    if (threads > 1) break;
  }
  ::closedir(dir);
  return threads > 1;
}

}  // namespace

bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) noexcept {
  if (pid <= 0) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const char state = process_state(pid);
    if (state == 0 || state == 'X') return true;
    if (state == 'Z' && !other_threads_listed(pid)) return true;
    // The deadline is checked after the state, so a limit of 0 still gets one look. With 12 ms the
    // looks come at about 0, 5, 10 and 15 ms, so the wait can overrun by about one sleep.
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(5000);
  }
}

}  // namespace norvane::platform
