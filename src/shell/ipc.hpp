#pragma once
// The contract between the window shell's command bridge and whoever answers commands.
// The shell parses the page's message, calls the InvokeHandler, and hands the reply back to
// the page on the GTK thread; the handler may reply from any thread, exactly once.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane::shell {

struct InvokeReply {
  bool ok = true;
  nlohmann::json value;  // the answer when ok (null for commands without a result)
  std::string error;     // the command's error text when not ok
  // When set, the page receives this text as the value instead of value.dump(): nlohmann::json
  // sorts object keys, and a record answered directly keeps its own field order.
  std::optional<std::string> ordered_text;

  static InvokeReply success(nlohmann::json v) { return {true, std::move(v), {}, std::nullopt}; }
  static InvokeReply success_ordered(const nlohmann::ordered_json& v) {
    return {true, nlohmann::json(v), {}, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  static InvokeReply failure(std::string e) { return {false, nullptr, std::move(e), std::nullopt}; }
};

using ReplyFn = std::function<void(InvokeReply)>;

// window_label is the label of the window whose page sent the command ("main", "splash", ...).
using InvokeHandler =
    std::function<void(const std::string& window_label, const std::string& cmd, nlohmann::json args, ReplyFn reply)>;

// Delivers a named event to pages. Thread-safe: the shell marshals to the GTK thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  virtual void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace norvane::shell
