/*
 * Checks token storage, RFC 3339 parsing and the machine id hash against real files in temporary
 * directories. TokenStore points XDG_DATA_HOME at a directory of its own, so AuthManager's static
 * functions read and write there. The other two suites need no fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "accounts/auth_token.hpp"
#include "accounts/hardware.hpp"
#include "platform/crypto.hpp"
#include "platform/time_format.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TokenStore : ::testing::Test {
  // The process id keeps test processes that run at the same time out of each other's files.
  fs::path home = fs::temp_directory_path() / ("ac-token-" + std::to_string(getpid()));
  void SetUp() override {
    // Clears what an aborted run with the same process id may have left, since the first test
    // expects no token file.
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
  }
  // Writes the raw file content past save_token, so a test can store what that function would not
  // produce.
  void write_file(const std::string& text) {
    std::ofstream(auth::AuthManager::token_file_path(), std::ios::binary | std::ios::trunc) << text;
  }
};

TEST_F(TokenStore, RoundTripAndAbsentFile) {
  // An absent file is an empty result, not an AuthError.
  EXPECT_FALSE(auth::AuthManager::load_token());
  const auto expires = *auth::parse_rfc3339("2026-12-20T22:17:07.123Z");
  auth::AuthManager::save_token({"acc", "ref", expires, "User1", "Name", "", true});
  EXPECT_EQ(auth::AuthManager::token_file_path(), home / "NORVANE" / "norvane_config" / "auth_token.enc");
  const auto loaded = auth::AuthManager::load_token();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->user_code, "User1");
  EXPECT_EQ(loaded->access_token, "acc");
  EXPECT_EQ(loaded->expires_at, expires);
  // The milliseconds survive parsing and formatting: .123 comes back as .123.
  EXPECT_EQ(platform::format_rfc3339(expires), "2026-12-20T22:17:07.123Z");
}

TEST_F(TokenStore, DamagedFilesFailWithTheirTexts) {
  // Each case gets one stage further. The first text is not base64, the second decodes to 11 bytes
  // and is refused as a token, and the third decodes to 20 bytes and fails only in decryption.
  const struct {
    std::string content;
    std::string error;
  } cases[] = {{"not base64!", "Failed to decode token"},
               {crypto::base64_encode(std::string_view(std::string(11, 'x'))), "Invalid encrypted token"},
               {crypto::base64_encode(std::string_view(std::string(20, 'x'))), "Decryption failed: Error"}};
  for (const auto& c : cases) {
    write_file(c.content);
    try {
      (void)auth::AuthManager::load_token();
      // Reached only when load_token did not throw; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.error;
    } catch (const auth::AuthError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(Rfc3339, OffsetsConvertToUtc) {
  // 03:00 at offset +03:00 is 03:00 - 3 h = 00:00 UTC, the same instant as the Z form.
  EXPECT_EQ(auth::parse_rfc3339("2026-01-01T03:00:00+03:00"), auth::parse_rfc3339("2026-01-01T00:00:00Z"));
  EXPECT_FALSE(auth::parse_rfc3339("2026-01-01 00:00"));
  // Date, T and seconds are all there, so the missing offset alone is the reason for the refusal.
  EXPECT_FALSE(auth::parse_rfc3339("2026-01-01T00:00:00"));
}

TEST(MachineId, Sha256OfTheTrimmedIdFromTheFirstReadableFile) {
  const auto dir = fs::temp_directory_path() / ("ac-mid-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "b") << "  abc123\n";
  // The missing first path is skipped, and the spaces and newline around abc123 do not enter the
  // hash.
  const auto id = hardware::machine_id_from({dir / "missing", dir / "b"});
  EXPECT_EQ(id, crypto::hex_encode(crypto::sha256(std::string_view("abc123"))));
  // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_THROW((void)hardware::machine_id_from({dir / "missing"}), hardware::HardwareError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
