#pragma once
// The window shell's build-time configuration: application identity, the two windows and the
// one capability that grants pages their shell operations. Built once at start-up from the
// configuration files compiled into the binary and immutable afterwards (safe to share across
// threads). parse_shell_config throws ConfigError on any file that does not parse or lacks a field.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::shell {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label, page, title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  bool center = false, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, transparent = false, always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false, maximized = false, fullscreen = false, shadow = true, drag_drop_enabled = true;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window-label patterns ("*" wildcards)
  bool local_only = true;
  std::set<std::string> grants;                // "window|set_size", "store|load", ...
  std::vector<std::string> fs_allow, fs_deny;  // "$DOWNLOAD/**" style entries
  // Why a grant beyond the shell's usual set is held, by grant; each names a held grant.
  std::map<std::string, std::string> notes;
};

struct ShellConfig {
  std::string product_name, version_text, description, program_name, identifier;
  SemVer version;
  std::string default_icon;  // key of the embedded asset, "/icons/32x32.png"
  // Where a development build loads its pages from ("http://127.0.0.1:1420/"); empty when none.
  std::string dev_url;
  std::vector<WindowConfig> windows;  // creation order
  std::vector<Capability> capabilities;

  [[nodiscard]] const WindowConfig* window(std::string_view label) const;
};

[[nodiscard]] ShellConfig parse_shell_config(std::string_view shell_json,
                                             std::string_view (*capability_file)(std::string_view name));

// From the files compiled into this binary.
[[nodiscard]] ShellConfig load_embedded_shell_config();

// load_embedded_shell_config on a thread of its own with an 8 MiB stack, as the program's start
// builds it. thread_started is false when that thread could not be made; error holds the reason
// when the configuration could not be built.
struct ShellConfigBuild {
  std::optional<ShellConfig> config;
  std::string error;
  bool thread_started = false;
};
[[nodiscard]] ShellConfigBuild load_embedded_shell_config_on_big_stack();

// "1.2.3" (optionally with "-pre" / "+build"); throws ConfigError otherwise.
[[nodiscard]] SemVer parse_semver(std::string_view text);

// The origin ("http://127.0.0.1:1420") of an http address "http://host:port/" with a loopback
// host; throws ConfigError for anything else.
[[nodiscard]] std::string dev_server_origin(std::string_view url);

// Glob with "*" matching any run of characters (window-label patterns).
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace norvane::shell
