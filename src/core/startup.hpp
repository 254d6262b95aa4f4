#pragma once
// The start-up pieces the process entry runs before the window shell exists: the environment
// of the web engine and the allocator, the service-mode test, the clean-up of duplicate GUI
// copies, the `.env` load and the logger.
//
// Contract:
//  - Call these while the process has one thread (they read and write the environment).
//  - Service mode: INVOCATION_ID or IS_SYSTEMD_SERVICE present with any value, the empty text
//    included. Outside service mode the clean-up kills (SIGKILL) every other process named
//    exactly `norvane`; failures to run pgrep or kill are ignored.
//  - Nothing here throws except set_startup_environment (std::runtime_error when the
//    environment cannot be set).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dotenv.hpp"

namespace norvane::core {

inline constexpr std::string_view kProcessName = "norvane";

// Reads an environment variable; nullopt when absent.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] std::optional<std::string> read_env(const char* name);

// WEBKIT_DISABLE_DMABUF_RENDERER=1, LIBGL_ALWAYS_SOFTWARE=1, MALLOC_ARENA_MAX=2, overwriting.
void set_startup_environment();

[[nodiscard]] bool is_service_mode(const EnvReader& env = read_env);

// The process ids in `pgrep -x` output to kill: one per line, blanks trimmed, a trailing
// carriage return dropped, an optional leading '+'; lines that do not read as an unsigned
// 32-bit number and the own id are skipped.
[[nodiscard]] std::vector<std::uint32_t> parse_pgrep_output(std::string_view output, std::uint32_t own_pid);

// Runs `pgrep -x norvane` and `kill -9 <id>` for each other copy, waiting for each kill.
// Answers the ids it tried to kill.
std::vector<std::uint32_t> kill_duplicate_processes();

// The `.env` search and load; the outcome is logged by log_dotenv_outcome once the logger runs.
settings::DotenvOutcome load_env_file();

// Installs the logger (NORVANE_LOG directives, default level Warn whatever bare level they give).
void install_logger();
void log_dotenv_outcome(const settings::DotenvOutcome& outcome);

}  // namespace norvane::core
