/*
 * Exercises the start-up steps and reads back their effect: service detection, process id parsing,
 * fixed environment variables, dotenv loading and log levels. Service detection takes a reader
 * function and id parsing takes plain text, so those two tests touch nothing global. The rest
 * change variables or log settings of the whole process, and the dotenv and logger tests undo
 * their changes at the end so later tests are not affected.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/startup.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;

TEST(ServiceMode, EitherVariablePresentEvenEmpty) {
  const struct {
    std::map<std::string, std::string> env;
    bool service;
  } cases[] = {{{}, false},
               {{{"IS_SYSTEMD_SERVICE", ""}}, true},
               {{{"IS_SYSTEMD_SERVICE", "1"}}, true},
               {{{"INVOCATION_ID", ""}}, true},
               {{{"INVOCATION_ID", "abc"}, {"IS_SYSTEMD_SERVICE", "1"}}, true},
               {{{"OTHER", "1"}}, false}};
  for (const auto& c : cases) {
    // Presence is what counts. An empty value comes back as an optional holding an empty string,
    // which differs from nullopt, so INVOCATION_ID set to "" still means service mode.
    auto reader = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(core::is_service_mode(reader), c.service);
  }
}

TEST(PgrepOutput, ReadsIdsSkipsJunkAndOwnId) {
  // With own id 100 the result is 4242, 77, 4243. Blanks, a carriage return and a plus sign are
  // tolerated, 12ab is dropped whole rather than read as 12, and 99999999999 does not fit 32 bits.
  const std::string output = "  4242  \r\n+77\n\n12ab\nabc\n100\n-5\n99999999999\n4243";
  EXPECT_EQ(core::parse_pgrep_output(output, 100), (std::vector<std::uint32_t>{4242, 77, 4243}));
  EXPECT_TRUE(core::parse_pgrep_output("", 1).empty());
  EXPECT_EQ(core::parse_pgrep_output("4294967295\n", 1), (std::vector<std::uint32_t>{4294967295u}));
}

TEST(StartupEnvironment, OverwritesTheThreeVariables) {
  // Starting from 8 makes the later 2 prove that an existing value is replaced.
  setenv("MALLOC_ARENA_MAX", "8", 1);
  core::set_startup_environment();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
  EXPECT_STREQ(std::getenv("MALLOC_ARENA_MAX"), "2");
}

TEST(DotenvSearch, AncestorBeatsExecutableDirAndSetVariablesKeepTheirValue) {
  const auto root = fs::temp_directory_path() / ("ac-dotenv-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "exe");
  // Neither a nor a/b holds a .env, so the search has to climb two levels to reach this one before
  // the executable directory gets its turn.
  std::ofstream(root / ".env") << "AC_TEST_FROM=ancestor\nAC_TEST_KEEP=file\n";
  std::ofstream(root / "exe" / ".env") << "AC_TEST_FROM=exe\n";
  unsetenv("AC_TEST_FROM");
  setenv("AC_TEST_KEEP", "env", 1);
  const auto outcome = settings::load_dotenv(root / "a" / "b", root / "exe");
  ASSERT_TRUE(outcome.loaded);
  EXPECT_EQ(*outcome.loaded, root / ".env");
  EXPECT_STREQ(std::getenv("AC_TEST_FROM"), "ancestor");
  EXPECT_STREQ(std::getenv("AC_TEST_KEEP"), "env");
  unsetenv("AC_TEST_FROM");
  unsetenv("AC_TEST_KEEP");
  fs::remove_all(root);
}

TEST(Logger, BareLevelKeepsDefaultWarnWhileModuleDirectiveOpensInfo) {
  log::Capture capture;
  // A level without a module name leaves norvane at Warn, so the success message is filtered out.
  setenv("NORVANE_LOG", "info", 1);
  core::install_logger();
  EXPECT_EQ(log::level_for("norvane"), log::Level::Warn);
  settings::DotenvOutcome found;
  found.loaded = "/x/.env";
  core::log_dotenv_outcome(found);
  EXPECT_FALSE(capture.contains(".env file loaded successfully"));

  // The directive for norvane also covers norvane::binance below it, while unrelated modules stay
  // at Warn.
  setenv("NORVANE_LOG", "info,norvane=info", 1);
  core::install_logger();
  EXPECT_EQ(log::level_for("norvane"), log::Level::Info);
  EXPECT_EQ(log::level_for("norvane::binance"), log::Level::Info);
  EXPECT_EQ(log::level_for("other"), log::Level::Warn);
  core::log_dotenv_outcome(found);
  EXPECT_TRUE(capture.contains("✅ .env file loaded successfully"));
  core::log_dotenv_outcome(settings::DotenvOutcome{});
  EXPECT_TRUE(capture.contains("WARN norvane] ⚠️ .env file not found. Checked: current_dir="));
  unsetenv("NORVANE_LOG");
  log::configure("");
}

}  // namespace
}  // namespace norvane
