/*
 * Looks up a command's arguments by key and words the errors for absent or unusable ones. fail
 * wraps a cause in the text of invalid_args_text and throws it, while missing_cause only returns
 * its text.
 */
#include "core/command_args.hpp"

#include <string>

namespace norvane::core {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += cause;
  return text;
}

// Null means the key is absent or the payload is no object; a key holding JSON null still gives a
// pointer. That pointer refers into arguments_ and must not outlive it.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (arguments_.is_binary()) {
    std::string cause = "command ";
    cause += command_;
    cause += " expected a value for key ";
    cause += key;
    cause += " but the IPC call used a bytes payload";
    fail(key, cause);
  }
  if (!arguments_.is_object()) return nullptr;
  const auto it = arguments_.find(key);
  return it == arguments_.end() ? nullptr : &*it;
}

std::string CommandArgs::missing_cause(std::string_view key) const {
  std::string cause = "command ";
  cause += command_;
  cause += " missing required key ";
  cause += key;
  return cause;
}

void CommandArgs::fail(std::string_view key, std::string_view cause) const {
  throw ArgumentError(invalid_args_text(command_, key, cause));
}

}  // namespace norvane::core
