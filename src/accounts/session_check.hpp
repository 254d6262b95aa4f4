#pragma once
// Whose keys sign: the one road by which an exchange command gets the API keys it signs with.
//
// A command that signs with a user's vault keys calls `signing_credentials(vault, userCode)`
// before anything else touches the exchange. It refuses, with SessionMismatch ("userCode does
// not match the logged-in user"), a userCode that is not the user of the stored session
// (compared ASCII case-insensitively), and any userCode when no session is stored (or the token
// file does not read); in both cases the vault is not read. A stored session that has expired is
// refreshed once through the account service's refresh call; when that fails it refuses with
// SessionExpired ("Session expired, please log in again"), again before the vault is read. A
// session of an account the service has not approved (`is_allowed` false) acts for no one:
// AccountNotApproved ("Login Permission Not Approved!"), before any refresh or vault read.
// Otherwise it answers the user's keys from one vault look-up, or nullopt when the user has none
// (the command then fails with its own "API credentials not found" text). Vault errors
// (credential_manager::VaultError) pass through.
//
// KeyVault is what the exchange commands see of the accounts side; `program_vault` is the
// running program's (the session from the token file, expiry on the given clock, a refresh
// through AuthManager with the state's HTTP client and the configured account service, one
// refresh at a time in the process; the keys under the `credential_manager` lock of AppState,
// held for the one look-up). Tests of the exchange commands implement KeyVault with a double.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dispatch/command_args.hpp"
#include "exchange/types.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::dispatch {
struct AppState;
}

namespace norvane::accounts {

inline constexpr std::string_view kSessionMismatch = "userCode does not match the logged-in user";

class SessionMismatch : public std::runtime_error {
 public:
  SessionMismatch() : std::runtime_error(std::string(kSessionMismatch)) {}
};

inline constexpr std::string_view kSessionExpired = "Session expired, please log in again";

class SessionExpired : public std::runtime_error {
 public:
  SessionExpired() : std::runtime_error(std::string(kSessionExpired)) {}
};

inline constexpr std::string_view kAccountNotApproved = "Login Permission Not Approved!";

// A command error as it stands, so that every command road answers it unchanged.
class AccountNotApproved : public dispatch::CommandError {
 public:
  AccountNotApproved() : dispatch::CommandError(std::string(kAccountNotApproved)) {}
};

class KeyVault {
 public:
  virtual ~KeyVault() = default;
  // The stored session's user code; nullopt with no session. Throws SessionExpired for an
  // expired session that could not be refreshed, AccountNotApproved for an unapproved account.
  [[nodiscard]] virtual platform::Task<std::optional<std::string>> session_user() = 0;
  // One look-up of the user's keys; nullopt when the user has none.
  virtual platform::Task<std::optional<types::BinanceCredentials>> user_credentials(std::string user_code) = 0;
};

[[nodiscard]] std::shared_ptr<KeyVault> program_vault(
    const dispatch::AppState& state, std::shared_ptr<platform::Clock> clock = platform::default_clock());

[[nodiscard]] bool same_user(std::string_view a, std::string_view b) noexcept;

platform::Task<std::optional<types::BinanceCredentials>> signing_credentials(KeyVault& vault, std::string user_code);

// The session check alone, for a command that acts on a user's keys without signing (saving
// them): throws SessionMismatch unless a session is stored and user_code is its user, and
// SessionExpired when the session has expired and could not be refreshed.
[[nodiscard]] platform::Task<void> require_session_user(KeyVault& vault, std::string user_code);

}  // namespace norvane::accounts
