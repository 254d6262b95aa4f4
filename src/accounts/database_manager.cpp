#include "accounts/database_manager.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "accounts/auth_token.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::database {

namespace {

const log::Logger& db_log() {
  static const log::Logger logger("norvane::database");
  return logger;
}

std::optional<auth::TokenData> stored_session() {
  try {
    return auth::AuthManager::load_token();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void attach_token(platform::Headers& headers, const std::string& token) {
  if (token.find('=') != std::string::npos && token.find(' ') == std::string::npos) {
    db_log().warn("⚠️ Sending token as Cookie header");
    headers.add("Cookie", token);
  } else if (token.rfind("Bearer ", 0) == 0) {
    headers.add("Authorization", token);
  } else {
    headers.add("Authorization", "Bearer " + token);
  }
}

}  // namespace

platform::Task<std::optional<std::string>> DatabaseManager::update_user_login_status(
    std::string user_code, bool is_active, bool is_user, std::optional<std::string> version,
    std::optional<std::string> ip_address, std::optional<std::string> device_id,
    std::optional<std::string> machine_id) {
  const auto session = stored_session();
  if (session && upper_ascii(session->user_code) == upper_ascii(user_code)) user_code = session->user_code;
  db_log().info("Updating user login status via API: {} (isActive: {})", user_code, is_active);
  const std::string url =
      settings::account_api_base() + "/api/user?op=update-status&userCode=" + platform::percent_encode(user_code);
  nlohmann::json body = {
      {"userCode", user_code}, {"UserCode", user_code}, {"isActive", is_active}, {"isUser", is_user}};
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
    if (!is_active) {
      db_log().info("ℹ️ Logout: sending the stored session token with the status update");
      attach_token(headers, session->access_token);
    } else if (std::chrono::system_clock::now() < session->expires_at) {
      attach_token(headers, session->access_token);
      db_log().info("✅ Using auth token for login status update");
    } else {
      db_log().warn("⚠️ Token expired, updating login status without token");
    }
  } else if (is_active) {
    db_log().info("ℹ️ No token found, updating login status without token (login in progress)");
  }

  platform::HttpResponse response;
  try {
    response = co_await client->post(url, body.dump(), headers);
  } catch (const platform::HttpError& e) {
    throw DatabaseError(std::string("Failed to send request to backend API: ") + e.what());
  }
  if (!response.ok()) {
    const std::string message =
        "API returned non-success status: " + std::to_string(response.status) + " - " + response.body;
    db_log().error("❌ {}", message);
    throw DatabaseError(message);
  }
  nlohmann::json reply;
  try {
    reply = json::parse(response.body);
  } catch (const json::Error&) {
    throw DatabaseError("Failed to parse API response");
  }
  std::optional<std::string> old_ip;
  if (reply.is_object()) {
    if (auto it = reply.find("oldIpAddress"); it != reply.end() && it->is_string()) old_ip = it->get<std::string>();
  }
  db_log().info("✅ User login status updated via API. Old IP: {}", old_ip ? "Some(\"" + *old_ip + "\")" : "None");
  co_return old_ip;
}

}  // namespace norvane::database
