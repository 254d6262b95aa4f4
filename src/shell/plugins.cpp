/*
 * Answers plugin requests that need no window. run_pure_plugin picks a runner by plugin name, and
 * the runner picks the operation and reads its arguments from the JSON. Argument errors are thrown
 * from the readers and become failure replies in that one place. The path operations only compute
 * paths, while the file operations first pass the name through fs_scope_check and then work on the
 * path it returns.
 */
#include "shell/plugins.hpp"

#include "platform/crypto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace norvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Has its own catch in run_pure_plugin, so its text reaches the page without the plugin and
// operation put before it. It does not derive from std::exception, so the readers that throw it
// must be called inside that try.
struct ArgError {
  std::string text;
};

// A missing argument and one of another type get the same refusal. Arguments that are not a JSON
// object at all do too, because find then returns end().
std::string string_arg(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) throw ArgError{std::string("missing text argument ") + name};
  return it->get<std::string>();
}

// One element that is not a text refuses the whole list; an empty list is accepted and gives an
// empty vector.
std::vector<std::string> strings_arg(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_array()) throw ArgError{std::string("missing list argument ") + name};
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) throw ArgError{std::string("argument ") + name + " must hold texts"};
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string generic(const fs::path& p) { return p.generic_string(); }

// Closes on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a checked path (canonical: no symbolic link in it) one directory at a time, following no
// symbolic link: a link put in place after the scope check makes the open fail instead of
// leading outside the download folder.
int open_without_links(const fs::path& canonical, int flags, mode_t mode = 0) {
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -1;
  for (const auto& part : canonical.parent_path().relative_path()) {
    const int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    ::close(dir.fd);
    // dir owns the new descriptor from here, so its destructor closes the current one on every
    // return. For "/home/u/a.txt" the loop opens home and then u, and the last call opens a.txt
    // relative to u.
    dir.fd = next;
  }
  return ::openat(dir.fd, canonical.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::optional<std::string> read_regular_file(const fs::path& canonical) {
  // O_NONBLOCK is needed at the open itself: a FIFO without a writer would otherwise block here,
  // before fstat can tell what it is.
  Fd file(open_without_links(canonical, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  // Only regular files: a directory reads as nothing, a FIFO would hold the GUI thread.
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A failure halfway discards what was read, so the caller never gets part of a file as if it
    // were the whole.
    if (n < 0) return std::nullopt;
    // Zero marks the end of the file. An empty file therefore gives an empty text, which is
    // distinct from nullopt.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Base64 of a generated file the page writes, at most 64 MiB of contents.
constexpr std::size_t kMaxBinaryFileBase64 = (std::size_t{64} << 20) / 3 * 4 + 4;

bool write_regular_file(const fs::path& canonical, const std::string& contents) {
  // The mode counts only when the file is created, and the umask reduces it. With O_NONBLOCK,
  // opening a FIFO that has no reader fails instead of waiting.
  Fd file(open_without_links(canonical, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::size_t done = 0;
  while (done < contents.size()) {
    // A write may take only part of the data: if 4 of 10 bytes are accepted, the next call starts
    // at offset 4 with 6 left.
    const ssize_t n = ::write(file.fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

InvokeReply run_app(const PluginContext& ctx, const std::string& op) {
  if (op == "name") return InvokeReply::success(ctx.config.product_name);
  if (op == "version") return InvokeReply::success(ctx.config.version_text);
  if (op == "identifier") return InvokeReply::success(ctx.config.identifier);
  // The shell is built with the program, so its version is the program's own.
  if (op == "shell_version") return InvokeReply::success(ctx.config.version_text);
  // The AppImage runtime sets APPIMAGE for the program it starts; without that variable the answer
  // is "deb".
  if (op == "bundle_type") return InvokeReply::success(std::getenv("APPIMAGE") ? "appimage" : "deb");
  return InvokeReply::failure("app|" + op + " is not supported");
}

InvokeReply run_path(const PluginContext& ctx, const std::string& op, const json& args) {
  if (op == "basename") {
    std::string base = fs::path(string_arg(args, "path")).lexically_normal().filename().string();
    // A trailing slash leaves an empty filename: "/a/b/" has the parent "/a/b", whose filename "b"
    // is the answer.
    if (base.empty()) base = fs::path(string_arg(args, "path")).lexically_normal().parent_path().filename().string();
    if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
      const std::string e = ext->get<std::string>();
      // The ending is cut exactly as given, so "a.txt" with ".txt" gives "a", but with "txt" it
      // gives "a.". A name that equals the ending is kept whole, so the result does not become
      // empty.
      if (!e.empty() && base.size() > e.size() && base.ends_with(e)) base.resize(base.size() - e.size());
    }
    return InvokeReply::success(base);
  }
  if (op == "dirname") {
    fs::path p = fs::path(string_arg(args, "path")).lexically_normal();
    if (p.has_filename()) return InvokeReply::success(generic(p.parent_path()));
    // With a trailing slash the first parent_path only removes the slash: "/a/b/" becomes "/a/b"
    // and then "/a", the same answer as for "/a/b".
    return InvokeReply::success(generic(p.parent_path().parent_path()));
  }
  if (op == "extname") {
    // The extension starts at the last dot, so "a.tar.gz" answers "gz". A leading dot alone does
    // not start one, so ".profile" is refused.
    const std::string ext = fs::path(string_arg(args, "path")).extension().string();
    if (ext.empty()) return InvokeReply::failure("path has no extension");
    return InvokeReply::success(ext.substr(1));
  }
  if (op == "is_absolute") return InvokeReply::success(fs::path(string_arg(args, "path")).is_absolute());
  if (op == "normalize") return InvokeReply::success(generic(fs::path(string_arg(args, "path")).lexically_normal()));
  if (op == "join" || op == "resolve") {
    fs::path out = op == "resolve" ? fs::current_path() : fs::path();
    // An absolute part replaces what was joined before it: "a", "/b", "c" gives "/b/c". For
    // resolve, such a part also discards the current directory.
    for (const auto& part : strings_arg(args, "paths")) out /= part;
    return InvokeReply::success(generic(out.lexically_normal()));
  }
  if (op == "resolve_directory") {
    auto dir = resolve_directory(ctx.dirs, string_arg(args, "directory"));
    if (!dir) return InvokeReply::failure("unknown directory " + string_arg(args, "directory"));
    fs::path out = *dir;
    if (auto sub = args.find("path"); sub != args.end() && sub->is_string() && !sub->get<std::string>().empty()) {
      out /= sub->get<std::string>();
    }
    return InvokeReply::success(generic(out.lexically_normal()));
  }
  return InvokeReply::failure("path|" + op + " is not supported");
}

InvokeReply run_fs(const PluginContext& ctx, const std::string& op, const json& args) {
  const std::string raw = string_arg(args, "path");
  // The scope comes from the first configured capability; with none configured every path is
  // refused.
  const Capability* cap = ctx.config.capabilities.empty() ? nullptr : &ctx.config.capabilities.front();
  auto path = cap ? fs_scope_check(*cap, fs::path(raw), ctx.dirs.download) : std::nullopt;
  if (!path) return InvokeReply::failure("forbidden path: " + raw);
  std::error_code ec;
  // The error_code form answers false when the file cannot be examined, instead of throwing.
  if (op == "exists") return InvokeReply::success(fs::exists(*path, ec));
  if (op == "read_text_file") {
    auto text = read_regular_file(*path);
    if (!text) return InvokeReply::failure("cannot read " + raw);
    return InvokeReply::success(std::move(*text));
  }
  if (op == "write_text_file") {
    const std::string contents = string_arg(args, "contents");
    if (!write_regular_file(*path, contents)) return InvokeReply::failure("cannot write " + raw);
    return InvokeReply::success(nullptr);
  }
  if (op == "write_binary_file") {
    // The page's generated files (a PDF report); the contents come as strict Base64.
    const std::string text = string_arg(args, "base64");
    // Checked before decoding, so an oversized text is not expanded in memory. 64 MiB is
    // 67,108,864 bytes: 22,369,621 groups of three take 89,478,484 characters and the byte left
    // over takes four more, which makes the limit 89,478,488.
    if (text.size() > kMaxBinaryFileBase64) return InvokeReply::failure("file too large: " + raw);
    auto bytes = crypto::base64_decode(text);
    if (!bytes) return InvokeReply::failure("contents are not Base64: " + raw);
    if (!write_regular_file(*path, std::string(bytes->begin(), bytes->end())))
      return InvokeReply::failure("cannot write " + raw);
    return InvokeReply::success(nullptr);
  }
  return InvokeReply::failure("fs|" + op + " is not supported");
}

InvokeReply run_store(const PluginContext& ctx, const std::string& op, const json& args) {
  const std::string name = string_arg(args, "path");
  auto& stores = ctx.stores;
  if (op == "load") {
    stores.load(name);
    return InvokeReply::success(nullptr);
  }
  if (op == "get") return InvokeReply::success(stores.get(name, string_arg(args, "key")));
  if (op == "set") {
    auto value = args.find("value");
    // A set without a value passes JSON null to the store instead of being refused.
    stores.set(name, string_arg(args, "key"), value == args.end() ? json() : *value);
    return InvokeReply::success(nullptr);
  }
  if (op == "delete") return InvokeReply::success(stores.erase(name, string_arg(args, "key")));
  if (op == "clear") {
    stores.clear(name);
    return InvokeReply::success(nullptr);
  }
  if (op == "keys") return InvokeReply::success(stores.keys(name));
  if (op == "save") {
    stores.save(name);
    return InvokeReply::success(nullptr);
  }
  return InvokeReply::failure("store|" + op + " is not supported");
}

}  // namespace

std::optional<fs::path> resolve_directory(const AppDirs& d, std::string_view name) {
  const std::pair<std::string_view, const fs::path*> table[] = {
      {"home", &d.home},        {"download", &d.download},     {"document", &d.document},    {"desktop", &d.desktop},
      {"data", &d.data},        {"config", &d.config},         {"cache", &d.cache},          {"temp", &d.temp},
      {"appData", &d.app_data}, {"appLocalData", &d.app_data}, {"appConfig", &d.app_config}, {"appCache", &d.app_cache},
  };
  std::string lowered(name);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [key, path] : table) {
    std::string k(key);
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A directory with no path set counts as unknown; returning it would let a caller build a
    // relative path from it.
    if (k == lowered && !path->empty()) return *path;
  }
  return std::nullopt;
}

std::optional<InvokeReply> run_pure_plugin(const PluginContext& ctx, const BridgeRequest& req) {
  try {
    if (req.plugin == "app") return run_app(ctx, req.op);
    if (req.plugin == "path") return run_path(ctx, req.op, req.args);
    if (req.plugin == "fs") return run_fs(ctx, req.op, req.args);
    if (req.plugin == "store") return run_store(ctx, req.op, req.args);
  } catch (const ArgError& e) {
    return InvokeReply::failure(e.text);
  } catch (const KvStoreError& e) {
    return InvokeReply::failure(e.what());
  } catch (const std::exception& e) {
    // Catches what the library calls throw, such as fs::current_path when the current directory no
    // longer exists, so the page still gets a reply.
    return InvokeReply::failure(req.plugin + "|" + req.op + " failed: " + e.what());
  }
  // Only an unmatched plugin name gets here; an unknown operation of a matched plugin has already
  // been answered with a failure.
  return std::nullopt;
}

}  // namespace norvane::shell
