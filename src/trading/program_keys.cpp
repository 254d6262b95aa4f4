/*
 * Builds the KeySource that reads signing keys from the vaults, and turns a look-up into a
 * RequestContext or a refusal. load_keys runs one look-up and sorts the result into keys, nothing
 * stored, or a vault failure text. command_keys turns the last two into the command's own
 * CommandError, and installed_context then puts the keys on the shared client and pairs them with
 * a market. A refused session check travels through all of this as dispatch::CommandError, which
 * keeps it apart from a failed vault.
 */
#include "trading/program_keys.hpp"

#include "accounts/session_check.hpp"
#include "accounts/vault.hpp"
#include "platform/sync.hpp"

namespace norvane::trading {

namespace {

// A co_await never stands inside a braced initialiser here: g++ 12 mis-destroys its members.

platform::Task<std::optional<types::BinanceCredentials>> session_user_keys(std::shared_ptr<accounts::KeyVault> vault,
                                                                           std::string user_code) {
  // Only these two exception types become CommandError. Whatever else the vault throws leaves
  // unchanged, and load_keys reports that as a vault failure.
  try {
    co_return co_await accounts::signing_credentials(*vault, std::move(user_code));
  } catch (const accounts::SessionMismatch& e) {
    throw dispatch::CommandError(e.what());
  } catch (const accounts::SessionExpired& e) {
    throw dispatch::CommandError(e.what());
  }
}

platform::Task<std::optional<types::BinanceCredentials>> stored_legacy_keys(
    std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> cell) {
  // A null cell reads as nothing stored, so the command answers its missing-keys text and not its
  // vault-failed one.
  if (!cell) co_return std::nullopt;
  auto vault = co_await cell->lock();
  co_return vault->load_credentials();
}

// An expired session counts as no session. Other exceptions are passed on, not read as false.
platform::Task<bool> live_session(std::shared_ptr<accounts::KeyVault> vault) {
  try {
    const auto user = co_await vault->session_user();
    co_return user.has_value();
  } catch (const accounts::SessionExpired&) {
    co_return false;
  }
}

constexpr const char* kNoVault = "credential vault is not available";

}  // namespace

KeySource program_key_source(const dispatch::AppState& state) {
  KeySource source;
  // Session expiry on the exchange client's clock: the program's one clock, a test's injected one.
  auto clock = state.binance_client ? state.binance_client->state()->clock : platform::default_clock();
  // The lambda is no coroutine itself. It hands the vault over as a parameter, so the coroutine
  // frame keeps its own shared_ptr and can outlive the KeySource.
  source.user_keys = [vault = accounts::program_vault(state, clock)](std::string user_code) {
    return session_user_keys(vault, std::move(user_code));
  };
  source.legacy_keys = [cell = state.credential_manager] { return stored_legacy_keys(cell); };
  source.has_session = [vault = accounts::program_vault(state, clock)] { return live_session(vault); };
  return source;
}

std::shared_ptr<binance::BinanceClient> shared_client(const dispatch::CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw dispatch::CommandError("Binance client is not available");
  return ctx.state->binance_client;
}

platform::Task<LoadedKeys> load_keys(const KeySourceFactory& factory, const dispatch::CommandContext& ctx,
                                     std::optional<std::string> user) {
  if (!factory || !ctx.state) co_return LoadedKeys{std::nullopt, std::string(kNoVault)};
  const KeySource source = factory(*ctx.state);
  // Only the function this call will use has to be set: user_keys with a user, legacy_keys without
  // one.
  if (user ? !source.user_keys : !source.legacy_keys) co_return LoadedKeys{std::nullopt, std::string(kNoVault)};
  // The single set is the older commands' road: it signs only for someone logged in.
  if (!user) {
    // An unset has_session short-circuits to false, so a source without the check gives no keys.
    const bool live = source.has_session && co_await source.has_session();
    if (!live) co_return LoadedKeys{};
  }
  std::optional<types::BinanceCredentials> keys;
  try {
    // The CommandError handler stands before the std::exception one, so a session refusal keeps
    // its own text and is not stored as vault_error.
    if (user) keys = co_await source.user_keys(std::move(*user));
    else keys = co_await source.legacy_keys();
  } catch (const dispatch::CommandError&) {
    throw;
  } catch (const std::exception& e) {
    co_return LoadedKeys{std::nullopt, std::string(e.what())};
  }
  co_return LoadedKeys{std::move(keys), std::nullopt};
}

platform::Task<types::BinanceCredentials> command_keys(const KeySourceFactory& factory,
                                                       const dispatch::CommandContext& ctx,
                                                       std::optional<std::string> user, KeyTexts texts) {
  LoadedKeys loaded = co_await load_keys(factory, ctx, std::move(user));
  // The failure is tested before the keys because a failed vault leaves keys empty too; the other
  // way round it would be answered as missing keys.
  if (loaded.vault_error)
    throw dispatch::CommandError(texts.vault_cause ? texts.vault_failed + ": " + *loaded.vault_error
                                                   : texts.vault_failed);
  if (!loaded.keys) throw dispatch::CommandError(texts.missing);
  co_return std::move(*loaded.keys);
}

platform::Task<binance::RequestContext> installed_context(binance::BinanceClient& shared,
                                                          types::BinanceCredentials keys,
                                                          std::optional<std::string> market, bool install_market) {
  // The keys are not moved here because the context built below still needs them. With a market
  // given and install_market false, the market goes into the context alone and the shared client's
  // own market stays as it was.
  co_await shared.set_credentials(keys);
  if (!market) co_return co_await binance::context_on_client_market(shared, std::move(keys));
  if (install_market) co_await shared.set_market_type(*market);
  co_return binance::RequestContext{std::move(keys), std::move(*market)};
}

}  // namespace norvane::trading
