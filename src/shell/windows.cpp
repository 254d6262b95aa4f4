// The shell's window table: creating the configured windows, their native signals, the
// operations the application core asks for, and the awaitable WindowControl over them.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/crypto.hpp"
#include "platform/log.hpp"
#include "shell/injected_script.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_impl.hpp"

namespace norvane::shell {

using nlohmann::json;

namespace {

// Decides which addresses our own views may load, for the decide-policy handler in create_window.
// The two about: addresses must match exactly, while blob: addresses need only begin with our own
// origin.
bool navigation_allowed(std::string_view uri, std::string_view dev_origin) {
  return is_own_page(uri, dev_origin) || uri == "about:blank" || uri == "about:srcdoc" ||
         uri.starts_with("blob:norvane://localhost/");
}

// Shared error text of the core operations, such as `window not found: main`; run_window_op words
// its own refusal the same way.
std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

}  // namespace

// Rebuilds the complete set of allowed functions from the current flags, because the hint replaces
// the previous one as a whole. A window that is resizable and closable but neither maximizable nor
// minimizable gets MOVE, RESIZE and CLOSE. Call it after each change of one of these flags.
void Shell::Impl::apply_wm_functions(Win* win) {
  if (!win->window) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win->window));
  if (!gdk) return;  // applied on realize
  int functions = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(win->window)) functions |= GDK_FUNC_RESIZE;
  if (win->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (win->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (win->closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// Builds a window in a fixed order: table entry, GTK window and its signals, content manager with
// the injected script, web view, then the first load. The script, message handler and policy
// handlers must be in place before the load, or the first page would run without them. GTK thread
// only.
void Shell::Impl::create_window(const WindowConfig& cfg) {
  auto owned = std::make_unique<Win>();
  // The signal handlers keep this raw pointer. It stays valid when the table grows, because the
  // vector moves the unique_ptr and not the Win itself.
  Win* win = owned.get();
  win->owner = this;
  win->config = cfg;
  win->maximizable = cfg.maximizable;
  win->minimizable = cfg.minimizable;
  win->closable = cfg.closable;
  // A fresh token for each window: 16 random bytes, written as 32 hex digits. It reaches the page
  // only inside the injected script.
  win->bridge_token = crypto::hex_encode(crypto::random_bytes(16));
  windows.push_back(std::move(owned));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = GTK_WINDOW(widget);
  win->events = make_event_queue(win);
  {
    // These two tables are also read away from the GTK thread, for example by open_labels, hence
    // the lock. A queue left under the same label is replaced; window_gone takes the entries out
    // again.
    std::lock_guard lock(table_mutex);
    live_labels.insert(cfg.label);
    event_queues.insert_or_assign(cfg.label, win->events);
  }
  GtkWindow* w = win->window;
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, cfg.width, cfg.height);
  // One given side is enough; the other falls back to 1, so a minimum width of 400 alone gives
  // 400x1.
  if (cfg.min_width || cfg.min_height) {
    GdkGeometry hints{};
    hints.min_width = cfg.min_width.value_or(1);
    hints.min_height = cfg.min_height.value_or(1);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(w, cfg.focus);
  gtk_window_set_accept_focus(w, cfg.focusable);
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_deletable(w, cfg.closable);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_keep_below(w, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, cfg.skip_taskbar);
  if (cfg.transparent) {
    // The visual has to be set before the widget is realized, which is why this comes ahead of any
    // show. A screen without an RGBA visual leaves the default one in place. App-paintable keeps
    // GTK from drawing the theme background over the transparency.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);

  // Window-manager functions: what the user may do with the frame (X11 hint).
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Win*>(data);
                     win->owner->apply_wm_functions(win);
                   }),
                   win);
  // TRUE stops GTK's default, which would destroy the window at once. Whether it closes is left to
  // close_requested and the page.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     win->owner->close_requested(win);
                     return TRUE;
                   }),
                   win);
  g_signal_connect(widget, "configure-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     // configure-event also comes when a window only moves, so the last size is
                     // remembered and only a real change is sent. The page gets physical pixels:
                     // 800x600 at scale 2 is delivered as 1600x1200.
                     if (e->width != win->last_width || e->height != win->last_height) {
                       win->last_width = e->width;
                       win->last_height = e->height;
                       const int scale = gtk_widget_get_scale_factor(widget);
                       win->owner->deliver(win, kResized, {{"width", e->width * scale}, {"height", e->height * scale}});
                     }
                     // FALSE lets GTK go on with its own handling of the event, which it needs to
                     // lay out the contents at the new size.
                     return FALSE;
                   }),
                   win);
  // Comes however the window ends, by the page, the core or GTK itself, so all clean-up hangs on
  // this one signal.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Win*>(data);
                     win->owner->window_gone(win);
                   }),
                   win);

  // This reference is ours and separate from the one the view takes; window_gone releases it.
  win->ucm = webkit_user_content_manager_new();
  const std::string script = injected_script(cfg.label, win->bridge_token);
  // Only into the top frame, and only while it shows one of our own pages: the script holds the
  // window's bridge token, which no other document may learn.
  std::string own_pages = std::string(kOrigin) + "/*";
  std::string dev_pages = dev_origin + "/*";
  const gchar* allow[] = {own_pages.c_str(), dev_origin.empty() ? nullptr : dev_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(win->ucm, user_script);
  // The content manager holds its own reference to the script, so ours can go.
  webkit_user_script_unref(user_script);
  // Makes the "ipc" message handler available to the page in the default script world. The signal
  // detail below must carry the same name, or messages would reach no handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "ipc", nullptr);
  g_signal_connect(win->ucm, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     win->owner->on_message(win, value, reply);
                     // TRUE tells WebKit that the message is taken care of; the answer travels
                     // through `reply`, which on_message receives.
                     return TRUE;
                   }),
                   win);

  // The context and the content manager can be set only while the view is being constructed, hence
  // g_object_new with properties instead of setters afterwards.
  win->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", win->ucm,
                                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Stops scripts from opening windows without a user action. Those opened by a user action still
  // arrive at decide-policy as new-window requests and are refused there.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view, &clear);
  }
  // Our views never leave our origin: dropped files, links and scripts cannot navigate them.
  g_signal_connect(
      win->view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        // A response decision is a different GObject type without a navigation action, so it must
        // leave before the cast below. FALSE hands it to WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A string_view cannot be made from a null pointer, so a missing address is judged as
        // empty text.
        std::string_view uri = target ? target : "";
        const auto* impl = static_cast<const Shell::Impl*>(data);
        // New windows are refused whatever their address, even for our own pages, because a window
        // made by WebKit would have no entry in the table. TRUE after the ignore call keeps the
        // default handler from deciding again.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(uri, impl->dev_origin)) {
          log::root_logger().info("navigation refused: {}", uri);
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }),
      this);
  // Our own pages may show system notifications; every other permission, and any asked for by
  // a page that is not ours, is refused.
  g_signal_connect(
      win->view, "permission-request",
      G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) -> gboolean {
        const auto* impl = static_cast<const Shell::Impl*>(data);
        const char* current = webkit_web_view_get_uri(view);
        // Judged by the address the view shows at this moment. It is null before the first load,
        // and the request is then denied.
        if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && current && is_own_page(current, impl->dev_origin)) {
          webkit_permission_request_allow(request);
        } else {
          webkit_permission_request_deny(request);
        }
        // TRUE in both branches: the request has been answered here and must not reach the default
        // handler.
        return TRUE;
      }),
      this);
  // The container takes over the view's floating reference, so destroying the window also drops
  // the view. That is why window_gone merely clears the pointer.
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));

  // Our own origin gets its slash here, but nothing is put between dev_url and the page name, so
  // dev_url has to bring its own trailing slash.
  const std::string page = (options.dev_url ? *options.dev_url : std::string(kOrigin) + "/") + cfg.page;
  webkit_web_view_load_uri(win->view, page.c_str());
  // The page loads even when the window starts hidden, so a later show finds it already loading or
  // loaded.
  if (cfg.visible) gtk_widget_show(widget);
}

// Runs from the destroy signal. The label leaves the shared tables first, so other threads stop
// seeing the window before its parts are taken down. The Win record itself stays in `windows` with
// a null `window`, which is why loops over the table test that pointer.
void Shell::Impl::window_gone(Win* win) {
  {
    std::lock_guard lock(table_mutex);
    live_labels.erase(win->config.label);
    auto queue = event_queues.find(win->config.label);
    // The queue is removed only if it is still this window's own; a newer window of the same label
    // may have put its queue there.
    if (queue != event_queues.end() && queue->second == win->events) event_queues.erase(queue);
  }
  if (win->events) win->events->close();
  win->window = nullptr;
  win->view = nullptr;
  if (win->ucm) {
    g_object_unref(win->ucm);
    win->ucm = nullptr;
  }
  // Moved into a local before the call and the member cleared, so the callback runs at most once
  // even if it leads back here.
  if (auto destroyed = std::move(win->destroyed)) {
    win->destroyed = nullptr;
    destroyed();
  }
  // An outside window alone does not keep the program running.
  for (const auto& w : windows) {
    // One live window of our own is enough to keep the loop going. With main and splash gone and
    // only an outside window left, the loop ends.
    if (w->window && !w->outside) return;
  }
  // gtk_main_quit is valid only while a main loop runs, hence the test.
  if (running) gtk_main_quit();
}

// Every close request, the window manager's and the page's: the core's handler first, then the
// page decides (the injected script destroys the window when the page listens for nothing). A
// window that is not closable ignores it.
void Shell::Impl::close_requested(Win* win) {
  std::function<void()> handler;
  {
    // The handler is copied under the lock and called after it is released. It may therefore take
    // table_mutex itself, for instance by calling open_labels or registering a new handler.
    std::lock_guard lock(table_mutex);
    if (auto it = close_handlers.find(win->config.label); it != close_handlers.end()) handler = it->second;
  }
  if (handler) {
    // An exception must not travel through GTK's C frames above this call. It is logged, and the
    // close request goes on as if the handler had returned.
    try {
      handler();
    } catch (const std::exception& e) {
      log::root_logger().error("close handler of window {} failed: {}", win->config.label, e.what());
    }
  }
  if (win->outside) {
    // No page of ours listens there: the request closes it.
    later_on_gtk_thread([weak = self, win] {
      auto impl = weak.lock();
      if (impl && win->window) gtk_widget_destroy(GTK_WIDGET(win->window));
    });
    return;
  }
  // The handler above may have destroyed the window, so the pointer is tested again. `closable` is
  // consulted only here, after the core's handler has run.
  if (win->window && win->closable) deliver(win, kCloseRequested, json::object());
}

// ---- operations of the application core (GTK thread) -----------------------------------------

WindowControl::Result Shell::Impl::show(std::string_view label) {
  // The operations from here on share one pattern: look the label up afresh, answer the not_found
  // text when there is no such window, and nullopt once GTK has been told. For most of them the
  // window manager carries out the request later.
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_widget_show(GTK_WIDGET(win->window));
  return std::nullopt;
}

WindowControl::Result Shell::Impl::focus(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  // Presenting does more than set the focus: it also shows a hidden window and brings back a
  // minimized one.
  gtk_window_present(win->window);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::set_title(std::string_view label, const std::string& title) {
  // GTK would cut the title at the NUL and show something else than was asked for.
  if (title.find('\0') != std::string::npos) return std::string("window title holds a NUL character");
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_set_title(win->window, title.c_str());
  return std::nullopt;
}

WindowControl::Result Shell::Impl::set_maximizable(std::string_view label, bool maximizable) {
  Win* win = find(label);
  if (!win) return not_found(label);
  // The flag is kept even when the window is not realized yet; the realize handler then applies
  // it.
  win->maximizable = maximizable;
  apply_wm_functions(win);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::maximize(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_maximize(win->window);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::destroy(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  // The destroy signal fires within this call, so window_gone has finished on return and the label
  // is already missing from open_labels.
  gtk_widget_destroy(GTK_WIDGET(win->window));
  return std::nullopt;
}

std::variant<bool, std::string> Shell::Impl::is_maximized(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  // gboolean is an int; the cast makes it a real bool so that it selects the variant's bool
  // alternative. The answer is the last state GTK was told of, which can lag behind a maximize
  // just requested.
  return static_cast<bool>(gtk_window_is_maximized(win->window));
}

WindowControl::Result Shell::Impl::set_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return std::string("window size must be above 0");
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_resize(win->window, width, height);
  // Remembered for center, which may run before the resize has taken effect.
  win->asked_width = width;
  win->asked_height = height;
  return std::nullopt;
}

WindowControl::Result Shell::Impl::set_min_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return std::string("window size must be above 0");
  Win* win = find(label);
  if (!win) return not_found(label);
  // The new hints replace the earlier ones as a whole, including the minimum that create_window
  // set from the configuration.
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(win->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::set_resizable(std::string_view label, bool resizable) {
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_set_resizable(win->window, resizable ? TRUE : FALSE);
  // The resize bit of the window-manager functions is derived from the property just set, so it
  // has to be rebuilt.
  apply_wm_functions(win);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::unmaximize(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_unmaximize(win->window);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::unfullscreen(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  gtk_window_unfullscreen(win->window);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::center(std::string_view label) {
  Win* win = find(label);
  if (!win) return not_found(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win->window));
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor =
      gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  // A display need not have a primary monitor, so the first one is tried before giving up with an
  // error.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::string("no monitor to centre on");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The size asked for last: a resize just posted has not been applied by the window manager yet,
  // and gtk_window_get_size still answers the old one. Used once, so a later drag counts.
  int width = 0, height = 0;
  gtk_window_get_size(win->window, &width, &height);
  // For a 1200x800 window just asked to become 400x300 in a 1920x1040 work area at 0,0, this
  // yields 760,370; the old size would have given 360,120 and left the smaller window off centre.
  if (win->asked_width > 0 && win->asked_height > 0) {
    width = win->asked_width;
    height = win->asked_height;
  }
  win->asked_width = win->asked_height = 0;
  gtk_window_move(win->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return std::nullopt;
}

// ---- the awaitable face ------------------------------------------------------------------------

namespace {

// Runs fn on the GTK thread and completes the awaiting coroutine with its result on the
// coroutine's own executor. The caller's thread is free meanwhile.
template <class T>
platform::Task<T> on_gtk(std::function<T()> fn) {
  // With use_awaitable the start function runs only once the Task is awaited; a Task that is
  // dropped unawaited posts no work. The start function receives the completion handler and the
  // job as values of its own, so nothing refers back to the caller's frame.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, std::function<T()> job) {
        using Handler = decltype(handler);
        // The completion handler can be moved but not copied. Holding it in a shared_ptr keeps the
        // lambdas copyable and lets the GTK step and the posted step use the same one.
        auto held = std::make_shared<Handler>(std::move(handler));
        on_gtk_thread([held, job = std::move(job)] {
          T result = job();
          auto executor = boost::asio::get_associated_executor(*held);
          // Calling the handler directly would resume the coroutine on the GTK thread, so the call
          // is posted to the handler's own executor. `mutable` allows the result to be moved out
          // of the lambda.
          boost::asio::post(executor, [held, result = std::move(result)]() mutable { (*held)(std::move(result)); });
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

// The thread-crossing face of Shell::Impl. Awaitable members wrap the Impl operation of the same
// purpose in on_gtk; the others post without waiting or read the shared tables. Each job captures
// the Impl's shared_ptr and its arguments by value, so it stays valid after the call has returned.
class ShellWindows final : public WindowControl {
 public:
  explicit ShellWindows(std::shared_ptr<Shell::Impl> impl) : impl_(std::move(impl)) {}

  bool exists(const std::string& label) override { return impl_->exists(label); }
  platform::Task<Result> show(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->show(label); });
  }
  platform::Task<Result> focus(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->focus(label); });
  }
  platform::Task<Result> set_title(std::string label, std::string title) override {
    return on_gtk<Result>([impl = impl_, label, title] { return impl->set_title(label, title); });
  }
  platform::Task<Result> set_maximizable(std::string label, bool maximizable) override {
    return on_gtk<Result>([impl = impl_, label, maximizable] { return impl->set_maximizable(label, maximizable); });
  }
  platform::Task<Result> maximize(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->maximize(label); });
  }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string label) override {
    return on_gtk<std::variant<bool, std::string>>([impl = impl_, label] { return impl->is_maximized(label); });
  }
  platform::Task<Result> close(std::string label) override {
    // Goes to destroy and not to gtk_window_close, so neither the close handler nor the page is
    // asked.
    return on_gtk<Result>([impl = impl_, label] { return impl->destroy(label); });
  }
  Result request_close(const std::string& label) override {
    // The lookup happens when the job runs, on the GTK thread. The nullopt returned below
    // therefore means only that the request was posted; a label without a window by then is passed
    // over silently.
    on_gtk_thread([impl = impl_, label] {
      if (Win* win = impl->find(label)) gtk_window_close(win->window);
    });
    return std::nullopt;
  }
  std::vector<std::string> open_labels() override {
    std::vector<std::string> labels;
    std::lock_guard lock(impl_->table_mutex);
    // Walks the configured windows, so labels come in configuration order and a window outside the
    // configuration is not listed. With main and splash configured and only splash and another
    // window live, the answer is splash alone.
    for (const auto& cfg : impl_->options.config.windows) {
      if (impl_->live_labels.contains(cfg.label)) labels.push_back(cfg.label);
    }
    return labels;
  }
  void quit_loop() override {
    // gtk_main_quit ends the innermost main loop and must be called on the thread that runs it,
    // hence the post.
    on_gtk_thread([] { gtk_main_quit(); });
  }
  void on_close_request(const std::string& label, std::function<void()> handler) override {
    // The same lock under which close_requested copies the handler, so a replacement never changes
    // one that is being copied. A handler already copied still runs to its end.
    std::lock_guard lock(impl_->table_mutex);
    impl_->close_handlers[label] = std::move(handler);
  }
  platform::Task<Result> set_size(std::string label, int width, int height) override {
    return on_gtk<Result>([impl = impl_, label, width, height] { return impl->set_size(label, width, height); });
  }
  platform::Task<Result> set_min_size(std::string label, int width, int height) override {
    return on_gtk<Result>([impl = impl_, label, width, height] { return impl->set_min_size(label, width, height); });
  }
  platform::Task<Result> set_resizable(std::string label, bool resizable) override {
    return on_gtk<Result>([impl = impl_, label, resizable] { return impl->set_resizable(label, resizable); });
  }
  platform::Task<Result> unmaximize(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->unmaximize(label); });
  }
  platform::Task<Result> unfullscreen(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->unfullscreen(label); });
  }
  platform::Task<Result> center(std::string label) override {
    return on_gtk<Result>([impl = impl_, label] { return impl->center(label); });
  }
  platform::Task<Result> open_outside(OutsideWindow window) override {
    // Held in a shared_ptr so that the job stays copyable without copying the script and
    // callbacks. The job moves the contents out, which is sound because on_gtk runs it once.
    auto spec = std::make_shared<OutsideWindow>(std::move(window));
    return on_gtk<Result>([impl = impl_, spec] { return impl->open_outside(std::move(*spec)); });
  }
  Result run_outside_script(const std::string& label, std::string script) override {
    on_gtk_thread([impl = impl_, label, script = std::move(script)] { (void)impl->run_outside_script(label, script); });
    return std::nullopt;
  }

 private:
  // Shared with each posted job, so the Impl lives until the last of them has run, even if this
  // object goes first.
  std::shared_ptr<Shell::Impl> impl_;
};

}  // namespace

// ShellWindows is local to this source, so callers get it here and see only the WindowControl
// interface.
std::shared_ptr<WindowControl> make_window_control(std::shared_ptr<Shell::Impl> impl) {
  return std::make_shared<ShellWindows>(std::move(impl));
}

// A window shell without the compact-window operations (test doubles) refuses them.
platform::Task<WindowControl::Result> WindowControl::set_size(std::string, int, int) {
  // As a coroutine it gives the refusal when awaited, in the same form as an error from a real
  // shell, so callers need no special case.
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::set_min_size(std::string, int, int) {
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::set_resizable(std::string, bool) {
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::unmaximize(std::string) {
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::unfullscreen(std::string) {
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::center(std::string) {
  co_return std::string("window operation not supported");
}
platform::Task<WindowControl::Result> WindowControl::open_outside(OutsideWindow) {
  co_return std::string("window operation not supported");
}
WindowControl::Result WindowControl::run_outside_script(const std::string&, std::string) {
  // Not a coroutine, unlike the defaults above: the refusal is returned at once.
  return std::string("window operation not supported");
}

}  // namespace norvane::shell
