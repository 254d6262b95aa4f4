#pragma once
// DatabaseManager: the account-service client (base address API_URL, see
// settings::account_api_base). Holds no data of its own: base address, HTTP client (10 s per
// request, no proxy) and stored session are taken afresh on every call. AppState keeps it behind
// an async mutex; a call needs no lock of its own.
//
// update_user_login_status posts the login status to
// "{base}/api/user?op=update-status&userCode={code}" (code percent-encoded) and answers the
// previous IP address the service reports (`oldIpAddress`), or throws DatabaseError:
// "Failed to build HTTP client", "Failed to send request to backend API: {cause}",
// "API returned non-success status: {status} - {body}", "Failed to parse API response".
// The stored session's token is attached whenever a session exists (for an active login only
// while it has not expired); it is never logged.
//
// The other operations build their own client the same way and fail with DatabaseError whose
// what() is the outermost message only: "Failed to build HTTP client", "Failed to send request
// to backend API", "Failed to parse API response", "API returned non-success status: {status
// with reason} - {body}" ("Unknown error" when the body did not arrive).
// - update_user_api_key_status and update_user_password need a stored session ("Failed to load
//   auth token", "No auth token found, please login first") of the same user (compared without
//   case; another user's fails with accounts::kSessionMismatch); one expired or with less than a day
//   left is refreshed first, and one still expired afterwards fails with "Auth token expired,
//   please login again" before anything is sent.
// - The credential checks send no token; a 5xx answer fails, any other non-2xx answers false.
// - get_user_startup_data answers only the API-key flag: the account's password hash stays with
//   the service, which checks every password itself.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime.hpp"

namespace norvane::platform {
class HttpClient;
}

namespace norvane::database {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The account service's base address (API_URL without trailing "/").
[[nodiscard]] std::string get_api_base();
// A plain client: 10 s per request (or the given limit), never a proxy. Throws DatabaseError
// "Failed to build HTTP client: {cause}".
[[nodiscard]] std::shared_ptr<platform::HttpClient> get_http_client(
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// How a stored session token goes into a request: the full form (Cookie for a "name=value" token
// without blanks, else Authorization with "Bearer " unless already there) or the short form
// (Cookie for any token holding "=", else "Bearer " always added). The header name and value.
[[nodiscard]] std::pair<std::string, std::string> token_header_full(const std::string& token);
[[nodiscard]] std::pair<std::string, std::string> token_header_short(const std::string& token);

// The user code in the stored session's letter case when the two differ only in case.
[[nodiscard]] std::string align_user_code(std::string user_code);

struct StartupData {
  bool is_api_key = false;
};

class DatabaseManager {
 public:
  platform::Task<void> update_user_api_key_status(std::string user_code, bool has_api_key);
  platform::Task<void> update_user_password(std::string user_code, std::string password);
  platform::Task<bool> validate_user_credentials(std::string user_code, std::string password);
  platform::Task<bool> is_user_inactive_with_valid_password(std::string user_code, std::string password);
  platform::Task<StartupData> get_user_startup_data(std::string user_code);

  platform::Task<std::optional<std::string>> update_user_login_status(
      std::string user_code, bool is_active, bool is_user, std::optional<std::string> version = std::nullopt,
      std::optional<std::string> ip_address = std::nullopt, std::optional<std::string> device_id = std::nullopt,
      std::optional<std::string> machine_id = std::nullopt);
};

}  // namespace norvane::database
