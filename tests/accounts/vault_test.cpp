/*
 * Exercises the credential vault end to end on real files: saving, reading, deleting and migrating
 * API keys, and the error texts, file modes and directory copy that go with them. Tests build a
 * vault over the fixture's directories, then either drive it through its public calls or plant
 * files by hand and watch how it reads them. Planted files are sealed by a local helper, so a
 * change to the on-disk format shows up even if the vault still reads its own output. Failures are
 * compared by exact message, which makes those texts part of the tested contract.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/vault.hpp"
#include "fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::test {
namespace {

using credential_manager::kSecretMask;
using credential_manager::VaultError;

// Turns a throwing call into a comparable string. Only VaultError is caught, so another exception
// type escapes and fails the test instead of passing for an expected message. The "(no error)"
// result also lets a test assert that a call succeeds.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VaultError& e) {
    return e.what();
  }
  return "(no error)";
}

// A file as the format describes it, written here without the vault's own code.
std::string sealed_file(std::string_view host, std::string_view plain) {
  // The key is the SHA-256 of the host name directly followed by the default suffix, and the file
  // is the base64 text of the sealed bytes. Changing either step here means changing what the
  // tests accept as the format.
  const auto key = crypto::sha256(std::string(host) + std::string(credential_manager::kDefaultKeySuffix));
  return crypto::base64_encode(crypto::seal(key, crypto::as_bytes(plain)));
}

using Vault = DataHome;

TEST_F(Vault, RoundTripPerUserAndForTheSingleSet) {
  const auto v = vault();
  EXPECT_FALSE(v.get_user_api_credentials("alice"));
  v.save_user_api_credentials("alice", "alice-key", "alice-secret-1234");
  v.save_user_api_credentials("Bob", "bob-key", "bob-secret-12345");
  const auto a = v.get_user_api_credentials("alice");
  // Stops the test here on an empty result, since the next lines dereference it.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->apiKey, "alice-key");
  // One saved secret comes back under both secretKey and apiSecret.
  EXPECT_EQ(a->secretKey, "alice-secret-1234");
  EXPECT_EQ(a->apiSecret, "alice-secret-1234");
  EXPECT_EQ(a->testnet, false);
  EXPECT_EQ(v.get_user_api_credentials("Bob")->apiKey, "bob-key");
  EXPECT_FALSE(v.get_user_api_credentials("bob")) << "file names keep the user code's case";
  EXPECT_TRUE(fs::exists(store() / "alice_credentials.enc"));

  // The single set is separate from the per-user files: two users are stored by now, yet it is
  // still empty.
  EXPECT_FALSE(v.load_credentials());
  v.save_credentials("single-key-0", "single-secret-0");
  EXPECT_EQ(v.load_credentials()->secretKey, "single-secret-0");
  v.delete_user_api_credentials("alice");
  EXPECT_FALSE(v.get_user_api_credentials("alice"));
  EXPECT_FALSE(v.load_credentials()) << "deleting a user's keys removes the single set too";
  v.delete_credentials();  // twice, no file: never fails
}

TEST_F(Vault, FilesOfTheFormatReadBackWithTheHostKeyAndTheFallbackKey) {
  const auto v = vault();
  // The files are planted before the vault's first read, so the directory has to be made by hand.
  fs::create_directories(store());
  put(store() / "host_credentials.enc", sealed_file("alpha", R"({"apiKey":"k1","secretKey":"s1","apiSecret":"s1"})"));
  put(store() / "fallback_credentials.enc",
      sealed_file("default", R"({"apiKey":"k2","secretKey":"s2","apiSecret":"s2","testnet":null})"));
  EXPECT_EQ(v.get_user_api_credentials("host")->apiKey, "k1");
  EXPECT_EQ(v.get_user_api_credentials("fallback")->secretKey, "s2");
  // The store is read under host "alpha", so a file sealed for "beta" opens with neither the host
  // key nor the "default" one.
  put(store() / "beta_credentials.enc", sealed_file("beta", R"({"apiKey":"k","secretKey":"s","apiSecret":"s"})"));
  EXPECT_EQ(error_of([&] { (void)v.get_user_api_credentials("beta"); }), "Failed to decrypt user credentials");

  // A trailing line break in the host name file does not change the key; one in $HOSTNAME would.
  put(hostname_file, "alpha");
  EXPECT_EQ(v.get_user_api_credentials("host")->apiKey, "k1");
}

TEST_F(Vault, DamagedFilesFailWithTheTextsOfTheTable) {
  const auto v = vault();
  fs::create_directories(store());
  // Each case names the text from the user-level read and the one from decrypt_data. An empty
  // decrypt_error marks content that decrypts properly and fails only as JSON: one lacks
  // apiSecret, the other repeats apiKey. The two runs of 'x' separate the stages: 11 bytes are
  // rejected as malformed before a key is tried, while 20 bytes get as far as decryption and fail
  // with the keys.
  const struct {
    std::string content;
    std::string error;
    std::string decrypt_error;
  } cases[] = {
      {"not base64!", "Failed to decrypt user credentials", "Failed to decode base64"},
      {sealed_file("alpha", "{}") + "\n", "Failed to decrypt user credentials", "Failed to decode base64"},
      {crypto::base64_encode(std::string_view(std::string(11, 'x'))), "Failed to decrypt user credentials",
       "Invalid encrypted data"},
      {crypto::base64_encode(std::string_view(std::string(20, 'x'))), "Failed to decrypt user credentials",
       "Failed to decrypt data with any key: Error"},
      {sealed_file("alpha", R"({"apiKey":"k","secretKey":"s"})"), "Failed to deserialize user credentials", ""},
      {sealed_file("alpha", R"({"apiKey":"k","secretKey":"s","apiSecret":"s","apiKey":"x"})"),
       "Failed to deserialize user credentials", ""},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so the vault must read it afresh on every call.
    put(store() / "u_credentials.enc", c.content);
    EXPECT_EQ(error_of([&] { (void)v.get_user_api_credentials("u"); }), c.error) << c.content;
    if (!c.decrypt_error.empty()) {
      EXPECT_EQ(error_of([&] { (void)v.decrypt_data(c.content); }), c.decrypt_error) << c.content;
    }
  }
  // The single set reports its own text, without the word "user".
  put(store() / "credentials.enc", "garbage");
  EXPECT_EQ(error_of([&] { (void)v.load_credentials(); }), "Failed to decrypt credentials");
}

TEST_F(Vault, UserCodesThatCouldLeaveTheDirectoryOrBreakNamesAreRefusedBeforeAnyFile) {
  const auto v = vault();
  // The explicit length 3 keeps the embedded NUL; without it the string would end at "a", an
  // ordinary code. The last entry is refused for its length of 129 characters alone.
  for (const std::string& code : {std::string(""), std::string("../x"), std::string("a/b"), std::string("a\0b", 3),
                                  std::string("a\nb"), std::string("a\x7f"), std::string(129, 'u')}) {
    EXPECT_EQ(error_of([&] { v.save_user_api_credentials(code, "k", "s"); }), "Invalid user code");
    EXPECT_EQ(error_of([&] { (void)v.get_user_api_credentials(code); }), "Invalid user code");
    EXPECT_EQ(error_of([&] { (void)v.migrate_legacy_credentials(code); }), "Invalid user code");
  }
  EXPECT_FALSE(fs::exists(data / "NORVANE")) << "nothing was created for a refused code";
}

TEST_F(Vault, TheMaskedSecretCannotBeSavedBack) {
  const auto v = vault();
  v.save_user_api_credentials("alice", "key", "real-secret");
  EXPECT_EQ(error_of([&] { v.save_user_api_credentials("alice", "key", std::string(kSecretMask)); }),
            "Refusing to save the masked API secret");
  // The refused save left the stored secret as it was.
  EXPECT_EQ(v.get_user_api_credentials("alice")->secretKey, "real-secret");
  // Only the exact mask is refused; a secret that merely starts with it is saved.
  EXPECT_EQ(error_of([&] { v.save_credentials("key-0123456789", std::string(kSecretMask) + "xx"); }), "(no error)");
}

TEST_F(Vault, ModesArePrivateAfterASaveAndTightenedOnRead) {
  ::umask(0);
  // With the umask cleared, the private modes checked below must come from the vault itself and
  // not from the process setting.
  const auto v = vault();
  v.save_user_api_credentials("alice", "key", "secret");
  ::umask(022);
  EXPECT_EQ(mode_of(store()), 0700u);
  EXPECT_EQ(mode_of(store() / "alice_credentials.enc"), 0600u);

  ::chmod((store() / "alice_credentials.enc").c_str(), 0644);
  ::chmod(store().c_str(), 0755);
  // A plain read is enough to tighten both the file and its directory.
  ASSERT_TRUE(v.get_user_api_credentials("alice"));
  EXPECT_EQ(mode_of(store() / "alice_credentials.enc"), 0600u);
  EXPECT_EQ(mode_of(store()), 0700u);

  ::chmod((store() / "alice_credentials.enc").c_str(), 0644);
  // Overwriting a file that was loosened to 0644 must not inherit its old mode.
  v.save_user_api_credentials("alice", "key2", "secret2");
  EXPECT_EQ(mode_of(store() / "alice_credentials.enc"), 0600u);
}

TEST_F(Vault, AKilledSaveLeavesThePreviousKeysReadable) {
  const auto v = vault();
  v.save_user_api_credentials("alice", "old-key", "old-secret");
  const auto file = store() / "alice_credentials.enc";
  // A crash between write and rename: the new text sits in a temporary file, the target is untouched.
  EXPECT_THROW(platform::write_private_file(file, v.encrypt_data("{\"apiKey\":\"new\"}"),
                                            [] { throw std::runtime_error("killed"); }),
               std::runtime_error);
  EXPECT_EQ(v.get_user_api_credentials("alice")->apiKey, "old-key");
  // A stale temporary file left by a killed process does not disturb reads or the next save.
  put(store() / ".alice_credentials.enc.tmp-deadbeef", "partial");
  // The leftover's name starts with a dot and ends in a suffix, so it never matches the name
  // looked up for alice.
  EXPECT_EQ(v.get_user_api_credentials("alice")->apiKey, "old-key");
  v.save_user_api_credentials("alice", "new-key", "new-secret");
  EXPECT_EQ(v.get_user_api_credentials("alice")->apiKey, "new-key");
}

TEST_F(Vault, MigrationMovesTheSingleSetOnlyToAUserWithoutKeys) {
  const auto v = vault();
  EXPECT_FALSE(v.migrate_legacy_credentials("alice"));  // no single set

  v.save_credentials("legacy-key-01", "legacy-secret-01");
  v.save_user_api_credentials("bob", "bob-key", "bob-secret");
  log::Capture capture;
  log::configure("norvane=info");
  // Bob already has keys, so migration returns false, logs the reason and leaves the single set
  // for the next user.
  EXPECT_FALSE(v.migrate_legacy_credentials("bob"));
  EXPECT_EQ(v.get_user_api_credentials("bob")->apiKey, "bob-key") << "current keys are never replaced";
  EXPECT_TRUE(v.load_credentials()) << "both files stay";
  EXPECT_TRUE(capture.contains("already has API credentials"));

  EXPECT_TRUE(v.migrate_legacy_credentials("alice"));
  EXPECT_EQ(v.get_user_api_credentials("alice")->apiKey, "legacy-key-01");
  // A successful migration is a move: the single set is gone once alice holds it.
  EXPECT_FALSE(v.load_credentials());
  EXPECT_EQ(mode_of(store() / "alice_credentials.enc"), 0600u);
  log::configure("");
}

TEST_F(Vault, TheOlderDirectoryIsCopiedOnceTakingOnlyRegularVaultFiles) {
  const auto v = vault();
  fs::create_directories(legacy / "sub");
  put(legacy / "carol_credentials.enc", sealed_file("alpha", R"({"apiKey":"ck","secretKey":"cs","apiSecret":"cs"})"));
  put(legacy / "notes.txt", "not ours");
  put(root / "outside_credentials.enc", "secret elsewhere");
  // The link has a matching vault file name, so only its type can keep it from being copied.
  fs::create_symlink(root / "outside_credentials.enc", legacy / "link_credentials.enc");
  ::chmod((legacy / "carol_credentials.enc").c_str(), 0644);

  // This first read triggers the copy, which is why the older directory is filled beforehand.
  EXPECT_EQ(v.get_user_api_credentials("carol")->apiKey, "ck");
  EXPECT_EQ(mode_of(store() / "carol_credentials.enc"), 0600u);
  EXPECT_FALSE(fs::exists(store() / "notes.txt"));
  EXPECT_FALSE(fs::exists(store() / "sub"));
  // symlink_status looks at the link itself; a plain exists would follow it and miss a copied link
  // whose target is absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "link_credentials.enc")));
  EXPECT_TRUE(fs::exists(legacy / "carol_credentials.enc")) << "the older directory is left as it is";

  put(legacy / "dave_credentials.enc", "later");
  (void)v.storage_dir();
  EXPECT_FALSE(fs::exists(store() / "dave_credentials.enc")) << "copied only while D did not exist";
}

TEST_F(Vault, ADatabaseSetWithoutPortStoresNull) {
  const auto v = vault();
  v.save_database_credentials({"srv", "db", "user", "pw", std::nullopt});
  // Decrypting the file directly compares the stored text itself, so key order and the explicit
  // null for a missing port are both fixed.
  const auto plain = v.decrypt_data(slurp(store() / "database_credentials.enc"));
  EXPECT_EQ(plain, R"({"server":"srv","database":"db","username":"user","password":"pw","port":null})");
}

}  // namespace
}  // namespace norvane::test
