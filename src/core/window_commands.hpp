#pragma once
// The window commands (show_main_window, maximize_window, set_window_title,
// set_window_maximizable, close_splash_window, is_window_maximized, the two deprecated
// screenshot commands and open_url), and WindowControl, the window operations they and the
// setup and shutdown paths need from the window shell.
//
// Contract of the commands:
//  - Windows are looked up by label ("main", "splash") at every call; the window steps are
//    awaited, so a command never holds a runtime thread while the GUI thread is busy; a missing window makes
//    every command answer null and do nothing, except is_window_maximized, which answers
//    "Main window not found".
//  - A failed step ends the command with the shell's error text unchanged; maximize_window
//    ignores failures of its show and focus steps.
//  - open_url opens only addresses is_openable_url accepts, handing the text to xdg-open as its
//    one argument (no shell involved) without waiting for it; anything else, or a failure to
//    start xdg-open, answers "Failed to open URL: {reason}". It shares the launch limit of every
//    browser-opening command: a call within its interval of the last launch answers "Too many
//    browser launches, try again" and starts nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/window_control.hpp"

namespace norvane::core {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splash";

// The window shell's operations by window label (Shell::windows() in the program).
using shell::WindowControl;

// Starts a program with the given arguments, no shell, without waiting; nullopt when it
// started, else the system's error text. Tests put a recorder in place of the platform's.
using Launcher = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// True for an address the desktop's opener may be handed (settings::openable_address_refusal
// finds nothing against it).
[[nodiscard]] bool is_openable_url(std::string_view url);

inline constexpr std::string_view kScreenshotDeprecatedText =
    "Screenshot capture is deprecated: the page captures itself with HTML-to-canvas rendering instead";

void register_window_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<WindowControl> windows,
                              Launcher launcher = platform::spawn_detached,
                              std::shared_ptr<platform::StartRate> browser_starts = platform::browser_start_rate());

}  // namespace norvane::core
