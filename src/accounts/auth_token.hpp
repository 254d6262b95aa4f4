#pragma once
// The stored account-service session: TokenData and AuthManager's file operations on
// `auth_token.enc` (NORVANE/norvane_config under the user's local data directory, i.e. the XDG
// data home).
//
// File format: one line of standard Base64 of nonce(12) ‖ AES-256-GCM ciphertext with its tag,
// of the compact JSON of the record, under the key SHA-256(passphrase). The passphrase is the
// setting NORVANE_TOKEN_PASSPHRASE; its default is the passphrase existing files were written with.
//
// Contract: load_token answers nullopt when no file exists and throws AuthError (texts
// "Failed to read token file", "Failed to decode token", "Invalid encrypted token",
// "Decryption failed: Error", "Failed to convert to string", "Failed to deserialize token")
// otherwise. Tokens are handed to the log's redaction before anything else sees them.
// Thread-safe as far as the file system is; nothing is cached.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvane::auth {

class AuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TokenData {
  std::string access_token;
  std::string refresh_token;
  std::chrono::system_clock::time_point expires_at;
  std::string user_code;
  std::string user_name;
  std::string email;
  bool is_allowed = false;
};

// RFC 3339 text (any offset) to UTC; nullopt when it does not read.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// UTC with "Z", fractional digits only when not zero (3, 6 or 9).
[[nodiscard]] std::string format_rfc3339(std::chrono::system_clock::time_point t);

class AuthManager {
 public:
  // <XDG data home>/NORVANE/norvane_config/auth_token.enc, creating the directory.
  [[nodiscard]] static std::filesystem::path token_file_path();
  static void save_token(const TokenData& token);
  [[nodiscard]] static std::optional<TokenData> load_token();
};

}  // namespace norvane::auth
