/*
 * Turns the frontend's account commands into calls on the account service and shapes the answers
 * as JSON. A handler reads its arguments before it contacts the service, then goes through
 * DatabaseManager under the database lock or sends HTTP itself, and rewords expected failures as
 * CommandError. Three profile commands share user_lookup. Login status, profile update and
 * registration also change local state: the stored session, or the addresses and e-mail the
 * exchange client holds. register_user_api_commands ties the command names to the handlers.
 */
#include "accounts/user_api_commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/auth_token.hpp"
#include "accounts/database_manager.hpp"
#include "accounts/external_ip.hpp"
#include "accounts/hardware.hpp"
#include "accounts/session_check.hpp"
#include "accounts/vault.hpp"
#include "exchange/binance_client.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::accounts {

namespace {

using database::DatabaseError;
using database::DatabaseManager;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;
using DbGuard = platform::AsyncCell<DatabaseManager>::Guard;

// Used when a login-status update or a registration names no version.
constexpr std::string_view kDefaultVersion = NORVANE_VERSION;

const log::Logger& api_log() {
  static const log::Logger logger("norvane::accounts");
  return logger;
}

// Handlers that use this call it on their first line, so a refused code never reaches a log line,
// a URL or the service. The refusal text does not repeat the value.
std::string user_code_arg(const CommandContext& ctx, std::string_view key = "userCode") {
  auto code = ctx.args.required<std::string>(key);
  if (!credential_manager::valid_user_code(code)) throw CommandError("Invalid user code");
  return code;
}

// Reading and registering are one step, so a handler cannot hold the value before the log's
// redaction knows it.
std::string secret_arg(const CommandContext& ctx, std::string_view key) {
  auto value = ctx.args.required<std::string>(key);
  log::add_secret(value);
  return value;
}

// The database lock when the state has one (tests may build a state without it).
Task<std::optional<DbGuard>> lock_database(const CommandContext& ctx) {
  // Taking ctx by reference works because callers await this at once, while their own ctx is
  // alive. They keep the result in a local named db: the lock lasts as long as that local, and
  // dropping the result would release it at once.
  std::optional<DbGuard> guard;
  if (ctx.state && ctx.state->database) guard.emplace(co_await ctx.state->database->lock());
  co_return guard;
}

std::string trim(std::string_view s) {
  const auto* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  // Text of nothing but white space gives an empty string, which callers treat as not given.
  if (b == std::string_view::npos) return {};
  // e is the index of the last kept character, hence the + 1: for "  ab " b is 2, e is 3 and the
  // length is 2.
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string upper_ascii(std::string s) {
  // Only a to z change, whatever the locale, so the bytes of a multi-byte UTF-8 character stay
  // intact.
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Characters (code points) in a UTF-8 text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped: "é" is C3 A9 and counts once.
  // Valid UTF-8 is assumed, not checked.
  for (const char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool all_digits(std::string_view s) {
  // An empty text passes, so callers must check the length as well; those here do so first.
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Points at the shared_ptr inside the state and takes no share of its own, so it is good only
// while that state lives. Null means there is no exchange client to tell.
const std::shared_ptr<binance::BinanceClient>* exchange_client(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) return nullptr;
  return &ctx.state->binance_client;
}

// An absent value becomes JSON null, so the member is still there for the frontend to read.
json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// ---- user-API commands ----------------------------------------------------------------------

Task<json::Value> update_user_password_in_database(CommandContext ctx) {
  // ctx comes in by value so that the coroutine's frame owns it across the awaits. The arguments
  // are read before the lock is asked for, so a bad one fails without waiting.
  const auto code = user_code_arg(ctx);
  auto password = secret_arg(ctx, "password");
  try {
    // Declared inside the try block, so the lock is released before the answer or the reworded
    // error leaves the handler.
    auto db = co_await lock_database(ctx);
    co_await DatabaseManager{}.update_user_password(code, std::move(password));
  } catch (const DatabaseError& e) {
    throw CommandError(std::string("Failed to update user password in database: ") + e.what());
  }
  co_return json::Value("User password updated in database successfully");
}

Task<json::Value> validate_user_credentials_in_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  auto password = secret_arg(ctx, "password");
  api_log().info("validate_user_credentials_in_database called with user_code: {}", code);
  // A false from the service is an ordinary answer to the command; only a DatabaseError turns into
  // a failure.
  bool valid = false;
  try {
    auto db = co_await lock_database(ctx);
    valid = co_await DatabaseManager{}.validate_user_credentials(code, std::move(password));
  } catch (const DatabaseError& e) {
    const std::string text = std::string("Failed to validate user credentials: ") + e.what();
    api_log().error("{}", text);
    throw CommandError(text);
  }
  api_log().info("User credential validation result: {}", valid);
  co_return json::Value(valid);
}

Task<json::Value> is_user_inactive_with_valid_password_in_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  auto password = secret_arg(ctx, "password");
  try {
    auto db = co_await lock_database(ctx);
    // Awaited inside the try block, so a DatabaseError raised during the call is still caught here
    // and the lock is held until the answer is in.
    co_return json::Value(co_await DatabaseManager{}.is_user_inactive_with_valid_password(code, std::move(password)));
  } catch (const DatabaseError& e) {
    throw CommandError(std::string("Failed to check inactive user: ") + e.what());
  }
}

Task<json::Value> update_user_api_key_status_in_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  const auto has_key = ctx.args.required<bool>("hasApiKey");
  api_log().info("update_user_api_key_status_in_database called for user: {}", code);
  try {
    auto db = co_await lock_database(ctx);
    co_await DatabaseManager{}.update_user_api_key_status(code, has_key);
  } catch (const DatabaseError& e) {
    api_log().error("❌ Failed to update IsApiKey status via backend API: {}", e.what());
    throw CommandError(std::string("Failed to update API key status: ") + e.what());
  }
  api_log().info("✅ IsApiKey status updated successfully via backend API for user: {}", code);
  // Null is this command's success answer; a failure reaches the caller only as a CommandError.
  co_return json::Value(nullptr);
}

// The URLs are read at each call, and the default limits apply, so the caller may wait up to 10 s.
// Nullopt covers every failure of the look-up.
Task<std::optional<std::string>> lookup_ipv4() { co_return co_await get_external_ip(ip_echo_urls_from_env()); }

// For callers that can go on without the id. registration_input calls hardware::get_machine_id
// directly because it must refuse and give the cause.
std::optional<std::string> machine_id_or_none() {
  try {
    return hardware::get_machine_id();
  } catch (const hardware::HardwareError&) {
    return std::nullopt;
  }
}

Task<json::Value> update_user_login_status_in_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  const bool is_active = ctx.args.required<bool>("isActive");
  const bool is_user = ctx.args.required<bool>("isUser");
  auto version = ctx.args.optional<std::string>("version");
  const auto given_ip = ctx.args.optional<std::string>("ipAddress");
  const auto device_id = ctx.args.optional<std::string>("deviceId");
  api_log().info("update_user_login_status_in_database called: user={}, isActive={}, isUser={}", code, is_active,
                 is_user);

  // db lives to the end of the handler, so the address look-up and the exchange client's updates
  // below also run under the lock. A slow step added here makes other database commands wait.
  auto db = co_await lock_database(ctx);
  // The order matters: an absent version becomes the default, while "" or "null" from the frontend
  // becomes no version. With the two lines swapped, "null" would turn into the default too.
  if (!version) version = std::string(kDefaultVersion);
  if (version && (version->empty() || *version == "null")) version.reset();

  std::optional<std::string> address;
  // A valid address is used as given, after trimming. One that does not parse, such as "::1",
  // triggers a look-up even when isActive is false. An absent one triggers it only when isActive
  // is true, so a plain logout does not wait for the echo services.
  if (given_ip) {
    if (auto ip = parse_ipv4(*given_ip)) {
      api_log().info("🔹 Valid IPv4 address provided by frontend: {}", *ip);
      address = ip;
    } else {
      api_log().info("🔹 Non-IPv4 or invalid IP address provided by frontend, resolving IPv4 via backend...");
      address = co_await lookup_ipv4();
    }
  } else if (is_active) {
    api_log().info("🔹 IP address missing from frontend, fetching IPv4 via backend...");
    address = co_await lookup_ipv4();
    if (address) api_log().info("✅ Backend fetched IPv4: {}", *address);
    else api_log().warn("⚠️ Backend failed to fetch IPv4 address");
  }

  // Declared outside the try block because the exchange client and the answer below need it. It is
  // what the update call returns, while address is the new value sent with it.
  std::optional<std::string> old_ip;
  try {
    // An unreadable machine id goes out as nullopt and does not stop the status update.
    old_ip = co_await DatabaseManager{}.update_user_login_status(code, is_active, is_user, version, address, device_id,
                                                                 machine_id_or_none());
  } catch (const DatabaseError& e) {
    api_log().error("❌ Failed to update login status via backend API: {}", e.what());
    throw CommandError(std::string("Failed to update login status: ") + e.what());
  }
  api_log().info("✅ Login status updated successfully via backend API: user={}, isActive={}, isUser={}, OldIP={}", code,
                 is_active, is_user, old_ip ? "Some(\"" + *old_ip + "\")" : std::string("None"));
  // Only reached after the service accepted the update. With isActive false the exchange client
  // keeps the addresses and e-mail it has.
  if (is_active) {
    if (const auto* client = exchange_client(ctx)) {
      // The client takes plain strings, so an unknown address is passed as an empty one, whereas
      // the answer below gives null.
      co_await (*client)->set_ip_addresses(old_ip.value_or(""), address.value_or(""));
      if (code.find('@') != std::string::npos) co_await (*client)->set_user_email(code);
    }
  }
  co_return json::Value{{"oldIp", optional_text(old_ip)}, {"newIp", optional_text(address)}};
}

// Refuses every call. The Turkish texts say that db_config.enc is no longer used and that the
// backend API takes its place.
Task<json::Value> initialize_mssql_database(CommandContext) {
  api_log().info("initialize_mssql_database called");
  api_log().info("ℹ️ db_config.enc artık kullanılmıyor - backend API kullanılacak (normal durum)");
  throw CommandError("Backend API kullanılmalı - db_config.enc gerekli değil");
  // Never reached, but the co_return makes this function a coroutine. Without it the throw would
  // leave the call itself, before any Task exists.
  co_return json::Value(nullptr);
}

// ---- profile look-ups ---------------------------------------------------------------------------

struct Lookup {
  // May hold any status, so callers test it before they use reply, which stays JSON null for an
  // answer outside 2xx.
  platform::HttpResponse response;
  nlohmann::json reply;  // parsed only for a 2xx answer
};

// GET op=info for one user, no session token. Failure texts per command share their wording.
Task<Lookup> user_lookup(const std::string& code) {
  std::shared_ptr<platform::HttpClient> client;
  try {
    // Fetching the client can itself fail with DatabaseError. It is turned into CommandError here
    // with its text unchanged, so the handlers need not know that type.
    client = database::get_http_client();
  } catch (const DatabaseError& e) {
    throw CommandError(e.what());
  }
  Lookup out;
  try {
    // The code is percent-encoded so that a character such as & stays inside the value and does
    // not start another query parameter.
    out.response =
        co_await client->get(database::get_api_base() + "/api/user?op=info&userCode=" + platform::percent_encode(code));
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to send user info request: ") + e.what());
  }
  // An error answer is returned unparsed: its body need not be JSON, and a parse failure would
  // hide the status that callers act on, such as 404.
  if (out.response.ok()) {
    try {
      out.reply = json::parse(out.response.body);
    } catch (const json::Error& e) {
      throw CommandError(std::string("Failed to parse API response: ") + e.what());
    }
  }
  co_return out;
}

// A missing member, one of another type and a reply that is not an object all give "", so callers
// cannot tell these from an empty text.
std::string text_of(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Stricter than flag_of: a flag sent as 0 or 1 gives null here, not a boolean.
json::Ordered bool_or_null(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? json::Ordered(it->get<bool>()) : json::Ordered(nullptr);
}

// A flag the service writes as a boolean or as 0/1, under either spelling.
std::optional<bool> flag_of(const nlohmann::json& j, const char* pascal, const char* camel) {
  if (!j.is_object()) return std::nullopt;
  // A boolean under either spelling beats an integer under either: {"IsActive": 1, "isActive":
  // false} gives false. Among equals the pascal spelling is tried first.
  for (const char* key : {pascal, camel})
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) return it->get<bool>();
  // Only 1 means true, so 0 and 2 both give false. Nullopt is left for a flag that is in neither
  // form, which lets the caller choose its own default.
  for (const char* key : {pascal, camel})
    if (auto it = j.find(key); it != j.end() && it->is_number_integer()) return it->get<std::int64_t>() == 1;
  return std::nullopt;
}

Task<json::Value> get_user_info_from_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  api_log().info("get_user_info_from_database called with userCode: {}", code);
  const auto found = co_await user_lookup(code);
  // Any failure status ends the command, 404 included; load_user_info_from_database answers null
  // for an unknown user instead.
  if (!found.response.ok()) {
    const auto status = platform::status_with_reason(found.response.status);
    api_log().error("API returned non-success status: {}", status);
    throw CommandError("Failed to get user info: " + status);
  }
  // The key here is exactly "Email". Both branches yield an iterator of the same reply, so
  // comparing it with end() below is valid.
  const auto it = found.reply.is_object() ? found.reply.find(std::string("Email")) : found.reply.end();
  const bool has = found.reply.is_object() && it != found.reply.end() && it->is_string();
  api_log().info("User info for {}: email {}", code, has ? it->get<std::string>() : std::string("none"));
  // An e-mail that is missing or not text is answered as null, where load_user_info_from_database
  // gives an empty string.
  co_return json::Value{{"email", has ? *it : json::Value(nullptr)}};
}

Task<json::Ordered> load_user_info_from_database(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  api_log().info("load_user_info_from_database called with user_code: {}", code);
  const auto found = co_await user_lookup(code);
  // Tested before the general failure check, which would otherwise turn an unknown user into an
  // error.
  if (found.response.status == 404) {
    api_log().warn("User not found: {}", code);
    co_return json::Ordered(nullptr);
  }
  if (!found.response.ok()) {
    const auto status = platform::status_with_reason(found.response.status);
    api_log().error("API returned non-success status: {}", status);
    throw CommandError("Failed to load user info: " + status);
  }
  const auto& r = found.reply;
  // An ordered object, so the members leave in the order they are set below.
  json::Ordered info;
  info["user_code"] = text_of(r, "UserCode");
  info["user_name"] = text_of(r, "UserName");
  // Always empty, whatever the service sent, so no password hash reaches the frontend by this
  // road.
  info["password_hash"] = "";
  info["email"] = text_of(r, "Email");
  info["is_active"] = bool_or_null(r, "IsActive");
  info["is_api_key"] = bool_or_null(r, "IsApiKey");
  // These three are fixed at null and not read from the reply; a caller must not take null for
  // "no".
  info["is_allowed"] = nullptr;
  info["is_user"] = nullptr;
  info["version"] = nullptr;
  api_log().info("User info loaded successfully from API");
  co_return info;
}

Task<json::Value> check_user_active_session(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  const auto found = co_await user_lookup(code);
  if (!found.response.ok())
    throw CommandError("Failed to get user info: " + platform::status_with_reason(found.response.status));
  const auto& r = found.reply;
  // A reply without a readable activity flag counts as not active.
  const bool active = flag_of(r, "IsActive", "isActive").value_or(false);
  const auto reported_user = flag_of(r, "IsUser", "isUser");
  // The first of the four names that holds a string wins, and one holding another type is passed
  // over. An empty string is kept: it differs from no machine at all in the rule below.
  std::optional<std::string> machine;
  if (r.is_object())
    for (const char* key : {"MachineId", "machineId", "ActiveMachineId", "activeMachineId"})
      if (auto it = r.find(key); it != r.end() && it->is_string()) {
        machine = it->get<std::string>();
        break;
      }
  bool is_user = false;
  // The service's own flag decides when it is there, even if the machine ids would say otherwise.
  if (reported_user) {
    is_user = *reported_user;
  } else {
    // When this machine's id cannot be read, local is "", so any non-empty reported id counts as a
    // different machine.
    const auto local = machine_id_or_none().value_or("");
    // Without the flag, true means an active session that does not appear to be on this machine.
    // With active true and local "ab", a reported "cd" or no machine gives true, while "ab" or ""
    // gives false.
    is_user = active && (!machine || (!machine->empty() && *machine != local));
  }
  co_return json::Value{{"isActive", active}, {"isUser", is_user}, {"machineId", optional_text(machine)}};
}

bool looks_like_bcrypt(std::string_view hash) {
  // The length test comes first and makes the fixed indexes below valid. In "$2b$12$" the signs
  // stand at 0, 3 and 6, and 53 characters of salt and digest follow, which makes 60.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  // The two cost digits are only checked to be digits, not for their range, and the 53 characters
  // after the prefix are not examined here.
  return (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && all_digits(hash.substr(4, 2));
}

json::Value verify_password_hash(const CommandContext& ctx) {
  const auto password = secret_arg(ctx, "password");
  const auto hash = secret_arg(ctx, "hash");
  // A malformed hash is an error of its own, so that false is left to mean a password that does
  // not match.
  if (!looks_like_bcrypt(hash)) throw CommandError("Password verification error: invalid bcrypt hash");
  return json::Value(crypto::bcrypt_verify(password, hash));
}

Task<json::Value> update_user_email_password_in_database(CommandContext ctx) {
  const auto given_code = user_code_arg(ctx);
  const auto email = ctx.args.required<std::string>("email");
  const auto password = ctx.args.optional<std::string>("password");
  // secret_arg only reads required arguments, so this optional one is registered by hand, ahead of
  // the log line, which itself tells only whether a password was given.
  if (password) log::add_secret(*password);
  api_log().info("update_user_email_password_in_database called with user_code: {} (Email: {}, Password update: {})",
                 given_code, email, password.has_value());
  std::optional<auth::TokenData> session;
  // A token file that cannot be loaded and a missing session get different texts, unlike in the
  // session check's ProgramVault, which treats both as no session.
  try {
    session = auth::AuthManager::load_token();
  } catch (const auth::AuthError& e) {
    throw CommandError(std::string("Failed to load auth token: ") + e.what());
  }
  if (!session) throw CommandError("No auth token found, please login first");
  // The session's token acts for the session's user only: another user's record (and with it the
  // address this session's notices go to) is not changed.
  if (!same_user(session->user_code, given_code)) {
    api_log().warn("⚠️ Profile update refused: the user code is not the logged-in user's");
    throw CommandError(std::string(kSessionMismatch));
  }
  // No refresh is tried here: an expired session ends the command before anything is sent.
  if (!auth::AuthManager::is_valid(*session)) throw CommandError("Auth token expired, please login again");
  // The session was compared with the code as given; from here on the request and the log use the
  // form align_user_code returns.
  const auto code = database::align_user_code(given_code);
  if (!ctx.state || !ctx.state->http_client) throw CommandError("HTTP client is not available");

  // The user code goes out under both spellings of its key.
  nlohmann::json body = {{"userCode", code}, {"UserCode", code}, {"email", email}};
  // A blank password is left out of the body, so an e-mail change alone does not send one. The
  // trim is only a test: the password itself is sent as given.
  if (password && !trim(*password).empty()) body[std::string("password")] = *password;
  platform::Headers headers{{"Content-Type", "application/json"}};
  const auto [name, value] = database::token_header_full(session->access_token);
  headers.add(name, value);
  platform::HttpResponse response;
  try {
    response = co_await ctx.state->http_client->post(
        database::get_api_base() + "/api/user?op=update&userCode=" + platform::percent_encode(code), body.dump(),
        headers);
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to send update request: ") + e.what());
  }
  if (!response.ok()) {
    // The body is quoted only when it arrived whole; otherwise a fixed text stands in for it.
    const auto text = response.body_complete() ? response.body : std::string("Unknown error");
    api_log().error("Update failed: {}", text);
    throw CommandError("Update failed: " + text);
  }
  api_log().info("✅ Email/Password updated successfully for user: {}", code);
  // The local copy changes only after the service accepted the update, so a refused request leaves
  // the token file with the old e-mail.
  session->email = email;
  try {
    auth::AuthManager::save_token(*session);
    api_log().info("✅ Local token updated with new email: {}", email);
  } catch (const auth::AuthError& e) {
    // A failed save is only logged: the service has already changed the record, and an error here
    // would tell the user that it had not.
    api_log().error("❌ Failed to update local token with new email: {}", e.what());
  }
  // Runs even when the save above failed, so the running exchange client follows the service's
  // record.
  if (const auto* client = exchange_client(ctx)) {
    co_await (*client)->set_user_email(email);
    api_log().info("✅ BinanceClient email updated: {}", email);
  }
  co_return json::Value("User email/password updated successfully");
}

Task<json::Value> get_user_startup_data(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  api_log().info("📞 get_user_startup_data called for user: {}", code);
  // Declared outside the try block, so the lock is already released when the answer is built.
  database::StartupData data;
  try {
    auto db = co_await lock_database(ctx);
    data = co_await DatabaseManager{}.get_user_startup_data(code);
  } catch (const DatabaseError& e) {
    api_log().error("❌ Failed to get startup data: {}", e.what());
    // The text is passed on without a prefix, unlike in the other commands that go through
    // DatabaseManager.
    throw CommandError(e.what());
  }
  api_log().info("✅ Startup data fetched for: {}", code);
  // The hash stays with the service: the page has the service check a password instead.
  co_return json::Value{{"password_hash", ""}, {"is_api_key", data.is_api_key}};
}

// ---- registration and account look-ups ----------------------------------------------------------

nlohmann::json registration_body(const std::string& code, const std::string& name, const std::string& password,
                                 const std::string& email, const std::string& machine, const std::string& version,
                                 const std::string& address) {
  // All values are strings matched by position in the parameter list, so a swapped pair of
  // arguments would compile and register wrong data.
  return {{"userCode", code}, {"UserCode", code},     {"userName", name},   {"password", password},
          {"email", email},   {"machineId", machine}, {"version", version}, {"ipAddress", address}};
}

// The session a registration answer opens: 7 days when it names no integer lifetime; nullopt when
// the lifetime it names is out of the clock's range (the login proxy's bound), so no session is.
std::optional<auth::TokenData> registration_session(const nlohmann::json& reply, const std::string& token,
                                                    const std::string& refresh, const std::string& code,
                                                    const std::string& name, const std::string& email) {
  const auto now = platform::default_clock()->system_now();
  std::optional<std::chrono::system_clock::time_point> end = now + auth::kSessionLifetime;
  // Only a JSON integer replaces the default: an expiresIn of "3600" is text and leaves the 7 days
  // in place. reply must be an object, which the caller makes sure of.
  if (auto it = reply.find(std::string("expiresIn")); it != reply.end() && it->is_number_integer())
    end = auth::session_end(now, *it);
  if (!end) return std::nullopt;
  // The final true fills is_allowed, the flag that ProgramVault::session_user demands before it
  // lets a session act.
  return auth::TokenData{token, refresh, *end, code, name, email, true};
}

// Holds what registration_input has passed: a code in upper case, trimmed texts, and a machine and
// version filled in when the form had none. given_ip is only trimmed and has still to go through
// parse_ipv4.
struct Registration {
  std::string code, name, password, email, machine, version;
  std::optional<std::string> given_ip;
};

// The form's values normalised and checked; throws the command's refusal texts.
Registration registration_input(const CommandContext& ctx) {
  // Normalised before the checks below, so " usr123456 " is accepted and registered as
  // "USR123456".
  const auto code = upper_ascii(trim(ctx.args.required<std::string>("userCode")));
  const auto name = trim(ctx.args.required<std::string>("userName"));
  const auto password = trim(secret_arg(ctx, "password"));
  const auto email = trim(ctx.args.required<std::string>("email"));
  // A field of only white space counts as absent, so its fallback applies. A blank version
  // therefore becomes the default here, while the login-status command sends an empty one as no
  // version.
  const auto given = [&](const char* key) -> std::optional<std::string> {
    auto v = ctx.args.optional<std::string>(key);
    if (!v) return std::nullopt;
    auto t = trim(*v);
    if (t.empty()) return std::nullopt;
    return t;
  };
  const auto given_machine = given("machineId");
  const auto given_version = given("version");
  const auto given_ip = given("ipAddress");

  // Three letters and six digits make 9. The length is tested first, so substr(3) is always in
  // range; "USR12345" has 8 characters and is refused.
  if (code.size() != 9 || code.rfind("USR", 0) != 0 || !all_digits(std::string_view(code).substr(3)))
    throw CommandError("UserCode must start with USR and be followed by exactly 6 digits (e.g., USR123456)");
  // Measured in characters, not bytes: "Gümüş" takes 8 bytes but has 5 characters and passes, as
  // it would not if it had 4.
  if (const auto n = char_count(name); n < 5 || n > 10)
    throw CommandError("User name must be between 5 and 10 characters");
  if (password.size() != 8 || !all_digits(password)) throw CommandError("Password must be an 8-digit number");
  // Checks only length and line breaks, not the address's form: 254 bytes pass and 255 do not.
  if (email.size() > 254 || email.find_first_of("\r\n") != std::string::npos)
    throw CommandError("Invalid e-mail address");

  std::string machine;
  // A machine id from the form is taken as it is. Otherwise this machine's own is needed, and a
  // failure to read it ends the registration.
  if (given_machine) {
    machine = *given_machine;
  } else {
    try {
      machine = hardware::get_machine_id();
    } catch (const hardware::HardwareError& e) {
      throw CommandError(std::string("Failed to resolve hardware Machine ID: ") + e.what());
    }
  }
  const std::string version = given_version.value_or(std::string(kDefaultVersion));
  // Filled by position, and six members in a row are strings, so the order here must follow the
  // struct.
  return Registration{code, name, password, email, machine, version, given_ip};
}

Task<json::Value> save_user_info_to_database(CommandContext ctx) {
  const auto input = registration_input(ctx);
  // These names refer into input, which lives in the coroutine's frame, so they stay valid across
  // the awaits below.
  const auto& [code, name, password, email, machine, version, given_ip] = input;
  std::optional<std::string> address;
  // An address that does not parse is treated like an absent one and looked up. Registration goes
  // no further without an address, whereas a login-status update may send none.
  if (given_ip) address = parse_ipv4(*given_ip);
  if (!address) address = co_await lookup_ipv4();
  if (!address) throw CommandError("Active internet connection is required to resolve IPv4 address for registration.");
  // Only the first 8 characters of the machine id are logged; substr copes with a shorter one.
  api_log().info("save_user_info_to_database called with user_code: {} (machine {}…, version {}, address {})", code,
                 machine.substr(0, 8), version, *address);

  std::shared_ptr<platform::HttpClient> client;
  try {
    client = database::get_http_client();
  } catch (const DatabaseError& e) {
    throw CommandError(e.what());
  }
  const auto body = registration_body(code, name, password, email, machine, version, *address);
  platform::HttpResponse response;
  platform::Headers headers{{"Content-Type", "application/json"}};
  try {
    response = co_await client->post(database::get_api_base() + "/api/user?op=register", body.dump(), headers);
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to send registration request: ") + e.what());
  }
  if (!response.ok()) {
    const auto text = response.body_complete() ? response.body : std::string("Unknown error");
    api_log().error("Registration failed: {}", text);
    throw CommandError("Registration failed: " + text);
  }
  // With exceptions off, a body that is not JSON gives a discarded value, which the next line
  // replaces with an empty object. The registration has been accepted by now, so an unreadable
  // answer costs only the automatic login.
  auto reply = nlohmann::json::parse(response.body_complete() ? response.body : std::string(), nullptr, false);
  if (!reply.is_object()) reply = nlohmann::json::object();
  const auto token = text_of(reply, "token");
  const auto refresh = text_of(reply, "refreshToken");
  // Registered before the reply is logged below, and only when there is something to hide.
  if (!token.empty()) log::add_secret(token);
  if (!refresh.empty()) log::add_secret(refresh);
  {
    // Works on a copy, because registration_session still reads reply. The token members are
    // removed, so the log shows only the rest of the answer.
    auto shown = reply;
    shown.erase(std::string("token"));
    shown.erase(std::string("refreshToken"));
    api_log().info("Registration response: {}", shown.dump());
  }
  std::optional<auth::TokenData> session;
  // Without a token no session is stored and no login status is sent, yet the command still
  // reports the registration as done.
  if (!token.empty()) {
    api_log().info("✅ Token received from registration, attempting auto-login...");
    session = registration_session(reply, token, refresh, code, name, email);
    if (!session) api_log().warn("⚠️ Registration session lifetime out of range: no session stored");
  }
  if (session) {
    // The save and the status update have separate try blocks, so a failed save does not keep the
    // service from learning of the login.
    try {
      auth::AuthManager::save_token(*session);
      api_log().info("✅ Auto-login successful: Token saved to disk");
    } catch (const auth::AuthError& e) {
      api_log().error("❌ Failed to save auto-login token: {}", e.what());
    }
    try {
      // The lock is taken only here, after the registration request, and released at the end of
      // this block. Device and machine ids are not passed to this update; the registration body
      // already carried the machine id.
      auto db = co_await lock_database(ctx);
      (void)co_await DatabaseManager{}.update_user_login_status(code, true, true, version, address);
      api_log().info("✅ Initial login status updated after registration");
    } catch (const DatabaseError& e) {
      api_log().error("❌ Failed to update initial login status: {}", e.what());
    }
  }
  // Reached whatever became of the automatic login, since the user is registered by then and a
  // reported failure would invite a second attempt.
  co_return json::Value("User information saved to database successfully");
}

Task<json::Value> check_field_unique_in_database(CommandContext ctx) {
  // field goes to the service as the frontend names it, without a check against known names; both
  // values are percent-encoded below, so neither can add query parameters.
  const auto field = ctx.args.required<std::string>("field");
  const auto value = ctx.args.required<std::string>("value");
  std::shared_ptr<platform::HttpClient> client;
  try {
    client = database::get_http_client();
  } catch (const DatabaseError& e) {
    throw CommandError(e.what());
  }
  platform::HttpResponse response;
  try {
    response = co_await client->get(database::get_api_base() + "/api/user?op=check-unique&field=" +
                                    platform::percent_encode(field) + "&value=" + platform::percent_encode(value));
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to send unique check request: ") + e.what());
  }
  if (!response.ok()) throw CommandError("API returned error: " + platform::status_with_reason(response.status));
  nlohmann::json reply;
  try {
    reply = json::parse(response.body);
  } catch (const json::Error& e) {
    throw CommandError(std::string("Failed to parse API response: ") + e.what());
  }
  // Only a JSON true means unique. A missing member, 1 or "true" gives false, so an unclear answer
  // keeps the value from being taken as free.
  co_return json::Value(reply.is_object() && reply.contains(std::string("isUnique")) &&
                        reply[std::string("isUnique")].is_boolean() && reply[std::string("isUnique")].get<bool>());
}

Task<json::Value> check_user_exists_and_get_dates(CommandContext ctx) {
  const auto code = user_code_arg(ctx);
  std::shared_ptr<platform::HttpClient> client;
  try {
    client = database::get_http_client(std::chrono::seconds(8));
  } catch (const DatabaseError& e) {
    throw CommandError(e.what());
  }
  const auto clock = platform::default_clock();
  // The time stamp sets this URL apart from those of earlier calls, so a cache does not answer
  // with an old reply. It is built once, and the retries repeat it unchanged.
  const std::string url = database::get_api_base() + "/api/user?op=info&userCode=" + platform::percent_encode(code) +
                          "&checkOnly=true&_t=" + std::to_string(clock->epoch_ms());
  // Stays 0 when no attempt got an answer, which the log line and the status member below use to
  // tell a dead connection from an error status.
  int last_status = 0;
  std::string last_error;
  std::optional<platform::HttpResponse> answer;
  // At most three tries, with 300 ms before the second and 600 ms before the third. Only a 5xx or
  // a failed request leads to another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) co_await platform::sleep_for(std::chrono::milliseconds(attempt == 1 ? 300 : 600), clock);
    bool retry = false;
    try {
      auto r = co_await client->get(url);
      last_status = r.status;
      if (r.ok()) {
        answer = std::move(r);
      } else if (r.status >= 500 && r.status <= 599) {
        last_error = r.body_complete() ? r.body : std::string();
        retry = true;
      } else {
        // A status such as 404 would not change on a repeat, so retry stays false and the loop
        // ends with answer unset.
        last_error = r.body_complete() ? r.body : std::string();
      }
    } catch (const platform::HttpError& e) {
      last_error = e.what();
      retry = true;
    }
    if (!retry) break;
  }
  // A failure of the service is answered as data and not thrown: exists is false, but api_error
  // tells the frontend that the user may well exist.
  if (!answer) {
    api_log().warn("❌ API request failed: {} - {}", last_status ? std::to_string(last_status) : "no answer",
                   last_error);
    co_return json::Value{{"exists", false}, {"api_error", true}, {"status", last_status}, {"error", last_error}};
  }
  nlohmann::json reply;
  try {
    // A 2xx answer that does not parse is thrown as an error, unlike the failures above, and is
    // not retried.
    reply = json::parse(answer->body);
  } catch (const json::Error& e) {
    throw CommandError(std::string("Failed to parse API response: ") + e.what());
  }
  if (!(reply.is_object() && reply.contains(std::string("exists")) && reply[std::string("exists")].is_boolean() &&
        reply[std::string("exists")].get<bool>())) {
    api_log().warn("❌ Kullanıcı bulunamadı: {}", code);
    // Without api_error, this is the service's word that there is no such user. An exists member
    // that is missing or not a boolean ends here too.
    co_return json::Value{{"exists", false}};
  }
  const bool has_keys = reply.contains(std::string("isApiKey")) && reply[std::string("isApiKey")].is_boolean() &&
                        reply[std::string("isApiKey")].get<bool>();
  api_log().info("✅ User found: {} (isApiKey: {})", code, has_keys);
  // user_code is the service's own spelling, not the argument, and is empty when the reply lacks
  // it.
  co_return json::Value{{"exists", true}, {"user_code", text_of(reply, "userCode")}, {"is_api_key", has_keys}};
}

}  // namespace

// The strings are the names the frontend calls, so renaming one breaks its callers even though
// everything here still compiles.
void register_user_api_commands(dispatch::CommandDispatcher& d) {
  d.add_async("update_user_password_in_database", update_user_password_in_database);
  d.add_async("validate_user_credentials_in_database", validate_user_credentials_in_database);
  d.add_async("is_user_inactive_with_valid_password_in_database", is_user_inactive_with_valid_password_in_database);
  d.add_async("update_user_api_key_status_in_database", update_user_api_key_status_in_database);
  d.add_async("update_user_login_status_in_database", update_user_login_status_in_database);
  d.add_async("initialize_mssql_database", initialize_mssql_database);
  d.add_async("get_user_info_from_database", get_user_info_from_database);
  d.add_async("update_user_email_password_in_database", update_user_email_password_in_database);
  // This handler answers a json::Ordered and needs the ordered form of add_async to keep its
  // members in sequence.
  d.add_async_ordered("load_user_info_from_database", load_user_info_from_database);
  d.add_async("check_user_active_session", check_user_active_session);
  // verify_password_hash is an ordinary function, so this lambda wraps it in a Task. It captures
  // nothing and owns ctx by value, so nothing can dangle while the coroutine runs.
  d.add_async("verify_password_hash",
              [](CommandContext ctx) -> Task<json::Value> { co_return verify_password_hash(ctx); });
  d.add_async("get_user_startup_data", get_user_startup_data);
  d.add_async("save_user_info_to_database", save_user_info_to_database);
  d.add_async("check_field_unique_in_database", check_field_unique_in_database);
  d.add_async("check_user_exists_and_get_dates", check_user_exists_and_get_dates);
}

}  // namespace norvane::accounts
