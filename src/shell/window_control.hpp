#pragma once
// The window operations the application core needs, by window label ("main", "splash").
// The shell implements them over its own window table (Shell::windows()); tests put fakes in.
//
// Threading: every member may be called from any thread and none of them ever blocks waiting for
// the GUI thread. The awaitable operations post their work to the GUI thread and complete on the
// awaiting coroutine's executor once it has run; a GUI thread held by a close handler delays
// them but never holds the caller's thread. An operation answers nullopt on success or the
// shell's error text.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime.hpp"

namespace norvane::shell {

// A window that shows an outside page: it never gets the program's bridge, events or scripts of
// its own pages, and its view keeps its storage apart from theirs. Its top frame may only show
// http and https pages; every other navigation (our own scheme, file:, data:, javascript:, ...)
// is refused before `navigation` is asked.
struct OutsideWindow {
  std::string label;
  std::string url;  // http or https
  std::string title;
  int width = 800, height = 600;  // logical pixels
  // Runs at the start of every page loaded in the top frame.
  std::string start_script;
  // Asked on the GUI thread for every navigation of the page (any frame) with its address; false
  // cancels it. Empty: every allowed navigation proceeds.
  std::function<bool(const std::string& uri)> navigation;
  // Called once on the GUI thread when the window is gone.
  std::function<void()> destroyed;
};

class WindowControl {
 public:
  using Result = std::optional<std::string>;
  virtual ~WindowControl() = default;

  // Whether the window exists now; answered from the shell's table without the GUI thread.
  [[nodiscard]] virtual bool exists(const std::string& label) = 0;
  virtual platform::Task<Result> show(std::string label) = 0;
  virtual platform::Task<Result> focus(std::string label) = 0;
  // A title holding a NUL character is refused.
  virtual platform::Task<Result> set_title(std::string label, std::string title) = 0;
  virtual platform::Task<Result> set_maximizable(std::string label, bool maximizable) = 0;
  virtual platform::Task<Result> maximize(std::string label) = 0;
  // The maximized state, or the shell's error text.
  virtual platform::Task<std::variant<bool, std::string>> is_maximized(std::string label) = 0;
  // Destroys the window without a close request.
  virtual platform::Task<Result> close(std::string label) = 0;
  // The close request a click on the window's close button makes; posted, not waited for.
  virtual Result request_close(const std::string& label) = 0;
  // Labels of the windows that may hold a web view.
  [[nodiscard]] virtual std::vector<std::string> open_labels() = 0;
  // Asks the event loop to end; the process's exit status is the caller's business.
  virtual void quit_loop() = 0;
  // Runs `handler` on the GUI thread on every close request of the window (the user's and the
  // page's alike), before the shell's own handling, which it never vetoes. One handler per label;
  // a later one replaces it.
  virtual void on_close_request(const std::string& label, std::function<void()> handler) = 0;

  // Geometry of the compact (VDS) window. Sizes are logical pixels and must be above 0; a shell
  // without these operations answers its error text, so callers treat them as best effort.
  virtual platform::Task<Result> set_size(std::string label, int width, int height);
  virtual platform::Task<Result> set_min_size(std::string label, int width, int height);
  virtual platform::Task<Result> set_resizable(std::string label, bool resizable);
  virtual platform::Task<Result> unmaximize(std::string label);
  virtual platform::Task<Result> unfullscreen(std::string label);
  // Centres the window on the work area of the monitor it is on.
  virtual platform::Task<Result> center(std::string label);

  // Opens an outside window; a live window of the same label is destroyed first, so one remains.
  virtual platform::Task<Result> open_outside(OutsideWindow window);
  // Runs a script in the top frame of an outside window; posted, not waited for, and its outcome
  // is not reported. Refused (error text) for a window that is not an outside one.
  virtual Result run_outside_script(const std::string& label, std::string script);
};

}  // namespace norvane::shell
