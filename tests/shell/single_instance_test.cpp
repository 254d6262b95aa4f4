/*
 * Runs the single-instance guard against real Unix sockets and file locks in a temporary directory
 * of its own per process. A first acquire becomes the primary and receives hand-overs on a
 * listener thread, which an inbox collects under a lock; further acquires, or raw bytes written to
 * the socket, play the later copies. Other tests stage the directory by hand first (a leftover
 * socket, a held lock, a silent listener, wrong permissions) and check the outcome that acquire
 * reports. The last two tests need no directory: they check how the runtime path is chosen and how
 * a hand-over line is written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/single_instance.hpp"

namespace norvane::shell {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

// Collects hand-overs from the listener thread.
struct Inbox {
  // Guards received, which the listener thread fills while the test thread waits on cv.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Handover> received;

  // The lambda keeps a bare pointer to this inbox, so the inbox has to outlive the primary that
  // calls it. The tests get this by declaring the inbox before the acquire result.
  HandoverCallback callback() {
    return [this](Handover h) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(h));
      cv.notify_all();
    };
  }
  // Returns a copy made under the lock. After 30 seconds it returns whatever has arrived, so
  // callers check the size before they index.
  std::vector<Handover> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() >= count; });
    return received;
  }
};

// The zeroed struct and the "- 1" keep sun_path terminated. A path that does not fit would be cut,
// so the directory names used here have to stay short.
sockaddr_un address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and remove_all clears what an earlier process with
  // the same id left. dir itself is not created: either acquire makes it, or a test does so with
  // the mode it wants.
  void SetUp() override {
    base = fs::temp_directory_path() / ("norvane-si-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    dir = base / "inst";
  }
  void TearDown() override { fs::remove_all(base); }

  // Sends raw bytes as a later copy would and answers what the primary replied ("" on a close).
  std::string send_raw(const std::string& bytes, bool close_write = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = address_of(dir / "instance.sock");
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // Bounds the recv loop below: a primary that neither answers nor hangs up ends the read after
    // 30 seconds instead of blocking the test for good.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string_view rest = bytes;
    // A stream socket may accept only part of the bytes, so each round drops what was sent.
    // MSG_NOSIGNAL makes a hang-up an error return; without it SIGPIPE would kill the test
    // process.
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the primary may hang up on an oversized message mid-way
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing only the write side gives the primary an end of input while its answer could still
    // be read.
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
  }

  fs::path base, dir;
};

TEST_F(SingleInstanceTest, LaterCopyHandsOverItsArgumentsAndDirectoryToThePrimary) {
  Inbox inbox;
  auto first = SingleInstance::acquire(dir, {{"norvane"}, "/"}, inbox.callback());
  ASSERT_EQ(first.outcome, Outcome::Primary) << first.error;
  ASSERT_TRUE(first.primary);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Quotes, a backslash, a line break, an empty argument and non-ASCII text must all come back
  // unchanged. The line break matters most, as a message on the socket ends at a line end.
  const Handover later{{"/opt/norvane/norvane-copy", "--flag", "quote \" and \\ and\nline", "", "çalış ⚡"},
                       "/home/trader/work dir"};
  Inbox unused;
  auto second = SingleInstance::acquire(dir, later, unused.callback());
  EXPECT_EQ(second.outcome, Outcome::HandedOver) << second.error;
  EXPECT_FALSE(second.primary);
  const auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], later);

  // Once the primary is gone its socket goes too, and the next copy takes over.
  first.primary.reset();
  EXPECT_FALSE(fs::exists(dir / "instance.sock"));
  auto third = SingleInstance::acquire(dir, {{"norvane"}, "/"}, inbox.callback());
  EXPECT_EQ(third.outcome, Outcome::Primary) << third.error;
  EXPECT_TRUE(unused.received.empty());
}

// bind leaves a file that closing the descriptor does not remove, and a second bind to that path
// would fail. With no lock holder, acquire has to clear the file and become primary.
TEST_F(SingleInstanceTest, StaleSocketWithoutLockHolderIsReplaced) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto addr = address_of(dir / "instance.sock");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays behind, as after a crash
  }
  ASSERT_TRUE(fs::exists(dir / "instance.sock"));
  Inbox inbox;
  auto primary = SingleInstance::acquire(dir, {{"norvane"}, "/"}, inbox.callback());
  ASSERT_EQ(primary.outcome, Outcome::Primary) << primary.error;
  auto later = SingleInstance::acquire(dir, {{"norvane", "x"}, "/tmp"}, nullptr);
  EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.error;
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedUnansweredAndTheNextGoodOneIsServed) {
  Inbox inbox;
  auto primary = SingleInstance::acquire(dir, {{"norvane"}, "/"}, inbox.callback());
  ASSERT_EQ(primary.outcome, Outcome::Primary) << primary.error;

  // Well-formed apart from its size: the argument alone fills kMaxHandoverBytes, and the JSON
  // around it pushes the message over.
  const std::string oversized = R"({"args":[")" + std::string(kMaxHandoverBytes, 'a') + R"("],"cwd":"/"})" + "\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool close_write;
  };
  const std::vector<Case> cases = {
      {"over 64 KiB", oversized, false},
      {"not JSON", "not json\n", false},
      {"not an object", "[1,2]\n", false},
      {"args not a list",
       R"({"args":"norvane","cwd":"/"})"
       "\n",
       false},
      {"argument not a text",
       R"({"args":["norvane",1],"cwd":"/"})"
       "\n",
       false},
      {"cwd not a text",
       R"({"args":[],"cwd":5})"
       "\n",
       false},
      {"cwd missing",
       R"({"args":[]})"
       "\n",
       false},
      {"no line end", R"({"args":[],"cwd":"/"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(send_raw(c.bytes, c.close_write), "") << c.what;

  EXPECT_EQ(send_raw(R"({"args":["norvane","good"],"cwd":"/srv"})"
                     "\n"),
            "ok\n");
  // The bad messages came first, so a single received entry equal to the good one shows that none
  // of them reached the callback.
  const auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Handover{{"norvane", "good"}, "/srv"}));
}

TEST_F(SingleInstanceTest, LockHeldButNobodyListeningFailsTheHandOver) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // flock belongs to the open file, not to the process, so this descriptor shuts out the one
  // acquire opens even though both live in the same test process.
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  SingleInstanceLimits limits;
  limits.connect = std::chrono::milliseconds(100);
  auto result = SingleInstance::acquire(dir, {{"norvane"}, "/"}, nullptr, limits);
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_FALSE(result.primary);
  EXPECT_NE(result.error.find("did not answer"), std::string::npos) << result.error;
  ::close(lock);
}

// A copy holding the lock and a listening socket that answers nothing: one going down (the
// lock let go a moment after the hand-over went unconfirmed) leaves its place to the later copy;
// one that stays fails the later start.
TEST_F(SingleInstanceTest, AnUnansweredHandOverTakesThePlaceOfACopyGoingDownOnly) {
  struct Case {
    const char* name;
    bool goes_away;
    Outcome outcome;
    const char* error;
  };
  for (const Case& c : {Case{"goes away", true, Outcome::Primary, ""},
                        Case{"stays", false, Outcome::Failed, "did not confirm the hand-over"}}) {
    SCOPED_TRACE(c.name);
    // Each round needs an empty directory, since a socket file from the round before would make
    // bind fail.
    fs::remove_all(dir);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = address_of(dir / "instance.sock");
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections to a listening socket without an accept, so the later copy
    // can connect and send but gets no answer.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread dying([&] {
      if (!c.goes_away) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ::close(lock);
      ::close(listener);
    });
    SingleInstanceLimits limits;
    // With "goes away" the reply wait ends at about 200 ms, the lock is let go at about 400 ms,
    // and the 5000 ms limit leaves time to take it. With "stays" the 300 ms limit runs out against
    // a lock still held.
    limits.reply = std::chrono::milliseconds(200);
    limits.connect = std::chrono::milliseconds(c.goes_away ? 5000 : 300);
    auto result = SingleInstance::acquire(dir, {{"norvane"}, "/"}, nullptr, limits);
    dying.join();
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    EXPECT_EQ(static_cast<bool>(result.primary), c.goes_away);
    // An empty expected text is found at position 0 of any string, so the "goes away" round passes
    // this line whatever the error holds.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    result.primary.reset();
    if (!c.goes_away) {
      ::close(listener);
      ::close(lock);
    }
  }
}

TEST_F(SingleInstanceTest, UnsafeDirectoriesAreRefused) {
  const fs::path good = base / "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  const fs::path group_writable = base / "group";
  ASSERT_EQ(::mkdir(group_writable.c_str(), 0700), 0);
  // mkdir filters its mode through the umask, chmod does not, so the group bits are set for
  // certain.
  ASSERT_EQ(::chmod(group_writable.c_str(), 0770), 0);
  const fs::path other_readable = base / "other";
  ASSERT_EQ(::mkdir(other_readable.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(other_readable.c_str(), 0704), 0);
  const fs::path link = base / "link";
  fs::create_directory_symlink(good, link);
  const fs::path file = base / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }

  for (const auto& refused : {group_writable, other_readable, link, file, base / "missing" / "inst"}) {
    auto result = SingleInstance::acquire(refused, {{"norvane"}, "/"}, nullptr);
    EXPECT_EQ(result.outcome, Outcome::Unavailable) << refused;
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_FALSE(fs::exists(good / "instance.lock"));  // nothing was created through the link
  EXPECT_FALSE(fs::exists(group_writable / "instance.lock"));
}

// An unset, empty or relative value falls back to /tmp, where the user id in the name keeps users
// apart. An absolute one only gets "/norvane" appended.
TEST(SingleInstanceDir, RuntimeDirectoryFollowsXdgOnlyWhenAbsolute) {
  EXPECT_EQ(runtime_dir_for_user(std::string("/run/user/1000"), 1000), fs::path("/run/user/1000/norvane"));
  EXPECT_EQ(runtime_dir_for_user(std::nullopt, 1000), fs::path("/tmp/norvane-1000"));
  EXPECT_EQ(runtime_dir_for_user(std::string(""), 42), fs::path("/tmp/norvane-42"));
  EXPECT_EQ(runtime_dir_for_user(std::string("run/user/1000"), 7), fs::path("/tmp/norvane-7"));
}

TEST(HandoverLine, FormatsPackageBracketedArgumentsAndDirectory) {
  struct Row {
    std::vector<std::string> args;
    std::string cwd;
    std::string line;
  };
  const std::vector<Row> rows = {
      {{}, "/cwd", "norvane, [], /cwd"},
      {{"norvane"}, "/home/u", R"(norvane, ["norvane"], /home/u)"},
      {{"/usr/bin/norvane", "--x"}, "/", R"(norvane, ["/usr/bin/norvane", "--x"], /)"},
      {{"say \"hi\"", "C:\\dir"}, "/a b", R"(norvane, ["say \"hi\"", "C:\\dir"], /a b)"},
      {{"line\nbreak\ttab\x1b"}, "/x\ny", R"(norvane, ["line\nbreak\ttab\u{1b}"], /x\ny)"},
      {{"", "çalış ⚡"}, "/ş", R"(norvane, ["", "çalış ⚡"], /ş)"},
  };
  for (const auto& r : rows) EXPECT_EQ(format_handover_line(kPackageName, r.args, r.cwd), r.line);
}

}  // namespace
}  // namespace norvane::shell
