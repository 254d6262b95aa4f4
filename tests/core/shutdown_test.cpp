/*
 * Follows the ways the program can end: exit_app, the forced exit, the self-update and the closing
 * of the main window. The commands run against a local account service, recording windows and a
 * shutdown environment whose process exit fulfils a promise instead of ending the test. Sleeps use
 * virtual time while account requests are real, so tests that measure time first wait for the log
 * record of the finished status update. Environment variables point sessions and requests at the
 * test's own directory and service, and have to be set before the commands are used.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/fake_account.hpp"
#include "accounts/auth_token.hpp"
#include "accounts/database_manager.hpp"
#include "common/loopback_server.hpp"
#include "core/commands/app_update_commands.hpp"
#include "core/shutdown.hpp"
#include "platform/crypto.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/signing_key.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notes the close requests and the end of the loop; the other operations succeed without a trace
// because the exit tests do not look at them.
class RecordingWindows final : public core::WindowControl {
 public:
  std::mutex mutex;
  std::vector<std::string> close_requests;
  bool quit = false;
  bool exists(const std::string&) override { return true; }
  platform::Task<Result> show(std::string) override { co_return std::nullopt; }
  platform::Task<Result> focus(std::string) override { co_return std::nullopt; }
  platform::Task<Result> set_title(std::string, std::string) override { co_return std::nullopt; }
  platform::Task<Result> set_maximizable(std::string, bool) override { co_return std::nullopt; }
  platform::Task<Result> maximize(std::string) override { co_return std::nullopt; }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string) override { co_return false; }
  platform::Task<Result> close(std::string) override { co_return std::nullopt; }
  Result request_close(const std::string& l) override {
    std::lock_guard lock(mutex);
    close_requests.push_back(l);
    // The request is noted and then fails for the splash window, so the tests that expect quit
    // afterwards also show that a failed close request does not stop the exit.
    return l == "splash" ? Result("splash is gone") : std::nullopt;
  }
  std::vector<std::string> open_labels() override { return {"main", "splash"}; }
  void quit_loop() override {
    std::lock_guard lock(mutex);
    quit = true;
  }
  void on_close_request(const std::string&, std::function<void()>) override {}
};

struct Shutdown : ::testing::Test {
  // The process id keeps test programs running at the same time out of each other's directories.
  fs::path home = fs::temp_directory_path() / ("ac-shutdown-" + std::to_string(getpid()));
  fakes::FakeAccountService account;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  // Can be fulfilled once and can hand out its future once, so a test either takes the future
  // itself or calls run_to_exit, not both.
  std::promise<int> exited;
  std::shared_ptr<core::ShutdownEnv> env;
  std::vector<std::vector<std::string>> launched;
  std::unique_ptr<test::CommandHarness> harness;
  log::Capture capture;

  void SetUp() override {
    fs::remove_all(home);
    fs::create_directories(home);
    // Set before any session is stored or any command runs, so that tokens land under home and
    // requests go to the local service.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("API_URL", account.base_url().c_str(), 1);
    log::configure("norvane=info");
    auto state = dispatch::AppState::with_defaults();
    state.database = std::make_shared<platform::AsyncCell<database::DatabaseManager>>();
    harness = std::make_unique<test::CommandHarness>(std::move(state));
    // Starts from the default environment and replaces what a test must not really do or must
    // observe: waiting, ending the process, finding the program and launching it.
    env = std::make_shared<core::ShutdownEnv>(core::default_shutdown_env(windows));
    env->clock = clock;
    env->exit_process = [this](int status) { exited.set_value(status); };
    env->executable_path = [] { return std::optional<std::string>("/bin/true"); };
    env->launcher = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return std::optional<std::string>();
    };
    core::register_shutdown_commands(harness->dispatcher(), env);
  }
  void TearDown() override {
    // Goes first, while the variables and the directory that its commands work with still exist.
    harness.reset();
    unsetenv("API_URL");
    unsetenv("XDG_DATA_HOME");
    log::configure("");
    fs::remove_all(home);
  }

  // Saves a session valid for seven more days, so the commands find a signed-in user. The user
  // name becomes the userCode of the status update, and the token its Authorization header.
  void store_session(const std::string& user) {
    auth::TokenData t{"tok-123", "ref-456", std::chrono::system_clock::now() + 24h * 7, user, "U", "", true};
    auth::AuthManager::save_token(t);
  }
  // Drops the reply: these tests learn of the end through the exited promise.
  void invoke(const std::string& name, nlohmann::json args) {
    harness->dispatcher().invoke("main", name, std::move(args), [](shell::InvokeReply) {});
  }
  // Advances the clock one pending wait at a time until the process "ends"; answers the virtual time used.
  std::pair<int, platform::Clock::duration> run_to_exit() {
    auto future = exited.get_future();
    platform::Clock::duration used{};
    for (int i = 0; i < 20; ++i) {
      if (future.wait_for(0ms) == std::future_status::ready) break;
      // A round without a pending sleep has already waited up to 2 s of real time; twenty such
      // rounds end the loop.
      if (!clock->wait_for_pending(1, 2s)) continue;
      // Step in small slices so the answer time of each wait shows.
      clock->advance(100ms);
      used += 100ms;
      // Cancels the loop's own step, so rounds that moved the clock do not use up the twenty idle
      // ones. The 20 s limit on virtual time bounds them instead.
      --i;
      if (used > 20s) break;
    }
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return {future.get(), used};
  }
};

TEST_F(Shutdown, ExitMarksUserInactiveOnceWithTokenAndEndsWithZero) {
  store_session("ali veli@x.com");
  // No flags are sent, so this is the ordinary exit, without a relaunch.
  invoke("exit_app", nlohmann::json::object());
  // The account service answers at once; let that answer land before virtual time moves on.
  for (int i = 0; i < 1000 && !capture.contains("✅ Exit status update finished"); ++i)
    std::this_thread::sleep_for(10ms);
  const auto [status, used] = run_to_exit();
  EXPECT_EQ(status, 0);
  // Seven slices of 100 ms, the fixed waits of the exit. The status update adds nothing, because
  // its answer had arrived before the clock first moved.
  EXPECT_EQ(used, 700ms);
  const auto posts = account.requests("POST", "/api/user", "update-status");
  ASSERT_EQ(posts.size(), 1u);
  // The user name is percent-encoded in the query: the blank becomes %20 and the at sign %40.
  EXPECT_NE(posts[0].target.find("userCode=ali%20veli%40x.com"), std::string::npos) << posts[0].target;
  const auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body["isActive"], false);
  EXPECT_EQ(body["isUser"], false);
  EXPECT_EQ(posts[0].header("Authorization").value_or(""), "Bearer tok-123");
  EXPECT_EQ(windows->close_requests, (std::vector<std::string>{"main", "splash"}));
  EXPECT_TRUE(windows->quit);
  EXPECT_TRUE(launched.empty());
  // The session token goes into the request header but must not show up in any log record.
  EXPECT_FALSE(capture.contains("tok-123"));
  EXPECT_TRUE(capture.contains("✅ Application shutdown complete"));
}

// A page that still listens for close requests answers the exit's own window closes with another
// exit_app; the program ends once, through the first road.
TEST_F(Shutdown, SecondExitWhileTheFirstRunsOnlyWaits) {
  store_session("u2");
  invoke("exit_app", nlohmann::json::object());
  for (int i = 0; i < 1000 && !capture.contains("✅ Exit status update finished"); ++i)
    std::this_thread::sleep_for(10ms);
  // Asks for a relaunch on purpose: since launched stays empty below, the flags of a second exit
  // have no effect.
  invoke("exit_app", {{"isVds", true}});
  for (int i = 0; i < 1000 && !capture.contains("while the exit is under way"); ++i) std::this_thread::sleep_for(10ms);
  // The waiting exit's sleep is always pending; move on only while the first road sleeps too.
  auto ended = exited.get_future();
  // Takes the future itself instead of using run_to_exit, which advances as soon as one sleep is
  // pending. Here that one could be the waiting exit's, and time would run on while the first road
  // is still working.
  for (int i = 0; i < 40 && ended.wait_for(0ms) != std::future_status::ready; ++i) {
    if (clock->wait_for_pending(2, 2s)) clock->advance(100ms);
  }
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), 0);
  // One status update and one round of close requests for two exit commands: only the first did
  // the work.
  EXPECT_EQ(account.requests("POST", "/api/user", "update-status").size(), 1u);
  EXPECT_EQ(windows->close_requests, (std::vector<std::string>{"main", "splash"}));
  EXPECT_TRUE(launched.empty());
  // A test's exit returns: let the waiting one finish too.
  clock->advance(30s);
}

TEST_F(Shutdown, AfterTheLoopTheProgramLeavesTheEndToARunningExit) {
  // A separate environment with no exit started; its process end is replaced before use because
  // await_exit_road may call it.
  core::ShutdownEnv idle = core::default_shutdown_env(windows);
  int ended = -1;
  idle.exit_process = [&](int status) { ended = status; };
  core::await_exit_road(idle, 10ms);
  EXPECT_EQ(ended, -1) << "no exit under way: the program ends the ordinary way";
  // Set by hand to imitate an exit that started and hangs. After the 10 ms limit the waiting side
  // ends the process itself, with status 0.
  idle.exit_under_way->store(true);
  core::await_exit_road(idle, 10ms);
  EXPECT_EQ(ended, 0) << "an exit that never ends the process is ended for it";
}

TEST_F(Shutdown, SlowAccountServiceIsAbandonedAfterThreeSeconds) {
  store_session("u1");
  // The answer takes 5 s, longer than the exit is willing to wait for it.
  account.enqueue("POST", "/api/user", "update-status", fakes::account_ok(nullptr).with_delay(5s));
  invoke("exit_app", {{"isVds", false}});
  const auto [status, used] = run_to_exit();
  EXPECT_EQ(status, 0);
  // 3000 ms until the update is given up, plus the 700 ms that an exit takes anyway.
  EXPECT_EQ(used, 3700ms);
  // The record is written for an abandoned update as well, so it marks the end of the waiting and
  // not a success.
  EXPECT_TRUE(capture.contains("✅ Exit status update finished"));
}

TEST_F(Shutdown, VdsExitRelaunchesWithThePathAsAnArgument) {
  invoke("exit_app", {{"isVds", true}});
  EXPECT_EQ(run_to_exit().first, 0);
  ASSERT_EQ(launched.size(), 1u);
  // The program path travels as the last argument and is absent from the script text, so no
  // character in a path can be read as part of the script.
  EXPECT_EQ(launched[0], core::relaunch_argv("/bin/true"));
  EXPECT_EQ(launched[0].back(), "/bin/true");
  EXPECT_EQ(core::relaunch_script().find("/bin/true"), std::string::npos);
  EXPECT_TRUE(account.requests("POST", "/api/user", "update-status").empty());  // no session stored
}

TEST_F(Shutdown, ForceExitEndsAtOnceWithoutCallingAnyone) {
  // A session exists, so a status update would be possible; the empty request list below shows
  // that the forced exit skips it.
  store_session("u2");
  invoke("force_exit_process", nlohmann::json::object());
  // The clock is never advanced here, so the forced exit must end without any virtual sleep.
  auto future = exited.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 0);
  EXPECT_TRUE(account.requests().empty());
  EXPECT_TRUE(windows->close_requests.empty());
}

TEST_F(Shutdown, ExitRecordShowsItsFlagsPlainly) {
  // An explicit null is logged as absent, the same as a flag that was not sent, while false is
  // logged as false.
  invoke("exit_app", {{"isVds", false}, {"isSessionTakeover", nullptr}});
  EXPECT_EQ(run_to_exit().first, 0);
  EXPECT_TRUE(capture.contains("shutting down application (is_vds=false, is_session_takeover=absent)..."));
}

// After its installer started, the self-update ends the program the way exit_app does: the user
// is marked inactive, the windows get their close requests, the loop ends, then the process.
TEST_F(Shutdown, SelfUpdateEndsThroughTheExitRoadAfterTheInstallerStarted) {
  store_session("upd1");
  // Serves the package and its signature under the same path, the latter with .sig added, so the
  // updater downloads and verifies through its normal steps.
  fakes::LoopbackServer server;
  test::KeyPair keys;
  const std::string package = "debian package bytes";
  const std::string deb = "/downloads/NORVANE_9.8.0_amd64.deb";
  server.route("GET", deb, [package](const fakes::Request&) { return fakes::Response::text(200, package); });
  // Signs exactly the bytes served as the package, with the key whose public half goes into the
  // configuration below.
  server.route("GET", deb + ".sig", [&keys, package](const fakes::Request&) {
    return fakes::Response::text(200, crypto::base64_encode(keys.sign(package)), "text/plain");
  });
  const fs::path downloads = home / "tmp";
  fs::create_directories(downloads);
  std::vector<std::string> spawned;
  core::register_update_commands(
      harness->dispatcher(),
      [&] {
        // Built when the command asks for it, from the local server's address, the test key and a
        // directory under home.
        updater::UpdaterConfig c;
        c.base_url = server.base_url();
        c.public_key = keys.public_base64();
        c.temp_dir = downloads;
        c.spawn = [&](const std::string& program, const std::vector<std::string>& args) {
          // Records the program instead of running it; the lock covers the look at close_requests,
          // which the exit fills from another thread.
          spawned.push_back(program);
          // The installer starts before anything of the exit happens.
          std::lock_guard lock(windows->mutex);
          EXPECT_TRUE(windows->close_requests.empty());
        };
        return c;
      },
      core::exit_road(env));

  invoke("trigger_app_update", {{"version", "9.8.0"}});
  for (int i = 0; i < 1000 && !capture.contains("✅ Exit status update finished"); ++i)
    std::this_thread::sleep_for(10ms);
  const auto [status, used] = run_to_exit();
  EXPECT_EQ(status, 0);
  // The same 700 ms as exit_app, since both go through the same exit road.
  EXPECT_EQ(used, 700ms);
  EXPECT_EQ(spawned, (std::vector<std::string>{"xdg-open"}));
  EXPECT_EQ(account.requests("POST", "/api/user", "update-status").size(), 1u);
  EXPECT_EQ(windows->close_requests, (std::vector<std::string>{"main", "splash"}));
  EXPECT_TRUE(windows->quit);
  EXPECT_TRUE(launched.empty()) << "the update is no VDS exit";
  // The update passes neither flag, so both are logged as absent.
  EXPECT_TRUE(capture.contains("(is_vds=absent, is_session_takeover=absent)"));
  EXPECT_TRUE(capture.contains("✅ Application shutdown complete"));
}

// Runs last in this file: a take-over is remembered for the rest of the process.
TEST_F(Shutdown, TakeOverSkipsTheUpdateInExitAndInTheCloseHandler) {
  store_session("u3");
  // Before the take-over the close handler does send the update. The count is checked without
  // waiting, so the handler must have finished its request when it returns.
  core::on_main_window_close_request(*harness->state(), *env, harness->runtime());
  EXPECT_EQ(account.requests("POST", "/api/user", "update-status").size(), 1u);
  // Emptied so that the final check covers only the exit and the second close.
  account.clear_requests();

  // Both flags are set: the take-over prevents the relaunch that isVds alone would cause, and the
  // status update too.
  invoke("exit_app", {{"isVds", true}, {"isSessionTakeover", true}});
  EXPECT_EQ(run_to_exit().first, 0);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(core::session_taken_over());
  // The session is still stored, so only the remembered take-over keeps the handler from sending
  // the update again.
  core::on_main_window_close_request(*harness->state(), *env, harness->runtime());
  EXPECT_TRUE(account.requests().empty());
  EXPECT_TRUE(capture.contains("🔴 Application closing window... Setting IsActive=0, IsUser=0 in DB"));
}

}  // namespace
}  // namespace norvane
