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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/runtime.hpp"

namespace norvane::database {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DatabaseManager {
 public:
  platform::Task<std::optional<std::string>> update_user_login_status(
      std::string user_code, bool is_active, bool is_user, std::optional<std::string> version = std::nullopt,
      std::optional<std::string> ip_address = std::nullopt, std::optional<std::string> device_id = std::nullopt,
      std::optional<std::string> machine_id = std::nullopt);
};

}  // namespace norvane::database
