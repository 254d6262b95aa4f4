#pragma once
// The stored account-service session: TokenData and AuthManager, its file operations on
// `auth_token.enc` (NORVANE/norvane_config under the user's local data directory, the XDG data
// home) and the login and refresh calls that produce it.
//
// File format: one line of standard Base64 of nonce(12) ‖ AES-256-GCM ciphertext with its tag,
// of the compact JSON of the record, under the key SHA-256(passphrase). The passphrase is the
// setting NORVANE_TOKEN_PASSPHRASE; its default is the passphrase existing files were written with,
// so the key comes from public inputs and the file's protection is its permissions: the
// directory is 0700 and the file 0600, set explicitly and tightened on every read and write.
// Saves are atomic (platform/files.hpp): a failed or killed save leaves the previous session.
//
// Contract:
// - load_token answers nullopt when no file exists and throws AuthError (texts
//   "Failed to read token file", "Failed to decode token", "Invalid encrypted token",
//   "Decryption failed: Error", "Failed to convert to string", "Failed to deserialize token")
//   otherwise. A record needs all seven keys, each once; other keys are ignored.
// - Tokens are handed to the log's redaction before anything else sees them; no log line or
//   error carries a password, a token or a reply body.
// - login/refresh_token/auto_refresh_if_needed throw AuthError with the outermost message only.
//   A login answer without an access token fails ("No token in login response") and stores
//   nothing; a missing refresh token is stored empty, and refreshing with an empty one fails at
//   once ("Refresh token missing, please login again") without a request.
// Thread-safe as far as the file system is; nothing is cached.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::platform {
class HttpClient;
}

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

// The record as stored and answered: seven keys in table order.
[[nodiscard]] json::Ordered to_json(const TokenData& token);
// Throws AuthError("Failed to deserialize token") unless all seven keys are there with their types.
// Repeated keys are the strict parser's to refuse (json::parse).
[[nodiscard]] TokenData token_from_json(const json::Value& value);

inline constexpr std::chrono::seconds kRefreshMargin{86'400};
inline constexpr std::chrono::seconds kSessionLifetime{604'800};

// The end of a session the service says lasts `seconds` (a JSON integer) from `now`; nullopt
// when the value is beyond ±9,223,372,036,854,775 s or the end is an instant the clock cannot
// hold. Every lifetime the service sends goes through this bound before a session is stored.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> session_end(
    std::chrono::system_clock::time_point now, const json::Value& seconds);
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> session_end(
    std::chrono::system_clock::time_point now, const json::Ordered& seconds);

class AuthManager {
 public:
  // base_url is used as given (the commands pass the configured base); client is the shared
  // HTTP client of AppState.
  AuthManager(std::string base_url, std::shared_ptr<platform::HttpClient> client,
              std::shared_ptr<platform::Clock> clock = platform::default_clock());

  // <XDG data home>/NORVANE/norvane_config/auth_token.enc, creating the directory.
  [[nodiscard]] static std::filesystem::path token_file_path();
  static void save_token(const TokenData& token);
  [[nodiscard]] static std::optional<TokenData> load_token();
  static void delete_token();
  // True when less than a day is left (an expired token too); exactly a day left is false.
  [[nodiscard]] static bool needs_refresh(const TokenData& token,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // True while now is strictly before expires_at.
  [[nodiscard]] static bool is_valid(const TokenData& token,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  platform::Task<TokenData> login(std::string user_name, std::string password);
  platform::Task<TokenData> refresh_token(TokenData current);
  platform::Task<std::optional<TokenData>> auto_refresh_if_needed();

 private:
  std::string base_url_;
  std::shared_ptr<platform::HttpClient> client_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace norvane::auth
