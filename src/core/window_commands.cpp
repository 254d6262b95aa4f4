#include "core/window_commands.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "shell/shell.hpp"

extern char** environ;

namespace norvane::core {

namespace {

json::Value null_value() { return json::Value(nullptr); }

}  // namespace

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::string(std::strerror(rc));
  // Reaped in the background so the child never lingers as a zombie; its status is not read.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

bool is_openable_url(std::string_view url) {
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::string_view rest;
  if (lower_prefix("https://"))
    rest = url.substr(8);
  else if (lower_prefix("http://"))
    rest = url.substr(7);
  else
    return false;
  for (char c : url) {
    // Control characters and blanks have no place in an address handed to the desktop opener.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  const auto host_end = rest.find_first_of("/?#");
  return !rest.substr(0, host_end).empty();
}

void register_window_commands(CommandDispatcher& dispatcher, std::shared_ptr<WindowControl> windows,
                              Launcher launcher) {
  const std::string main_label(kMainWindow);
  const std::string splash_label(kSplashWindow);

  dispatcher.add_async("show_main_window", [windows, main_label](CommandContext) -> platform::Task<json::Value> {
    if (!windows->exists(main_label)) co_return null_value();
    if (auto e = windows->show(main_label)) throw CommandError(*e);
    if (auto e = windows->focus(main_label)) throw CommandError(*e);
    co_return null_value();
  });
  dispatcher.add_async("maximize_window", [windows, main_label](CommandContext) -> platform::Task<json::Value> {
    if (!windows->exists(main_label)) co_return null_value();
    (void)windows->show(main_label);
    (void)windows->focus(main_label);
    if (auto e = windows->set_maximizable(main_label, true)) throw CommandError(*e);
    if (auto e = windows->maximize(main_label)) throw CommandError(*e);
    log::root_logger().info("✅ Window maximized");
    co_return null_value();
  });
  dispatcher.add_async("set_window_title", [windows, main_label](CommandContext ctx) -> platform::Task<json::Value> {
    const auto title = ctx.args.required<std::string>("title");
    if (!windows->exists(main_label)) co_return null_value();
    if (auto e = windows->set_title(main_label, title)) throw CommandError(*e);
    log::root_logger().info("✅ Window title set to: {}", title);
    co_return null_value();
  });
  dispatcher.add_async("set_window_maximizable",
                       [windows, main_label](CommandContext ctx) -> platform::Task<json::Value> {
                         const auto maximizable = ctx.args.required<bool>("maximizable");
                         if (!windows->exists(main_label)) co_return null_value();
                         if (auto e = windows->set_maximizable(main_label, maximizable)) throw CommandError(*e);
                         log::root_logger().info("✅ Window maximizable set to: {}", maximizable);
                         co_return null_value();
                       });
  dispatcher.add_async("close_splash_window", [windows, splash_label](CommandContext) -> platform::Task<json::Value> {
    if (!windows->exists(splash_label)) co_return null_value();
    if (auto e = windows->close(splash_label)) throw CommandError(*e);
    co_return null_value();
  });
  dispatcher.add_async("is_window_maximized", [windows, main_label](CommandContext) -> platform::Task<json::Value> {
    log::root_logger().info("📸 is_window_maximized called");
    if (!windows->exists(main_label)) throw CommandError("Main window not found");
    std::string error;
    const auto state = windows->is_maximized(main_label, error);
    if (!state) {
      log::root_logger().error("❌ Failed to get window maximized state: {}", error);
      throw CommandError("Failed to get window maximized state: " + error);
    }
    log::root_logger().info("✅ Window maximized state: {}", *state);
    co_return json::Value(*state);
  });
  dispatcher.add_async("take_monitor_screenshot", [](CommandContext) -> platform::Task<json::Value> {
    log::root_logger().info("📸 take_monitor_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    throw CommandError(std::string(kScreenshotDeprecatedText));
    co_return null_value();
  });
  dispatcher.add_async("take_window_screenshot", [](CommandContext ctx) -> platform::Task<json::Value> {
    (void)ctx.args.required<std::string>("windowLabel");
    log::root_logger().info("📸 take_window_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    log::root_logger().info("📸 take_monitor_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    throw CommandError(std::string(kScreenshotDeprecatedText));
    co_return null_value();
  });
  dispatcher.add_async("open_url", [launcher](CommandContext ctx) -> platform::Task<json::Value> {
    const auto url = ctx.args.required<std::string>("url");
    if (!is_openable_url(url)) throw CommandError("Failed to open URL: only absolute http and https addresses are opened");
    if (auto e = launcher({"xdg-open", url})) throw CommandError("Failed to open URL: " + *e);
    co_return null_value();
  });
}

// ---- GTK ---------------------------------------------------------------------------------

struct GtkWindowControl::Impl {
  std::shared_ptr<shell::Shell> shell;
  std::mutex mutex;
  // GTK-thread data: the window of each label, nulled by a weak pointer when it is destroyed.
  std::map<std::string, GtkWindow*> windows;
  std::map<std::string, std::function<void()>> close_handlers;
  gulong hook_id = 0;

  static bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

  // Runs fn on the GTK thread and answers its result; gives up when the loop does not take it
  // within the limit (the loop has ended or is held), so no runtime thread hangs for ever.
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_gtk_thread()) return fn();
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = job->get_future();
    auto* holder = new std::shared_ptr<std::packaged_task<R()>>(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(data))();
          return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(data); });
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
      if constexpr (std::is_same_v<R, WindowControl::Result>) return std::string("window operation timed out");
      else return R{};
    }
    return future.get();
  }

  GtkWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  static gboolean close_hook(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (n == 0) return TRUE;
    auto* instance = g_value_get_object(&params[0]);
    for (const auto& [label, window] : self->windows) {
      if (static_cast<gpointer>(window) != instance) continue;
      auto it = self->close_handlers.find(label);
      if (it != self->close_handlers.end() && it->second) {
        try {
          it->second();
        } catch (...) {
        }
      }
    }
    return TRUE;
  }
};

GtkWindowControl::GtkWindowControl(std::shared_ptr<shell::Shell> shell) : impl_(std::make_unique<Impl>()) {
  impl_->shell = std::move(shell);
}

GtkWindowControl::~GtkWindowControl() {
  if (impl_->hook_id != 0) g_signal_remove_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), impl_->hook_id);
  for (auto& [label, window] : impl_->windows) {
    if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
}

void GtkWindowControl::attach() {
  GList* toplevels = gtk_window_list_toplevels();
  for (const auto& cfg : impl_->shell->config().windows) {
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      const char* title = gtk_window_get_title(w);
      bool taken = false;
      for (const auto& [label, known] : impl_->windows) taken = taken || known == w;
      if (!taken && title != nullptr && cfg.title == title) {
        impl_->windows[cfg.label] = w;
        g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&impl_->windows[cfg.label]));
        break;
      }
    }
  }
  g_list_free(toplevels);
  // An emission hook runs before the shell's own handler, which stops the emission.
  impl_->hook_id = g_signal_add_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), 0, &Impl::close_hook,
                                              impl_.get(), nullptr);
}

bool GtkWindowControl::exists(const std::string& label) {
  return impl_->run([this, label] { return impl_->find(label) != nullptr; });
}

WindowControl::Result GtkWindowControl::show(const std::string& label) {
  return impl_->run([this, label]() -> Result {
    if (GtkWindow* w = impl_->find(label)) gtk_widget_show(GTK_WIDGET(w));
    else return std::string("window not found: " + label);
    return std::nullopt;
  });
}

WindowControl::Result GtkWindowControl::focus(const std::string& label) {
  return impl_->run([this, label]() -> Result {
    if (GtkWindow* w = impl_->find(label)) gtk_window_present(w);
    else return std::string("window not found: " + label);
    return std::nullopt;
  });
}

WindowControl::Result GtkWindowControl::set_title(const std::string& label, const std::string& title) {
  return impl_->run([this, label, title]() -> Result {
    if (GtkWindow* w = impl_->find(label)) gtk_window_set_title(w, title.c_str());
    else return std::string("window not found: " + label);
    return std::nullopt;
  });
}

WindowControl::Result GtkWindowControl::set_maximizable(const std::string& label, bool maximizable) {
  return impl_->run([this, label, maximizable]() -> Result {
    GtkWindow* w = impl_->find(label);
    if (!w) return std::string("window not found: " + label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk == nullptr) return std::nullopt;  // not realized yet: nothing to restrict
    int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE;
    if (gtk_window_get_resizable(w)) functions |= GDK_FUNC_RESIZE;
    if (gtk_window_get_deletable(w)) functions |= GDK_FUNC_CLOSE;
    if (maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
    return std::nullopt;
  });
}

WindowControl::Result GtkWindowControl::maximize(const std::string& label) {
  return impl_->run([this, label]() -> Result {
    if (GtkWindow* w = impl_->find(label)) gtk_window_maximize(w);
    else return std::string("window not found: " + label);
    return std::nullopt;
  });
}

std::optional<bool> GtkWindowControl::is_maximized(const std::string& label, std::string& error) {
  auto state = impl_->run([this, label]() -> std::optional<bool> {
    if (GtkWindow* w = impl_->find(label)) return static_cast<bool>(gtk_window_is_maximized(w));
    return std::nullopt;
  });
  if (!state) error = "window not found: " + label;
  return state;
}

WindowControl::Result GtkWindowControl::close(const std::string& label) {
  return impl_->run([this, label]() -> Result {
    if (GtkWindow* w = impl_->find(label)) gtk_widget_destroy(GTK_WIDGET(w));
    else return std::string("window not found: " + label);
    return std::nullopt;
  });
}

WindowControl::Result GtkWindowControl::request_close(const std::string& label) {
  // Posted, not waited for: the main window's close handler may hold the GTK thread.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<Impl*, std::string>*>(data);
        if (GtkWindow* w = job->first->find(job->second)) gtk_window_close(w);
        return G_SOURCE_REMOVE;
      },
      new std::pair<Impl*, std::string>(impl_.get(), label),
      [](gpointer data) { delete static_cast<std::pair<Impl*, std::string>*>(data); });
  return std::nullopt;
}

std::vector<std::string> GtkWindowControl::open_labels() {
  // Answered without the GTK thread, which a close handler may be holding: every configured
  // label; request_close skips the windows that are gone by the time it runs.
  std::vector<std::string> labels;
  for (const auto& cfg : impl_->shell->config().windows) labels.push_back(cfg.label);
  return labels;
}

void GtkWindowControl::quit_loop() { impl_->shell->quit(); }

void GtkWindowControl::on_close_request(const std::string& label, std::function<void()> handler) {
  impl_->run([this, label, handler = std::move(handler)]() mutable {
    impl_->close_handlers[label] = std::move(handler);
    return true;
  });
}

void* GtkWindowControl::native(const std::string& label) const { return impl_->find(label); }

}  // namespace norvane::core
