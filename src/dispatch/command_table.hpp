#pragma once
// The command table: every named command the web part can call, with its owning subsystem,
// run mode, its argument list in reading order and the values the dispatcher injects. It is
// constant data; the dispatcher refuses to register a command the table does not list or in
// another run mode.
//
// Names match byte for byte. A row with `args_listed` true is the one source of its command's
// arguments: the web part's typed command map is generated from it, and the argument reader the
// dispatcher hands that command's handler refuses any read the row does not list (see
// command_args.hpp). Rows with `args_listed` false belong to commands that no handler serves
// yet; the web part may send them any object.
// Thread-safe: immutable after static initialisation.
#include <cstdint>
#include <span>
#include <string_view>

namespace norvane::dispatch {

enum class Subsystem : std::uint8_t {
  app_core = 1,
  exchange_access = 2,
  streams = 4,
  orders = 5,
  trading = 6,
  accounts = 7,
  market_data = 8,
  history = 9,
  remote = 10,
};

enum class RunMode : std::uint8_t {
  sync,   // runs inside the dispatcher on the delivering thread; must not block
  async,  // runs as its own task on the runtime
};

// How a handler reads an argument. The integer kinds refuse fractions, negatives into unsigned
// and values out of range. The record kinds (credentials, token, order references, grid
// parameters) are read
// as a JSON value the handler decodes itself.
enum class ArgType : std::uint8_t {
  text,
  boolean,
  i64,
  u32,
  binance_credentials,
  token_data,
  u16,
  u64,
  f64,         // any JSON number
  text_list,   // an array of texts
  order_refs,  // an array of {symbol, orderId} objects or [symbol, orderId] pairs
  // an array of {marketType, symbol} objects or [marketType, symbol] pairs
  trade_selections,
  grid_params,  // a grid session's parameters: an object or the array of its 12 values
  u64_map,      // an object of texts to unsigned integers
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
};

// Bit set of the values the dispatcher supplies.
enum Injected : std::uint8_t { inject_none = 0, inject_state = 1, inject_app = 2 };

struct CommandSpec {
  std::string_view name;
  Subsystem owner;
  RunMode mode;
  std::span<const ArgSpec> args;
  std::uint8_t injected = inject_none;
  bool args_listed = false;
};

// All rows, in table order.
[[nodiscard]] std::span<const CommandSpec> command_table() noexcept;
// nullptr when no row has exactly this name.
[[nodiscard]] const CommandSpec* find_command(std::string_view name) noexcept;

}  // namespace norvane::dispatch
