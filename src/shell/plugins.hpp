#pragma once
// The shell plugin operations that need no window: app identity, path helpers, the file-system
// operations (inside the download folder only) and the key-value store. The caller has already
// checked the grant (permissions.hpp); these functions check their arguments and the
// file-system scope. Thread-safe as far as KvStoreRegistry is; no GTK.
#include <filesystem>
#include <optional>

#include "shell/bridge_protocol.hpp"
#include "shell/config.hpp"
#include "shell/ipc.hpp"
#include "shell/kv_store.hpp"
#include "shell/permissions.hpp"

namespace norvane::shell {

struct AppDirs {
  std::filesystem::path home, download, document, desktop, data, config, cache, temp;
  std::filesystem::path app_data, app_config, app_cache;  // per-application: <base>/<identifier>
};

struct PluginContext {
  const ShellConfig& config;
  KvStoreRegistry& stores;
  const AppDirs& dirs;
};

// nullopt: the operation belongs to a window-side plugin (window, dialog, event, webview, ...).
[[nodiscard]] std::optional<InvokeReply> run_pure_plugin(const PluginContext& ctx, const BridgeRequest& request);

// Directory by name ("download", "appData", ...); nullopt for an unknown name.
[[nodiscard]] std::optional<std::filesystem::path> resolve_directory(const AppDirs& dirs, std::string_view name);

}  // namespace norvane::shell
