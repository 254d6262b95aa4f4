/*
 * Checks first-run detection and setup against real files in a temporary directory. The whole
 * state is one flag file in the configuration directory: the check reports whether it is absent,
 * and the setup writes it. Each test passes in a resolver that names the directory, then compares
 * the files on disk, the error texts and the log. Most cases call the functions directly with the
 * flag's place free, occupied, linked or unwritable; the last one goes through the dispatcher and
 * sees the same state shared by two commands.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "core/commands/app_update_commands.hpp"
#include "core/first_run.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/log_capture.hpp"

namespace fs = std::filesystem;
using namespace norvane;

namespace {

// Gives each test its own directory tree. Only the root is made here, so tests can see whether the
// code creates the configuration directory, and any other layout is built by the test itself.
class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "first-run-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the buffer it is given, so the string must be
    // writable and is used as the path only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    config_dir_ = root_ / "config" / "app.norvane.test";
    // Holds its own copy of the path, so copies of the resolver do not depend on the fixture's
    // member.
    resolve_ = [dir = config_dir_] { return std::optional<fs::path>(dir); };
  }
  void TearDown() override {
    std::error_code ec;
    // One test takes the write permission away, and without it the directory's entries could not
    // be removed. The error code keeps a missing directory from throwing.
    fs::permissions(config_dir_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // A file that cannot be opened reads as an empty string, so comparing with the expected text
  // also proves that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_, config_dir_;
  first_run::ConfigDirResolver resolve_;
};

TEST_F(FirstRunTest, AbsentFlagIsFirstRunAndSetupWritesItOnce) {
  EXPECT_TRUE(first_run::is_first_run(resolve_));
  EXPECT_TRUE(fs::is_directory(config_dir_)) << "the check creates the configuration directory";

  log::configure("norvane::first_run=info");
  log::Capture capture;
  const auto steps = first_run::run_first_run_setup(resolve_);
  // Compared as one exact string, so names, order and spacing of the keys are all fixed by this
  // line.
  EXPECT_EQ(json::dump(json::to_ordered(steps)),
            R"([{"step":"shortcut","success":true,"message":"Application ready","can_continue":true}])");
  const fs::path flag = config_dir_ / "first_run_completed";
  EXPECT_EQ(read(flag), "completed");
  EXPECT_TRUE(capture.contains("🚀 First-run setup başlıyor..."));
  EXPECT_TRUE(capture.contains("✅ First-run flag işaretlendi: \"" + flag.string() + "\""));
  EXPECT_TRUE(capture.contains("✅ First-run setup tamamlandı"));
  log::configure("");

  EXPECT_FALSE(first_run::is_first_run(resolve_));
  // A second setup truncates rather than appends.
  (void)first_run::run_first_run_setup(resolve_);
  // Appending would have left "completedcompleted" here.
  EXPECT_EQ(read(flag), "completed");
}

TEST_F(FirstRunTest, DirectoryAtFlagPathCountsAsPresentButCannotBeWritten) {
  // Anything at the flag's path counts as present for the check, but a directory cannot be opened
  // for writing, so the setup fails.
  fs::create_directories(config_dir_ / "first_run_completed");
  EXPECT_FALSE(first_run::is_first_run(resolve_));
  try {
    (void)first_run::run_first_run_setup(resolve_);
    FAIL() << "expected an error";
  } catch (const first_run::Error& e) {
    EXPECT_STREQ(e.what(), "First-run flag yazılamadı");
  }
}

// A link planted at the flag's place is not followed: its target stays as it was.
TEST_F(FirstRunTest, SymbolicLinkAtFlagPathIsNotFollowed) {
  fs::create_directories(config_dir_);
  const fs::path victim = root_ / "victim";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // link is used.
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, config_dir_ / "first_run_completed");
  try {
    first_run::mark_first_run_completed(resolve_);
    FAIL() << "wrote through a symbolic link";
  } catch (const first_run::Error& e) {
    EXPECT_STREQ(e.what(), "First-run flag yazılamadı");
  }
  // Neither truncated nor overwritten: opening through the link would already have emptied the
  // file.
  EXPECT_EQ(read(victim), "precious");

  // A linked configuration directory itself is resolved once and written into.
  const fs::path real_dir = root_ / "real-config";
  fs::create_directories(real_dir);
  fs::create_directories(root_ / "links");
  fs::create_directory_symlink(real_dir, root_ / "links" / "app");
  const first_run::ConfigDirResolver via_link = [dir = root_ / "links" / "app"] {
    return std::optional<fs::path>(dir);
  };
  first_run::mark_first_run_completed(via_link);
  // Read by the real path, which proves that the flag landed in the link's target.
  EXPECT_EQ(read(real_dir / "first_run_completed"), "completed");
}

TEST_F(FirstRunTest, ReadOnlyConfigDirectoryFailsTheSetup) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::create_directories(config_dir_);
  // The directory can still be listed and entered, but without write permission no new file can be
  // created in it.
  fs::permissions(config_dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(first_run::mark_first_run_completed(resolve_), first_run::Error);
}

TEST_F(FirstRunTest, UnresolvableAndUncreatableDirectoriesHaveTheirTexts) {
  const first_run::ConfigDirResolver none = [] { return std::optional<fs::path>(); };
  try {
    (void)first_run::is_first_run(none);
    FAIL();
  } catch (const first_run::Error& e) {
    EXPECT_STREQ(e.what(), "App config directory bulunamadı");
  }
  // A regular file where a parent directory should be.
  fs::create_directories(root_ / "config");
  // This file sits at config_dir_ itself, so a directory cannot be created there.
  std::ofstream(root_ / "config" / "app.norvane.test") << "x";
  try {
    (void)first_run::is_first_run(resolve_);
    FAIL();
  } catch (const first_run::Error& e) {
    EXPECT_STREQ(e.what(), "App config directory oluşturulamadı");
  }
}

// The two commands as the page calls them through the dispatcher.
TEST_F(FirstRunTest, CommandsAnswerThroughTheDispatcher) {
  platform::Runtime rt(2);
  auto state = std::make_shared<const dispatch::AppState>(dispatch::AppState::with_defaults());
  auto bus = std::make_shared<dispatch::EventBus>();
  dispatch::CommandDispatcher dispatcher(state, bus, rt.executor());
  core::register_first_run_commands(dispatcher, resolve_);

  // Turns the callback reply into a blocking call. The callback shares ownership of the promise,
  // so it stays alive until the reply has been delivered from whichever thread runs it.
  auto call = [&](const std::string& name) {
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    dispatcher.invoke("main", name, json::Value::object(),
                      [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    return future.get();
  };

  auto first = call("check_is_first_run");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, json::Value(true));
  auto setup = call("run_first_run_setup");
  ASSERT_TRUE(setup.ok) << setup.error;
  ASSERT_TRUE(setup.value.is_array());
  EXPECT_EQ(setup.value[0]["step"], "shortcut");
  // The second check answers differently only because the setup left its flag on disk between the
  // two calls.
  EXPECT_EQ(call("check_is_first_run").value, json::Value(false));

  // Swaps the flag file for a directory, the occupied case from above, to make the setup fail
  // behind the dispatcher.
  fs::remove(config_dir_ / "first_run_completed");
  fs::create_directories(config_dir_ / "first_run_completed");
  auto failed = call("run_first_run_setup");
  EXPECT_FALSE(failed.ok);
  // The command puts its own prefix before the text that the direct call throws.
  EXPECT_EQ(failed.error, "First-run setup failed: First-run flag yazılamadı");
}

}  // namespace
