/*
 * Decides whether the stored session may act for a user code and only then hands out that user's
 * exchange keys. signing_credentials runs require_session_user first, which asks the vault for the
 * session's user and compares codes. ProgramVault answers from the token file, renewing an expired
 * session under a process-wide mutex.
 */
#include "accounts/session_check.hpp"

#include "accounts/auth_token.hpp"
#include "accounts/vault.hpp"
#include "dispatch/app_state.hpp"
#include "platform/settings.hpp"
#include "platform/sync.hpp"

namespace norvane::accounts {

namespace {

// One refresh at a time in the process: commands that meet the same expired session wait for the
// first one's refresh and then read the session it stored, instead of each refreshing it.
platform::AsyncMutex& refresh_mutex() {
  static platform::AsyncMutex m;
  return m;
}

// A token file that cannot be read counts as no session, so callers refuse instead of failing with
// a file error.
std::optional<auth::TokenData> stored_session() {
  try {
    return auth::AuthManager::load_token();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class ProgramVault final : public KeyVault {
 public:
  ProgramVault(std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell,
               std::shared_ptr<platform::HttpClient> http, std::shared_ptr<platform::Clock> clock)
      : cell_(std::move(cell)), http_(std::move(http)), clock_(std::move(clock)) {}

  platform::Task<std::optional<std::string>> session_user() override {
    auto token = stored_session();
    if (!token) co_return std::nullopt;
    if (!token->is_allowed) throw AccountNotApproved();
    if (auth::AuthManager::is_valid(*token, clock_->system_now())) co_return token->user_code;
    // The guard lives in the coroutine's frame, so the lock is held through the refresh and
    // released when this call ends. The session is then checked again from the start, since the
    // wait may have changed it.
    auto held = co_await refresh_mutex().lock();
    token = stored_session();  // another command may have refreshed it meanwhile
    if (!token) co_return std::nullopt;
    if (!token->is_allowed) throw AccountNotApproved();
    if (auth::AuthManager::is_valid(*token, clock_->system_now())) co_return token->user_code;
    if (!http_) throw SessionExpired();
    bool refreshed = false;
    try {
      auth::AuthManager manager(settings::account_api_base(), http_, clock_);
      // The move leaves token engaged but with unspecified contents, so user_code may be read
      // again only after renewed has been assigned to it.
      const auth::TokenData renewed = co_await manager.refresh_token(std::move(*token));
      // A refresh that returns a session already past its end counts as failed.
      refreshed = auth::AuthManager::is_valid(renewed, clock_->system_now());
      if (refreshed) token = renewed;
    } catch (const std::exception&) {
      refreshed = false;
    }
    if (!refreshed) throw SessionExpired();
    co_return token->user_code;
  }

  platform::Task<std::optional<types::BinanceCredentials>> user_credentials(std::string user_code) override {
    if (!cell_) co_return std::nullopt;
    // The guard is a local, so the vault stays locked until the look-up has returned its copy of
    // the keys.
    auto vault = co_await cell_->lock();
    co_return vault->get_user_api_credentials(user_code);
  }

 private:
  std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell_;
  std::shared_ptr<platform::HttpClient> http_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace

std::shared_ptr<KeyVault> program_vault(const dispatch::AppState& state, std::shared_ptr<platform::Clock> clock) {
  return std::make_shared<ProgramVault>(state.credential_manager, state.http_client, std::move(clock));
}

bool same_user(std::string_view a, std::string_view b) noexcept {
  // Only ASCII letters are folded: "usr1" equals "USR1", while other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

platform::Task<void> require_session_user(KeyVault& vault, std::string user_code) {
  const auto session = co_await vault.session_user();
  if (!session || !same_user(*session, user_code)) throw SessionMismatch();
}

platform::Task<std::optional<types::BinanceCredentials>> signing_credentials(KeyVault& vault, std::string user_code) {
  // Throws on a mismatch, so the key look-up below is never reached for another user. user_code is
  // copied here because the next line still needs it.
  co_await require_session_user(vault, user_code);
  co_return co_await vault.user_credentials(std::move(user_code));
}

}  // namespace norvane::accounts
