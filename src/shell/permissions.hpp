#pragma once
// Who may call which shell operation. A plugin operation passes only when the capability grants
// it, the calling window's label matches the capability's windows and the page is one of the
// program's own (origin norvane://localhost). File-system operations must also name a path that,
// with symlinks and ".." resolved, lies inside the scope's allow list (the download folder).
// Pure functions over an immutable configuration; thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace norvane::shell {

inline constexpr std::string_view kScheme = "norvane";
inline constexpr std::string_view kOrigin = "norvane://localhost";

// True for "norvane://localhost" and anything below "norvane://localhost/"; also for dev_origin
// ("http://127.0.0.1:1420") and anything below it when dev_origin is not empty (development runs).
[[nodiscard]] bool is_own_page(std::string_view uri, std::string_view dev_origin = {});

// True when the view labelled window_label showing page_uri may use the bridge at all
// (own named commands included): a window of some capability, on an own page.
[[nodiscard]] bool bridge_allowed(const ShellConfig& config, std::string_view window_label, std::string_view page_uri,
                                  std::string_view dev_origin = {});

// nullopt when allowed; else the refusal text answered to the page.
[[nodiscard]] std::optional<std::string> check_plugin_call(const ShellConfig& config, std::string_view plugin,
                                                           std::string_view op, std::string_view window_label,
                                                           std::string_view page_uri, std::string_view dev_origin = {});

// The canonical form of path when it lies inside the file-system scope (entries "$DOWNLOAD",
// "$DOWNLOAD/*", "$DOWNLOAD/**" with $DOWNLOAD = download_dir); nullopt when outside or not absolute.
// A path that does not exist yet is resolved through its deepest existing ancestor.
[[nodiscard]] std::optional<std::filesystem::path> fs_scope_check(const Capability& capability,
                                                                  const std::filesystem::path& path,
                                                                  const std::filesystem::path& download_dir);

}  // namespace norvane::shell
