#pragma once
// The system utility commands: get_app_version, get_platform, log_message, initialize_app,
// ui_heartbeat, trim_process_memory and the four screen-resolution commands, which always
// refuse on Linux.
//
// None of them touches the exchange or the account service. ui_heartbeat stores the page's
// time into AppState::last_heartbeat_ms with one atomic store (values below 1 become 0), so
// the last heartbeat to arrive wins, not the newest time stamp. Register once at start-up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"

namespace norvane::core {

inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kWindowsOnlyText = "Bu özellik sadece Windows'ta desteklenmektedir";
// log_message writes at most this many bytes of its text (after secrets are hidden), then the
// marker; a page cannot fill the log or hold a runtime thread with one call.
inline constexpr std::size_t kLogMessageMaxBytes = std::size_t{16} * 1024;
inline constexpr std::string_view kLogMessageCutMarker = "…[cut]";
// The text as log_message writes it: secrets hidden, cut on a character boundary.
[[nodiscard]] std::string log_message_text(std::string_view message);

// The value ui_heartbeat stores for a page time stamp.
[[nodiscard]] std::uint64_t heartbeat_value(std::int64_t timestamp_ms) noexcept;

void register_system_commands(dispatch::CommandDispatcher& dispatcher);

}  // namespace norvane::core
