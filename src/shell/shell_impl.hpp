#pragma once
// The shell's inner parts shared by its source files (scheme, windows, bridge routing, window
// and event plugin operations, dialogs). Private to the shell: the only header that brings in
// GTK and WebKit. Everything here runs on the GTK thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/page_event_queue.hpp"
#include "shell/shell.hpp"

namespace norvane::shell {

inline constexpr const char* kCloseRequested = "norvane://close-requested";
inline constexpr const char* kResized = "norvane://resize";

// Runs fn on the GTK main context: at once when called there, else queued. Any thread.
void on_gtk_thread(std::function<void()> fn);
// Runs fn on a later turn of the GTK loop: for work that must not happen inside the signal
// handler that asked for it (destroying the window whose message is being handled). Any thread.
void later_on_gtk_thread(std::function<void()> fn);

// Answers the page exactly once, on the GTK thread, from any thread. Dropped unanswered -> an
// error reply naming the command.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Names the command in the "not answered" text; call before the reply leaves this thread.
  void set_command(std::string cmd) { cmd_ = std::move(cmd); }
  void answer(const InvokeReply& r);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string cmd_;
  std::atomic<bool> answered_{false};
};

struct Win {
  Shell::Impl* owner = nullptr;
  WindowConfig config;
  std::string bridge_token;     // the secret only this window's top-frame script knows
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::shared_ptr<PageEventQueue> events;  // also in Impl::event_queues while the window lives
  bool maximizable = true, minimizable = true, closable = true;
  int last_width = 0, last_height = 0;
  // The size set_size asked for and the window manager may not have applied yet (0 when none).
  int asked_width = 0, asked_height = 0;
  // An outside window (OutsideWindow): no bridge, no events; closes on request without a page.
  bool outside = false;
  std::function<bool(const std::string&)> navigation;
  std::function<void()> destroyed;
};

struct Shell::Impl {
  ShellOptions options;
  AssetTable assets;
  KvStoreRegistry stores;
  InvokeHandler invoke;
  WebEventHook web_event_hook;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<Win>> windows;
  bool running = false;
  std::string dev_origin;    // "http://127.0.0.1:1420" in a development run, else empty
  std::weak_ptr<Impl> self;  // for work queued on the loop, which may run after the shell is gone

  // Read from any thread: the labels of the windows that exist, their event queues, and the
  // close handlers.
  std::mutex table_mutex;
  std::set<std::string, std::less<>> live_labels;
  std::map<std::string, std::shared_ptr<PageEventQueue>, std::less<>> event_queues;
  std::map<std::string, std::function<void()>, std::less<>> close_handlers;

  explicit Impl(ShellOptions o);

  Win* find(std::string_view label);
  [[nodiscard]] bool exists(std::string_view label);
  PluginContext plugin_context() { return PluginContext{options.config, stores, options.dirs}; }
  // The origin whose main frames may use the bridge: our scheme, or the dev server in a dev run.
  [[nodiscard]] bool is_bridge_page(const Win* win) const;

  // scheme.cpp
  void create_context();
  void serve(WebKitURISchemeRequest* request);

  // windows.cpp
  void create_window(const WindowConfig& cfg);
  void window_gone(Win* win);
  void close_requested(Win* win);
  void apply_wm_functions(Win* win);
  WindowControl::Result show(std::string_view label);
  WindowControl::Result focus(std::string_view label);
  WindowControl::Result set_title(std::string_view label, const std::string& title);
  WindowControl::Result set_maximizable(std::string_view label, bool maximizable);
  WindowControl::Result maximize(std::string_view label);
  WindowControl::Result destroy(std::string_view label);
  std::variant<bool, std::string> is_maximized(std::string_view label);
  WindowControl::Result set_size(std::string_view label, int width, int height);
  WindowControl::Result set_min_size(std::string_view label, int width, int height);
  WindowControl::Result set_resizable(std::string_view label, bool resizable);
  WindowControl::Result unmaximize(std::string_view label);
  WindowControl::Result unfullscreen(std::string_view label);
  WindowControl::Result center(std::string_view label);

  // bridge.cpp
  void on_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply);
  // Queues the event for the window's page (see PageEventQueue).
  void deliver(Win* win, const std::string& event, const nlohmann::json& payload);
  // The window's event queue, made with the window; its flush runs on the GTK thread.
  std::shared_ptr<PageEventQueue> make_event_queue(Win* win);
  // Hands every waiting event to the page in one script run; only the bridge page gets them.
  void flush_events(Win* win);

  // window_plugin.cpp
  InvokeReply run_window_op(Win* caller, const BridgeRequest& req);
  InvokeReply run_event_op(Win* caller, const BridgeRequest& req);

  // outside_window.cpp
  WebKitWebContext* outside_context = nullptr;  // made with the first outside window
  WindowControl::Result open_outside(OutsideWindow spec);
  WindowControl::Result run_outside_script(std::string_view label, const std::string& script);

  // dialogs.cpp
  void run_dialog_op(Win* caller, const BridgeRequest& req, std::shared_ptr<PageReply> reply);
};

// windows.cpp: the WindowControl over the shell's own table.
std::shared_ptr<WindowControl> make_window_control(std::shared_ptr<Shell::Impl> impl);

}  // namespace norvane::shell
