#pragma once
// The native window shell on GTK 3 and WebKit2GTK: creates the configured windows, serves the
// embedded front-end under norvane://localhost, injects the page API and carries commands,
// plugin operations and events between pages and the native side.
//
// Threading: construct, open_windows and run on the GTK thread (after gtk_init). emit_all,
// emit_to, show_window, focus_window, quit and every operation of windows() may be called from
// any thread; they are posted to the GTK thread and never wait for it. Events reach each page in
// the order they were emitted, in batches (PageEventQueue, which also bounds what a page that
// falls behind can hold back). The invoke handler is called on the GTK thread and may reply from
// any thread, once; a reply that is dropped unanswered reaches the page as an error. The Shell
// must outlive the GTK main loop ; windows() may outlive it and then finds no windows.
//
// Security: only the main frame of a configured window, while it shows one of the program's own
// pages, gets answers and events: every message carries a secret that only the script put into
// that window's top frame holds, so other frames (same-origin, sandboxed or blob ones alike)
// posting to the bridge themselves are ignored without an answer. The views cannot navigate away
// from norvane://localhost (or, in a development run, from the development server).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins.hpp"
#include "shell/window_control.hpp"

namespace norvane::shell {

struct ShellOptions {
  ShellConfig config;
  AppDirs dirs;                        // app_data holds the store files
  std::filesystem::path web_data_dir;  // WebKit website data (localStorage, IndexedDB)
  std::filesystem::path web_cache_dir;
  std::span<const AssetEntry> assets;
  bool automation = false;  // let WebKitWebDriver drive the program
  // Development builds only: load the pages from this server ("http://127.0.0.1:1420/") instead of
  // the embedded files, and let its pages use the bridge. Ignored by release builds.
  std::optional<std::string> dev_url;
};

// The development server address to use, from the configuration's development URL and
// NORVANE_DEV_SERVER=1 in the environment; always nullopt in a release build.
[[nodiscard]] std::optional<std::string> dev_server_url(const ShellConfig& config);

// An event a page emitted: source window, target window (nullopt: all), name, payload.
// Called on the GTK thread.
using WebEventHook = std::function<void(const std::string& source_label, const std::optional<std::string>& target,
                                        const std::string& event, const nlohmann::json& payload)>;

class Shell final : public EventSink {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_invoke_handler(InvokeHandler handler);
  void set_web_event_hook(WebEventHook hook);

  // Creates every configured window in order and loads its page.
  void open_windows();
  // Runs the GTK main loop until the last window is gone or quit() is called.
  void run();
  void quit();

  // Posted to the GTK thread; not waited for.
  void show_window(const std::string& label);
  void focus_window(const std::string& label);

  // The window operations of the application core over this shell's windows.
  [[nodiscard]] std::shared_ptr<WindowControl> windows();

  // The same operations done at once, for the start-up on the GTK thread before run().
  [[nodiscard]] bool has_window(const std::string& label);
  [[nodiscard]] WindowControl::Result show_now(const std::string& label);
  [[nodiscard]] WindowControl::Result focus_now(const std::string& label);
  [[nodiscard]] WindowControl::Result set_title_now(const std::string& label, const std::string& title);

  void emit_all(const std::string& event, const nlohmann::json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) override;

  [[nodiscard]] KvStoreRegistry& stores();
  [[nodiscard]] const ShellConfig& config() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with windows(), which may outlive the Shell
  std::shared_ptr<WindowControl> windows_;
};

// Starts the GUI toolkit on the calling thread, which becomes the GTK thread; takes the toolkit's
// own options out of argv.
void init_toolkit(int& argc, char**& argv);

// The directories of this user for the application identifier; NORVANE_DATA_DIR, when set,
// replaces the data, configuration and cache bases (tests run against a throw-away home).
[[nodiscard]] AppDirs default_app_dirs(const std::string& identifier);

}  // namespace norvane::shell
