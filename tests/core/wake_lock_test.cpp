/*
 * Tests the wake lock with small shell scripts standing in for the desktop and systemd inhibitors.
 * Commands go through the harness dispatcher, which changes the shared enabled flag and child
 * slot, and the tests read both back. The monitor test runs the background task on a manual clock,
 * so its five-second ticks happen on demand. PATH, the service variable and log settings belong to
 * the whole process, so the fixture sets them before each test and resets them afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/wake_lock.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stub inhibitors in a directory of their own that replaces PATH for the test.
struct WakeLock : ::testing::Test {
  fs::path bin = fs::temp_directory_path() / ("ac-wake-" + std::to_string(getpid()));
  // getenv may return null, which must not be used to build a string, so an unset PATH is saved as
  // empty.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::CommandHarness harness;
  log::Capture capture;

  void SetUp() override {
    fs::remove_all(bin);
    fs::create_directories(bin);
    // With PATH reduced to this directory, real inhibitors on the machine cannot be found. Stubs
    // therefore have to call tools by absolute path, such as /bin/sleep.
    setenv("PATH", bin.c_str(), 1);
    unsetenv("IS_SYSTEMD_SERVICE");
    log::configure("norvane=info");
    core::register_wake_lock_commands(harness.dispatcher());
  }
  void TearDown() override {
    // Runs first so a sleeping stub does not outlive the test, even when an assertion stopped it
    // early.
    core::end_inhibitor_for_exit();
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("IS_SYSTEMD_SERVICE");
    log::configure("");
    fs::remove_all(bin);
  }
  void stub(const std::string& name, const std::string& body) {
    const auto p = bin / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::shared_ptr<core::AwakeGuardChild> child() {
    return harness.runtime().block_on(harness.state()->awake_guard_child->get());
  }
};

// Signal 0 delivers nothing and just asks whether the process exists. A zombie still counts as
// existing, so false after a kill also shows that the child was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(WakeLock, EnableStartsTheFirstInhibitorOnceAndDisableKillsAndReaps) {
  // exec replaces the shell with sleep under the same pid, so killing the recorded pid ends the
  // sleep itself and leaves no orphan.
  stub("gnome-session-inhibit", "exec /bin/sleep 100");
  stub("systemd-inhibit", "exec /bin/sleep 100");
  ASSERT_EQ(harness.call("enable_wake_lock").value, true);
  auto first = child();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->program(), "gnome-session-inhibit");
  EXPECT_TRUE(capture.contains("✅ Awake Guard enabled (gnome-session-inhibit started)"));
  EXPECT_EQ(harness.call("enable_wake_lock").value, true);
  // The same pointer means the second enable kept the running child instead of starting another.
  EXPECT_EQ(child(), first);
  const pid_t pid = first->pid();
  ASSERT_EQ(harness.call("disable_wake_lock").value, true);
  EXPECT_FALSE(child());
  EXPECT_FALSE(alive(pid));  // killed and reaped: not even a zombie is left
  EXPECT_FALSE(harness.runtime().block_on(harness.state()->awake_guard_enabled->get()));
  // Disabling with nothing running still succeeds.
  EXPECT_EQ(harness.call("disable_wake_lock").value, true);
}

TEST_F(WakeLock, FallsBackToSystemdInhibitThenFailsWithoutEither) {
  stub("systemd-inhibit", "exec /bin/sleep 100");
  ASSERT_EQ(harness.call("enable_wake_lock").value, true);
  EXPECT_TRUE(capture.contains("✅ Awake Guard enabled (systemd-inhibit started)"));
  ASSERT_EQ(harness.call("disable_wake_lock").value, true);
  fs::remove(bin / "systemd-inhibit");
  auto r = harness.call("enable_wake_lock");
  EXPECT_EQ(r.error, "Failed to enable wake lock on Linux: No such file or directory");
  EXPECT_TRUE(capture.contains("❌ Failed to start Linux wake-lock: No such file or directory"));
  // The flag records that the lock is wanted, not that it is held, so it stays on after a failed
  // start.
  EXPECT_TRUE(harness.runtime().block_on(harness.state()->awake_guard_enabled->get()));
}

TEST_F(WakeLock, EndForExitKillsTheRunningInhibitor) {
  stub("gnome-session-inhibit", "exec /bin/sleep 100");
  ASSERT_EQ(harness.call("enable_wake_lock").value, true);
  const pid_t pid = child()->pid();
  ASSERT_TRUE(alive(pid));
  core::end_inhibitor_for_exit();
  EXPECT_FALSE(alive(pid));
}

TEST_F(WakeLock, MonitorRespawnsAnEndedChildAndStaysIdleInServiceMode) {
  // Ends at once with a recognisable status, which should turn up in the monitor's log message.
  stub("gnome-session-inhibit", "exit 3");
  auto clock = std::make_shared<platform::ManualClock>();
  auto task = harness.runtime().spawn_with_handle(
      core::awake_guard_monitor(harness.state()->awake_guard_enabled, harness.state()->awake_guard_child, clock));
  // A pending wait on the clock means the monitor has finished its tick and is sleeping, so the
  // slot can be read without a race.
  ASSERT_TRUE(clock->wait_for_pending(1));  // first tick ran at once and started an inhibitor
  ASSERT_TRUE(child());
  EXPECT_EQ(child()->program(), "gnome-session-inhibit");
  std::this_thread::sleep_for(200ms);  // the stub ends with status 3
  clock->advance(5s);
  // Advancing the clock wakes the monitor on another thread, so the message is polled for up to
  // five real seconds. Waiting for the next pending sleep then ensures the respawn has finished
  // too.
  for (int i = 0; i < 500 && !capture.contains("Linux inhibitor exited (exit status: 3), respawning..."); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_TRUE(capture.contains("⚠️ [AwakeGuard Monitor] Linux inhibitor exited (exit status: 3), respawning..."));
  EXPECT_TRUE(capture.contains("✅ [AwakeGuard Monitor] Linux inhibitor respawned successfully"));
  // Stopped before the second monitor starts, since both would work on the same flag and child
  // slot.
  task.cancel();

  // Service mode: a fresh monitor with an empty slot starts nothing.
  harness.runtime().block_on(harness.state()->awake_guard_child->set(nullptr));
  // An empty value is enough, because the variable's presence decides service mode.
  setenv("IS_SYSTEMD_SERVICE", "", 1);
  auto clock2 = std::make_shared<platform::ManualClock>();
  auto idle = harness.runtime().spawn_with_handle(
      core::awake_guard_monitor(harness.state()->awake_guard_enabled, harness.state()->awake_guard_child, clock2));
  ASSERT_TRUE(clock2->wait_for_pending(1));
  clock2->advance(5s);
  // Two ticks have passed by now, the immediate one and the one at five seconds, so the empty slot
  // is not just a matter of timing.
  ASSERT_TRUE(clock2->wait_for_pending(1));
  EXPECT_FALSE(child());
  idle.cancel();
  // enable_wake_lock still starts one in service mode.
  stub("gnome-session-inhibit", "exec /bin/sleep 100");
  EXPECT_EQ(harness.call("enable_wake_lock").value, true);
  EXPECT_TRUE(child());
}

}  // namespace
}  // namespace norvane
