#pragma once
// The command table: every named command the web part can call, with its owning subsystem,
// run mode and — for the commands of the application core and exchange access — its argument
// list in reading order and the values the dispatcher injects. It is constant data; the
// dispatcher refuses to register a command the table does not list or in another run mode.
//
// Names match byte for byte. Rows of the other subsystems list only name, owner and mode
// (`args_listed` false); their argument keys belong to the owning subsystem's handlers.
// Thread-safe: immutable after static initialisation.
#include <cstdint>
#include <span>
#include <string_view>

namespace norvane::core {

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

enum class ArgType : std::uint8_t { text, boolean, i64, u32, binance_credentials, token_data };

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

}  // namespace norvane::core
