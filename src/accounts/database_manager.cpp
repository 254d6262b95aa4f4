/*
 * Sends the account calls (login status, API-key flag, password, credential checks, startup data)
 * to one HTTP service and turns its JSON replies into plain results or a DatabaseError. The
 * API-key and password calls run in a fixed order: required_session proves the stored session
 * belongs to the user, refreshed renews it if needed, a header is built from its token, then send
 * posts the body. The login status call treats the session as optional, and the credential checks
 * and startup data go out without a token. Nothing is kept between calls, so each one reads the
 * session file and builds its client again.
 */
#include "accounts/database_manager.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "accounts/auth_token.hpp"
#include "accounts/session_check.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::database {

namespace {

// The static is built on first use, so no logger is needed before this function is first called.
const log::Logger& db_log() {
  static const log::Logger logger("norvane::database");
  return logger;
}

// For callers to whom a session is optional: a file that cannot be read or decrypted counts the
// same as no file. Where the difference matters, required_session loads the token itself and
// reports the failure.
std::optional<auth::TokenData> stored_session() {
  try {
    return auth::AuthManager::load_token();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Changes only the bytes a to z, whatever the locale, so the bytes of UTF-8 letters pass through
// untouched. Two codes that differ in the case of a non-ASCII letter therefore stay different.
std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The warning names only the kind of header; the token value must stay out of the log.
void attach_token(platform::Headers& headers, const std::string& token) {
  auto [name, value] = token_header_full(token);
  if (name == "Cookie") db_log().warn("⚠️ Sending token as Cookie header");
  headers.add(name, value);
}

platform::Headers json_headers() { return platform::Headers{{"Content-Type", "application/json"}}; }

// get_http_client puts the cause into its message. The calls that use this wrapper promise the
// bare text, so the error is replaced rather than passed on.
std::shared_ptr<platform::HttpClient> plain_client() {
  try {
    return get_http_client();
  } catch (const DatabaseError&) {
    throw DatabaseError("Failed to build HTTP client");
  }
}

// client is a reference held across a suspension, so the task must be awaited in the same
// expression that creates a temporary client: the temporary from plain_client() then lives until
// the reply is there. The URL, body and headers are taken by value and moved into the request.
// Only transport errors are translated here; a reply with an error status is returned normally,
// and the caller must check ok().
platform::Task<platform::HttpResponse> send(const std::shared_ptr<platform::HttpClient>& client,
                                            platform::HttpMethod method, std::string url, std::string body,
                                            platform::Headers headers) {
  platform::HttpRequest request{method, std::move(url), std::move(headers), std::move(body), {}, {}};
  try {
    co_return co_await client->send(std::move(request));
  } catch (const platform::HttpError&) {
    throw DatabaseError("Failed to send request to backend API");
  }
}

// A body that broke off midway is replaced as a whole, so a partial text never appears in a
// message.
std::string body_or(const platform::HttpResponse& r, std::string fallback) {
  return r.body_complete() ? r.body : std::move(fallback);
}

// Logs and throws the same text. Being noreturn, it lets callers go straight on to the success
// path after their ok() check.
[[noreturn]] void fail_status(const platform::HttpResponse& r) {
  const std::string message = "API returned non-success status: " + platform::status_with_reason(r.status) + " - " +
                              body_or(r, "Unknown error");
  db_log().error("❌ {}", message);
  throw DatabaseError(message);
}

// Any valid JSON passes, including arrays and bare values; whether the reply is an object is left
// to is_true and the lookups after it.
nlohmann::json parse_reply(const platform::HttpResponse& r) {
  try {
    return json::parse(r.body);
  } catch (const json::Error&) {
    throw DatabaseError("Failed to parse API response");
  }
}

// The stored session a token-bearing call for user_code needs: that user's own. Another user's
// session never acts for user_code.
auth::TokenData required_session(const std::string& user_code) {
  // Declared outside the try so that only the load is translated: a file that fails to load and a
  // file that is absent give different errors.
  std::optional<auth::TokenData> session;
  try {
    session = auth::AuthManager::load_token();
  } catch (const auth::AuthError&) {
    throw DatabaseError("Failed to load auth token");
  }
  if (!session) throw DatabaseError("No auth token found, please login first");
  // This check comes before any renewal or request, so a call for another user ends without any
  // network traffic.
  if (!accounts::same_user(session->user_code, user_code)) {
    db_log().warn("⚠️ Refused: the user code is not the logged-in user's");
    throw DatabaseError(std::string(accounts::kSessionMismatch));
  }
  return *session;
}

// A session expired or close to it is renewed first; a failed renewal keeps the old one.
platform::Task<auth::TokenData> refreshed(auth::TokenData session, std::shared_ptr<platform::HttpClient> client) {
  // needs_refresh is already true with less than a day left, so a failed renewal is often
  // harmless: with three hours left the old token is still used, and only one past its end is
  // stopped by the check below.
  if (auth::AuthManager::needs_refresh(session)) {
    db_log().info("Token might be expired, attempting auto-refresh before API call");
    try {
      auth::AuthManager manager(get_api_base(), std::move(client));
      // An empty answer means there is no newer session, and the one passed in stays in use.
      if (auto renewed = co_await manager.auto_refresh_if_needed()) session = std::move(*renewed);
    } catch (const std::exception&) {
      // The call goes out with the session it has; the service judges it.
    }
  }
  // Checked after the renewal attempt and for either session, so an expired token is never
  // returned to the caller.
  if (!auth::AuthManager::is_valid(session)) throw DatabaseError("Auth token expired, please login again");
  co_return session;
}

// A missing key, a reply that is not an object, and values such as 1 or the string "true" all read
// as false, without throwing.
bool is_true(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string get_api_base() { return settings::account_api_base(); }

// Settings and creation share one try, so any standard exception from either reaches the caller as
// a DatabaseError with its cause.
std::shared_ptr<platform::HttpClient> get_http_client(std::chrono::milliseconds timeout) {
  try {
    platform::HttpConfig config;
    config.request_timeout = timeout;
    config.proxy_mode = platform::ProxyMode::none;
    return platform::HttpClient::create(config);
  } catch (const std::exception& e) {
    throw DatabaseError(std::string("Failed to build HTTP client: ") + e.what());
  }
}

// The order of the tests matters. "sid=abc" has "=" and no blank, so it becomes a Cookie; "Bearer
// abc=" also has "=", but its blank takes it past the first test and it goes out unchanged as
// Authorization; "abc" gets the prefix added.
std::pair<std::string, std::string> token_header_full(const std::string& token) {
  if (token.find('=') != std::string::npos && token.find(' ') == std::string::npos) return {"Cookie", token};
  if (token.rfind("Bearer ", 0) == 0) return {"Authorization", token};
  return {"Authorization", "Bearer " + token};
}

// Differs from the full form for a token with both "=" and a blank: "a=b c" is a Cookie here but
// Authorization there.
std::pair<std::string, std::string> token_header_short(const std::string& token) {
  if (token.find('=') != std::string::npos) return {"Cookie", token};
  return {"Authorization", "Bearer " + token};
}

// With "AB12" stored, "ab12" comes back as "AB12". Without a readable session, or with another
// user's, the code is returned as it was given.
std::string align_user_code(std::string user_code) {
  const auto session = stored_session();
  if (session && upper_ascii(session->user_code) == upper_ascii(user_code)) return session->user_code;
  return user_code;
}

platform::Task<std::optional<std::string>> DatabaseManager::update_user_login_status(
    std::string user_code, bool is_active, bool is_user, std::optional<std::string> version,
    std::optional<std::string> ip_address, std::optional<std::string> device_id,
    std::optional<std::string> machine_id) {
  // Absence is fine here, since a login in progress has no session yet; the update then goes out
  // without a token.
  const auto session = stored_session();
  user_code = align_user_code(std::move(user_code));
  db_log().info("Updating user login status via API: {} (isActive: {})", user_code, is_active);
  // The code is percent-encoded because a character such as "&" in it would otherwise start a new
  // query parameter.
  const std::string url =
      settings::account_api_base() + "/api/user?op=update-status&userCode=" + platform::percent_encode(user_code);
  // JSON keys are case-sensitive, so userCode and UserCode are two separate members carrying the
  // same value.
  nlohmann::json body = {
      {"userCode", user_code}, {"UserCode", user_code}, {"isActive", is_active}, {"isUser", is_user}};
  // Absent and empty values leave the key out altogether instead of sending null or "": a
  // device_id of "" gives a body without deviceId.
  const auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) body[key] = *v;
  };
  put("version", version);
  put("ipAddress", ip_address);
  put("deviceId", device_id);
  put("machineId", machine_id);

  std::shared_ptr<platform::HttpClient> client;
  try {
    platform::HttpConfig config;
    config.request_timeout = std::chrono::seconds(10);
    config.proxy_mode = platform::ProxyMode::none;
    client = platform::HttpClient::create(config);
  } catch (const std::exception&) {
    throw DatabaseError("Failed to build HTTP client");
  }

  platform::Headers headers{{"Content-Type", "application/json"}};
  if (session) {
    // The logout branch does not look at the expiry, so even an expired token is attached; an
    // active login sends one only while it is still valid.
    if (!is_active) {
      db_log().info("ℹ️ Logout: sending the stored session token with the status update");
      attach_token(headers, session->access_token);
    } else if (std::chrono::system_clock::now() < session->expires_at) {
      attach_token(headers, session->access_token);
      db_log().info("✅ Using auth token for login status update");
    } else {
      // An expired token does not stop the update: the request is still posted, only without the
      // token header.
      db_log().warn("⚠️ Token expired, updating login status without token");
    }
  } else if (is_active) {
    db_log().info("ℹ️ No token found, updating login status without token (login in progress)");
  }

  platform::HttpResponse response;
  try {
    response = co_await client->post(url, body.dump(), headers);
  } catch (const platform::HttpError& e) {
    // Unlike send, this keeps the transport cause in the message, which is why the call does not
    // go through that helper.
    throw DatabaseError(std::string("Failed to send request to backend API: ") + e.what());
  }
  if (!response.ok()) {
    fail_status(response);
  }
  nlohmann::json reply;
  try {
    reply = json::parse(response.body);
  } catch (const json::Error&) {
    throw DatabaseError("Failed to parse API response");
  }
  // The old address is optional in the reply: when it is missing, null or not a string, the result
  // is nullopt and the update still counts as done.
  std::optional<std::string> old_ip;
  if (reply.is_object()) {
    if (auto it = reply.find(std::string("oldIpAddress")); it != reply.end() && it->is_string())
      old_ip = it->get<std::string>();
  }
  db_log().info("✅ User login status updated via API. Old IP: {}", old_ip ? "Some(\"" + *old_ip + "\")" : "None");
  co_return old_ip;
}

platform::Task<void> DatabaseManager::update_user_api_key_status(std::string user_code, bool has_api_key) {
  db_log().info("Updating user API key status via API: {} = {}", user_code, has_api_key);
  // Comes first so that a missing or foreign session fails before a client is built.
  auto session = required_session(user_code);
  auto session_client = plain_client();
  session = co_await refreshed(std::move(session), session_client);
  // Runs after the renewal because it reads the session file again and so takes the letter case
  // from the session stored by then. The aligned code goes into both the URL and the body.
  user_code = align_user_code(std::move(user_code));
  const std::string url = get_api_base() + "/api/user?op=update-status&userCode=" + platform::percent_encode(user_code);
  const nlohmann::json body = {{"userCode", user_code}, {"UserCode", user_code}, {"hasApiKey", has_api_key}};
  auto headers = json_headers();
  attach_token(headers, session.access_token);
  const auto response = co_await send(plain_client(), platform::HttpMethod::post, url, body.dump(), headers);
  if (!response.ok()) fail_status(response);
  db_log().info("✅ User API key status updated via API");
}

platform::Task<void> DatabaseManager::update_user_password(std::string user_code, std::string password) {
  db_log().info("Updating user password via API: {}", user_code);
  auto session = required_session(user_code);
  // Replaces the session with the one to send, so the token below must be read after this line.
  session = co_await refreshed(std::move(session), plain_client());
  const nlohmann::json body = {{"userCode", user_code}, {"password", password}};
  auto headers = json_headers();
  // This call uses the short header form, so any token holding "=" travels as a Cookie.
  auto [name, value] = token_header_short(session.access_token);
  if (name == "Cookie") db_log().warn("⚠️ Sending token as Cookie header");
  headers.add(name, value);
  const auto response = co_await send(plain_client(), platform::HttpMethod::post,
                                      get_api_base() + "/api/user?op=update", body.dump(), headers);
  if (!response.ok()) fail_status(response);
  db_log().info("✅ User password updated via API");
}

namespace {

// The service answers a check of a wrong password, an unknown user or a refused login with a
// refusal status: that reads as false. Only its own faults (5xx) are errors.
platform::Task<bool> credential_check(std::string user_code, std::string password, bool inactive) {
  if (inactive) db_log().info("Checking if user is inactive with valid password via API: {}", user_code);
  else db_log().info("Validating user credentials via API for: {}", user_code);
  const nlohmann::json body = {
      {"userCode", user_code}, {"password", password}, {"validateOnly", true}, {"checkInactive", inactive}};
  const auto response = co_await send(plain_client(), platform::HttpMethod::post, get_api_base() + "/api/user?op=login",
                                      body.dump(), json_headers());
  if (response.ok()) {
    const auto reply = parse_reply(response);
    // Without success set to true the result field is not looked at, so the answer is false even
    // if isValid is true.
    if (!is_true(reply, "success")) {
      db_log().warn("⚠️ API returned success=false");
      co_return false;
    }
    // A missing or non-boolean field reads as false, so an incomplete reply never confirms a
    // password.
    const bool result = is_true(reply, inactive ? "isInactive" : "isValid");
    if (inactive) db_log().info("✅ User inactive check result: {}", result);
    else db_log().info("✅ User credentials validation result: {}", result);
    co_return result;
  }
  const auto text = body_or(response, "");
  const auto status = platform::status_with_reason(response.status);
  db_log().warn("⚠️ API returned non-success status: {} - {}", status, text);
  // A 401 or 404 falls through to false, while a 503 throws, so callers can tell a refusal from a
  // service that could not answer.
  if (response.status >= 500 && response.status <= 599)
    throw DatabaseError("API returned non-success status: " + status + " - " + text);
  co_return false;
}

}  // namespace

platform::Task<bool> DatabaseManager::validate_user_credentials(std::string user_code, std::string password) {
  co_return co_await credential_check(std::move(user_code), std::move(password), false);
}

platform::Task<bool> DatabaseManager::is_user_inactive_with_valid_password(std::string user_code,
                                                                           std::string password) {
  co_return co_await credential_check(std::move(user_code), std::move(password), true);
}

platform::Task<StartupData> DatabaseManager::get_user_startup_data(std::string user_code) {
  db_log().info("Getting user startup data via API for: {}", user_code);
  const std::string url =
      get_api_base() + "/api/user?op=info&userCode=" + platform::percent_encode(user_code) + "&startupData=true";
  const auto response = co_await send(plain_client(), platform::HttpMethod::get, url, {}, {});
  // Any status outside 2xx, 5xx included, gives the default data with is_api_key false instead of
  // an error. A transport failure or an unreadable reply still throws.
  if (!response.ok()) {
    db_log().warn("⚠️ API returned non-success status: {} - {} ({})", platform::status_with_reason(response.status),
                  url, body_or(response, ""));
    co_return StartupData{};
  }
  const auto reply = parse_reply(response);
  if (!is_true(reply, "success")) {
    db_log().warn("⚠️ API returned success=false");
    co_return StartupData{};
  }
  // is_true has already shown that reply is an object. Once success is claimed, a missing data
  // object is an error and not a default.
  const auto data = reply.find(std::string("data"));
  if (data == reply.end() || !data->is_object()) throw DatabaseError("Missing data in API response");
  StartupData out;
  out.is_api_key = is_true(*data, "isApiKey");
  db_log().info("✅ User startup data loaded via API: isApiKey={}", out.is_api_key);
  co_return out;
}

}  // namespace norvane::database
