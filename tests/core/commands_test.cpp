/*
 * Runs the system and window commands by name through a dispatcher and checks their replies, side
 * effects and log records. Before each test the fixture registers both command sets, handing them
 * an in-memory window set, a launcher that records its argument lists and a start limiter on a
 * manual clock. A call therefore ends in recorded operations, recorded launches or captured log
 * lines, which the test reads back after the reply. Time moves only when a test advances the
 * clock, so a test that opens several addresses has to do that itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/system_commands.hpp"
#include "core/window_commands.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane {
namespace {

using core::WindowControl;

// Windows held in memory; a failing operation can be armed per name.
class FakeWindows final : public WindowControl {
 public:
  // Not recursive: step takes it, so an operation that needs it for its own work must lock only
  // after step has returned.
  std::mutex mutex;
  std::set<std::string> present{"main", "splash"};
  std::map<std::string, std::string> titles;
  std::map<std::string, bool> maximizable, maximized, shown;
  std::map<std::string, std::string> failing;  // operation -> error text
  std::vector<std::string> ops;

  // Notes the attempt before looking for an armed failure, so ops also lists operations that
  // failed. An empty result means success, a text is the error. For example, step("close",
  // "splash") adds "close:splash".
  Result step(const std::string& op, const std::string& label) {
    std::lock_guard lock(mutex);
    ops.push_back(op + ":" + label);
    // An armed entry is matched by operation alone and is not consumed, so it fails that operation
    // for every label until a test removes it.
    if (auto it = failing.find(op); it != failing.end()) return it->second;
    return std::nullopt;
  }
  bool exists(const std::string& label) override {
    std::lock_guard lock(mutex);
    return present.count(label) != 0;
  }
  platform::Task<Result> show(std::string l) override {
    auto r = step("show", l);
    // The window state changes only after a successful step, so a test that finds it unchanged
    // knows the operation was refused or never reached.
    if (!r) shown[l] = true;
    co_return r;
  }
  platform::Task<Result> focus(std::string l) override { co_return step("focus", l); }
  platform::Task<Result> set_title(std::string l, std::string t) override {
    auto r = step("title", l);
    if (!r) titles[l] = t;
    co_return r;
  }
  platform::Task<Result> set_maximizable(std::string l, bool m) override {
    auto r = step("maximizable", l);
    if (!r) maximizable[l] = m;
    co_return r;
  }
  platform::Task<Result> maximize(std::string l) override {
    auto r = step("maximize", l);
    if (!r) maximized[l] = true;
    co_return r;
  }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string l) override {
    // The text alternative of the variant carries the error, the bool alternative the answer.
    if (auto r = step("is_maximized", l)) co_return *r;
    // A label that was never maximized gets a fresh false entry here, so the answer defaults to
    // false.
    co_return maximized[l];
  }
  platform::Task<Result> close(std::string l) override {
    auto r = step("close", l);
    // Locked after step has released the mutex; the other order would lock it twice on one thread.
    std::lock_guard lock(mutex);
    // From here on exists answers false for the label, which is how a second close request finds
    // the window gone.
    if (!r) present.erase(l);
    co_return r;
  }
  Result request_close(const std::string& l) override { return step("request_close", l); }
  std::vector<std::string> open_labels() override {
    std::lock_guard lock(mutex);
    return {present.begin(), present.end()};
  }
  void quit_loop() override { (void)step("quit", ""); }
  void on_close_request(const std::string&, std::function<void()>) override {}
};

// Both suites below are aliases of this fixture, so each test has system and window commands
// registered, with its own windows, clock and harness.
struct Fixture : ::testing::Test {
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  // One entry per launch, each the complete argument list with the program first.
  std::vector<std::vector<std::string>> launched;
  // What the launcher answers: empty means the program started, a text is the reason it did not.
  std::optional<std::string> launch_error;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  test::CommandHarness harness;
  log::Capture capture;

  void SetUp() override {
    log::configure("norvane=info");
    core::register_system_commands(harness.dispatcher());
    core::register_window_commands(
        harness.dispatcher(), windows,
        [this](const std::vector<std::string>& argv) {
          // Recorded before the answer is chosen, so a launch that is told to fail is listed as
          // well.
          launched.push_back(argv);
          // Read through the fixture at each call, so a test can set the error long after
          // registration.
          return launch_error;
        },
        std::make_shared<platform::StartRate>(std::chrono::seconds(1), clock));
  }
  void TearDown() override { log::configure(""); }
};

using SystemCommands = Fixture;
using WindowCommands = Fixture;

TEST_F(SystemCommands, IdentityAndResolutionRefusals) {
  EXPECT_EQ(harness.call("get_app_version").value, "9.7.5");
  EXPECT_EQ(harness.call("get_platform").value, "linux");
  for (const char* name : {"get_screen_resolution", "get_max_supported_resolution"}) {
    auto r = harness.call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Bu özellik sadece Windows'ta desteklenmektedir");
  }
  // The arguments are complete here, so the refusal comes from the command itself and not from
  // argument parsing.
  auto r = harness.call("set_screen_resolution", {{"width", 1920}, {"height", 1080}});
  EXPECT_EQ(r.error, "Bu özellik sadece Windows'ta desteklenmektedir");
  // Without height the argument error wins over the platform refusal, which shows that arguments
  // are parsed first.
  r = harness.call("restore_screen_resolution", {{"width", 1920}});
  EXPECT_EQ(r.error,
            "invalid args `height` for command `restore_screen_resolution`: command restore_screen_resolution missing "
            "required key height");
}

TEST_F(SystemCommands, HeartbeatStoresPageTimeAndClampsBelowOne) {
  // Refers to the counter inside the shared state, so each load below sees what the command stored
  // last.
  auto& hb = *harness.state()->last_heartbeat_ms;
  EXPECT_EQ(hb.load(), 0u);
  // The page sends a signed number while the store is unsigned: -5 has to end as 0, since a plain
  // conversion would wrap to a huge time.
  const struct {
    std::int64_t sent;
    std::uint64_t stored;
  } cases[] = {{1'700'000'000'000, 1'700'000'000'000},
               {-5, 0},
               {0, 0},
               {1'800'000'000'000, 1'800'000'000'000},
               {1'600'000'000'000, 1'600'000'000'000}};  // an older stamp after a newer one still replaces it
  for (const auto& c : cases) {
    auto r =
        harness.call("ui_heartbeat", {{"timestampMs", c.sent}, {"visibilityState", "visible"}, {"hasFocus", true}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(hb.load(), c.stored) << c.sent;
  }
  // A heartbeat without hasFocus is refused as a whole: the 5 it carries must not replace the
  // stamp stored by the last case.
  auto r = harness.call("ui_heartbeat", {{"timestampMs", 5}, {"visibilityState", "visible"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("missing required key hasFocus"), std::string::npos);
  EXPECT_EQ(hb.load(), 1'600'000'000'000u);
}

TEST_F(SystemCommands, LogAndInitializeWriteInfoRecords) {
  EXPECT_TRUE(harness.call("log_message", {{"message", "from page"}}).ok);
  EXPECT_TRUE(harness.call("log_message", {{"message", ""}}).ok);
  EXPECT_TRUE(harness.call("initialize_app").ok);
  EXPECT_TRUE(harness.call("trim_process_memory").ok);
  EXPECT_TRUE(capture.contains("INFO norvane] from page"));
  EXPECT_TRUE(capture.contains("Initializing NORVANE application..."));
  EXPECT_TRUE(capture.contains("Application initialized successfully"));
  EXPECT_TRUE(capture.contains("malloc_trim(0) executed successfully."));
}

// A huge page text is cut with a marker; a secret across the cut is hidden whole, not cut open.
TEST_F(SystemCommands, LogMessageIsCutAfterItsSecretsAreHidden) {
  // 64 bytes long and placed 10 bytes before the limit. Cutting first would leave "K3Y-qqqqqq" in
  // the log, a fragment that no longer matches the registered secret.
  const std::string secret = "K3Y-" + std::string(60, 'q');
  log::add_secret(secret);
  const std::string at_cut(core::kLogMessageMaxBytes - 10, 'm');
  std::string message = at_cut + secret + std::string(2'000'000, 'z');
  ASSERT_TRUE(harness.call("log_message", {{"message", message}}).ok);
  log::remove_secret(secret);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("K3Y-"), std::string::npos);
  // The limit is counted on the hidden text: 10 bytes short of it, plus 3 for the asterisks, plus
  // 7 of the z run, fill it exactly. The marker comes on top of the limit.
  EXPECT_TRUE(lines[0].ends_with(at_cut + "***" + std::string(7, 'z') + "…[cut]"))
      << lines[0].substr(lines[0].size() - 40);

  // The cut never splits a character.
  const std::string text = core::log_message_text(std::string(core::kLogMessageMaxBytes - 1, 'a') + "é");
  // The accented letter takes two bytes in UTF-8 and starts on the last allowed byte, so it would
  // end one byte over. It is dropped whole, leaving one byte less than the limit.
  EXPECT_EQ(text, std::string(core::kLogMessageMaxBytes - 1, 'a') + "…[cut]");
  EXPECT_EQ(core::log_message_text("short"), "short");
}

TEST_F(WindowCommands, MaximizeShowsFocusesAndRestoresMaximizable) {
  // Switched off first, so that the true found later can only come from maximize_window.
  ASSERT_TRUE(harness.call("set_window_maximizable", {{"maximizable", false}}).ok);
  EXPECT_FALSE(windows->maximizable["main"]);
  windows->failing["focus"] = "focus refused";  // ignored by maximize_window
  auto r = harness.call("maximize_window");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(windows->shown["main"]);
  EXPECT_TRUE(windows->maximizable["main"]);
  EXPECT_TRUE(windows->maximized["main"]);
  EXPECT_TRUE(capture.contains("✅ Window maximized"));
  // Read back through the window's own state, which the successful maximize has set.
  EXPECT_EQ(harness.call("is_window_maximized").value, true);
}

TEST_F(WindowCommands, FailedStepAnswersShellTextAndStops) {
  // The error text reaches the page unchanged, and the success record must be missing because the
  // command stops at the failed step.
  windows->failing["maximize"] = "cannot maximize";
  auto r = harness.call("maximize_window");
  EXPECT_EQ(r.error, "cannot maximize");
  EXPECT_FALSE(capture.contains("✅ Window maximized"));
  // Unlike the maximize and show errors, this one is passed on with a prefix.
  windows->failing["is_maximized"] = "gone";
  r = harness.call("is_window_maximized");
  EXPECT_EQ(r.error, "Failed to get window maximized state: gone");
  windows->failing["show"] = "no show";
  EXPECT_EQ(harness.call("show_main_window").error, "no show");
}

TEST_F(WindowCommands, MissingWindowsAnswerNullExceptIsMaximized) {
  ASSERT_TRUE(harness.call("set_window_title", {{"title", "T"}}).ok);
  EXPECT_EQ(windows->titles["main"], "T");
  EXPECT_TRUE(capture.contains("✅ Window title set to: T"));
  EXPECT_TRUE(harness.call("close_splash_window").ok);
  EXPECT_TRUE(harness.call("close_splash_window").ok);  // already gone: null, nothing done
  // Removed directly rather than through a command, so no close operation is noted for it.
  windows->present.erase("main");
  for (const char* name : {"show_main_window", "maximize_window"}) EXPECT_TRUE(harness.call(name).ok) << name;
  EXPECT_TRUE(harness.call("set_window_title", {{"title", "x"}}).ok);
  EXPECT_EQ(harness.call("is_window_maximized").error, "Main window not found");
  // Two close_splash_window calls but one noted close: the second call saw that the window was
  // gone and never reached the operation.
  EXPECT_EQ(std::count(windows->ops.begin(), windows->ops.end(), "close:splash"), 1);
}

TEST_F(WindowCommands, ScreenshotsAreDeprecated) {
  auto a = harness.call("take_monitor_screenshot");
  auto b = harness.call("take_window_screenshot", {{"windowLabel", "main"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, b.error);
  EXPECT_NE(a.error.find("deprecated"), std::string::npos);
  // The missing label is reported ahead of the deprecation text, again because arguments are
  // parsed first.
  EXPECT_NE(harness.call("take_window_screenshot").error.find("missing required key windowLabel"), std::string::npos);
}

TEST_F(WindowCommands, OpenUrlHandsOnlyWebAddressesToXdgOpenAsOneArgument) {
  const std::string tricky = "https://example.com/a b;$(touch x)";  // blank: refused
  // Accepted and refused addresses are mixed, so an accepted launch cannot hide a later wrong one.
  // The scheme is matched without regard to case, an address needs a host, and port 99999 is
  // refused because ports end at 65535.
  const struct {
    std::string url;
    bool opened;
  } cases[] = {{"https://example.com/path?q=1", true},
               {"HTTP://example.com", true},
               {"", false},
               {"file:///etc/passwd", false},
               {"--help", false},
               {"javascript:alert(1)", false},
               {"https://", false},
               {tricky, false},
               {"https://example.com:99999/", false},
               {"https://example.com/\xE2\x80\xAE"
                "gpj.exe",
                false},
               {"https://example.com/\xE2\x81\xA9", false},
               {"https://example.com/\"x", false},
               {"https://example.com/<script>", false},
               {"https://example.com/$(id)", true}};  // passed as one argument, never through a shell
  for (const auto& c : cases) {
    // The limiter allows one start a second; without this step an address following an accepted
    // one would be refused for its timing instead of its content.
    clock->advance(std::chrono::seconds(1));
    launched.clear();
    auto r = harness.call("open_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.opened) << c.url;
    if (c.opened) {
      ASSERT_EQ(launched.size(), 1u);
      // The address must arrive exactly as sent, as a single element after the program name.
      EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", c.url}));
    } else {
      EXPECT_TRUE(launched.empty()) << c.url;
      EXPECT_EQ(r.error.rfind("Failed to open URL: ", 0), 0u);
    }
  }
  clock->advance(std::chrono::seconds(1));
  // A good address whose launch fails gets the same prefix as a refused address, followed by the
  // launcher's reason.
  launch_error = "No such file or directory";
  EXPECT_EQ(harness.call("open_url", {{"url", "https://x.test"}}).error,
            "Failed to open URL: No such file or directory");
}

TEST_F(WindowCommands, OpenUrlLaunchesAtMostOnceASecond) {
  launched.clear();
  EXPECT_TRUE(harness.call("open_url", {{"url", "https://x.test/1"}}).ok);
  EXPECT_EQ(harness.call("open_url", {{"url", "https://x.test/2"}}).error, "Too many browser launches, try again");
  // Sent while the limiter is still closed, yet the answer is the address error: the address is
  // checked before the rate.
  EXPECT_EQ(harness.call("open_url", {{"url", "--help"}}).error.rfind("Failed to open URL: ", 0), 0u);
  // 999 ms after the first launch is still too early. One more millisecond makes the full second,
  // which also shows that refused attempts do not restart the wait.
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(harness.call("open_url", {{"url", "https://x.test/3"}}).ok);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(harness.call("open_url", {{"url", "https://x.test/4"}}).ok);
  // Four well-formed addresses were sent and two launched, the first and the last.
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1].at(1), "https://x.test/4");
}

}  // namespace
}  // namespace norvane
