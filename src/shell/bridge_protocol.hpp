#pragma once
// The text protocol between the injected page script and the native bridge.
// Page -> native: one JSON object {"cmd": "<name>", "args": {...}}; a name "plugin:<plugin>|<op>"
// addresses a shell plugin operation, any other name an own named command.
// Native -> page (reply): {"ok": true, "value": ...} or {"ok": false, "error": "<text>"}.
// Native -> page (events): the page's dispatch function called with an array of event messages
// {"event", "payload"}, in the order they were emitted.
// The message is read by the platform's strict reader: nesting deeper than its depth limit
// (json::kMaxDepth) and duplicate keys are refused before any handler sees the message.
// Pure functions; thread-safe.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"

namespace norvane::shell {

struct BridgeRequest {
  std::string cmd;      // as sent ("get_app_version", "plugin:window|set_size")
  std::string plugin;   // empty for an own command
  std::string op;       // the plugin's operation
  nlohmann::json args;  // always an object
  [[nodiscard]] bool is_plugin() const { return !plugin.empty(); }
};

struct BridgeParseError {
  std::string message;
};

[[nodiscard]] std::variant<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text);

// Never throws: text that is not valid UTF-8 is replaced, not rejected.
[[nodiscard]] std::string encode_reply(const InvokeReply& reply);

// One event message as JSON text; shared by the windows it goes to.
using EventText = std::shared_ptr<const std::string>;
[[nodiscard]] std::string event_message(std::string_view event, const nlohmann::json& payload);

// The JavaScript statement that hands these event messages (event_message texts) to the page's
// bridge in one call.
[[nodiscard]] std::string event_batch_script(std::span<const EventText> messages);

}  // namespace norvane::shell
