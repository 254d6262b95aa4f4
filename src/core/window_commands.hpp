#pragma once
// The window commands (show_main_window, maximize_window, set_window_title,
// set_window_maximizable, close_splash_window, is_window_maximized, the two deprecated
// screenshot commands and open_url), and WindowControl, the window operations they and the
// setup and shutdown paths need from the window shell.
//
// Contract of the commands:
//  - Windows are looked up by label ("main", "splash") at every call; a missing window makes
//    every command answer null and do nothing, except is_window_maximized, which answers
//    "Main window not found".
//  - A failed step ends the command with the shell's error text unchanged; maximize_window
//    ignores failures of its show and focus steps.
//  - open_url opens only absolute http:// and https:// addresses, handing the text to
//    xdg-open as its one argument (no shell involved) without waiting for it; anything else,
//    or a failure to start xdg-open, answers "Failed to open URL: {reason}".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"

namespace norvane::shell {
class Shell;
}

namespace norvane::core {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splash";

// The window shell's operations by window label. Every member may be called from any thread;
// implementations carry the work to the GUI thread and answer its outcome. An operation answers
// nullopt on success or the shell's error text.
class WindowControl {
 public:
  using Result = std::optional<std::string>;
  virtual ~WindowControl() = default;

  [[nodiscard]] virtual bool exists(const std::string& label) = 0;
  virtual Result show(const std::string& label) = 0;
  virtual Result focus(const std::string& label) = 0;
  virtual Result set_title(const std::string& label, const std::string& title) = 0;
  virtual Result set_maximizable(const std::string& label, bool maximizable) = 0;
  virtual Result maximize(const std::string& label) = 0;
  // The maximized state, or the shell's error text in `error`.
  [[nodiscard]] virtual std::optional<bool> is_maximized(const std::string& label, std::string& error) = 0;
  // Destroys the window without a close request.
  virtual Result close(const std::string& label) = 0;
  // The close request a click on the window's close button makes; not waited for.
  virtual Result request_close(const std::string& label) = 0;
  // Labels of the windows that may hold a web view; must not wait for the GUI thread.
  [[nodiscard]] virtual std::vector<std::string> open_labels() = 0;
  // Asks the event loop to end; the process's exit status is the caller's business.
  virtual void quit_loop() = 0;
  // Runs `handler` on the GUI thread on every close request of the window, before the shell's
  // own handling (which it never vetoes). One handler per label; a later one replaces it.
  virtual void on_close_request(const std::string& label, std::function<void()> handler) = 0;
};

// Starts a program with the given arguments, no shell, without waiting; nullopt when it
// started, else the system's error text.
using Launcher = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
[[nodiscard]] std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// True for an absolute http or https address with a host part.
[[nodiscard]] bool is_openable_url(std::string_view url);

inline constexpr std::string_view kScreenshotDeprecatedText =
    "Screenshot capture is deprecated: the page captures itself with HTML-to-canvas rendering instead";

void register_window_commands(CommandDispatcher& dispatcher, std::shared_ptr<WindowControl> windows,
                              Launcher launcher = spawn_detached);

// WindowControl over the GTK window shell: finds each configured window's GtkWindow once the
// shell has opened them (call attach() on the GTK thread after Shell::open_windows). Requests
// from other threads are carried to the GTK thread and waited for.
class GtkWindowControl final : public WindowControl {
 public:
  explicit GtkWindowControl(std::shared_ptr<shell::Shell> shell);
  ~GtkWindowControl() override;
  void attach();

  [[nodiscard]] bool exists(const std::string& label) override;
  Result show(const std::string& label) override;
  Result focus(const std::string& label) override;
  Result set_title(const std::string& label, const std::string& title) override;
  Result set_maximizable(const std::string& label, bool maximizable) override;
  Result maximize(const std::string& label) override;
  [[nodiscard]] std::optional<bool> is_maximized(const std::string& label, std::string& error) override;
  Result close(const std::string& label) override;
  Result request_close(const std::string& label) override;
  [[nodiscard]] std::vector<std::string> open_labels() override;
  void quit_loop() override;
  void on_close_request(const std::string& label, std::function<void()> handler) override;

  // The native GtkWindow of a label (GTK thread only), or nullptr.
  [[nodiscard]] void* native(const std::string& label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::core
