/*
 * Checks two halves of the VDS feature: the window steps that switch its mode, and the small state
 * file that remembers it. The window tests run the coroutines against a recorder and compare the
 * steps in order, moving a manual clock over the pause in the switch. The file tests give each
 * case its own configuration directory through XDG_CONFIG_HOME, then save and load both directly
 * and through the commands. The mode flag is global to the process, so window tests that check it
 * set its starting value themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_state.hpp"
#include "remote/vds_window.hpp"
#include "support/command_harness.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Records every window step; `failing` steps answer an error and the sequence must go on.
class RecordingWindows final : public shell::WindowControl {
 public:
  bool has_main = true;
  // Matched as a prefix of the recorded step, so "size" would also fail "size:400x750". Empty
  // means that no step fails.
  std::string failing;
  // Gives a copy taken under the lock, because steps may be recorded on a runtime thread while the
  // test thread reads.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  bool exists(const std::string& label) override { return has_main && label == "main"; }
  platform::Task<Result> show(std::string) override { co_return note("show"); }
  platform::Task<Result> focus(std::string) override { co_return note("focus"); }
  platform::Task<Result> set_title(std::string, std::string) override { co_return note("title"); }
  platform::Task<Result> set_maximizable(std::string, bool v) override {
    co_return note(std::string("maximizable:") + (v ? "1" : "0"));
  }
  platform::Task<Result> maximize(std::string) override { co_return note("maximize"); }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string) override { co_return false; }
  platform::Task<Result> close(std::string) override { co_return note("close"); }
  Result request_close(const std::string&) override { return std::nullopt; }
  std::vector<std::string> open_labels() override { return {"main"}; }
  void quit_loop() override {}
  void on_close_request(const std::string&, std::function<void()>) override {}
  platform::Task<Result> set_size(std::string, int w, int h) override {
    co_return note("size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  platform::Task<Result> set_min_size(std::string, int w, int h) override {
    co_return note("min:" + std::to_string(w) + "x" + std::to_string(h));
  }
  platform::Task<Result> set_resizable(std::string, bool v) override {
    co_return note(std::string("resizable:") + (v ? "1" : "0"));
  }
  platform::Task<Result> unmaximize(std::string) override { co_return note("unmaximize"); }
  platform::Task<Result> unfullscreen(std::string) override { co_return note("unfullscreen"); }
  platform::Task<Result> center(std::string) override { co_return note("center"); }

 private:
  // Records the step before deciding its result, so a failing step still shows in the sequence. An
  // empty optional means success; a text is the error.
  Result note(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(op);
    if (!failing.empty() && op.rfind(failing, 0) == 0) return "refused by the window manager";
    return std::nullopt;
  }
  std::mutex mu_;
  std::vector<std::string> ops_;
};

// The clock and the windows are shared pointers that apply passes by value, so the spawned
// coroutine keeps them alive by itself.
struct VdsWindow : ::testing::Test {
  platform::Runtime runtime{2};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();

  // Runs the mode switch, moving the clock over its one pause.
  void apply(bool enabled, bool show_assets) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Spawned rather than blocked on, since this thread has to move the clock while the switch is
    // pausing. The promise, shared with the coroutine, reports the end.
    runtime.spawn([](auto w, bool e, bool s, auto c, auto p) -> platform::Task<void> {
      co_await remote::apply_vds_window_mode(w, e, s, c);
      p->set_value();
    }(windows, enabled, show_assets, clock, done));
    // Without a main window the switch ends before its pause. Nothing would then wait on the
    // clock, and waiting for it here would fail.
    if (windows->has_main) {
      // The pause must be registered before the clock moves, otherwise the advance would not count
      // towards it.
      ASSERT_TRUE(clock->wait_for_pending(1));
      clock->advance(enabled ? 350ms : 150ms);
    }
    // A guard against a hang, not a timing assertion.
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
  }
};

TEST_F(VdsWindow, EnablingGivesThePortraitWindowInOrder) {
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
  apply(true, true);
  EXPECT_TRUE(dispatch::IS_VDS_MODE_ACTIVE.load());
  // The minimum drops first because the normal one, 800x600, is larger than the 400x750 asked for
  // later. The window is made resizable and unmaximized before it is sized, and locked only at the
  // end.
  EXPECT_EQ(windows->seen(),
            (std::vector<std::string>{"min:100x100", "unfullscreen", "resizable:1", "maximizable:1", "unmaximize",
                                      "size:400x750", "center", "resizable:0", "maximizable:0"}));
}

TEST_F(VdsWindow, ShortFormAndFailedStepsStillFinishTheSequence) {
  windows->failing = "unmaximize";
  apply(true, false);
  const auto ops = windows->seen();
  // unmaximize is the fifth step, at index 4. A size at index 5 shows that its error did not stop
  // the sequence, and the height of 168 is the form without assets.
  EXPECT_EQ(ops.at(5), "size:400x168");
  EXPECT_EQ(ops.back(), "maximizable:0");
}

TEST_F(VdsWindow, DisablingMaximizesWithTheNormalMinimum) {
  dispatch::IS_VDS_MODE_ACTIVE.store(true);
  apply(false, true);
  EXPECT_FALSE(dispatch::IS_VDS_MODE_ACTIVE.load());
  // The way back lifts the locks, restores the 800x600 minimum and only then maximizes; no fixed
  // size is set.
  EXPECT_EQ(windows->seen(),
            (std::vector<std::string>{"unfullscreen", "resizable:1", "maximizable:1", "min:800x600", "maximize"}));
}

TEST_F(VdsWindow, WithoutMainWindowOnlyTheFlagChanges) {
  windows->has_main = false;
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
  // The flag follows the requested mode even though there is no window to change.
  apply(true, true);
  EXPECT_TRUE(dispatch::IS_VDS_MODE_ACTIVE.load());
  EXPECT_TRUE(windows->seen().empty());
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
}

TEST_F(VdsWindow, ResizeCentresOnlyTheTallFormAndLeavesTheFlag) {
  dispatch::IS_VDS_MODE_ACTIVE.store(false);
  // Takes no clock and has no pause to step over, so blocking on it directly is enough.
  runtime.block_on(remote::resize_vds_window(windows, false));
  EXPECT_EQ(windows->seen(), (std::vector<std::string>{"min:100x100", "resizable:1", "size:400x168", "resizable:0"}));
  runtime.block_on(remote::resize_vds_window(windows, true));
  // The recorder is not emptied between the two calls, so only the last step is looked at; the
  // short form's list above has no "center".
  EXPECT_EQ(windows->seen().back(), "center");
  EXPECT_FALSE(dispatch::IS_VDS_MODE_ACTIVE.load());
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process id and a counter make the directory name unique, so tests running side by side do
// not share a state file. XDG_CONFIG_HOME is set before the harness is built and removed only
// after it is gone.
struct VdsState : ::testing::Test {
  fs::path root;
  std::unique_ptr<CommandHarness> harness;
  void SetUp() override {
    static std::atomic<int> n{0};
    root = fs::temp_directory_path() / ("nv-vds-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(root);
    fs::create_directories(root);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    harness = std::make_unique<CommandHarness>();
    remote::register_vds_commands(harness->dispatcher(), nullptr);
  }
  void TearDown() override {
    harness.reset();
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
  }
  fs::path file() const { return root / "norvane" / "vds_state.json"; }
};

TEST_F(VdsState, FileHasTheFixedFormAndReadsBack) {
  const platform::ManualClock clock;  // 2026-01-01T00:00:00Z
  const auto path = remote::save_vds_state({"", "USR000001", "", true}, clock);
  EXPECT_EQ(path, file());
  // The form is exact: keys in alphabetical order, two spaces of indent, no newline at the end.
  // savedAt is the clock's time in milliseconds, 1767225600 s times 1000.
  const std::string expected =
      "{\n  \"deviceId\": \"\",\n  \"savedAt\": 1767225600000,\n  \"userCode\": \"USR000001\",\n"
      "  \"userName\": \"\",\n  \"vdsModeEnabled\": true\n}";
  EXPECT_EQ(slurp(file()), expected);
  EXPECT_EQ(remote::load_vds_state(), expected);
  // Replaced whole, no temporary file left beside it.
  remote::save_vds_state({"AB12CD", "", "", false}, clock);
  EXPECT_NE(slurp(file()).find("\"vdsModeEnabled\": false"), std::string::npos);
  // The directory holds one entry after two saves, the state file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "norvane"), fs::directory_iterator{}), 1);
}

TEST_F(VdsState, CommandsWriteReadAndRefuseHostileValues) {
  // Has to come before the first save, while the file does not exist yet.
  EXPECT_EQ(harness->call("load_vds_state").error, "VDS state file not found");
  // vdsModeEnabled is left out here and is stored as true, as the check below shows.
  const auto saved =
      harness->call("save_vds_state", {{"userCode", "USR000001"}, {"userName", "trader one"}, {"deviceId", "AB12CD"}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, file().string());
  const auto loaded = harness->call("load_vds_state");
  ASSERT_TRUE(loaded.ok);
  const auto j = json::parse(loaded.value.get<std::string>());
  EXPECT_EQ(j["userName"], "trader one");
  EXPECT_EQ(j["deviceId"], "AB12CD");
  EXPECT_EQ(j["vdsModeEnabled"], true);
  // The dashboard's reset: empty texts and the mode off.
  EXPECT_TRUE(
      harness->call("save_vds_state", {{"userCode", ""}, {"userName", ""}, {"deviceId", ""}, {"vdsModeEnabled", false}})
          .ok);
  // Arguments missing from a row are not what is refused: the error names the one bad value given.
  for (const auto& [args, error] : std::vector<std::pair<json, std::string>>{
           {{{"userCode", "a/b"}}, "Invalid user code"},
           {{{"userCode", "USR1"}, {"userName", "x\ny"}}, "Invalid user name"},
           {{{"userCode", "USR1"}, {"deviceId", "../../x"}}, "Invalid device id"},
       })
    EXPECT_EQ(harness->call("save_vds_state", args).error, error);
  // The empty user code of the reset is still in the file, so none of the refused saves has
  // overwritten it.
  EXPECT_NE(slurp(file()).find("\"userCode\": \"\""), std::string::npos);
}

TEST_F(VdsState, UnreadableFilesFailWithTheirTexts) {
  // The file written next begins with 0xff 0xfe, which is not valid UTF-8. It exists but cannot be
  // read as text, which gives a different error from a missing file.
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << "\xff\xfe{}";
  EXPECT_EQ(harness->call("load_vds_state").error.rfind("Failed to read VDS state file: ", 0), 0U);
  // The config directory is a file: nothing can be created under it.
  fs::remove_all(root / "norvane");
  // The temporary stream closes at the end of the statement, so the blocking file is in place
  // before the save runs.
  std::ofstream(root / "norvane") << "x";
  EXPECT_EQ(harness->call("save_vds_state", {{"userCode", "USR1"}}).error.rfind("Failed to create config dir: ", 0),
            0U);
}

}  // namespace
}  // namespace norvane::test
