#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/injected_script.hpp"
#include "shell/permissions.hpp"

namespace norvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kCloseRequested = "norvane://close-requested";
constexpr const char* kResized = "norvane://resize";

// Runs fn on the GTK main context: at once when called there, else queued.
void on_gtk_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on a later turn of the GTK loop: for work that must not happen inside the signal
// handler that asked for it (destroying the window whose message is being handled).
void later_on_gtk_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

bool navigation_allowed(std::string_view uri) {
  return is_own_page(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
         uri.starts_with("blob:norvane://localhost/");
}

// Answers the page exactly once, on the GTK thread. Dropped unanswered -> an error reply.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), cmd_(std::move(cmd)) {}
  ~PageReply() {
    if (!answered_.exchange(true)) {
      auto* reply = reply_;
      auto* context = context_;
      std::string text = encode_reply(InvokeReply::failure("Command " + cmd_ + " was not answered"));
      on_gtk_thread([reply, context, text] { finish(reply, context, text); });
    }
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Names the command in the "not answered" text; call before the reply leaves this thread.
  void set_command(std::string cmd) { cmd_ = std::move(cmd); }

  void answer(const InvokeReply& r) {
    if (answered_.exchange(true)) {
      spdlog::warn("command {} answered more than once; later answers ignored", cmd_);
      return;
    }
    auto* reply = reply_;
    auto* context = context_;
    std::string text = encode_reply(r);
    on_gtk_thread([reply, context, text = std::move(text)] { finish(reply, context, text); });
  }

 private:
  static void finish(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string cmd_;
  std::atomic<bool> answered_{false};
};

}  // namespace

struct HeldReply {
  std::shared_ptr<PageReply> reply;
  bool flag = false;
};

struct Win {
  Shell::Impl* owner = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool maximizable = true, minimizable = true, closable = true;
  int last_width = 0, last_height = 0;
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

  explicit Impl(ShellOptions o)
      : options(std::move(o)), assets(options.assets), stores(options.dirs.app_data) {}

  Win* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->config.label == label && w->window) return w.get();
    }
    return nullptr;
  }

  PluginContext plugin_context() { return PluginContext{options.config, stores, options.dirs}; }

  void create_context();
  void create_window(const WindowConfig& cfg);
  void serve(WebKitURISchemeRequest* request);
  void on_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(Win* win, const std::string& event, const json& payload);
  InvokeReply run_window_op(Win* caller, const BridgeRequest& req);
  void run_dialog_op(Win* caller, const BridgeRequest& req, std::shared_ptr<PageReply> reply);
  InvokeReply run_event_op(Win* caller, const BridgeRequest& req);
  void window_gone(Win* win);
};

// ---- context and scheme ------------------------------------------------------

void Shell::Impl::create_context() {
  std::error_code ec;
  fs::create_directories(options.web_data_dir, ec);
  fs::create_directories(options.web_cache_dir, ec);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", options.web_data_dir.c_str(), "base-cache-directory", options.web_cache_dir.c_str(),
      nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, impl->options.config.product_name.c_str());
                       const auto& v = impl->options.config.version;
                       webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                                           static_cast<guint64>(v.minor),
                                                           static_cast<guint64>(v.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          Win* main = static_cast<Impl*>(self)->find("main");
                                          return main ? main->view : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool local_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);
  if (!local_host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto asset = assets.serve(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "front-end files are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- windows -----------------------------------------------------------------

void Shell::Impl::create_window(const WindowConfig& cfg) {
  auto owned = std::make_unique<Win>();
  Win* win = owned.get();
  win->owner = this;
  win->config = cfg;
  win->maximizable = cfg.maximizable;
  win->minimizable = cfg.minimizable;
  win->closable = cfg.closable;
  windows.push_back(std::move(owned));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = GTK_WINDOW(widget);
  GtkWindow* w = win->window;
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, cfg.width, cfg.height);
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
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);

  // Window-manager functions: what the user may do with the frame (X11 hint).
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* win = static_cast<Win*>(data);
                     int functions = GDK_FUNC_MOVE;
                     if (win->config.resizable) functions |= GDK_FUNC_RESIZE;
                     if (win->maximizable) functions |= GDK_FUNC_MAXIMIZE;
                     if (win->minimizable) functions |= GDK_FUNC_MINIMIZE;
                     if (win->closable) functions |= GDK_FUNC_CLOSE;
                     gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
                   }),
                   win);

  // A close request goes to the page, which decides (the injected script destroys the
  // window when the page listens for nothing). A window that is not closable ignores it.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     if (win->closable) win->owner->deliver(win, kCloseRequested, json::object());
                     return TRUE;
                   }),
                   win);
  g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     if (e->width != win->last_width || e->height != win->last_height) {
                       win->last_width = e->width;
                       win->last_height = e->height;
                       const int scale = gtk_widget_get_scale_factor(widget);
                       win->owner->deliver(win, kResized, {{"width", e->width * scale}, {"height", e->height * scale}});
                     }
                     return FALSE;
                   }),
                   win);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Win*>(data);
                     win->owner->window_gone(win);
                   }),
                   win);

  win->ucm = webkit_user_content_manager_new();
  const std::string script = injected_script(cfg.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win->ucm, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "ipc", nullptr);
  g_signal_connect(win->ucm, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     win->owner->on_message(win, value, reply);
                     return TRUE;
                   }),
                   win);

  win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           win->ucm, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                           nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view, &clear);
  }
  // Our views never leave our origin: dropped files, links and scripts cannot navigate them.
  g_signal_connect(win->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string_view uri = target ? target : "";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(uri)) {
                       spdlog::info("navigation refused: {}", uri);
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));

  const std::string page = std::string(kOrigin) + "/" + cfg.page;
  webkit_web_view_load_uri(win->view, page.c_str());
  if (cfg.visible) gtk_widget_show(widget);
}

void Shell::Impl::window_gone(Win* win) {
  win->window = nullptr;
  win->view = nullptr;
  if (win->ucm) {
    g_object_unref(win->ucm);
    win->ucm = nullptr;
  }
  for (const auto& w : windows) {
    if (w->window) return;
  }
  if (running) gtk_main_quit();
}

// ---- messages from pages -------------------------------------------------------

void Shell::Impl::on_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::string page = win->view ? uri_of(win->view) : "";
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value), "?");
  if (!win->view || !bridge_allowed(options.config, win->config.label, page)) {
    spdlog::warn("bridge call refused from window {} at {}", win->config.label, page);
    answer->answer(InvokeReply::failure("This page may not use the native bridge"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer->answer(InvokeReply::failure("bridge message is not a text"));
    return;
  }
  char* raw = jsc_value_to_string(value);
  auto parsed = parse_bridge_message(raw ? raw : "");
  g_free(raw);
  if (auto* err = std::get_if<BridgeParseError>(&parsed)) {
    answer->answer(InvokeReply::failure(err->message));
    return;
  }
  auto& req = std::get<BridgeRequest>(parsed);
  answer->set_command(req.cmd);
  if (!req.is_plugin()) {
    if (!invoke) {
      answer->answer(InvokeReply::failure("Command " + req.cmd + " not found"));
      return;
    }
    // The answer keeps the reply alive; a handler that drops it unanswered still answers.
    invoke(win->config.label, req.cmd, std::move(req.args), [answer](InvokeReply r) { answer->answer(r); });
    return;
  }
  if (auto refusal = check_plugin_call(options.config, req.plugin, req.op, win->config.label, page)) {
    answer->answer(InvokeReply::failure(*refusal));
    return;
  }
  if (req.plugin == "dialog") {
    run_dialog_op(win, req, answer);
    return;
  }
  if (auto pure = run_pure_plugin(plugin_context(), req)) {
    answer->answer(*pure);
    return;
  }
  if (req.plugin == "window") {
    answer->answer(run_window_op(win, req));
  } else if (req.plugin == "event") {
    answer->answer(run_event_op(win, req));
  } else {
    answer->answer(InvokeReply::failure(req.plugin + "|" + req.op + " is not supported by this shell"));
  }
}

void Shell::Impl::deliver(Win* win, const std::string& event, const json& payload) {
  if (!win->view || !bridge_allowed(options.config, win->config.label, uri_of(win->view))) return;
  const std::string script = event_dispatch_script(event, payload);
  webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

InvokeReply Shell::Impl::run_event_op(Win* caller, const BridgeRequest& req) {
  if (req.op == "listen" || req.op == "unlisten") return InvokeReply::success(nullptr);
  auto event = req.args.find("event");
  if (event == req.args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return InvokeReply::failure("missing text argument event");
  }
  const std::string name = event->get<std::string>();
  json payload = req.args.value("payload", json());
  std::optional<std::string> target;
  if (req.op == "emit_to") {
    auto t = req.args.find("target");
    if (t == req.args.end() || !t->is_string()) return InvokeReply::failure("missing text argument target");
    target = t->get<std::string>();
  } else if (req.op != "emit") {
    return InvokeReply::failure("event|" + req.op + " is not supported");
  }
  for (const auto& w : windows) {
    if (w->window && (!target || w->config.label == *target)) deliver(w.get(), name, payload);
  }
  if (web_event_hook) web_event_hook(caller->config.label, target, name, payload);
  return InvokeReply::success(nullptr);
}

// ---- window operations -----------------------------------------------------------

namespace {

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json()},
          {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
          {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
          {"scaleFactor", scale}};
}

}  // namespace

InvokeReply Shell::Impl::run_window_op(Win* caller, const BridgeRequest& req) {
  Win* win = caller;
  if (auto l = req.args.find("label"); l != req.args.end() && l->is_string()) {
    win = find(l->get<std::string>());
    if (!win) return InvokeReply::failure("window not found: " + l->get<std::string>());
  }
  GtkWindow* w = win->window;
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const std::string& op = req.op;
  auto int_arg = [&](const char* name) -> std::optional<int> {
    auto it = req.args.find(name);
    if (it == req.args.end() || !it->is_number()) return std::nullopt;
    return static_cast<int>(it->get<double>());
  };
  auto bool_arg = [&](const char* name) -> std::optional<bool> {
    auto it = req.args.find(name);
    if (it == req.args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto state = [&](GdkWindowState bit) { return gdk && (gdk_window_get_state(gdk) & bit) != 0; };
  auto refresh_functions = [&] {
    if (!gdk) return;
    int functions = GDK_FUNC_MOVE;
    if (gtk_window_get_resizable(w)) functions |= GDK_FUNC_RESIZE;
    if (win->maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (win->minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (win->closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  };
  const auto ok = [] { return InvokeReply::success(nullptr); };

  if (op == "show") { gtk_widget_show(widget); return ok(); }
  if (op == "hide") { gtk_widget_hide(widget); return ok(); }
  if (op == "close") { deliver(win, kCloseRequested, json::object()); return ok(); }
  if (op == "destroy") {
    later_on_gtk_thread([this, label = win->config.label] {
      if (Win* target = find(label)) gtk_widget_destroy(GTK_WIDGET(target->window));
    });
    return ok();
  }
  if (op == "center") {
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)
                              : gdk_display_get_primary_monitor(gdk_display_get_default());
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    }
    return ok();
  }
  if (op == "maximize") { gtk_window_maximize(w); return ok(); }
  if (op == "minimize") { gtk_window_iconify(w); return ok(); }
  if (op == "internal_toggle_maximize") {
    if (state(GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return ok();
  }
  if (op == "set_maximizable" || op == "set_resizable") {
    auto value = bool_arg("value");
    if (!value) return InvokeReply::failure("missing bool argument value");
    if (op == "set_maximizable") win->maximizable = *value;
    else gtk_window_set_resizable(w, *value);
    refresh_functions();
    return ok();
  }
  if (op == "set_size") {
    auto width = int_arg("width"), height = int_arg("height");
    if (!width || !height || *width <= 0 || *height <= 0) return InvokeReply::failure("missing size arguments width, height");
    gtk_window_resize(w, *width, *height);
    return ok();
  }
  if (op == "set_position") {
    auto x = int_arg("x"), y = int_arg("y");
    if (!x || !y) return InvokeReply::failure("missing position arguments x, y");
    gtk_window_move(w, *x, *y);
    return ok();
  }
  if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    if (op == "outer_size" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    return InvokeReply::success({{"width", width * scale}, {"height", height * scale}});
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    if (op == "outer_position" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else if (gdk) {
      gdk_window_get_origin(gdk, &x, &y);
    }
    return InvokeReply::success({{"x", x * scale}, {"y", y * scale}});
  }
  if (op == "scale_factor") return InvokeReply::success(scale);
  if (op == "title") return InvokeReply::success(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (op == "theme") return InvokeReply::success(nullptr);
  if (op == "is_visible") return InvokeReply::success(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (op == "is_focused") return InvokeReply::success(static_cast<bool>(gtk_window_is_active(w)));
  if (op == "is_maximized") return InvokeReply::success(state(GDK_WINDOW_STATE_MAXIMIZED));
  if (op == "is_minimized") return InvokeReply::success(state(GDK_WINDOW_STATE_ICONIFIED));
  if (op == "is_fullscreen") return InvokeReply::success(state(GDK_WINDOW_STATE_FULLSCREEN));
  if (op == "is_resizable") return InvokeReply::success(static_cast<bool>(gtk_window_get_resizable(w)));
  if (op == "is_decorated") return InvokeReply::success(static_cast<bool>(gtk_window_get_decorated(w)));
  if (op == "is_closable") return InvokeReply::success(win->closable);
  if (op == "is_maximizable") return InvokeReply::success(win->maximizable);
  if (op == "is_minimizable") return InvokeReply::success(win->minimizable);
  if (op == "is_always_on_top") return InvokeReply::success(state(GDK_WINDOW_STATE_ABOVE) || win->config.always_on_top);
  if (op == "is_enabled") return InvokeReply::success(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (op == "get_all_windows") {
    json labels = json::array();
    for (const auto& other : windows) {
      if (other->window) labels.push_back(other->config.label);
    }
    return InvokeReply::success(labels);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (op == "current_monitor") {
    return InvokeReply::success(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  }
  if (op == "primary_monitor") return InvokeReply::success(monitor_json(gdk_display_get_primary_monitor(display)));
  if (op == "available_monitors") {
    json out = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return InvokeReply::success(out);
  }
  if (op == "monitor_from_point") {
    auto x = int_arg("x"), y = int_arg("y");
    if (!x || !y) return InvokeReply::failure("missing position arguments x, y");
    return InvokeReply::success(monitor_json(gdk_display_get_monitor_at_point(display, *x / scale, *y / scale)));
  }
  if (op == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return InvokeReply::success({{"x", x * scale}, {"y", y * scale}});
  }
  return InvokeReply::failure("window|" + op + " is not supported by this shell");
}

// ---- dialogs -------------------------------------------------------------------

void Shell::Impl::run_dialog_op(Win* caller, const BridgeRequest& req, std::shared_ptr<PageReply> reply) {
  const json& a = req.args;
  const std::string title = a.value("title", std::string());
  if (req.op == "ask" || req.op == "confirm" || req.op == "message") {
    const std::string kind = a.value("kind", std::string("info"));
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR
                          : req.op == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = gtk_message_dialog_new(caller->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", a.value("message", std::string()).c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    const bool question = req.op != "message";
    const std::string yes = a.value("okLabel", std::string(req.op == "ask" ? "Yes" : "OK"));
    if (question) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), a.value("cancelLabel", std::string(req.op == "ask" ? "No" : "Cancel")).c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_OK);
    auto* held = new HeldReply{std::move(reply), question};
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                            auto* held = static_cast<HeldReply*>(data);
                            held->reply->answer(held->flag ? InvokeReply::success(response == GTK_RESPONSE_OK)
                                                             : InvokeReply::success(nullptr));
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, [](gpointer data, GClosure*) {
                            delete static_cast<HeldReply*>(data);
                          }, GConnectFlags{});
    gtk_widget_show(dialog);
    return;
  }
  if (req.op == "open" || req.op == "save") {
    const bool save = req.op == "save";
    const bool directory = a.value("directory", false);
    const bool multiple = a.value("multiple", false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), caller->window, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = a.find("defaultPath"); d != a.end() && d->is_string()) {
      fs::path p = d->get<std::string>();
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      }
    }
    if (auto filters = a.find("filters"); filters != a.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    auto* held = new HeldReply{std::move(reply), multiple && !save};
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                            auto* held = static_cast<HeldReply*>(data);
                            json result = nullptr;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                              json list = json::array();
                              for (GSList* it = files; it; it = it->next) {
                                list.push_back(static_cast<char*>(it->data));
                                g_free(it->data);
                              }
                              g_slist_free(files);
                              if (held->flag) result = list;
                              else if (!list.empty()) result = list.front();
                            }
                            held->reply->answer(InvokeReply::success(result));
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, [](gpointer data, GClosure*) {
                            delete static_cast<HeldReply*>(data);
                          }, GConnectFlags{});
    gtk_widget_show(dialog);
    return;
  }
  reply->answer(InvokeReply::failure("dialog|" + req.op + " is not supported by this shell"));
}

// ---- public API ------------------------------------------------------------------

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (const AssetEntry* icon = impl_->assets.find(impl_->options.config.default_icon)) {
    if (auto bytes = decompress(*icon)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
      }
      g_object_unref(loader);
    }
  } else {
    spdlog::warn("default window icon {} is not embedded", impl_->options.config.default_icon);
  }
  impl_->create_context();
}

Shell::~Shell() {
  for (auto& w : impl_->windows) {
    if (w->window) {
      GtkWidget* widget = GTK_WIDGET(w->window);
      impl_->running = false;
      gtk_widget_destroy(widget);
    }
  }
  if (impl_->context) g_object_unref(impl_->context);
}

void Shell::set_invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }
void Shell::set_web_event_hook(WebEventHook hook) { impl_->web_event_hook = std::move(hook); }

void Shell::open_windows() {
  for (const auto& cfg : impl_->options.config.windows) impl_->create_window(cfg);
}

void Shell::run() {
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

void Shell::quit() {
  on_gtk_thread([] { gtk_main_quit(); });
}

void Shell::show_window(const std::string& label) {
  on_gtk_thread([impl = impl_.get(), label] {
    if (Win* w = impl->find(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
}

void Shell::focus_window(const std::string& label) {
  on_gtk_thread([impl = impl_.get(), label] {
    if (Win* w = impl->find(label)) gtk_window_present(w->window);
  });
}

void Shell::close_window(const std::string& label) {
  later_on_gtk_thread([impl = impl_.get(), label] {
    if (Win* w = impl->find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
  });
}

void Shell::emit_all(const std::string& event, const json& payload) {
  on_gtk_thread([impl = impl_.get(), event, payload] {
    for (const auto& w : impl->windows) {
      if (w->window) impl->deliver(w.get(), event, payload);
    }
  });
}

void Shell::emit_to(const std::string& window_label, const std::string& event, const json& payload) {
  on_gtk_thread([impl = impl_.get(), window_label, event, payload] {
    if (Win* w = impl->find(window_label)) impl->deliver(w, event, payload);
  });
}

KvStoreRegistry& Shell::stores() { return impl_->stores; }
const ShellConfig& Shell::config() const { return impl_->options.config; }

AppDirs default_app_dirs(const std::string& identifier) {
  AppDirs d;
  auto special = [](GUserDirectory which, const fs::path& fallback) {
    const char* dir = g_get_user_special_dir(which);
    return dir ? fs::path(dir) : fallback;
  };
  d.home = g_get_home_dir();
  d.download = special(G_USER_DIRECTORY_DOWNLOAD, d.home / "Downloads");
  d.document = special(G_USER_DIRECTORY_DOCUMENTS, d.home / "Documents");
  d.desktop = special(G_USER_DIRECTORY_DESKTOP, d.home / "Desktop");
  d.temp = g_get_tmp_dir();
  if (const char* root = std::getenv("NORVANE_DATA_DIR"); root && *root) {
    d.data = fs::path(root) / "data";
    d.config = fs::path(root) / "config";
    d.cache = fs::path(root) / "cache";
  } else {
    d.data = g_get_user_data_dir();
    d.config = g_get_user_config_dir();
    d.cache = g_get_user_cache_dir();
  }
  d.app_data = d.data / identifier;
  d.app_config = d.config / identifier;
  d.app_cache = d.cache / identifier;
  return d;
}

}  // namespace norvane::shell
