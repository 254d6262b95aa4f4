#pragma once
// Build-time packing of the front-end files into the embedded asset table: every file is
// Brotli-compressed once per distinct content, so byte-identical files share one blob.
// Used by the asset packer program at build time and by tests; no GTK, no global state.
// Errors (a file that cannot be read, a compressor failure) throw std::runtime_error.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace norvane::shell {

struct PackedEntry {
  std::string key;       // "/index.html": path relative to the distribution root, leading "/"
  std::size_t blob = 0;  // index into PackedTable::blobs
  std::size_t raw_size = 0;
};

struct PackedTable {
  std::vector<std::string> blobs;    // Brotli streams, each distinct content once
  std::vector<PackedEntry> entries;  // sorted by key
};

// Files by key ("/icons/32x32.png" -> bytes). A later key wins nothing: keys are unique by construction.
using SourceFiles = std::map<std::string, std::string>;

[[nodiscard]] PackedTable pack_assets(const SourceFiles& files, int quality = 11);

// Reads every regular file below root into keys prefix + "/" + relative path (prefix "" or "/icons").
// Symlinks to files are followed; hidden files are included as they are part of the build output.
void collect_directory(const std::filesystem::path& root, const std::string& prefix, SourceFiles& into);

[[nodiscard]] std::string brotli_compress(const std::string& raw, int quality);

}  // namespace norvane::shell
