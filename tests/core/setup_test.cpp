/*
 * Checks the timed startup tasks, the splash sequence and the heartbeat watchdog, and the plain
 * rules for heartbeat age and ban times. The tasks run on real runtime threads but sleep on a
 * manual clock. A test therefore waits until a sleep is pending, advances the clock, and then
 * looks at the noted window operations or the captured log. The VDS flag is shared by the whole
 * process, so the tests that set it clear it again at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/setup.hpp"
#include "dispatch/app_state.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Every operation succeeds, but only show, focus and close are noted, in call order, because those
// are the steps whose timing matters here.
class StepWindows final : public core::WindowControl {
 public:
  std::mutex mutex;
  std::vector<std::string> ops;
  Result note(std::string op) {
    std::lock_guard lock(mutex);
    ops.push_back(std::move(op));
    return std::nullopt;
  }
  // Returns a copy made under the lock, so the test can compare it while the task is still adding
  // entries.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return ops;
  }
  bool exists(const std::string&) override { return true; }
  platform::Task<Result> show(std::string l) override { co_return note("show:" + l); }
  platform::Task<Result> focus(std::string l) override { co_return note("focus:" + l); }
  platform::Task<Result> set_title(std::string, std::string) override { co_return std::nullopt; }
  platform::Task<Result> set_maximizable(std::string, bool) override { co_return std::nullopt; }
  platform::Task<Result> maximize(std::string) override { co_return std::nullopt; }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string) override { co_return false; }
  platform::Task<Result> close(std::string l) override { co_return note("close:" + l); }
  Result request_close(const std::string&) override { return std::nullopt; }
  std::vector<std::string> open_labels() override { return {}; }
  void quit_loop() override {}
  void on_close_request(const std::string&, std::function<void()>) override {}
};

TEST(SplashSequence, ShowsMainAtTwoSecondsAndClosesSplashAtSix) {
  platform::Runtime runtime(2);
  auto clock = std::make_shared<platform::ManualClock>();
  auto windows = std::make_shared<StepWindows>();
  bool vds_applied = false;
  dispatch::IS_VDS_MODE_ACTIVE.store(true);
  auto task = runtime.spawn_with_handle(core::splash_sequence(
      windows,
      [&]() -> platform::Task<void> {
        vds_applied = true;
        co_return;
      },
      clock));
  // Time advanced before the task has begun to sleep would not count towards that sleep, so each
  // advance waits for a pending one.
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(1999ms);
  EXPECT_TRUE(windows->seen().empty());
  clock->advance(1ms);
  // A new pending sleep means that the task has finished the work of the two-second mark and may
  // be inspected.
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(windows->seen(), (std::vector<std::string>{"show:main"}));
  // Brings the total to 2000 + 3999 = 5999 ms, one short of the closing time; the list must still
  // hold the show alone.
  clock->advance(3999ms);
  EXPECT_EQ(windows->seen().size(), 1u);
  clock->advance(1ms);
  // Gives the last steps up to 500 times 5 ms of real time to run on the runtime's threads.
  for (int i = 0; i < 500 && !task.finished(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(vds_applied);
  EXPECT_EQ(windows->seen(), (std::vector<std::string>{"show:main", "focus:main", "close:splash"}));
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
}

TEST(HeartbeatWatchdog, ChecksAtThreeHundredSecondsThenEveryHundredEighty) {
  log::Capture capture;
  platform::Runtime runtime(2);
  auto clock = std::make_shared<platform::ManualClock>();
  // Stays 0 throughout, as if no heartbeat ever came, so each check that falls due writes a
  // warning.
  auto hb = std::make_shared<std::atomic<std::uint64_t>>(0);
  dispatch::IS_VDS_MODE_ACTIVE.store(true);
  auto task = runtime.spawn_with_handle(core::heartbeat_watchdog(hb, clock));
  const std::string warning = "henüz heartbeat alınamadı";
  auto count = [&] { return capture.count(warning); };
  // The short real pause lets the woken task write its record before the caller counts.
  auto step = [&](std::chrono::seconds d) {
    ASSERT_TRUE(clock->wait_for_pending(1));
    clock->advance(d);
    std::this_thread::sleep_for(20ms);
  };
  // 120 s and 179 s make 299 s, one second before the first check.
  step(120s);
  step(179s);
  EXPECT_EQ(count(), 0u);
  step(1s);  // 300 s after start
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(count(), 1u);
  // 300 + 180 = 480 s, the second check.
  step(180s);
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(count(), 2u);
  // The watchdog keeps repeating, so the test has to stop it.
  task.cancel();
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
}

TEST(HeartbeatWatchdog, AgeRule) {
  const std::int64_t now = 1'700'000'000'000;
  // Age is judged in whole seconds: 1,800,999 ms is 1800 s and still accepted, one millisecond
  // more makes 1801 s and gives the warning.
  EXPECT_FALSE(core::watchdog_check(now - 1'800'999, now));
  EXPECT_EQ(*core::watchdog_check(now - 1'801'000, now),
            "⚠️ [WATCHDOG] VDS Frontend heartbeat gecikti! Son heartbeat 1801 saniye önceydi.");
  EXPECT_FALSE(core::watchdog_check(now + 5000, now));  // a stamp from the future counts as age 0
  // A stamp of 0 is simply a very old one, so it warns too.
  EXPECT_TRUE(core::watchdog_check(0, now));
}

TEST(BanSync, SecondsBecomeMillisecondsAndJunkIsIgnored) {
  using J = nlohmann::json;
  EXPECT_EQ(core::ban_sync_value(J{{"banUntil", 1'700'000'000}}), 1'700'000'000'000);
  EXPECT_EQ(core::ban_sync_value(J{{"banUntil", 1'700'000'000'000}}), 1'700'000'000'000);
  // Still read as seconds and multiplied, while the 13-digit value above already counts as
  // milliseconds and stays as it is.
  EXPECT_EQ(core::ban_sync_value(J{{"banUntil", 999'999'999'999}}), 999'999'999'999'000);
  EXPECT_EQ(core::ban_sync_value(J{{"banUntil", 0}}), 0);
  // Negative values are passed through without being multiplied.
  EXPECT_EQ(core::ban_sync_value(J{{"banUntil", -5}}), -5);
  // A payload may also be JSON text inside a string; it is parsed first and then follows the same
  // rule.
  EXPECT_EQ(core::ban_sync_value(J("{\"banUntil\":1700000000}")), 1'700'000'000'000);
  EXPECT_FALSE(core::ban_sync_value(J{{"banUntil", 1.5}}));
  EXPECT_FALSE(core::ban_sync_value(J{{"banUntil", "1"}}));
  // The largest unsigned 64-bit number does not fit the signed result, so it is refused rather
  // than wrapped to -1.
  EXPECT_FALSE(core::ban_sync_value(J{{"banUntil", 18446744073709551615ull}}));
  EXPECT_FALSE(core::ban_sync_value(J("not json")));
  EXPECT_FALSE(core::ban_sync_value(J::object()));
}

}  // namespace
}  // namespace norvane
