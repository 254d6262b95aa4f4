// The program's key source: the session check in front of the vault for the per-user reads, the
// stored legacy set for the diagnostic read, and whether a session is stored at all.
#include <chrono>
#include <memory>

#include "accounts/auth_token.hpp"

#include "accounts/fixture.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/command_args.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "trading/program_keys.hpp"

namespace norvane::test {
namespace {

class ProgramKeys : public DataHome {};

TEST_F(ProgramKeys, NoUserSignsWithoutTheirSessionAndTheLegacySetComesFromTheVault) {
  vault().save_user_api_credentials("demo", "demo-key", "demo-secret-123");
  auto state = dispatch::AppState::with_defaults();
  state.credential_manager =
      std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>(vault());
  const auto source = trading::program_key_source(state);
  platform::Runtime rt{1};
  try {
    (void)rt.block_on(source.user_keys("demo"));
    ADD_FAILURE() << "keys answered without a stored session";
  } catch (const dispatch::CommandError& e) {
    EXPECT_STREQ(e.what(), "userCode does not match the logged-in user");
  }
  EXPECT_FALSE(rt.block_on(source.legacy_keys()).has_value());
  vault().save_credentials("legacy-key", "legacy-secret-456");
  const auto legacy = rt.block_on(source.legacy_keys());
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->apiKey, "legacy-key");

  EXPECT_FALSE(rt.block_on(source.has_session())) << "no token file";
  auth::AuthManager::save_token(
      {"access", "refresh", std::chrono::system_clock::now() + std::chrono::hours(24), "demo", "Demo", "", true});
  EXPECT_TRUE(rt.block_on(source.has_session()));
  auth::AuthManager::delete_token();
  EXPECT_FALSE(rt.block_on(source.has_session()));
}

}  // namespace
}  // namespace norvane::test
