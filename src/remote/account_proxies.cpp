/*
 * Turns dispatcher commands into single HTTP requests to the account service. A handler checks its
 * arguments through the small *_arg helpers, fills a Call and awaits send, which makes the request
 * and turns both transport failures and non-2xx answers into CommandError. A handler that gets
 * past send therefore holds a 2xx response: the writers drop it and answer "Success", while the
 * poll and the asset loader build their answer from its body. Registration at the end ties the
 * command names to the handlers.
 */
#include "remote/account_proxies.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/auth_token.hpp"
#include "accounts/login_proxy.hpp"
#include "accounts/vault.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::remote {

namespace {

using dispatch::CommandContext;
using dispatch::CommandError;
using platform::HttpMethod;
using platform::Task;

// Built on first use; a function-local static is initialised once even when several threads get
// here together.
const log::Logger& proxy_log() {
  static const log::Logger logger("norvane::grid_proxy");
  return logger;
}

// Handlers call this before they log, so an id that reaches the log has already passed the
// character and length check.
std::string device_arg(const CommandContext& ctx) {
  auto id = ctx.args.required<std::string>("deviceId");
  if (!valid_device_id(id)) throw CommandError("Invalid device id");
  return id;
}

std::string user_arg(const CommandContext& ctx) {
  auto code = ctx.args.required<std::string>("userCode");
  if (!credential_manager::valid_user_code(code)) throw CommandError("Invalid user code");
  return code;
}

std::string token_arg(const CommandContext& ctx) {
  auto token = ctx.args.required<std::string>("token");
  if (token.empty()) throw CommandError("Token is empty");
  // Registered with the log ahead of the size and line-break checks, so a token that fails those
  // has been registered too. The empty text has already thrown above and is not registered.
  log::add_secret(token);
  if (token.size() > kMaxTokenBytes) throw CommandError("Token is too long");
  // A line break would end the Authorization header early, so the token must yield a bearer value
  // before a request is built. The raw token is returned, not that value.
  if (!auth::bearer_value(token)) throw CommandError("Token holds a line break");
  return token;
}

// The limit counts the bytes of the raw text: 8U << 20U is 8388608, and a text of exactly that
// size passes. Nothing is parsed here, so malformed JSON is not noticed at this point.
std::string document_arg(const CommandContext& ctx, std::string_view key) {
  auto text = ctx.args.required<std::string>(key);
  if (text.size() > kMaxDocumentBytes) throw CommandError("Document is too large");
  return text;
}

// Applied to single query values, not to a whole path, whose own ? and & must stay as they are.
std::string enc(std::string_view v) { return platform::percent_encode(v); }

struct Call {
  HttpMethod method;
  std::string path_and_query;
  std::string token;
  std::optional<std::string> body;
  // Read after the await in send, so it must point to text that outlives the request; the handlers
  // pass string literals.
  const char* transport_text;  // "Proxy push failed: "
  // False only silences the log line for a bad status; the CommandError is thrown with the same
  // text either way.
  bool log_errors = true;
};

// Sends the call; answers the response when its status is 2xx, else throws the status error.
Task<platform::HttpResponse> send(Call call) {
  platform::HttpResponse response;
  // A named request: braced temporaries inside co_await expressions are destroyed twice by g++ 12.
  auth::ServiceRequest request{call.method, std::move(call.path_and_query), std::move(call.token),
                               std::move(call.body)};
  try {
    response = co_await auth::send_service_request(std::move(request));
  } catch (const auth::AuthError& e) {
    // The two errors are caught apart because an AuthError text goes out as it is, while an
    // HttpError gets the command's prefix.
    throw CommandError(e.what());
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string(call.transport_text) + e.what());
  }
  if (!response.ok()) {
    // An incomplete body is left out, so the message then ends in " - " with nothing after it.
    std::string body;
    if (response.body_complete()) body = response.body;
    const std::string message = "API returned error: " + platform::status_with_reason(response.status) + " - " + body;
    if (call.log_errors) proxy_log().error("❌ {}", message);
    throw CommandError(message);
  }
  co_return response;
}

// {"<key>": "<text>"}: the document travels as a JSON text, unparsed.
std::string wrapped(const char* key, const std::string& text) {
  // With key "settings" and the text {"a":1} the result is {"settings":"{\"a\":1}"}. The replace
  // handler swaps invalid UTF-8 for U+FFFD; the default handler would throw instead.
  return nlohmann::json{{key, text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

json::Value success() { return json::Value("Success"); }

Task<json::Value> sync_push(CommandContext ctx) {
  const auto device = device_arg(ctx);
  proxy_log().info("☁️ vds_sync_push_proxy called for device: {}", device);
  auto token = token_arg(ctx);
  auto body = document_arg(ctx, "bodyJson");
  Call call{HttpMethod::post, "/api/sync?op=push&deviceId=" + enc(device), std::move(token), std::move(body),
            "Proxy push failed: "};
  co_await send(std::move(call));
  co_return success();
}

Task<json::Value> sync_custom_push(CommandContext ctx) {
  const auto device = device_arg(ctx);
  const auto op = ctx.args.required<std::string>("op");
  // Matched before op is logged or put into the URL, so only a listed name gets that far.
  if (std::find(kCustomPushOps.begin(), kCustomPushOps.end(), op) == kCustomPushOps.end())
    throw CommandError("Unsupported push operation");
  proxy_log().info("☁️ vds_sync_custom_push_proxy called for device: {}, op: {}", device, op);
  auto token = token_arg(ctx);
  auto body = document_arg(ctx, "bodyJson");
  Call call{HttpMethod::post, "/api/sync?op=" + enc(op) + "&deviceId=" + enc(device), std::move(token), std::move(body),
            "Proxy custom push failed: "};
  co_await send(std::move(call));
  co_return success();
}

Task<json::Value> sync_delete(CommandContext ctx) {
  const auto device = device_arg(ctx);
  proxy_log().info("☁️ vds_sync_delete_proxy called for device: {}", device);
  auto token = token_arg(ctx);
  std::string path = "/api/sync?op=delete&deviceId=" + enc(device);
  // Absent or null: no key; an empty text is sent as an empty value.
  if (auto user = ctx.args.optional<std::string>("userCode")) {
    if (!user->empty() && !credential_manager::valid_user_code(*user)) throw CommandError("Invalid user code");
    path += "&userCode=" + enc(*user);
  }
  // The query carries all the parameters, so this POST has no body.
  Call call{HttpMethod::post, std::move(path), std::move(token), std::nullopt, "Proxy delete failed: "};
  co_await send(std::move(call));
  co_return success();
}

Task<json::Value> sync_migrate(CommandContext ctx) {
  const auto device = device_arg(ctx);
  proxy_log().info("☁️ vds_sync_migrate_proxy called for device: {}", device);
  auto token = token_arg(ctx);
  auto body = document_arg(ctx, "bodyJson");
  Call call{HttpMethod::post, "/api/sync?op=migrateUserDevice&deviceId=" + enc(device), std::move(token),
            std::move(body), "Proxy migration failed: "};
  co_await send(std::move(call));
  co_return success();
}

// Called every half second or so: writes no log line of its own.
Task<json::Value> sync_poll(CommandContext ctx) {
  const auto device = device_arg(ctx);
  auto token = token_arg(ctx);
  Call call{HttpMethod::get,       "/api/sync?op=pollCommands&deviceId=" + enc(device),
            std::move(token),      std::nullopt,
            "Proxy poll failed: ", false};
  const auto response = co_await send(std::move(call));
  try {
    // text() runs inside the try, so its HttpError still becomes a CommandError. The reply is
    // handed on as one JSON string, not as a parsed value.
    co_return json::Value(response.text());
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to read response body: ") + e.what());
  }
}

// The three document writers: POST {<key>: text} to op=<op>.
Task<json::Value> save_document(CommandContext ctx, const char* command, const char* op, const char* arg,
                                const char* key, const char* what) {
  const auto user = user_arg(ctx);
  proxy_log().info("☁️ {} called for user: {}", command, user);
  auto token = token_arg(ctx);
  const auto text = document_arg(ctx, arg);
  Call call{HttpMethod::post, std::string("/api/user?op=") + op + "&userCode=" + enc(user), std::move(token),
            wrapped(key, text), "Proxy request failed: "};
  co_await send(std::move(call));
  // Reached only after a 2xx answer. The pointer in `what` is read here, after a suspension, so
  // callers must pass text that outlives the task, as the literals at registration do.
  proxy_log().info("✅ {} saved via proxy for user: {}", what, user);
  co_return success();
}

Task<json::Value> load_assets(CommandContext ctx) {
  const auto user = user_arg(ctx);
  proxy_log().info("☁️ load_qiro_assets_proxy called for user: {}", user);
  auto token = token_arg(ctx);
  Call call{HttpMethod::get, "/api/user?op=norvane-assets&userCode=" + enc(user), std::move(token), std::nullopt,
            "Proxy request failed: "};
  const auto response = co_await send(std::move(call));
  nlohmann::json reply;
  // Covers reading the body as well as parsing it. Errors from send were thrown before this try
  // and keep their own text.
  try {
    reply = json::parse(response.text());
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to parse response: ") + e.what());
  }
  if (!reply.is_object()) co_return json::Value("");
  const auto it = reply.find("assets");
  if (it == reply.end()) co_return json::Value("");
  if (it->is_string()) co_return json::Value(it->get<std::string>());
  // Takes every value that is not a string, null included: {"assets": {"a": [1, 2]}} answers
  // {"a":[1,2]}, and {"assets": null} answers the text null, not an empty one.
  co_return json::Value(it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// Explicit ASCII ranges keep the result independent of the locale. "dev_01-A" passes; a space, a
// non-ASCII byte or a 65th character fails.
bool valid_device_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void register_account_proxy_commands(dispatch::CommandDispatcher& d) {
  d.add_async("vds_sync_push_proxy", sync_push);
  d.add_async("vds_sync_custom_push_proxy", sync_custom_push);
  d.add_async("vds_sync_delete_proxy", sync_delete);
  d.add_async("vds_sync_migrate_proxy", sync_migrate);
  d.add_async("vds_sync_poll_commands_proxy", sync_poll);
  // The lambda is not a coroutine itself: it moves ctx into save_document's frame and returns that
  // task, which needs nothing from the lambda afterwards.
  d.add_async("save_user_settings_proxy", [](CommandContext ctx) {
    return save_document(std::move(ctx), "save_user_settings_proxy", "norvane-settings", "settingsJson", "settings",
                         "User settings");
  });
  d.add_async("load_qiro_assets_proxy", load_assets);
  d.add_async("save_qiro_assets_proxy", [](CommandContext ctx) {
    return save_document(std::move(ctx), "save_qiro_assets_proxy", "norvane-assets", "assetsJson", "assets", "Assets");
  });
  d.add_async("save_grid_sessions_proxy", [](CommandContext ctx) {
    return save_document(std::move(ctx), "save_grid_sessions_proxy", "grid-sessions", "sessionsJson", "sessions",
                         "Grid sessions");
  });
}

}  // namespace norvane::remote
