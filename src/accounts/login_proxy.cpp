/*
 * Logs a user in through the account service and sends the other account calls.
 * perform_api_login_proxy posts the credentials, has login_data_token read the reply's data
 * member, stores the session through AuthManager and answers what is left of data. Storing is a
 * side step that cannot fail the login. send_service_request goes through the one client that
 * proxy_http_client keeps, while the login uses the client its caller hands in.
 */
#include "accounts/login_proxy.hpp"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "accounts/auth_token.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::auth {

namespace {

const log::Logger& proxy_log() {
  static const log::Logger logger("norvane::auth");
  return logger;
}

// The stored session from a `data` member, or nullopt when it does not read as the login record.
std::optional<TokenData> login_data_token(const nlohmann::ordered_json& data,
                                          std::chrono::system_clock::time_point now) {
  // Every member is checked before the record is built, so a partly filled session is never
  // stored.
  if (!data.is_object()) return std::nullopt;
  const auto text = [](const nlohmann::ordered_json& obj, const char* key) -> std::optional<std::string> {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto access = text(data, "access_token");
  const auto refresh = text(data, "refresh_token");
  const auto expires_in = data.find("expires_in");
  const auto user = data.find("user");
  // The lifetime must be a JSON integer: 3600 passes, while "3600" or 3600.5 makes the whole
  // record unreadable.
  if (!access || !refresh || expires_in == data.end() || !expires_in->is_number_integer() || user == data.end() ||
      !user->is_object())
    return std::nullopt;
  const auto code = text(*user, "user_code");
  const auto name = text(*user, "user_name");
  const auto email = text(*user, "email");
  const auto api = user->find("is_api_key");
  if (!code || !name || !email || api == user->end() || !api->is_boolean()) return std::nullopt;
  // session_end gives nothing for a lifetime it cannot turn into a point in time; the record is
  // then refused rather than stored with a made-up end.
  const auto end = session_end(now, *expires_in);
  if (!end) return std::nullopt;
  // The service's own word on whether the user may trade; absent or not a boolean is no.
  const auto allowed = user->find("is_allowed");
  const bool is_allowed = allowed != user->end() && allowed->is_boolean() && allowed->get<bool>();
  log::add_secret(*access);
  log::add_secret(*refresh);
  // The values are matched to TokenData by position, and most neighbours are strings, so a swapped
  // pair would still compile.
  return TokenData{*access, *refresh, *end, *code, *name, *email, is_allowed};
}

}  // namespace

std::shared_ptr<platform::HttpClient> proxy_http_client() {
  static std::mutex mu;
  static std::shared_ptr<platform::HttpClient> client;
  // Held over both the test and the creation, so two first callers cannot each build a client. If
  // create throws, client stays null and the next call tries again.
  std::lock_guard lock(mu);
  if (!client) {
    platform::HttpConfig config;
    config.request_timeout = std::chrono::seconds(10);
    config.connect_timeout = std::chrono::seconds(5);
    config.idle_timeout = std::chrono::seconds(90);
    config.max_idle_per_host = 5;
    config.tcp_keepalive = std::chrono::seconds(30);
    config.proxy_mode = platform::ProxyMode::none;
    client = platform::HttpClient::create(config);
  }
  return client;
}

std::optional<std::string> bearer_value(std::string_view token) {
  // The explicit length 3 is needed because a view built from the bare literal would stop at the
  // NUL and not search for it.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  // The match is case-sensitive and includes the space: "Bearer abc" stays as it is, "abc" becomes
  // "Bearer abc".
  if (token.rfind("Bearer ", 0) == 0) return std::string(token);
  return "Bearer " + std::string(token);
}

platform::Task<platform::HttpResponse> send_service_request(ServiceRequest request) {
  platform::Headers headers;
  if (request.token) {
    // Registered before bearer_value can refuse the token, so even a malformed one is known to the
    // redaction.
    log::add_secret(*request.token);
    auto value = bearer_value(*request.token);
    if (!value) throw AuthError("Token holds a line break");
    headers.add("Authorization", *value);
  }
  // An empty but present json_body still gets the content type; only an absent one goes without
  // it.
  if (request.json_body) headers.add("Content-Type", "application/json");
  platform::HttpRequest http{request.method,
                             settings::account_api_base() + request.path_and_query,
                             std::move(headers),
                             request.json_body.value_or(std::string{}),
                             {},
                             {}};
  co_return co_await proxy_http_client()->send(std::move(http));
}

platform::Task<std::string> perform_api_login_proxy(std::shared_ptr<platform::HttpClient> client, std::string base_url,
                                                    std::string user_code, std::string password,
                                                    std::shared_ptr<platform::Clock> clock) {
  log::add_secret(password);
  proxy_log().info("🔒 perform_api_login_proxy called for user: {}", user_code);
  const nlohmann::json request = {{"username", user_code}, {"password", password}};
  const platform::Headers json_headers{{"Content-Type", "application/json"}};
  platform::HttpResponse response;
  try {
    response = co_await client->post(base_url + "/api/auth?op=login", request.dump(), json_headers);
  } catch (const platform::HttpError& e) {
    throw AuthError(std::string("Login proxy request failed: ") + e.what());
  }
  // Taken once the answer has arrived, so the session's lifetime does not lose the time spent
  // waiting for it.
  const auto now = clock->system_now();
  if (!response.ok()) {
    std::string body;
    try {
      body = response.text();
    } catch (const platform::HttpError&) {
      // The error text goes out without the body when the body cannot be read.
    }
    throw AuthError("Login API returned error: " + platform::status_with_reason(response.status) + " - " + body);
  }
  nlohmann::ordered_json reply;
  try {
    (void)json::parse(response.text());  // strict: refuses repeated keys
    // The strict parse above only judges the text; this second one keeps the members in the order
    // the service sent them, which dump() then preserves.
    reply = nlohmann::ordered_json::parse(response.text());
  } catch (const std::exception& e) {
    throw AuthError(std::string("Failed to parse login response: ") + e.what());
  }
  if (!reply.is_object() || !reply.contains("data")) throw AuthError("Login successful but no data found in response");
  nlohmann::ordered_json data = reply["data"];
  // login_data_token registers the tokens only for a complete record. Doing it here first covers a
  // data member that holds a token but lacks, say, the e-mail.
  if (data.is_object())
    for (const char* key : {"access_token", "refresh_token"})
      if (auto it = data.find(key); it != data.end() && it->is_string()) log::add_secret(it->get<std::string>());
  if (auto token = login_data_token(data, now)) {
    try {
      // A failed save is caught here and not passed on, since the service has already accepted the
      // login.
      AuthManager::save_token(*token);
      proxy_log().info("✅ Login proxy token saved to disk");
    } catch (const AuthError& e) {
      proxy_log().error("❌ Failed to save login proxy token to disk: {}", e.what());
    }
  } else {
    proxy_log().warn("⚠️ Failed to parse login proxy data into LoginData struct");
  }
  // Erased only after the token was stored, because login_data_token needs it. data is a copy, so
  // reply is untouched.
  if (data.is_object()) data.erase("refresh_token");
  proxy_log().info("✅ Login Data retrieved via Proxy");
  // An indent of -1 gives compact text, and the replace handler puts U+FFFD for invalid UTF-8
  // where the default would throw.
  co_return data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace norvane::auth
