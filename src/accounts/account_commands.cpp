/*
 * Turns account commands into calls on the token store, the login code, the credential vault and
 * the machine helpers. register_accounts_commands binds the handlers to their command names; a
 * handler reads its arguments from the CommandContext, which it holds by value so that the
 * arguments outlive a suspension. Vault work goes through vault_cell and runs while the guard from
 * lock() is alive, with the argument and session checks done before that lock is taken. Stored
 * keys leave through masked and tokens through session_answer, which drop the secret parts. Where
 * module errors are caught, they are rethrown as CommandError or ArgumentError.
 */
#include "accounts/account_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "accounts/auth_token.hpp"
#include "accounts/database_manager.hpp"
#include "accounts/external_ip.hpp"
#include "accounts/hardware.hpp"
#include "accounts/login_proxy.hpp"
#include "accounts/session_check.hpp"
#include "accounts/user_api_commands.hpp"
#include "accounts/vault.hpp"
#include "exchange/types.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::accounts {

namespace {

using credential_manager::CredentialManagerService;
using credential_manager::VaultError;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& cmd_log() {
  static const log::Logger logger("norvane::accounts");
  return logger;
}

// Longest key or secret a save accepts; real ones are 64 characters.

std::string read_secret(const CommandContext& ctx, std::string_view key) {
  // The value is registered with the log before it is returned, so no line logged after this call
  // can be the first to see it unregistered. API keys go through here as well as passwords and
  // secrets.
  auto value = ctx.args.required<std::string>(key);
  log::add_secret(value);
  return value;
}

// Checks both levels, state and vault, before dereferencing. The result is a reference into the
// shared state, not a lock: callers still have to co_await lock() and keep the guard for as long
// as they use the vault.
platform::AsyncCell<CredentialManagerService>& vault_cell(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->credential_manager) throw CommandError("Credential vault is not available");
  return *ctx.state->credential_manager;
}

// The session as answered to the page: the refresh token stays in the token file.
json::Ordered session_answer(const auth::TokenData& token) {
  // auth::to_json also feeds the token file, so it has to keep the refresh token; the key is
  // removed from this copy only. The access token stays in the answer.
  auto j = auth::to_json(token);
  j.erase("refresh_token");
  return j;
}

// The API key is answered in clear and the secret as the fixed mask. With all_keys the answer also
// holds apiSecret, again masked, and testnet, which is null when the stored record has no such
// flag, so that key is present either way.
json::Ordered masked(const types::BinanceCredentials& c, bool all_keys) {
  json::Ordered j;
  j["apiKey"] = c.apiKey;
  j["secretKey"] = credential_manager::kSecretMask;
  if (all_keys) {
    j["apiSecret"] = credential_manager::kSecretMask;
    j["testnet"] = c.testnet ? json::Ordered(*c.testnet) : json::Ordered(nullptr);
  }
  return j;
}

// A malformed token object is the caller's mistake, so the AuthError is rethrown as an argument
// error that names the command and tokenData. The texts thrown by token_from_json quote no field
// value.
auth::TokenData token_arg(const CommandContext& ctx) {
  const auto value = ctx.args.required<json::Value>("tokenData");
  try {
    return auth::token_from_json(value);
  } catch (const auth::AuthError& e) {
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "tokenData", e.what()));
  }
}

// Hands out the shared pointer itself; the AuthManager built from it takes its own copy and so
// keeps the client alive during its requests.
const std::shared_ptr<platform::HttpClient>& shared_client(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->http_client) throw CommandError("HTTP client is not available");
  return ctx.state->http_client;
}

// The configured account-service base, and a refusal of any other.
std::string configured_base(const CommandContext& ctx) {
  // Both addresses pass through the same parser and are compared in their str() form, so two
  // spellings that normalise alike match. What is returned is the configured address, not the
  // given one. If either fails to parse, or they differ, control reaches the single throw at the
  // end.
  const auto given = ctx.args.required<std::string>("apiUrl");
  const std::string base = settings::account_api_base();
  try {
    const auto a = settings::parse_base_url("API_URL", base, settings::UrlKind::Http).str();
    const auto b = settings::parse_base_url("apiUrl", given, settings::UrlKind::Http).str();
    if (a == b) return a;
  } catch (const settings::Error&) {
    // An address that does not parse is refused below like any other.
  }
  throw CommandError("apiUrl is not the configured account service");
}

// Stored keys go into request headers later, so they obey the rules `set_binance_credentials`
// applies: no control characters (a CR/LF would split the header) and the same length bound.
// Blank and short keys are the vault's to refuse, with its own texts.
void check_key_sizes(std::string_view key, std::string_view secret, const char* prefix) {
  // The length is counted in bytes, and a value of exactly kMaxCredentialLength passes. The prefix
  // lets each save command open the refusal with its own wording.
  if (key.size() > types::kMaxCredentialLength || secret.size() > types::kMaxCredentialLength)
    throw CommandError(std::string(prefix) + "API key or secret too long");
  // Taking each byte as unsigned char matters: with a signed char, the bytes of non-ASCII UTF-8
  // text would be negative and count as below 0x20. DEL (0x7F) is tested separately because it
  // lies above the printable range.
  const auto has_control = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7F; });
  };
  if (has_control(key) || has_control(secret))
    throw CommandError(std::string(prefix) + "API key or secret holds a control character");
}

// ---- session token ----------------------------------------------------------------------

Task<json::Ordered> auth_load_token(CommandContext) {
  // No stored token is answered as null, not as an error. Expiry is not looked at here, so an
  // expired session is still returned; auth_is_token_valid and auth_needs_refresh judge that.
  try {
    auto token = auth::AuthManager::load_token();
    co_return token ? session_answer(*token) : json::Ordered(nullptr);
  } catch (const auth::AuthError& e) {
    throw CommandError(e.what());
  }
}

// Removes the local token file and sends no request. A missing file counts as logged out already,
// since delete_token then returns quietly.
Task<json::Value> auth_logout(CommandContext) {
  try {
    auth::AuthManager::delete_token();
  } catch (const auth::AuthError& e) {
    throw CommandError(e.what());
  }
  co_return json::Value(nullptr);
}

// The address is checked before the password is even read, so a refused apiUrl ends the command
// first. The manager then gets the normalised configured base, and login has stored the session by
// the time it answers.
Task<json::Ordered> auth_login(CommandContext ctx) {
  const auto base = configured_base(ctx);
  const auto username = ctx.args.required<std::string>("username");
  auto password = read_secret(ctx, "password");
  try {
    auth::AuthManager manager(base, shared_client(ctx));
    co_return session_answer(co_await manager.login(username, std::move(password)));
  } catch (const auth::AuthError& e) {
    throw CommandError(e.what());
  }
}

// Null means that no session is stored. Otherwise the answer is the stored token, unchanged if it
// has enough time left or renewed and saved if not.
Task<json::Ordered> auth_refresh_token(CommandContext ctx) {
  const auto base = configured_base(ctx);
  try {
    auth::AuthManager manager(base, shared_client(ctx));
    auto token = co_await manager.auto_refresh_if_needed();
    co_return token ? session_answer(*token) : json::Ordered(nullptr);
  } catch (const auth::AuthError& e) {
    throw CommandError(e.what());
  }
}

// Takes no apiUrl argument: the target comes straight from the settings, and the client is the
// proxy's own, not the one in AppState. Transport failures arrive as HttpError and get a prefix;
// an AuthError keeps its text.
Task<json::Value> perform_api_login_proxy(CommandContext ctx) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  auto password = read_secret(ctx, "password");
  try {
    co_return json::Value(co_await auth::perform_api_login_proxy(
        auth::proxy_http_client(), settings::account_api_base(), user_code, std::move(password)));
  } catch (const auth::AuthError& e) {
    throw CommandError(e.what());
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Login proxy request failed: ") + e.what());
  }
}

// ---- vault ----------------------------------------------------------------------------------

Task<json::Ordered> load_user_api_credentials(CommandContext ctx) {
  // Reads the vault up to twice. The first pass holds the database lock and the vault lock
  // together and swallows a VaultError; the second holds the vault lock alone and reports one. So
  // null is answered only when the second read succeeded and found nothing.
  const auto user_code = ctx.args.required<std::string>("userCode");
  cmd_log().info("📞 load_user_api_credentials for: {}", user_code);
  auto& cell = vault_cell(ctx);
  {
    // The guard sits in an optional because the database may be absent, yet once taken it must
    // last to the end of the block. The order is database first, then vault; code that needs both
    // must keep it, or two commands could wait on each other. Leaving the block releases both
    // before the vault is locked again below.
    std::optional<platform::AsyncCell<database::DatabaseManager>::Guard> db;
    if (ctx.state->database) db.emplace(co_await ctx.state->database->lock());
    auto vault = co_await cell.lock();
    try {
      if (auto c = vault->get_user_api_credentials(user_code)) {
        cmd_log().info("✅ Credentials loaded from encrypted storage for: {}", user_code);
        co_return masked(*c, false);
      }
    } catch (const VaultError&) {
      // An unreadable vault entry is treated as none; the stored credential set is tried next.
    }
  }
  std::optional<types::BinanceCredentials> c;
  try {
    auto vault = co_await cell.lock();
    c = vault->get_user_api_credentials(user_code);
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to load user api credentials: ") + e.what());
  }
  if (!c) {
    cmd_log().info("ℹ️ No file: {}", user_code);
    co_return json::Ordered(nullptr);
  }
  cmd_log().info("✅ Credentials loaded: {}", user_code);
  co_return masked(*c, false);
}

// Only the logged-in user's keys may be replaced or removed: the signing commands' session check.
Task<void> require_own_session(const CommandContext& ctx, std::string user_code) {
  // ctx is taken by reference, so the caller must await this task at once, while its own context
  // is alive; user_code is a copy held by this coroutine. The state is tested here because
  // program_vault dereferences it. A mismatch and an expired session both end the command with
  // their own text.
  if (!ctx.state) throw CommandError("Credential vault is not available");
  try {
    co_await require_session_user(*program_vault(*ctx.state), std::move(user_code));
  } catch (const SessionMismatch& e) {
    throw CommandError(e.what());
  } catch (const SessionExpired& e) {
    throw CommandError(e.what());
  }
}

// The session is checked before the key sizes, so a caller with the wrong user code learns nothing
// about the keys' form. Both checks finish before the vault lock is requested, which keeps the
// lock short and leaves the vault untouched on a refusal.
Task<json::Value> save_user_api_credentials(CommandContext ctx) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  const auto key = read_secret(ctx, "apiKey");
  const auto secret = read_secret(ctx, "secretKey");
  co_await require_own_session(ctx, user_code);
  check_key_sizes(key, secret, "Failed to save user api credentials: ");
  try {
    auto vault = co_await vault_cell(ctx).lock();
    vault->save_user_api_credentials(user_code, key, secret);
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to save user api credentials: ") + e.what());
  }
  co_return json::Value("User API credentials saved");
}

// The same session check as for saving comes first, and the vault lock is taken only once it has
// passed.
Task<json::Value> delete_user_api_credentials(CommandContext ctx) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  co_await require_own_session(ctx, user_code);
  auto vault = co_await vault_cell(ctx).lock();
  vault->delete_user_api_credentials(user_code);
  co_return json::Value("User API credentials deleted");
}

// Answers true if legacy keys were moved and false if there was nothing to move. The vault guard
// ends with the try block, so it is released before the database lock is requested and the two are
// not held in reverse order.
Task<json::Value> migrate_legacy_credentials(CommandContext ctx) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  cmd_log().info("📞 migrate_legacy_credentials called for user: {}", user_code);
  bool moved = false;
  try {
    auto vault = co_await vault_cell(ctx).lock();
    moved = vault->migrate_legacy_credentials(user_code);
  } catch (const VaultError& e) {
    cmd_log().error("❌ Legacy migration failed: {}", e.what());
    throw CommandError(std::string("Migration failed: ") + e.what());
  }
  if (!moved) co_return json::Value(false);
  cmd_log().info("✅ Legacy credentials migrated for user: {}", user_code);
  // The account service learns that the user now has keys; the keys stay moved either way.
  cmd_log().info("🔄 Migration sonrası DB güncelleniyor: IsApiKey=1");
  // Held over the awaited update, so other holders of the database lock wait until it ends. A
  // DatabaseError is only logged: the move has already happened, and the answer stays true.
  std::optional<platform::AsyncCell<database::DatabaseManager>::Guard> db;
  if (ctx.state && ctx.state->database) db.emplace(co_await ctx.state->database->lock());
  try {
    co_await database::DatabaseManager{}.update_user_api_key_status(user_code, true);
    cmd_log().info("✅ Migration: DB IsApiKey=1 güncellendi via backend API");
  } catch (const database::DatabaseError& e) {
    cmd_log().error("❌ Migration: DB güncelleme hatası (backend API): {}", e.what());
  }
  co_return json::Value(true);
}

// Saves the credential set that belongs to no user code. The size and control-character check runs
// before the lock, so a refused pair does not reach the vault.
Task<json::Value> save_credentials(CommandContext ctx) {
  const auto key = read_secret(ctx, "apiKey");
  const auto secret = read_secret(ctx, "secretKey");
  check_key_sizes(key, secret, "Failed to save credentials: ");
  try {
    auto vault = co_await vault_cell(ctx).lock();
    vault->save_credentials(key, secret);
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to save credentials: ") + e.what());
  }
  co_return json::Value("Credentials saved successfully");
}

// Asks masked for the longer form, with apiSecret and testnet; null means that nothing is stored.
Task<json::Ordered> load_credentials(CommandContext ctx) {
  try {
    auto vault = co_await vault_cell(ctx).lock();
    auto c = vault->load_credentials();
    co_return c ? masked(*c, true) : json::Ordered(nullptr);
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to load credentials: ") + e.what());
  }
}

// Runs the full load instead of looking for an entry, so a stored set that cannot be read is
// answered as an error and not as false.
Task<json::Value> has_credentials(CommandContext ctx) {
  try {
    auto vault = co_await vault_cell(ctx).lock();
    co_return json::Value(vault->load_credentials().has_value());
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to check credentials: ") + e.what());
  }
}

Task<json::Value> delete_credentials(CommandContext ctx) {
  auto vault = co_await vault_cell(ctx).lock();
  vault->delete_credentials();
  co_return json::Value("Credentials deleted successfully");
}

// A stored text of the database record: the rule of the exchange keys (not empty, no control
// character, bounded), as an argument error naming the key, never the value.
std::string checked_record_text(const CommandContext& ctx, const char* key, std::string value) {
  // Gives the value back when it passes, so the call can stand directly in an initialiser.
  if (auto problem = types::credential_text_problem(key, value))
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, key, *problem));
  return value;
}

Task<json::Value> save_database_credentials(CommandContext ctx) {
  // Read before the other arguments, so the password is registered with the log even if one of
  // them is refused. The braced list below is evaluated left to right: with a bad server and a bad
  // username, the error names server.
  auto password = read_secret(ctx, "password");
  credential_manager::DatabaseCredentials record{
      checked_record_text(ctx, "server", ctx.args.required<std::string>("server")),
      checked_record_text(ctx, "database", ctx.args.required<std::string>("database")),
      checked_record_text(ctx, "username", ctx.args.required<std::string>("username")),
      checked_record_text(ctx, "password", std::move(password)), ctx.args.optional<std::uint16_t>("port")};
  try {
    auto vault = co_await vault_cell(ctx).lock();
    vault->save_database_credentials(record);
  } catch (const VaultError& e) {
    throw CommandError(std::string("Failed to save database credentials: ") + e.what());
  }
  co_return json::Value("Database credentials saved successfully");
}

// ---- machine identity and public address -------------------------------------------------------

Task<json::Value> get_machine_id(CommandContext) {
  cmd_log().info("📞 get_machine_id command called");
  std::string id;
  try {
    id = hardware::get_machine_id();
  } catch (const hardware::HardwareError& e) {
    cmd_log().error("❌ Failed to get machine ID: {}", e.what());
    throw CommandError(std::string("Failed to get machine ID: ") + e.what());
  }
  // Only the start of the id is logged. substr accepts an id shorter than eight characters and
  // then gives all of it.
  cmd_log().info("✅ Machine ID returned to frontend (first 8 chars): {}...", id.substr(0, 8));
  co_return json::Value(id);
}

// Finding no address is an ordinary answer, null, not a command error.
Task<json::Value> get_external_ip_cmd(CommandContext) {
  auto address = co_await get_external_ip(ip_echo_urls_from_env());
  co_return address ? json::Value(*address) : json::Value(nullptr);
}

}  // namespace

// Handlers that return json::Ordered need the ordered form of registration, those that return
// json::Value the plain one. The names are what callers send, so changing one breaks them even
// though everything still builds.
void register_accounts_commands(dispatch::CommandDispatcher& d) {
  d.add_async_ordered("auth_load_token", auth_load_token);
  d.add_async("auth_logout", auth_logout);
  // This and the next command judge the token passed as tokenData, not the stored one, and do no
  // waiting, so they are registered as synchronous.
  d.add_sync("auth_needs_refresh",
             [](const CommandContext& ctx) { return json::Value(auth::AuthManager::needs_refresh(token_arg(ctx))); });
  d.add_sync("auth_is_token_valid",
             [](const CommandContext& ctx) { return json::Value(auth::AuthManager::is_valid(token_arg(ctx))); });
  d.add_async_ordered("auth_login", auth_login);
  d.add_async_ordered("auth_refresh_token", auth_refresh_token);
  d.add_async("perform_api_login_proxy", perform_api_login_proxy);
  d.add_async_ordered("load_user_api_credentials", load_user_api_credentials);
  d.add_async("save_user_api_credentials", save_user_api_credentials);
  d.add_async("delete_user_api_credentials", delete_user_api_credentials);
  d.add_async("migrate_legacy_credentials", migrate_legacy_credentials);
  d.add_async("save_credentials", save_credentials);
  d.add_async_ordered("load_credentials", load_credentials);
  d.add_async("has_credentials", has_credentials);
  d.add_async("delete_credentials", delete_credentials);
  d.add_async("save_database_credentials", save_database_credentials);
  d.add_async("get_machine_id", get_machine_id);
  d.add_async("get_external_ip", get_external_ip_cmd);
  register_user_api_commands(d);
}

}  // namespace norvane::accounts
