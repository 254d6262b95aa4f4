#pragma once
// The native window shell on GTK 3 and WebKit2GTK: creates the configured windows, serves the
// embedded front-end under norvane://localhost, injects the page API and carries commands,
// plugin operations and events between pages and the native side.
//
// Threading: construct, open_windows and run on the GTK thread (after gtk_init). emit_all,
// emit_to, show_window, focus_window and close_window may be called from any thread; they are
// marshalled to the GTK thread. The invoke handler is called on the GTK thread and may reply
// from any thread, once; a reply that is dropped unanswered reaches the page as an error.
// The Shell must outlive the GTK main loop.
//
// Security: only the configured windows' own views, while they show one of the program's own
// pages, get answers and events; those views cannot navigate away from norvane://localhost.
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

namespace norvane::shell {

struct ShellOptions {
  ShellConfig config;
  AppDirs dirs;                           // app_data holds the store files
  std::filesystem::path web_data_dir;     // WebKit website data (localStorage, IndexedDB)
  std::filesystem::path web_cache_dir;
  std::span<const AssetEntry> assets;
  bool automation = false;                // let WebKitWebDriver drive the program
};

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

  void show_window(const std::string& label);
  void focus_window(const std::string& label);
  void close_window(const std::string& label);  // destroys it; no close request

  void emit_all(const std::string& event, const nlohmann::json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) override;

  [[nodiscard]] KvStoreRegistry& stores();
  [[nodiscard]] const ShellConfig& config() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The directories of this user for the application identifier; NORVANE_DATA_DIR, when set,
// replaces the data, configuration and cache bases (tests run against a throw-away home).
[[nodiscard]] AppDirs default_app_dirs(const std::string& identifier);

}  // namespace norvane::shell
