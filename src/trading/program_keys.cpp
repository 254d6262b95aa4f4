#include "trading/program_keys.hpp"

#include "accounts/session_check.hpp"
#include "accounts/vault.hpp"
#include "platform/sync.hpp"

namespace norvane::trading {

namespace {

platform::Task<std::optional<types::BinanceCredentials>> session_user_keys(std::shared_ptr<accounts::KeyVault> vault,
                                                                           std::string user_code) {
  try {
    co_return co_await accounts::signing_credentials(*vault, std::move(user_code));
  } catch (const accounts::SessionMismatch& e) {
    throw core::CommandError(e.what());
  }
}

platform::Task<std::optional<types::BinanceCredentials>> stored_legacy_keys(
    std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell) {
  if (!cell) co_return std::nullopt;
  auto vault = co_await cell->lock();
  co_return vault->load_credentials();
}

}  // namespace

KeySource program_key_source(const core::AppState& state) {
  KeySource source;
  source.user_keys = [vault = accounts::program_vault(state)](std::string user_code) {
    return session_user_keys(vault, std::move(user_code));
  };
  source.legacy_keys = [cell = state.credential_manager] { return stored_legacy_keys(cell); };
  return source;
}

}  // namespace norvane::trading
