#pragma once
// The accounts commands: the session token store, login and refresh, the login proxy, the
// credential vault and the machine identity and public address. register_accounts_commands adds
// them to the dispatcher.
//
// Secrets stay native: no answer carries an API secret (kSecretMask stands in its place) or a
// refresh token, and passwords are registered with the log's redaction on arrival. auth_login and
// auth_refresh_token send only to the configured account service (API_URL): an `apiUrl` that
// differs from it after normalisation is refused with "apiUrl is not the configured account
// service" before anything is sent. save_user_api_credentials saves only for the stored
// session's user (the signing commands' session check, "userCode does not match the logged-in
// user") and refuses blank keys with the vault's text; the keys of both key saves and the texts
// of save_database_credentials obey the exchange-key rule (not empty, no control character, at
// most types::kMaxCredentialLength bytes); nothing is written for a refused save. Each command's
// vault operation runs under the `credential_manager` lock of AppState.
#include "dispatch/dispatcher.hpp"

namespace norvane::accounts {

void register_accounts_commands(dispatch::CommandDispatcher& dispatcher);

}  // namespace norvane::accounts
