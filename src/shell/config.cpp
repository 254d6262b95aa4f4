/*
 * Builds the shell's configuration from JSON text and checks it on the way, so that code using the
 * result need not repeat those checks. The main document is read first; the capability names it
 * lists then decide which further texts are fetched through a callback and parsed. Defects are
 * reported as ConfigError, and loading stops at the first one. The big-stack variant runs the same
 * load on a thread of its own and hands a failure back as text instead of throwing.
 */
#include "shell/config.hpp"

#include <pthread.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "shell/assets.hpp"

namespace norvane::shell {

namespace {

using nlohmann::json;

// Reads a required field. contains is false for a value that is not an object, so such input is
// reported as a missing field. A null is present but does not convert to a string, number or bool,
// so it counts as the wrong type.
template <typename T>
T field(const json& j, const char* name) {
  if (!j.contains(name)) throw ConfigError(std::string("configuration field missing: ") + name);
  try {
    return j.at(name).get<T>();
  } catch (const json::exception&) {
    throw ConfigError(std::string("configuration field has the wrong type: ") + name);
  }
}

// Absent and null both mean no value; a present value of the wrong type still throws.
std::optional<int> optional_int(const json& j, const char* name) {
  if (!j.contains(name) || j.at(name).is_null()) return std::nullopt;
  return field<int>(j, name);
}

WindowConfig parse_window(const json& w) {
  WindowConfig c;
  c.label = field<std::string>(w, "label");
  if (c.label.empty()) throw ConfigError("window label is empty");
  c.page = field<std::string>(w, "page");
  c.title = field<std::string>(w, "title");
  c.width = field<int>(w, "width");
  c.height = field<int>(w, "height");
  c.min_width = optional_int(w, "minWidth");
  c.min_height = optional_int(w, "minHeight");
  c.center = field<bool>(w, "center");
  c.visible = field<bool>(w, "visible");
  c.focus = field<bool>(w, "focus");
  c.focusable = field<bool>(w, "focusable");
  c.resizable = field<bool>(w, "resizable");
  c.maximizable = field<bool>(w, "maximizable");
  c.minimizable = field<bool>(w, "minimizable");
  c.closable = field<bool>(w, "closable");
  c.decorations = field<bool>(w, "decorations");
  c.transparent = field<bool>(w, "transparent");
  c.always_on_top = field<bool>(w, "alwaysOnTop");
  c.always_on_bottom = field<bool>(w, "alwaysOnBottom");
  c.skip_taskbar = field<bool>(w, "skipTaskbar");
  c.maximized = field<bool>(w, "maximized");
  c.fullscreen = field<bool>(w, "fullscreen");
  c.shadow = field<bool>(w, "shadow");
  c.drag_drop_enabled = field<bool>(w, "dragDropEnabled");
  // The label is already known here, so the message can name the window. The optional minimum
  // sizes are not range-checked.
  if (c.width <= 0 || c.height <= 0) throw ConfigError("window size must be positive: " + c.label);
  return c;
}

// Flattens the grants into "plugin|op" strings, takes the denied ones out again, and then checks
// the notes against what is left.
Capability parse_capability(const json& j) {
  Capability c;
  c.identifier = field<std::string>(j, "identifier");
  c.windows = field<std::vector<std::string>>(j, "windows");
  c.local_only = field<bool>(j, "local");
  if (!field<std::vector<std::string>>(j, "remote").empty()) {
    throw ConfigError("remote origins are not supported in capability " + c.identifier);
  }
  const json grants = field<json>(j, "grants");
  // Reading a field as json accepts any type, so the shape has to be checked separately.
  if (!grants.is_object()) throw ConfigError("grants of " + c.identifier + " are not an object");
  for (const auto& [plugin, ops] : grants.items()) {
    // {"window": ["set_size", "close"]} gives "window|set_size" and "window|close". An op that is
    // not a string throws a library exception, which parse_shell_config turns into a ConfigError.
    for (const auto& op : ops) c.grants.insert(plugin + "|" + op.get<std::string>());
  }
  // Denials use the same "plugin|op" form and must come after all grants are in, so that a denial
  // wins. One that matches no grant has no effect.
  for (const auto& denied : field<std::vector<std::string>>(j, "deny")) c.grants.erase(denied);
  const json scope = field<json>(j, "fsScope");
  c.fs_allow = field<std::vector<std::string>>(scope, "allow");
  c.fs_deny = field<std::vector<std::string>>(scope, "deny");
  if (j.contains("notes")) c.notes = field<std::map<std::string, std::string>>(j, "notes");
  for (const auto& [grant, why] : c.notes) {
    // Runs after the denials, so a note on a grant that was denied is refused as well.
    if (!c.grants.contains(grant) || why.empty()) throw ConfigError("note of " + c.identifier + " names no held grant");
  }
  return c;
}

}  // namespace

// The pointer goes into the windows vector and is valid only until that vector changes. The first
// window with the label wins.
const WindowConfig* ShellConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Reads three numbers separated by dots. "1.4.2-beta" gives 1, 4 and 2; the text from '-' or '+'
// on is accepted without being looked at. "1.4" fails for want of a second dot.
SemVer parse_semver(std::string_view text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw ConfigError("version does not parse: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw ConfigError("version does not parse: " + std::string(text));
      ++p;
    }
  }
  if (p != end && *p != '-' && *p != '+') throw ConfigError("version does not parse: " + std::string(text));
  return v;
}

std::string dev_server_origin(std::string_view url) {
  static constexpr std::string_view kHttp = "http://";
  // Always throws; the string return type only lets each check below be written as a return.
  auto refuse = [&]() -> std::string { throw ConfigError("development URL does not parse: " + std::string(url)); };
  if (!url.starts_with(kHttp)) return refuse();
  std::string_view rest = url.substr(kHttp.size());
  const auto slash = rest.find('/');
  // The first slash must also be the last character, which rules out a path, and a query or
  // fragment after it.
  if (slash == std::string_view::npos || slash + 1 != rest.size()) return refuse();
  const std::string_view authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  const std::string_view host = authority.substr(0, colon), port = authority.substr(colon + 1);
  // The page server only ever runs on this machine; a remote one would get the whole bridge.
  if (host != "127.0.0.1" && host != "localhost") return refuse();
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The end test refuses trailing characters such as "80x", and ec catches an empty port or one
  // too large for int.
  if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) return refuse();
  return std::string(kHttp) + std::string(authority);
}

// The whole label has to match, and '*' stands for any run of characters, including none.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries what follows it. With "a*b" and
      // "axbyb" the first 'b' matches too early; mark then moves on to the last 'b', and the match
      // succeeds.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// capability_file returns the text for a name, and an empty view means the file is absent. Windows
// are parsed before capabilities, so a bad window is reported first.
ShellConfig parse_shell_config(std::string_view shell_json, std::string_view (*capability_file)(std::string_view)) {
  json j;
  try {
    j = norvane::json::parse(shell_json);
  } catch (const std::exception& e) {
    throw ConfigError(std::string("shell configuration does not parse: ") + e.what());
  }
  ShellConfig c;
  c.product_name = field<std::string>(j, "productName");
  c.version_text = field<std::string>(j, "version");
  c.version = parse_semver(c.version_text);
  c.description = field<std::string>(j, "description");
  c.program_name = field<std::string>(j, "programName");
  c.identifier = field<std::string>(j, "identifier");
  if (c.identifier.empty() || c.identifier.find('/') != std::string::npos ||
      c.identifier.find("..") != std::string::npos) {
    throw ConfigError("application identifier is not a reverse-domain name: " + c.identifier);
  }
  c.default_icon = "/" + field<std::string>(j, "defaultIcon");
  // A null devUrl counts as absent. Otherwise the origin is computed only for its checks, and
  // dev_url keeps the full text.
  if (j.contains("devUrl") && !j.at("devUrl").is_null()) {
    c.dev_url = field<std::string>(j, "devUrl");
    (void)dev_server_origin(c.dev_url);
  }
  const json windows = field<json>(j, "windows");
  for (const auto& w : windows) c.windows.push_back(parse_window(w));
  for (const auto& id : field<std::vector<std::string>>(j, "capabilities")) {
    std::string_view text = capability_file("capabilities/" + id + ".json");
    if (text.empty()) throw ConfigError("capability file missing: " + id);
    // Reader errors, library exceptions and failed checks are all rethrown with the id, as their
    // own text may not say which capability they came from.
    try {
      c.capabilities.push_back(parse_capability(norvane::json::parse(text)));
    } catch (const std::exception& e) {
      throw ConfigError("capability " + id + " does not parse: " + e.what());
    }
    // The id that named the file must be repeated inside it, so a file stored under another name
    // is refused.
    if (c.capabilities.back().identifier != id) throw ConfigError("capability identifier mismatch: " + id);
  }
  return c;
}

ShellConfig load_embedded_shell_config() {
  std::string_view text = embedded_config_file("shell.json");
  if (text.empty()) throw ConfigError("shell configuration is not compiled in");
  return parse_shell_config(text, [](std::string_view name) { return embedded_config_file(name); });
}

}  // namespace norvane::shell

namespace norvane::shell {

// Runs the load on a thread with an 8 MiB stack, whatever the stack size of the caller, and waits
// for it.
ShellConfigBuild load_embedded_shell_config_on_big_stack() {
  ShellConfigBuild out;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* build = static_cast<ShellConfigBuild*>(arg);
        // An exception must not leave a thread's start function, as that would end the process, so
        // its text is stored for the caller.
        try {
          build->config = load_embedded_shell_config();
        } catch (const std::exception& e) {
          build->error = e.what();
        }
        return nullptr;
      },
      &out);
  pthread_attr_destroy(&attr);
  // Without a thread nothing was loaded; the caller has to test thread_started before it reads
  // config or error.
  if (rc != 0) return out;
  // The thread writes into the local out, so it must have finished before out is read or returned.
  pthread_join(thread, nullptr);
  out.thread_started = true;
  return out;
}

}  // namespace norvane::shell
