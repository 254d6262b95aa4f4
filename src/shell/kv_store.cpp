/*
 * Keeps JSON objects in memory by store name and writes one to disk on request. Every public
 * operation takes the mutex and goes through store_locked, which checks the name, then returns the
 * loaded object or reads its file. Reads and changes touch only that object; save turns it into
 * text and replaces the file.
 */
#include "shell/kv_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/json.hpp"

namespace norvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks run from general to special: "a..b" is refused as well as "..", while "." passes that
// test and needs its own. The unsigned cast lets UTF-8 bytes such as 0xC3 through, which a signed
// char would make negative and so below 0x20.
std::optional<std::string> store_name_error(std::string_view name) {
  if (name.empty()) return "store path is empty";
  if (name.front() == '/' || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return "store path must be a plain file name: " + std::string(name);
  }
  if (name.find("..") != std::string_view::npos) return "store path must not contain \"..\": " + std::string(name);
  if (name == ".") return "store path is not a file name";
  for (const char c : name) {
    // Control characters (NUL among them) would cut or garble the name on its way to the system.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "store path holds a control character";
  }
  return std::nullopt;
}

KvStoreRegistry::KvStoreRegistry(fs::path base_dir) : base_dir_(std::move(base_dir)) {}

// The caller must hold mutex_ and keep it while using the reference. The mutex is not recursive,
// so public methods must not call one another.
json& KvStoreRegistry::store_locked(std::string_view name) {
  if (auto err = store_name_error(name)) throw KvStoreError(*err);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second;
  json content = json::object();
  const fs::path file = base_dir_ / std::string(name);
  // A file that cannot be opened, like an empty one, counts as an empty store.
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    if (!buf.str().empty()) {
      try {
        content = norvane::json::parse(buf.str());
      } catch (const norvane::json::Error&) {
        content = json::value_t::discarded;
      }
      if (content.is_discarded() || !content.is_object()) {
        throw KvStoreError("store file " + std::string(name) + " is not a JSON object");
      }
    }
  }
  // Reached only after a good read, so a failed load leaves no entry and the next call reads the
  // file again.
  return stores_.emplace(std::string(name), std::move(content)).first->second;
}

void KvStoreRegistry::load(std::string_view name) {
  std::lock_guard lock(mutex_);
  (void)store_locked(name);
}

json KvStoreRegistry::get(std::string_view name, const std::string& key) {
  std::lock_guard lock(mutex_);
  const json& s = store_locked(name);
  auto it = s.find(key);
  return it == s.end() ? json() : *it;
}

void KvStoreRegistry::set(std::string_view name, const std::string& key, json value) {
  std::lock_guard lock(mutex_);
  store_locked(name)[key] = std::move(value);
}

bool KvStoreRegistry::erase(std::string_view name, const std::string& key) {
  std::lock_guard lock(mutex_);
  return store_locked(name).erase(key) > 0;
}

void KvStoreRegistry::clear(std::string_view name) {
  std::lock_guard lock(mutex_);
  store_locked(name) = json::object();
}

std::vector<std::string> KvStoreRegistry::keys(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : store_locked(name).items()) out.push_back(k);
  return out;
}

void KvStoreRegistry::save(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Invalid UTF-8 is replaced in the output instead of making dump throw.
  const std::string text = store_locked(name).dump(2, ' ', false, json::error_handler_t::replace);
  std::error_code ec;
  fs::create_directories(base_dir_, ec);
  if (ec) throw KvStoreError("cannot create store directory: " + ec.message());
  const fs::path target = base_dir_ / std::string(name);
  // In the same directory, so the rename stays within one file system. Store "prefs.json" in
  // process 42 uses ".prefs.json.tmp-42".
  const fs::path tmp = base_dir_ / ("." + std::string(name) + ".tmp-" + std::to_string(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw KvStoreError("cannot write store " + std::string(name) + ": " + std::strerror(errno));
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may be short: 4 of 10 bytes written means the next call sends 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  const int saved_errno = errno;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = ok ? errno : saved_errno;
    ::unlink(tmp.c_str());
    throw KvStoreError("cannot write store " + std::string(name) + ": " + std::strerror(err));
  }
  // The rename itself lives in the directory: until that is on disk, a crash can bring back the
  // old file.
  const int dir = ::open(base_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0;
  // Kept before close, which may change errno.
  const int sync_errno = errno;
  if (dir >= 0) ::close(dir);
  // The new file is already in place here; the error says only that the rename is not confirmed on
  // disk.
  if (!synced)
    throw KvStoreError("cannot sync store directory of " + std::string(name) + ": " + std::strerror(sync_errno));
}

}  // namespace norvane::shell
