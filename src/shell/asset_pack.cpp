/*
 * Gathers file contents from disk into a map, then turns that map into a table of compressed
 * streams and entries that point into it. Directories are collected first, several into one map if
 * wanted, each under its own prefix; packing then walks the map once. No state is kept between
 * calls, and a failure while packing leaves by exception, so no partial table is returned.
 */
#include "shell/asset_pack.hpp"

#include <brotli/encode.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace norvane::shell {

std::string brotli_compress(const std::string& raw, int quality) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  if (out_size == 0) out_size = raw.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  // out_size went in as the buffer's capacity and now holds the bytes written; without the cut the
  // stream would carry trailing zeros.
  out.resize(out_size);
  return out;
}

PackedTable pack_assets(const SourceFiles& files, int quality) {
  PackedTable table;
  std::unordered_map<std::string, std::size_t> blob_of_content;
  for (const auto& [key, bytes] : files) {
    // The size passed here is the index the next new blob will get. If three files hold X, Y and
    // X, their entries get blobs 0, 1 and 0.
    auto [it, fresh] = blob_of_content.try_emplace(bytes, table.blobs.size());
    if (fresh) table.blobs.push_back(brotli_compress(bytes, quality));
    table.entries.push_back({key, it->second, bytes.size()});
  }
  return table;  // std::map iteration already gives sorted keys
}

void collect_directory(const std::filesystem::path& root, const std::string& prefix, SourceFiles& into) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + entry.path().string());
    std::ostringstream buf;
    buf << in.rdbuf();
    into[prefix + "/" + fs::relative(entry.path(), root).generic_string()] = buf.str();
  }
}

}  // namespace norvane::shell
