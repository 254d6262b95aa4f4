#include "accounts/session_check.hpp"

#include "accounts/auth_token.hpp"
#include "accounts/vault.hpp"
#include "core/app_state.hpp"
#include "platform/sync.hpp"

namespace norvane::accounts {

namespace {

class ProgramVault final : public KeyVault {
 public:
  explicit ProgramVault(std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell)
      : cell_(std::move(cell)) {}

  std::optional<std::string> session_user() override {
    try {
      auto token = auth::AuthManager::load_token();
      if (!token) return std::nullopt;
      return token->user_code;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  platform::Task<std::optional<types::BinanceCredentials>> user_credentials(std::string user_code) override {
    if (!cell_) co_return std::nullopt;
    auto vault = co_await cell_->lock();
    co_return vault->get_user_api_credentials(user_code);
  }

 private:
  std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell_;
};

}  // namespace

std::shared_ptr<KeyVault> program_vault(const core::AppState& state) {
  return std::make_shared<ProgramVault>(state.credential_manager);
}

bool same_user(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void require_session_user(KeyVault& vault, std::string_view user_code) {
  const auto session = vault.session_user();
  if (!session || !same_user(*session, user_code)) throw SessionMismatch();
}

platform::Task<std::optional<types::BinanceCredentials>> signing_credentials(KeyVault& vault, std::string user_code) {
  require_session_user(vault, user_code);
  co_return co_await vault.user_credentials(std::move(user_code));
}

}  // namespace norvane::accounts
