/*
 * Answers request paths from a sorted table of Brotli streams. A path is percent-decoded, tried
 * against a few candidate keys by binary search, and the entry found is decompressed. The content
 * type comes from the key that answered, not from the path requested. Nothing is cached, so each
 * answered request decompresses its entry anew.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "platform/log.hpp"

namespace norvane::shell {

// Only the records are copied; their keys and data still point into the caller's memory. The
// binary search in find relies on this sort.
AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries.begin(), entries.end()) {
  std::sort(entries_.begin(), entries_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

// Candidates are tried in order, so an exact key wins over a page of the same name. Both "about"
// and "/about" try /about, /about.html and /about/index.html, while "" and "/" become /index.html.
std::optional<std::string> AssetTable::resolve_key(std::string_view request_path) const {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if (find(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  ServedAsset out;
  if (auto key = resolve_key(request_path)) {
    out.key = std::move(*key);
  } else {
    log::root_logger().debug("asset not found: {}, answering with index.html", request_path);
    out.key = "/index.html";
    out.fallback = true;
  }
  // The fallback key is looked up like any other, so a table without it ends in nullopt here.
  const AssetEntry* entry = find(out.key);
  if (!entry) return std::nullopt;
  auto bytes = decompress(*entry);
  if (!bytes) return std::nullopt;
  out.bytes = std::move(*bytes);
  out.content_type = std::string(content_type_for(out.key));
  return out;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.raw_size, '\0');
  std::size_t decoded = entry.raw_size;
  // An empty file still has a (one byte) stream; the output buffer may then be empty.
  uint8_t dummy = 0;
  auto* dst = entry.raw_size ? reinterpret_cast<uint8_t*>(out.data()) : &dummy;
  // decoded goes in as the buffer's capacity and comes back as the bytes written. A stream longer
  // than raw_size fails in the decoder; a shorter one is caught by the comparison.
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.raw_size) {
    return std::nullopt;
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must exist: in "%41" i + 2 is 2, below the size of 3, and the result is 4 * 16 +
    // 1 = 65, 'A'. A cut-off "%4" is copied as it is. Output is not scanned again, so "%2541"
    // gives "%41".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},     {".css", "text/css"},          {".png", "image/png"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},     {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},       {".webp", "image/webp"},
      {".mp3", "audio/mpeg"},     {".wav", "audio/wav"},         {".ttf", "font/ttf"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace norvane::shell
