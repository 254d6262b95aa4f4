#pragma once
// Reading a command's arguments out of the argument object the page sent.
//
// Contract:
//  - Keys are the camelCase argument names, compared exactly; keys nobody asks for are ignored.
//  - required<T>(key): the value, or an ArgumentError whose text is
//      "invalid args `{key}` for command `{name}`: {cause}"
//    with cause "command {name} missing required key {key}" when the key is absent, and the
//    JSON reader's own message when the value has the wrong type (null included).
//  - optional<T>(key): nullopt when the key is absent or null; a present value of the wrong
//    type fails like required<T>.
//  - A raw byte payload in place of an object fails every read with the cause
//    "command {name} expected a value for key {key} but the IPC call used a bytes payload".
//    Any other non-object (an array, a bare value) is read as an object without keys.
//  - A text argument holding a NUL character is refused ("expected string without NUL
//    characters, found string with a NUL"): C interfaces further on would cut it silently.
//  - Error texts name the key and the expected and received kinds, never a value that was sent
//    (the reader names kinds, not contents), so a secret in the wrong place cannot leak into them.
//  - T is anything the strict JSON reader reads (json::Codec<T>): bool, std::string, the
//    integers (no narrowing, no negative into unsigned, no fractions), double, records with a
//    field table, json::Value for a value the handler reads itself.
//  - A reader built with a table row whose `args_listed` is true reads only what the row lists:
//    a key it does not list, or a read of another kind or requiredness than listed, throws
//    ArgumentListError ("internal error: command {name} reads argument {key} ..."), naming the
//    command and key, never the value. That is a fault of the handler or the row, not of the
//    page, and it fails every test that calls the command. The page's own value is checked
//    only after this, so a drift shows whatever the page sent.
//    Kinds per T: std::string text, bool boolean, std::int64_t i64, std::uint32_t u32,
//    std::uint16_t u16, std::uint64_t u64, double f64, std::vector<std::string> text_list,
//    json::Value the record kinds (binance_credentials, token_data, order_refs, trade_selections, grid_params,
//    u64_map).
//    A reader without a row (or with an unlisted row) reads any key.
//  - Reading is const and thread-compatible; a CommandArgs is a plain value.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dispatch/command_table.hpp"
#include "platform/json.hpp"

namespace norvane::dispatch {

// An error a command answers with; what() is the exact text the page receives.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument the dispatcher could not read; the handler has not acted on the call.
class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
};

// A handler read an argument its table row does not list as read: the row or the handler is wrong.
class ArgumentListError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The argument kinds a read of T may meet in a table row; 0 for a T no row kind names.
template <class T>
constexpr std::uint32_t arg_kinds_of() {
  const auto bit = [](ArgType t) { return std::uint32_t{1} << static_cast<unsigned>(t); };
  if constexpr (std::is_same_v<T, std::string>) return bit(ArgType::text);
  else if constexpr (std::is_same_v<T, bool>) return bit(ArgType::boolean);
  else if constexpr (std::is_same_v<T, std::int64_t>) return bit(ArgType::i64);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return bit(ArgType::u32);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return bit(ArgType::u16);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return bit(ArgType::u64);
  else if constexpr (std::is_same_v<T, double>) return bit(ArgType::f64);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return bit(ArgType::text_list);
  else if constexpr (std::is_same_v<T, json::Value>)
    return bit(ArgType::binance_credentials) | bit(ArgType::token_data) | bit(ArgType::order_refs) |
           bit(ArgType::trade_selections) | bit(ArgType::grid_params) | bit(ArgType::u64_map);
  else return 0;
}

class CommandArgs {
 public:
  CommandArgs() = default;
  // `row`, when given, must outlive the reader (table rows are static).
  CommandArgs(std::string command, nlohmann::json arguments, const CommandSpec* row = nullptr)
      : command_(std::move(command)), arguments_(std::move(arguments)), row_(row) {}

  template <class T>
  [[nodiscard]] T required(std::string_view key) const {
    check_listed(key, arg_kinds_of<T>(), true);
    const nlohmann::json* v = find(key);
    if (v == nullptr) fail(key, missing_cause(key));
    return decode_or_fail<T>(key, *v);
  }

  template <class T>
  [[nodiscard]] std::optional<T> optional(std::string_view key) const {
    check_listed(key, arg_kinds_of<T>(), false);
    const nlohmann::json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return decode_or_fail<T>(key, *v);
  }

  [[nodiscard]] const std::string& command() const { return command_; }
  // The argument object as sent, for handlers that read a whole record themselves.
  [[nodiscard]] const nlohmann::json& raw() const { return arguments_; }
  // One argument as sent, for a handler that checks its shape itself: nullptr when the key is
  // absent or the arguments are no object. Listed rows must list it with a record kind.
  [[nodiscard]] const nlohmann::json* raw_value(std::string_view key, bool required) const;

 private:
  template <class T>
  T decode_or_fail(std::string_view key, const nlohmann::json& v) const {
    try {
      T value = json::from_value<T>(v);
      if constexpr (std::is_same_v<T, std::string>) {
        if (value.find('\0') != std::string::npos) fail(key, kNulCause);
      }
      return value;
    } catch (const json::Error& e) {
      fail(key, e.what());
    }
  }

  static constexpr std::string_view kNulCause = "expected string without NUL characters, found string with a NUL";

  // nullptr when the key is absent; throws for a bytes payload.
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] std::string missing_cause(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view cause) const;
  // Throws ArgumentListError when the row is listed and does not list this read.
  void check_listed(std::string_view key, std::uint32_t kinds, bool required) const;

  std::string command_;
  nlohmann::json arguments_ = nlohmann::json::object();
  const CommandSpec* row_ = nullptr;
};

// The full argument-error text; exposed so other readers (the shell, records) word it the same.
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause);

}  // namespace norvane::dispatch
