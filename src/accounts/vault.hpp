#pragma once
// CredentialManagerService: each user's exchange API keys in an encrypted local vault.
//
// Storage directory D = <local data dir>/NORVANE/norvane_data (0700), files (0600):
//   <userCode>_credentials.enc   one user's BinanceCredentials
//   credentials.enc              the older single credential set
//   database_credentials.enc     database-server settings, written and never read
// File format: one line of standard Base64 of nonce(12) ‖ AES-256-GCM ciphertext with its tag, of
// the record's compact JSON. Key: SHA-256(host name ‖ suffix), the host name being /etc/hostname
// trimmed, else $HOSTNAME as it is, else "default"; decryption falls back to SHA-256("default" ‖
// suffix). The suffix is the setting NORVANE_VAULT_KEY_SUFFIX, whose default is the value existing
// files were written with.
//
// Both keys are derived from public inputs: the encryption keeps the files from being read in
// passing, but what protects the keys is the file permissions (0700 directory, 0600 files,
// tightened whenever a file is read or written). Every save is atomic (platform/files.hpp): a
// failed or killed save leaves the previous file whole.
//
// Contract:
// - User codes are refused (VaultError "Invalid user code") when empty, longer than
//   kMaxUserCodeLength bytes, or holding "/", NUL or another control character, before any file
//   is touched.
// - Errors are VaultError whose what() is the outermost message only (the texts of the
//   operations below); no error or log line carries a key, secret or file content.
// - A save whose secret is kSecretMask (the text the commands answer in place of a secret) is
//   refused with "Refusing to save the masked API secret".
// - Keys and secrets read from a file are registered with the log's redaction at once.
// - Holds no state but its paths: nothing is cached between calls. Not synchronised: callers hold
//   the `credential_manager` cell of AppState for one operation (see session_check.hpp for the
//   exchange commands' road).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/types.hpp"
#include "platform/crypto.hpp"

namespace norvane::credential_manager {

class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the commands answer in place of an API secret.
inline constexpr std::string_view kSecretMask = "********";
inline constexpr std::string_view kDefaultKeySuffix = "otter_vault_pepper_4820";
inline constexpr std::string_view kKeySuffixSetting = "NORVANE_VAULT_KEY_SUFFIX";
// Keeps "<userCode>_credentials.enc" well inside the file system's 255-byte name limit.
inline constexpr std::size_t kMaxUserCodeLength = 128;

struct DatabaseCredentials {
  std::string server;
  std::string database;
  std::string username;
  std::string password;
  std::optional<std::uint16_t> port;
};

// Where the vault looks; the defaults are the program's. Tests point them at a directory of their own.
struct VaultPaths {
  // The user's local data directory; nullopt: accounts::local_data_dir() at each call.
  std::optional<std::filesystem::path> data_dir;
  // The older storage directory; nullopt: norvane_data beside the running executable.
  std::optional<std::filesystem::path> legacy_dir;
  std::filesystem::path hostname_file = "/etc/hostname";
};

[[nodiscard]] bool valid_user_code(std::string_view user_code) noexcept;

class CredentialManagerService {
 public:
  CredentialManagerService() = default;
  explicit CredentialManagerService(VaultPaths paths) : paths_(std::move(paths)) {}

  // D, created (and the older directory copied into it) when absent.
  [[nodiscard]] std::filesystem::path storage_dir() const;
  [[nodiscard]] std::filesystem::path user_storage_file(std::string_view user_code, std::string_view file_name) const;
  [[nodiscard]] crypto::Digest get_encryption_key() const;
  [[nodiscard]] std::string encrypt_data(std::string_view text) const;
  [[nodiscard]] std::string decrypt_data(std::string_view file_text) const;

  [[nodiscard]] std::optional<types::BinanceCredentials> get_user_api_credentials(std::string_view user_code) const;
  // Refuses a key or secret that is blank once white space is taken off ("API key ve secret key
  // boş olamaz", the single-user save's text) and the masked secret.
  void save_user_api_credentials(std::string_view user_code, std::string_view api_key,
                                 std::string_view api_secret) const;
  void delete_user_api_credentials(std::string_view user_code) const noexcept;
  // True when the single-user set was moved to the user. Never replaces a file the user already
  // has: then both files stay, a line is logged and the answer is false.
  [[nodiscard]] bool migrate_legacy_credentials(std::string_view user_code) const;

  [[nodiscard]] std::optional<types::BinanceCredentials> load_credentials() const;
  void save_credentials(std::string_view api_key, std::string_view api_secret) const;
  void delete_credentials() const noexcept;
  void save_database_credentials(const DatabaseCredentials& record) const;

 private:
  [[nodiscard]] std::filesystem::path legacy_file_or_relative() const;
  VaultPaths paths_;
};

}  // namespace norvane::credential_manager
