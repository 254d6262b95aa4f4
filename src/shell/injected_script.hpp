#pragma once
// The script the shell puts into every page of its windows before any page script runs: it
// defines window.__NORVANE__ (see web/src/shell/bridge.ts for the typed client over it).
#include <string>
#include <string_view>

namespace norvane::shell {

// window_label is baked into the script as window.__NORVANE__.window.label; bridge_token (a
// secret) leads every message the script sends to the native side.
[[nodiscard]] std::string injected_script(std::string_view window_label, std::string_view bridge_token);

}  // namespace norvane::shell
