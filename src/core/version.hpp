#pragma once
// The program's one version, used by the shell, get_app_version, the splash page and the update check.
#include <string_view>

namespace norvane::core {
inline constexpr std::string_view kAppVersion = NORVANE_VERSION;
}
