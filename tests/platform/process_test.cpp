#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("process-test-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Waits for a file an unrelated process writes; bounded, the program normally takes milliseconds.
std::optional<std::string> read_when_written(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (in && text.str().find('\n') != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(Process, StartFailuresCarryTheSystemsText) {
  TempDir dir;
  const fs::path not_a_program = dir.path / "garbage";
  std::ofstream(not_a_program) << "\x7f\x01garbage";
  fs::permissions(not_a_program, fs::perms::owner_all);

  EXPECT_EQ(spawn_detached({"/nonexistent/program-xyz"}), "No such file or directory");
  EXPECT_EQ(spawn_detached({"no-such-program-on-path-xyz"}), "No such file or directory");
  EXPECT_TRUE(spawn_detached({}).has_value());
  // The exec itself fails in the child: reported, not taken for a start.
  EXPECT_EQ(spawn_detached({not_a_program.string()}), "Exec format error");
  EXPECT_FALSE(run({not_a_program.string()}).has_value());
  EXPECT_THROW((void)Child::start({not_a_program.string()}, {}), std::system_error);
  EXPECT_THROW((void)Child::start({"/nonexistent/program-xyz"}, {}), std::system_error);
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  const auto r = run({"printf", "%s|", "a b", "$HOME", "; echo no", "*"}, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->exited_ok());
  EXPECT_EQ(r->output, "a b|$HOME|; echo no|*|");

  const auto failed = run({"sh", "-c", "exit 3"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->exited_ok());
  EXPECT_EQ(status_text(failed->status), "exit status: 3");
}

TEST(Process, DetachedProgramIsNotOurChildAndRunsInItsOwnSession) {
  TempDir dir;
  const fs::path out = dir.path / "ids";
  ASSERT_EQ(spawn_detached({"sh", "-c", "echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat)\" > \"$0\"", out.string()}),
            std::nullopt);
  const auto text = read_when_written(out);
  ASSERT_TRUE(text.has_value());
  std::istringstream ids(*text);
  long parent = 0, session = 0;
  ids >> parent >> session;
  EXPECT_NE(parent, static_cast<long>(getpid()));
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  // Nothing of ours is left to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Process, ChildIsPolledKilledAndReaped) {
  auto child = Child::start({"sleep", "30"}, {});
  EXPECT_EQ(child.try_wait(), std::nullopt);
  child.kill();
  EXPECT_EQ(::kill(child.pid(), 0), -1);  // reaped: no zombie keeps the id
  EXPECT_NO_THROW(child.kill());

  auto quick = Child::start({"sh", "-c", "exit 4"}, {});
  std::optional<int> status;
  for (int i = 0; i < 1000 && !status; ++i) {
    status = quick.try_wait();
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status_text(*status), "exit status: 4");
}

TEST(Process, DieWithParentEndsTheChildWithTheThreadThatStartedIt) {
  pid_t pid = 0;
  std::thread([&] {
    auto child = Child::start({"sleep", "30"}, {.die_with_parent = true});
    pid = child.pid();
  }).join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Process, KillAndReapByIdForTheExitPaths) {
  auto child = Child::start({"sleep", "30"}, {});
  const pid_t pid = child.pid();
  kill_and_reap(pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  kill_and_reap(0);   // nothing to end
  kill_and_reap(-1);  // never "every process"
}

// A killed process counts as ended while it is still an unreaped zombie: it holds nothing any
// more, and a take-over must not wait for a parent that may never reap it.
TEST(Process, WaitUntilEndedSeesAKilledZombieAndNotALiveProcess) {
  auto child = Child::start({"sleep", "30"}, {});
  const pid_t pid = child.pid();
  EXPECT_FALSE(wait_until_ended(pid, std::chrono::milliseconds(0)));
  ASSERT_TRUE(kill_process(pid));
  EXPECT_TRUE(wait_until_ended(pid, std::chrono::seconds(5)));
  EXPECT_EQ(::kill(pid, 0), 0);  // not reaped yet: still a zombie
  child.kill();
  EXPECT_TRUE(wait_until_ended(pid, std::chrono::milliseconds(0)));
}

// The state letter of /proc/<pid>/stat (0 when gone), read the way the check itself reads it.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close_paren = text.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= text.size() ? 0 : text[close_paren + 2];
}

// A zombie main thread is not the end while another thread of the process lives: that thread
// still holds every descriptor the process shares (its lock, its listening socket).
TEST(Process, WaitUntilEndedWaitsForTheLastThreadBehindAZombieMainThread) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::thread([] {
      for (;;) ::pause();
    }).detach();
    ::syscall(SYS_exit, 0);  // ends the main thread only
  }
  for (int i = 0; i < 400 && state_of(pid) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(state_of(pid), 'Z');
  EXPECT_FALSE(wait_until_ended(pid, std::chrono::milliseconds(50)));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(wait_until_ended(pid, std::chrono::seconds(5)));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
}  // namespace norvane::platform
