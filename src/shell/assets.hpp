#pragma once
// The embedded front-end files and how the shell's URI scheme answers a request path.
// The table is immutable (built into the binary at build time); look-ups and decompression are
// pure functions of it, safe from any thread. A missing path falls back to "index.html"
// (the single-page entry), logged at debug level.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::shell {

struct AssetEntry {
  std::string_view key;                 // "/index.html"
  const unsigned char* data = nullptr;  // Brotli stream; identical files point at the same bytes
  std::size_t size = 0;
  std::size_t raw_size = 0;
};

struct ServedAsset {
  std::string key;           // the table key that answered
  std::string bytes;         // decompressed content
  std::string content_type;  // by the key's extension
  bool fallback = false;     // true when the requested path was not in the table
};

class AssetTable {
 public:
  // entries must stay alive as long as the table; they need not be sorted.
  explicit AssetTable(std::span<const AssetEntry> entries);

  [[nodiscard]] const AssetEntry* find(std::string_view key) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::vector<std::string_view> keys() const;

  // Answers a request path as the scheme handler serves it; nullopt only when even
  // "index.html" is absent or a stored stream is corrupt.
  [[nodiscard]] std::optional<ServedAsset> serve(std::string_view request_path) const;

  // The key a request path resolves to, without decompressing (nullopt: falls back).
  [[nodiscard]] std::optional<std::string> resolve_key(std::string_view request_path) const;

 private:
  std::vector<AssetEntry> entries_;  // sorted by key
};

// Decompresses one entry; nullopt when the stream is corrupt or has the wrong size.
[[nodiscard]] std::optional<std::string> decompress(const AssetEntry& entry);

// "%2F" style escapes decoded; a malformed escape stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view in);

[[nodiscard]] std::string_view content_type_for(std::string_view key);

// The table compiled into this binary (defined in the generated source).
[[nodiscard]] std::span<const AssetEntry> embedded_assets() noexcept;

// Build-time configuration files compiled into the binary ("shell.json",
// "capabilities/main-capability.json"); empty when absent.
[[nodiscard]] std::string_view embedded_config_file(std::string_view name) noexcept;

}  // namespace norvane::shell
