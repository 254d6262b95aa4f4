#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "support/platform/log_capture.hpp"

namespace nlog = norvane::log;

namespace {

// Points file descriptor 2 at a temporary file while it lives: what the sink really wrote.
class StderrFile {
 public:
  StderrFile() {
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrFile() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// True when `line` is "[YYYY-MM-DDTHH:MM:SSZ " + rest: the stamp checked digit by digit.
bool stamped(std::string_view line, std::string_view rest) {
  constexpr std::string_view form = "[dddd-dd-ddTdd:dd:ddZ ";
  if (line.size() != form.size() + rest.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != form[i]) return false;
  }
  return line.substr(form.size()) == rest;
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { nlog::configure(""); }
};

}  // namespace

TEST_F(LogTest, LineFormatOnStderr) {
  nlog::configure("norvane::binance=info");
  const nlog::Logger binance("norvane::binance");
  StderrFile err;
  binance.warn("⚠️ HIGH API WEIGHT USAGE: {} / 2400", 2100);
  binance.info("ℹ️ çalışıyor");
  const std::string text = err.text();
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_TRUE(
      stamped(std::string_view(text).substr(0, nl), "WARN norvane::binance] ⚠️ HIGH API WEIGHT USAGE: 2100 / 2400"))
      << text;
  EXPECT_TRUE(stamped(std::string_view(text).substr(nl + 1), "INFO norvane::binance] ℹ️ çalışıyor\n")) << text;
}

TEST_F(LogTest, DirectivesSetPerTargetLevels) {
  const auto d = nlog::parse_directives(
      " norvane=info, norvane::binance=ERROR ,norvane::order_manager=trace,debug,bogus=loud,=info");
  ASSERT_TRUE(d.bare.has_value());
  EXPECT_EQ(*d.bare, nlog::Level::Debug);
  EXPECT_EQ(d.rejected, (std::vector<std::string>{"bogus=loud", "=info"}));
  struct Case {
    const char* target;
    nlog::Level level;
  } cases[] = {
      {"norvane", nlog::Level::Info},
      {"norvane::first_run", nlog::Level::Info},  // covered by its parent
      {"norvane::binance", nlog::Level::Error},   // the longer directive wins
      {"norvane::binance::ws", nlog::Level::Error},
      {"norvane::order_manager", nlog::Level::Trace},
      {"norvane_other", nlog::Level::Warn},  // a prefix only counts at a "::" boundary
      {"hyper", nlog::Level::Warn},
  };
  for (const auto& c : cases) EXPECT_EQ(d.level_for(c.target, nlog::Level::Warn), c.level) << c.target;
}

TEST_F(LogTest, EnvironmentBareLevelDoesNotLowerTheDefault) {
  ::setenv("NORVANE_LOG", "info,norvane::order_manager=debug", 1);
  nlog::init_from_env();
  ::unsetenv("NORVANE_LOG");
  EXPECT_EQ(nlog::level_for("norvane"), nlog::Level::Warn);
  EXPECT_EQ(nlog::level_for("norvane::order_manager"), nlog::Level::Debug);

  nlog::Capture cap;
  const nlog::Logger root("norvane");
  const nlog::Logger om("norvane::order_manager");
  root.info("hidden");
  root.warn("shown");
  om.debug("queue {}", 3);
  om.trace("hidden too");
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN norvane] shown"), std::string::npos);
  EXPECT_NE(lines[1].find("DEBUG norvane::order_manager] queue 3"), std::string::npos);
}

TEST_F(LogTest, ReconfigureChangesExistingLoggers) {
  const nlog::Logger l("norvane::grid");
  EXPECT_FALSE(l.enabled(nlog::Level::Info));
  nlog::configure("norvane::grid=info");
  EXPECT_TRUE(l.enabled(nlog::Level::Info));
  nlog::configure("off");
  EXPECT_FALSE(l.enabled(nlog::Level::Error));
}

TEST_F(LogTest, SecretsNeverReachStderr) {
  const std::string key = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  nlog::add_secret(key);
  nlog::add_secret(secret);
  nlog::add_secret("");  // ignored, must not blank every line
  const nlog::Logger l("norvane::binance");
  StderrFile err;
  l.error("❌ request failed: key={} secret={}", key, secret);
  l.error("joined {}{}", key, secret);
  l.error("proxy http://user:{}@10.0.0.1:8080", secret);
  const std::string text = err.text();
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(text.find(secret.substr(0, 20)), std::string::npos);
  EXPECT_NE(text.find("key=*** secret=***"), std::string::npos) << text;
  EXPECT_NE(text.find("joined ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("http://user:***@10.0.0.1"), std::string::npos) << text;
  nlog::remove_secret(key);
  nlog::remove_secret(secret);
}

TEST_F(LogTest, OverlappingSecretsLeaveNoFragment) {
  nlog::add_secret("abcdefgh");
  nlog::add_secret("efghijkl");
  EXPECT_EQ(nlog::sanitize("x abcdefghijkl y abc"), "x *** y abc");
  nlog::remove_secret("abcdefgh");
  nlog::remove_secret("efghijkl");
  EXPECT_EQ(nlog::sanitize("abcdefghijkl"), "abcdefghijkl");
}

// No key, secret, token or password the program takes is that short: a one-letter "password"
// must not blank that letter in every later line.
TEST_F(LogTest, ShortTextsAreNotRegisteredAndNeverChangeOtherText) {
  for (const char* shortText : {"x", "o", "pro", "1234567"}) nlog::add_secret(shortText);
  EXPECT_EQ(nlog::sanitize("perform_api_login_proxy 1234567"), "perform_api_login_proxy 1234567");
  nlog::add_secret("12345678");
  EXPECT_EQ(nlog::sanitize("perform_api_login_proxy 12345678"), "perform_api_login_proxy ***");
  nlog::remove_secret("12345678");
}

TEST_F(LogTest, LongArgumentsAreCutWithTheirLengthNoted) {
  nlog::configure("norvane=info");
  nlog::Capture cap;
  const nlog::Logger l("norvane");
  const std::string huge(1 << 20, 'A');
  const std::string exact(nlog::kMaxLoggedValue, 'B');
  // A secret across the cut: hidden first, so none of it is left in the part that is shown.
  const std::string secret = "CUTSECRET-0123456789";
  nlog::add_secret(secret);
  const std::string spanning = std::string(nlog::kMaxLoggedValue - 5, 'C') + secret + std::string(300, 'D');
  const std::string turkish = std::string(nlog::kMaxLoggedValue - 1, 'E') + "ş" + "tail";
  l.info("user: {} n={}", huge, 42);
  l.info("exact: {}", exact);
  l.info("c string: {}", huge.c_str());
  l.info("spanning: {}", spanning);
  l.info("utf8: {}", std::string_view(turkish));
  nlog::remove_secret(secret);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 5u);
  const std::string cut_a = std::string(nlog::kMaxLoggedValue, 'A') + "…(1048576 bytes)";
  EXPECT_NE(lines[0].find("user: " + cut_a + " n=42"), std::string::npos) << lines[0].substr(0, 400);
  EXPECT_NE(lines[1].find("exact: " + exact), std::string::npos);
  EXPECT_EQ(lines[1].find("bytes)"), std::string::npos) << "a value of the limit is shown whole";
  EXPECT_NE(lines[2].find("c string: " + cut_a), std::string::npos);
  EXPECT_EQ(lines[3].find("CUTSE"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("***"), std::string::npos) << lines[3];
  EXPECT_NE(
      lines[4].find(std::string(nlog::kMaxLoggedValue - 1, 'E') + "…(" + std::to_string(turkish.size()) + " bytes)"),
      std::string::npos)
      << "cut before a split letter: " << lines[4];
  for (const auto& line : lines) EXPECT_LT(line.size(), 1000u);
  nlog::configure("");
}

TEST_F(LogTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x85", "c1 \\u{85}"},
      {"ls \xE2\x80\xA8", "ls \\u{2028}"},
      {"rlo \xE2\x80\xAEtxt.exe", "rlo \\u{202e}txt.exe"},
      {"lre \xE2\x80\xAA pdf \xE2\x80\xAC", "lre \\u{202a} pdf \\u{202c}"},
      {"isolates \xE2\x81\xA6\xE2\x81\xA9", "isolates \\u{2066}\\u{2069}"},
      {"left-to-right mark stays \xE2\x80\x8E", "left-to-right mark stays \xE2\x80\x8E"},
      {"bad \xff\xfe", "bad \\xff\\xfe"},
      {"cut \xF0\x9F", "cut \\xf0\\x9f"},
      {"🚀 Başlatılıyor ✅ ⚠️", "🚀 Başlatılıyor ✅ ⚠️"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(nlog::escape_control(c.in), c.out) << c.in;

  nlog::Capture cap;
  nlog::Logger("norvane").error("line1\nFAKE [2026-01-01T00:00:00Z ERROR norvane] injected");
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("line1\\nFAKE"), std::string::npos);
}

TEST_F(LogTest, SpdlogDefaultLoggerIsTheProgramsLogger) {
  (void)nlog::root_logger();
  nlog::add_secret("S3CR3T-DEFAULT");
  nlog::configure("norvane=info");
  nlog::Capture cap;
  spdlog::info("stray {} call\n", "S3CR3T-DEFAULT");
  spdlog::debug("below the level");
  nlog::remove_secret("S3CR3T-DEFAULT");
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(stamped(lines[0], "INFO norvane] stray *** call\\n")) << lines[0];
}

TEST_F(LogTest, EachLineIsStampedWithTheSecondOfItsOwnRecord) {
  (void)nlog::root_logger();
  nlog::configure("norvane=info");
  nlog::Capture cap;
  using std::chrono::milliseconds;
  const spdlog::log_clock::time_point start{std::chrono::seconds(1'767'225'600)};  // 2026-01-01T00:00:00Z
  // Within a second, into the next one, and back: every stamp is its own record's.
  for (const auto at :
       {milliseconds(200), milliseconds(900), milliseconds(1000), milliseconds(500), milliseconds(61'000)})
    spdlog::default_logger()->log(start + at, spdlog::source_loc{}, spdlog::level::info, "stamped");
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 5u);
  const char* expected[] = {"2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z",
                            "2026-01-01T00:00:00Z", "2026-01-01T00:01:01Z"};
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, 22), std::string("[") + expected[i] + " ") << lines[i];
}

TEST_F(LogTest, LevelNames) {
  EXPECT_EQ(nlog::parse_level("WARNING"), nlog::Level::Warn);
  EXPECT_EQ(nlog::parse_level("Info"), nlog::Level::Info);
  EXPECT_FALSE(nlog::parse_level("verbose").has_value());
  EXPECT_EQ(nlog::level_name(nlog::Level::Error), "ERROR");
}
