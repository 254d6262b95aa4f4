/*
 * Looks up command arguments by key and words the errors for reads that fail. The templates in the
 * header call check_listed first, then find, then decode the value. A mismatch with the table row
 * therefore surfaces before any fault in what the page sent.
 */
#include "dispatch/command_args.hpp"

#include <string>

namespace norvane::dispatch {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += cause;
  return text;
}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (arguments_.is_binary()) {
    std::string cause = "command ";
    cause += command_;
    cause += " expected a value for key ";
    cause += key;
    cause += " but the IPC call used a bytes payload";
    fail(key, cause);
  }
  // Tested after the bytes case, because binary is not an object either and would otherwise be
  // reported as a missing key.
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

const nlohmann::json* CommandArgs::raw_value(std::string_view key, bool required) const {
  check_listed(key, arg_kinds_of<json::Value>(), required);
  // Bytes also end here, so raw_value returns nullptr where find throws.
  if (!arguments_.is_object()) return nullptr;
  const auto it = arguments_.find(key);
  return it == arguments_.end() ? nullptr : &*it;
}

void CommandArgs::check_listed(std::string_view key, std::uint32_t kinds, bool required) const {
  if (row_ == nullptr || !row_->args_listed) return;
  // The text is built only for a refusal: every read of every command passes through here.
  const auto refuse = [&](std::string_view why) {
    std::string text = "internal error: command ";
    text += row_->name;
    text += " reads argument ";
    text += key;
    text += why;
    throw ArgumentListError(text);
  };
  for (const ArgSpec& a : row_->args) {
    if (a.key != key) continue;
    // Each kind is one bit: a type numbered 3 gives 1 << 3 = 8, which passes only if the mask
    // contains 8.
    const bool kind_ok = (kinds & (std::uint32_t{1} << static_cast<unsigned>(a.type))) != 0;
    if (kind_ok && a.required == required) return;
    refuse(kind_ok ? (required ? " as required, its table row lists it optional"
                               : " as optional, its table row lists it required")
                   : " as another kind than its table row lists");
  }
  // Reached only when no entry has the key, since a mismatch has already thrown.
  refuse(", which its table row does not list");
}

void CommandArgs::fail(std::string_view key, std::string_view cause) const {
  throw ArgumentError(invalid_args_text(command_, key, cause));
}

}  // namespace norvane::dispatch
