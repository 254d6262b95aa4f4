/*
 * Turns a page's message text into a checked request, and turns replies and events back into text
 * for the page. Parsing reports bad input as a BridgeParseError value, so a caller has to look at
 * which alternative it got before using the request. For events the order is fixed: each payload
 * is first made into its own text, and those texts are later joined into one script without being
 * encoded again.
 */
#include "shell/bridge_protocol.hpp"

#include "platform/json.hpp"

namespace norvane::shell {

using nlohmann::json;

namespace {

// The library's default handler throws on invalid UTF-8; replace puts U+FFFD in its place. The
// indent of -1 gives compact text without line breaks.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::variant<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text) {
  json j;
  try {
    j = norvane::json::parse(text);
  } catch (const norvane::json::Error& e) {
    // Refused here, before any handler copies or walks the value recursively.
    if (e.cause().starts_with("nesting deeper")) {
      return BridgeParseError{"bridge message is nested deeper than " + std::to_string(norvane::json::kMaxDepth) +
                              " levels"};
    }
    return BridgeParseError{"bridge message is not a JSON object"};
  }
  if (!j.is_object()) return BridgeParseError{"bridge message is not a JSON object"};
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return BridgeParseError{"bridge message has no command name"};
  }
  BridgeRequest req;
  req.cmd = cmd->get<std::string>();
  auto args = j.find("args");
  if (args == j.end() || args->is_null()) {
    req.args = json::object();
  } else if (args->is_object()) {
    req.args = std::move(*args);
  } else {
    return BridgeParseError{"arguments of " + req.cmd + " are not an object"};
  }
  static constexpr std::string_view kPlugin = "plugin:";
  if (std::string_view(req.cmd).starts_with(kPlugin)) {
    std::string_view rest = std::string_view(req.cmd).substr(kPlugin.size());
    auto bar = rest.find('|');
    // For "plugin:window|set_size" rest is "window|set_size" and bar is 6. An empty plugin name
    // must be refused, because is_plugin would take such a request for an own command. Only the
    // first bar splits; later ones stay in op.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
      return BridgeParseError{"malformed plugin command " + req.cmd};
    }
    req.plugin = std::string(rest.substr(0, bar));
    req.op = std::string(rest.substr(bar + 1));
  }
  return req;
}

std::string encode_reply(const InvokeReply& reply) {
  // ordered_text is pasted in unchecked and must already be valid JSON. It is used only for a
  // successful reply.
  if (reply.ok && reply.ordered_text) return "{\"ok\":true,\"value\":" + *reply.ordered_text + "}";
  json out = reply.ok ? json{{"ok", true}, {"value", reply.value}} : json{{"ok", false}, {"error", reply.error}};
  return dump(out);
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  return dump(json{{"event", std::string(event)}, {"payload", payload}});
}

std::string event_batch_script(std::span<const EventText> messages) {
  static constexpr std::string_view kHead = "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.dispatch([";
  static constexpr std::string_view kTail = "]);";
  // messages.size() leaves room for the commas, so the appends below need no reallocation.
  std::size_t size = kHead.size() + kTail.size() + messages.size();
  for (const auto& m : messages) size += m->size();
  std::string script;
  script.reserve(size);
  script += kHead;
  // JSON texts are JavaScript expressions (U+2028/2029 included since ES2019).
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) script += ',';
    script += *messages[i];
  }
  script += kTail;
  return script;
}

}  // namespace norvane::shell
