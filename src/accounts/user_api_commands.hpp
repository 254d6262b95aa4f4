#pragma once
// The account-service user commands: login and API-key status reports, password and credential
// checks, profile look-ups and update, the start-up data, registration and the two look-ups the
// forms use. register_accounts_commands adds them.
//
// Contract:
// - User codes are refused ("Invalid user code") when empty, longer than the vault's bound or
//   holding a control character; they go percent-encoded into every query.
// - The service checks every password: no answer carries a password hash (`get_user_startup_data`
//   answers `password_hash` "", `UserInfo.password_hash` is always ""). Passwords are handed to
//   the log's redaction on arrival, tokens as they arrive from the service.
// - Addresses: only a strict dotted-decimal IPv4 address is sent as `ipAddress`; anything else
//   makes the command look the public address up (accounts::get_external_ip).
// - Each command that goes through DatabaseManager holds the `database` lock of AppState for its
//   whole exchange with the service.
// - The profile update, the password change and the API-key status report act only for the stored
//   session's user (compared without case): another user code is refused with
//   accounts::kSessionMismatch before any request; without a session their own texts answer.
// - Registration stores the session it is answered with only for a lifetime auth::session_end
//   accepts (7 days when the answer names none); otherwise it stores none and reports no login.
#include "dispatch/dispatcher.hpp"

namespace norvane::accounts {

void register_user_api_commands(dispatch::CommandDispatcher& dispatcher);

}  // namespace norvane::accounts
