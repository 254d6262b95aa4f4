// Windows that show outside pages (the reader): a view of their own with no bridge handler, no
// injected program script and a website-data store apart from the program's pages.
#include <filesystem>

#include "platform/log.hpp"
#include "shell/shell_impl.hpp"

namespace norvane::shell {

namespace {

// The top frame of an outside window shows web pages only. about:blank stays allowed: it is
// where a view starts and what a cancelled load leaves behind.
bool outside_navigation_allowed(std::string_view uri) {
  auto starts = [&](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = uri[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://") || uri == "about:blank";
}

}  // namespace

WindowControl::Result Shell::Impl::open_outside(OutsideWindow spec) {
  if (!outside_navigation_allowed(spec.url) || spec.url == "about:blank") return std::string("address not allowed");
  if (Win* old = find(spec.label)) gtk_widget_destroy(GTK_WIDGET(old->window));
  if (!outside_context) {
    // Own storage: outside pages never share cookies or local storage with the program's pages,
    // and our scheme is not registered here, so they cannot load our pages either.
    const auto data_dir = options.web_data_dir / "outside";
    const auto cache_dir = options.web_cache_dir / "outside";
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    std::filesystem::create_directories(cache_dir, ec);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    outside_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // An outside page never saves a file on this machine: every download its views start (a
    // download link, a page's script, an attachment) is cancelled before it has a destination.
    g_signal_connect(outside_context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       log::root_logger().warn("outside window download refused");
                       webkit_download_cancel(download);
                     }),
                     nullptr);
  }

  auto owned = std::make_unique<Win>();
  Win* win = owned.get();
  win->owner = this;
  win->outside = true;
  win->config.label = spec.label;
  win->config.title = spec.title;
  win->config.width = spec.width;
  win->config.height = spec.height;
  win->navigation = std::move(spec.navigation);
  win->destroyed = std::move(spec.destroyed);
  windows.push_back(std::move(owned));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = GTK_WINDOW(widget);
  {
    std::lock_guard lock(table_mutex);
    live_labels.insert(spec.label);
  }
  gtk_window_set_title(win->window, spec.title.c_str());
  gtk_window_set_default_size(win->window, spec.width, spec.height);
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Win*>(data);
                     win->owner->close_requested(win);
                     return TRUE;
                   }),
                   win);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Win*>(data);
                     win->owner->window_gone(win);
                   }),
                   win);

  // The bridge's message name answers here with a refusal only, and says so in the log: an
  // outside page that tries the program's commands is seen, and none of them ever runs.
  win->ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "ipc", nullptr);
  g_signal_connect(
      win->ucm, "script-message-with-reply-received::ipc",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        auto* win = static_cast<Win*>(data);
        log::root_logger().warn("command refused: the page of outside window {} has no bridge", win->config.label);
        webkit_script_message_reply_return_error_message(reply, "commands are not available here");
        return TRUE;
      }),
      win);
  if (!spec.start_script.empty()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(spec.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(win->ucm, user_script);
    webkit_user_script_unref(user_script);
  }
  win->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", outside_context, "user-content-manager", win->ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(win->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       // What the view cannot show, or what the page marks as an attachment, the
                       // engine would save as a download: the outside window shows it or nothing.
                       auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                       SoupMessageHeaders* headers =
                           webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(answer));
                       const char* disposition =
                           headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
                       const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
                       if (attachment || !webkit_response_policy_decision_is_mime_type_supported(answer)) {
                         log::root_logger().warn("outside window download refused");
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       return FALSE;
                     }
                     auto* win = static_cast<Win*>(data);
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string uri = target ? target : "";
                     // The page's own hooks (translation, speech) travel as navigations: the owner decides.
                     if (win->navigation && !win->navigation(uri)) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (!outside_navigation_allowed(uri)) {
                       log::root_logger().info("outside window navigation refused (scheme not allowed)");
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       // One window only: a link meant for a new window opens in this one.
                       webkit_policy_decision_ignore(decision);
                       webkit_web_view_load_uri(view, uri.c_str());
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   win);
  g_signal_connect(win->view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));
  webkit_web_view_load_uri(win->view, spec.url.c_str());
  gtk_widget_show(widget);
  return std::nullopt;
}

WindowControl::Result Shell::Impl::run_outside_script(std::string_view label, const std::string& script) {
  Win* win = find(label);
  if (!win || !win->outside || !win->view) return std::string("window not found: ") + std::string(label);
  webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return std::nullopt;
}

}  // namespace norvane::shell
