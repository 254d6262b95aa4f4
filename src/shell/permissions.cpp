/*
 * Decides in two separate ways. For calls, capability_for picks the first capability that fits the
 * window and the page, and the grant is looked up in that one alone. For files, fs_scope_check
 * resolves both the path and the download folder, compares them element by element and lets a deny
 * entry win over an allow entry; a path that cannot be resolved is refused.
 */
#include "shell/permissions.hpp"

#include <system_error>

namespace norvane::shell {

namespace fs = std::filesystem;

bool is_own_page(std::string_view uri, std::string_view dev_origin) {
  auto below = [uri](std::string_view origin) {
    // Every text starts with an empty one, so without the first test an empty dev_origin would
    // accept an empty uri or one that begins with a slash.
    if (origin.empty() || !uri.starts_with(origin)) return false;
    std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/';
  };
  return below(kOrigin) || below(dev_origin);
}

namespace {

const Capability* capability_for(const ShellConfig& config, std::string_view window_label, std::string_view page_uri,
                                 std::string_view dev_origin) {
  for (const auto& cap : config.capabilities) {
    if (cap.local_only && !is_own_page(page_uri, dev_origin)) continue;
    for (const auto& pattern : cap.windows) {
      // The first fit wins; a later capability for the same window adds no grants.
      if (label_matches(pattern, window_label)) return &cap;
    }
  }
  return nullptr;
}

// Resolves symlinks of the existing part and ".." of the rest.
std::optional<fs::path> canonical_lenient(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return out.lexically_normal();
}

// How many path elements child lies below parent; nullopt when it is not below it at all.
std::optional<std::size_t> depth_below(const fs::path& child, const fs::path& parent) {
  // Elements are compared whole: "/d/get/a/b" lies 2 below "/d/get", while "/d/get2" is not below
  // it, as a plain text prefix would suggest.
  auto c = child.begin(), p = parent.begin();
  for (; p != parent.end(); ++p) {
    if (p->empty()) continue;  // trailing separator
    while (c != child.end() && c->empty()) ++c;
    if (c == child.end() || *c != *p) return std::nullopt;
    ++c;
  }
  std::size_t depth = 0;
  for (; c != child.end(); ++c) {
    if (!c->empty()) ++depth;
  }
  return depth;
}

bool matches_scope_entry(const std::string& entry, const fs::path& canonical, const fs::path& download) {
  static constexpr std::string_view kDownload = "$DOWNLOAD";
  if (!std::string_view(entry).starts_with(kDownload)) return false;  // only the download folder is defined
  std::string_view tail = std::string_view(entry).substr(kDownload.size());
  auto depth = depth_below(canonical, download);
  if (!depth) return false;
  if (tail.empty()) return *depth == 0;
  if (tail == "/*") return *depth == 1;
  if (tail == "/**") return *depth >= 1;
  return false;
}

}  // namespace

bool bridge_allowed(const ShellConfig& config, std::string_view window_label, std::string_view page_uri,
                    std::string_view dev_origin) {
  return capability_for(config, window_label, page_uri, dev_origin) != nullptr;
}

std::optional<std::string> check_plugin_call(const ShellConfig& config, std::string_view plugin, std::string_view op,
                                             std::string_view window_label, std::string_view page_uri,
                                             std::string_view dev_origin) {
  const Capability* cap = capability_for(config, window_label, page_uri, dev_origin);
  std::string name = std::string(plugin) + "|" + std::string(op);
  if (!cap || !cap->grants.contains(name)) {
    return name + " not allowed on window \"" + std::string(window_label) + "\"";
  }
  return std::nullopt;
}

std::optional<fs::path> fs_scope_check(const Capability& capability, const fs::path& path,
                                       const fs::path& download_dir) {
  if (!path.is_absolute() || download_dir.empty()) return std::nullopt;
  auto canonical = canonical_lenient(path);
  auto download = canonical_lenient(download_dir);
  if (!canonical || !download) return std::nullopt;
  for (const auto& deny : capability.fs_deny) {
    if (matches_scope_entry(deny, *canonical, *download)) return std::nullopt;
  }
  for (const auto& allow : capability.fs_allow) {
    // Returns the resolved path, so that the caller opens what was checked and not the spelling it
    // was given.
    if (matches_scope_entry(allow, *canonical, *download)) return canonical;
  }
  return std::nullopt;
}

}  // namespace norvane::shell
