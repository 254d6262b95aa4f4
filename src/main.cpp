// Assembles the program: the shell configuration, the window shell, the dispatcher with every
// subsystem's commands, and the event bus between them.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/event_bus.hpp"
#include "platform/runtime.hpp"
#include "shell/shell.hpp"

namespace {

using norvane::shell::ShellConfig;

struct ConfigBuild {
  std::optional<ShellConfig> config;
  std::string error;
};

// Built on a thread of its own with an 8 MiB stack, as the start-up requires.
bool build_config_on_big_stack(ConfigBuild& out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* build = static_cast<ConfigBuild*>(arg);
        try {
          build->config = norvane::shell::load_embedded_shell_config();
        } catch (const std::exception& e) {
          build->error = e.what();
        }
        return nullptr;
      },
      &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// Until the setup routine takes it over: show the main window after 2 s, hand it the focus
// and close the splash window 4 s later.
void run_splash_sequence(const std::shared_ptr<norvane::shell::Shell>& shell) {
  shell->show_window("splash");
  shell->focus_window("splash");
  auto* held = new std::shared_ptr<norvane::shell::Shell>(shell);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 2000, [](gpointer data) -> gboolean {
    auto& s = *static_cast<std::shared_ptr<norvane::shell::Shell>*>(data);
    s->show_window("main");
    g_timeout_add_full(G_PRIORITY_DEFAULT, 4000, [](gpointer data) -> gboolean {
      auto& s = *static_cast<std::shared_ptr<norvane::shell::Shell>*>(data);
      s->focus_window("main");
      s->close_window("splash");
      return G_SOURCE_REMOVE;
    }, new std::shared_ptr<norvane::shell::Shell>(s), [](gpointer data) {
      delete static_cast<std::shared_ptr<norvane::shell::Shell>*>(data);
    });
    return G_SOURCE_REMOVE;
  }, held, [](gpointer data) { delete static_cast<std::shared_ptr<norvane::shell::Shell>*>(data); });
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  ConfigBuild build;
  if (!build_config_on_big_stack(build)) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  if (!build.config) {
    std::fprintf(stderr, "error while building the window shell configuration: %s\n", build.error.c_str());
    return 101;
  }

  gtk_init(&argc, &argv);
  const auto dirs = norvane::shell::default_app_dirs(build.config->identifier);
  norvane::shell::ShellOptions options{*build.config, dirs, dirs.app_data / "webkit", dirs.app_cache / "webkit",
                                       norvane::shell::embedded_assets(), automation};
  auto shell = std::make_shared<norvane::shell::Shell>(std::move(options));

  norvane::platform::Runtime runtime;
  auto bus = std::make_shared<norvane::core::EventBus>(shell);
  auto state = std::make_shared<const norvane::core::AppState>(norvane::core::AppState::with_defaults());
  norvane::core::CommandDispatcher dispatcher(state, bus, runtime.executor());
  try {
    norvane::core::register_all_commands(dispatcher);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command registration failed: %s\n", e.what());
    return 1;
  }
  shell->set_invoke_handler(dispatcher.invoke_handler());
  shell->set_web_event_hook([bus](const std::string&, const std::optional<std::string>&, const std::string& event,
                                  const nlohmann::json& payload) { bus->deliver_from_page(event, payload); });

  shell->open_windows();
  run_splash_sequence(shell);
  shell->run();
  return 0;
}
