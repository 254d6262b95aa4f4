/*
 * Sets up the shell's shared Impl, runs the GTK main loop over its windows and passes work and
 * events from other threads to it. The Shell methods are mostly thin and forward to Impl, which
 * holds the windows, stores and handlers. Window requests travel as closures through
 * on_gtk_thread, while events go into per-window queues looked up in tables guarded by
 * table_mutex. The window list itself is read without a lock, so it belongs to the GTK thread.
 */
#include "shell/shell.hpp"

#include <cstdlib>

#include "platform/log.hpp"
#include "shell/shell_impl.hpp"

namespace norvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Makes the source one-shot; GLib then calls drop, which frees the closure.
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// On the thread that owns the default context fn has finished when this returns, so a caller there
// must be ready for its effects at once.
void on_gtk_thread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // Queued, never run here: before the loop runs the context has no owner, and invoking would
  // run GTK on the calling thread. The source owns fn and frees it whether or not it ever ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), drop);
}

// Queues even when called on the GTK thread, and at idle priority, so pending work posted by
// on_gtk_thread goes first.
void later_on_gtk_thread(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(fn)), drop);
}

// options takes over o first; the other two then read options, not the moved-from o. This relies
// on the order in which Impl declares them.
Shell::Impl::Impl(ShellOptions o) : options(std::move(o)), assets(options.assets), stores(options.dirs.app_data) {
#ifdef NORVANE_DEV_BUILD
  if (options.dev_url) dev_origin = dev_server_origin(*options.dev_url);
#else
  options.dev_url.reset();
#endif
}

// A window that is already destroyed can still have an entry in the list; its null window pointer
// makes the label count as not found.
Win* Shell::Impl::find(std::string_view label) {
  for (auto& w : windows) {
    if (w->config.label == label && w->window) return w.get();
  }
  return nullptr;
}

bool Shell::Impl::exists(std::string_view label) {
  std::lock_guard lock(table_mutex);
  return live_labels.contains(label);
}

bool Shell::Impl::is_bridge_page(const Win* win) const {
  if (!win->view) return false;
  // WebKit gives null while the view has no address yet; that is checked as an empty address.
  const char* uri = webkit_web_view_get_uri(win->view);
  return bridge_allowed(options.config, win->config.label, uri ? uri : "", dev_origin);
}

std::optional<std::string> dev_server_url(const ShellConfig& config) {
#ifdef NORVANE_DEV_BUILD
  const char* flag = std::getenv("NORVANE_DEV_SERVER");
  // Just the exact value 1 switches the server on; "true" or "01" leaves the result empty.
  if (flag && std::string_view(flag) == "1" && !config.dev_url.empty()) return config.dev_url;
#else
  (void)config;
#endif
  return std::nullopt;
}

// ---- public API ------------------------------------------------------------------

Shell::Shell(ShellOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  // Weak, because a shared reference to itself would keep Impl alive for ever.
  impl_->self = impl_;
  if (const AssetEntry* icon = impl_->assets.find(impl_->options.config.default_icon)) {
    if (auto bytes = decompress(*icon)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf, so GTK must take its own reference here, before the loader
        // is released.
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
      }
      g_object_unref(loader);
    }
  } else {
    log::root_logger().warn("default window icon {} is not embedded", impl_->options.config.default_icon);
  }
  windows_ = make_window_control(impl_);
  impl_->create_context();
}

// Ends the windows before dropping the web context they were made with. Impl itself may live on,
// held by windows() or by closures still queued on the loop.
Shell::~Shell() {
  impl_->running = false;
  for (auto& w : impl_->windows) {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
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
  // Called before run(), this stays queued, and the loop ends soon after it starts.
  on_gtk_thread([] { gtk_main_quit(); });
}

void Shell::show_window(const std::string& label) {
  // The closure holds Impl and a copy of the label, so neither the Shell nor the caller's string
  // has to last until it runs. The result is dropped, as nobody waits for it.
  on_gtk_thread([impl = impl_, label] { (void)impl->show(label); });
}

void Shell::focus_window(const std::string& label) {
  on_gtk_thread([impl = impl_, label] { (void)impl->focus(label); });
}

std::shared_ptr<WindowControl> Shell::windows() { return windows_; }

bool Shell::has_window(const std::string& label) { return impl_->exists(label); }
WindowControl::Result Shell::show_now(const std::string& label) { return impl_->show(label); }
WindowControl::Result Shell::focus_now(const std::string& label) { return impl_->focus(label); }
WindowControl::Result Shell::set_title_now(const std::string& label, const std::string& title) {
  return impl_->set_title(label, title);
}

void init_toolkit(int& argc, char**& argv) { gtk_init(&argc, &argv); }

// The message text is made here, on the emitting thread, and shared by every window it goes to.
void Shell::emit_all(const std::string& event, const json& payload) {
  // The queues are copied under the lock and filled after it is released, so building the text and
  // pushing never hold up other users of the table. The shared pointers keep a queue valid if its
  // window goes away in between.
  std::vector<std::shared_ptr<PageEventQueue>> queues;
  {
    std::lock_guard lock(impl_->table_mutex);
    if (impl_->event_queues.empty()) return;
    queues.reserve(impl_->event_queues.size());
    for (const auto& [label, queue] : impl_->event_queues) queues.push_back(queue);
  }
  auto message = std::make_shared<const std::string>(event_message(event, payload));
  for (const auto& queue : queues) queue->push(message);
}

void Shell::emit_to(const std::string& window_label, const std::string& event, const json& payload) {
  std::shared_ptr<PageEventQueue> queue;
  {
    std::lock_guard lock(impl_->table_mutex);
    auto it = impl_->event_queues.find(window_label);
    // An unknown label is silently ignored, before any text is built.
    if (it == impl_->event_queues.end()) return;
    queue = it->second;
  }
  queue->push(std::make_shared<const std::string>(event_message(event, payload)));
}

KvStoreRegistry& Shell::stores() { return impl_->stores; }
const ShellConfig& Shell::config() const { return impl_->options.config; }

AppDirs default_app_dirs(const std::string& identifier) {
  AppDirs d;
  auto special = [](GUserDirectory which, const fs::path& fallback) {
    const char* dir = g_get_user_special_dir(which);
    // GLib gives null when the user has no such directory configured; the fallback is built on
    // d.home, which must therefore be set first.
    return dir ? fs::path(dir) : fallback;
  };
  d.home = g_get_home_dir();
  d.download = special(G_USER_DIRECTORY_DOWNLOAD, d.home / "Downloads");
  d.document = special(G_USER_DIRECTORY_DOCUMENTS, d.home / "Documents");
  d.desktop = special(G_USER_DIRECTORY_DESKTOP, d.home / "Desktop");
  d.temp = g_get_tmp_dir();
  // An empty value counts as unset. With NORVANE_DATA_DIR=/tmp/t and the identifier "app",
  // app_data becomes /tmp/t/data/app; the home, download, document, desktop and temp paths are not
  // affected.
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
