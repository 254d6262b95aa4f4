#pragma once
// The system utility commands: get_app_version, get_platform, log_message, initialize_app,
// ui_heartbeat, trim_process_memory and the four screen-resolution commands, which always
// refuse on Linux.
//
// None of them touches the exchange or the account service. ui_heartbeat stores the page's
// time into AppState::last_heartbeat_ms with one atomic store (values below 1 become 0), so
// the last heartbeat to arrive wins, not the newest time stamp. Register once at start-up.
#include <cstdint>

#include "core/dispatcher.hpp"

namespace norvane::core {

inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kWindowsOnlyText = "Bu özellik sadece Windows'ta desteklenmektedir";

// The value ui_heartbeat stores for a page time stamp.
[[nodiscard]] std::uint64_t heartbeat_value(std::int64_t timestamp_ms) noexcept;

void register_system_commands(CommandDispatcher& dispatcher);

}  // namespace norvane::core
