#pragma once
// The per-user key-value store behind the page's store operations: one JSON object per store
// file under one base directory. Every handle on the same file name shares one in-memory store;
// changes reach disk only on save, which writes a temporary file and renames it over the old
// one and then syncs the directory, so a crash never leaves a half-written file or undoes a
// finished save. Store names are plain file names: empty names, path separators, "..", absolute
// paths and control characters are refused (KvStoreError).
// Thread-safe (one mutex); a file that exists but does not parse is reported, never overwritten
// by a load.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::shell {

struct KvStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// nullopt when name is an acceptable store file name, else why not.
[[nodiscard]] std::optional<std::string> store_name_error(std::string_view name);

class KvStoreRegistry {
 public:
  explicit KvStoreRegistry(std::filesystem::path base_dir);

  // Loads the file into memory unless that store is already loaded (then shares it).
  void load(std::string_view name);
  [[nodiscard]] nlohmann::json get(std::string_view name, const std::string& key);  // null when absent
  void set(std::string_view name, const std::string& key, nlohmann::json value);
  bool erase(std::string_view name, const std::string& key);  // true when the key existed
  void clear(std::string_view name);
  [[nodiscard]] std::vector<std::string> keys(std::string_view name);
  void save(std::string_view name);

  [[nodiscard]] const std::filesystem::path& base_dir() const { return base_dir_; }

 private:
  nlohmann::json& store_locked(std::string_view name);  // loads on first use

  std::filesystem::path base_dir_;
  std::mutex mutex_;
  std::map<std::string, nlohmann::json, std::less<>> stores_;
};

}  // namespace norvane::shell
