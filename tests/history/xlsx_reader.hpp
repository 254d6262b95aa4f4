/*
 * Turns the bytes of a zip into a map from entry name to unpacked content, then picks cells out of
 * worksheet XML with regular expressions. The map from read_zip goes to read_cells together with
 * the entry name of the wanted sheet, and xml_text undoes entity escaping in both shared strings
 * and cell text. A wrong signature or a failed inflate throws. The patterns accept a narrow shape
 * of XML, so a change in the written markup may need a matching change here.
 */
#pragma once
// Reads a written workbook back for the tests: the zip's entries (through its central directory,
// stored or deflated) and the cells of a worksheet with shared strings resolved.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

namespace norvane::testing {

inline std::map<std::string, std::string> read_zip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended. Low byte
  // first: 0x50 0x4b gives 0x4b50. A read past the end throws from at().
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(zip.at(at)) |
                                      (static_cast<unsigned char>(zip.at(at + 1)) << 8));
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // Searched from the back because this record closes the archive, and the same four bytes could
  // turn up earlier in packed data.
  const auto eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("not a zip");
  const std::uint32_t entries = u16(eocd + 10);
  std::size_t at = u32(eocd + 16);
  std::map<std::string, std::string> out;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (u32(at) != 0x02014b50) throw std::runtime_error("bad central directory");
    const std::uint32_t method = u16(at + 10);
    const std::uint32_t packed = u32(at + 20);
    const std::uint32_t size = u32(at + 24);
    const std::uint32_t name_len = u16(at + 28);
    const std::uint32_t extra_len = u16(at + 30);
    const std::uint32_t comment_len = u16(at + 32);
    const std::uint32_t local = u32(at + 42);
    const std::string name = zip.substr(at + 46, name_len);
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the central one. A local header at 0 with an 8-byte name and no extra puts the
    // data at 38.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string content(size, '\0');
    if (method == 0) {
      content = zip.substr(data, size);
    } else {
      z_stream z{};
      // Negative window bits select raw deflate, because zip entries carry no zlib header or
      // checksum.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(content.data());
      z.avail_out = size;
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (rc != Z_STREAM_END) throw std::runtime_error("bad deflate data in " + name);
    }
    // A repeated entry name keeps the last content.
    out[name] = content;
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

inline std::string xml_text(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // The ampersand goes last, so "&amp;lt;" ends as "&lt;" and not "<". Searching on from at + 1
  // keeps a replaced character from being read again.
  for (const auto& [from, to] : entities)
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, std::strlen(from), to);
  return s;
}

struct Cell {
  std::string type;     // "s" shared string, "b" boolean, "n" number, "str" formula text
  std::string value;    // the string (resolved), or the number text
  std::string formula;  // without a leading "="
  std::string style;    // the s attribute
};

// Cells of one sheet by reference ("A1").
inline std::map<std::string, Cell> read_cells(const std::map<std::string, std::string>& zip, const std::string& sheet) {
  std::vector<std::string> strings;
  if (auto it = zip.find("xl/sharedStrings.xml"); it != zip.end()) {
    // Cells refer to strings by position, so empty and repeated items must each keep their place
    // in the list.
    const std::regex si(R"(<si><t[^>]*>([^<]*)</t></si>)");
    for (auto m = std::sregex_iterator(it->second.begin(), it->second.end(), si); m != std::sregex_iterator(); ++m)
      strings.push_back(xml_text((*m)[1]));
  }
  std::map<std::string, Cell> cells;
  const std::string& xml = zip.at(sheet);
  const std::regex c(R"re(<c r="([A-Z]+[0-9]+)"((?: [a-z]+="[^"]*")*)(?:/>|>(.*?)</c>))re");
  const std::regex attr(R"re( ([a-z]+)="([^"]*)")re");
  const std::regex f(R"(<f>([^<]*)</f>)");
  const std::regex v(R"(<v>([^<]*)</v>)");
  for (auto m = std::sregex_iterator(xml.begin(), xml.end(), c); m != std::sregex_iterator(); ++m) {
    Cell cell;
    cell.type = "n";
    // Named copies, because the regex iterator and the smatch objects below point into the string
    // they search.
    const std::string attrs = (*m)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr); a != std::sregex_iterator(); ++a) {
      if ((*a)[1] == "t") cell.type = (*a)[2];
      if ((*a)[1] == "s") cell.style = (*a)[2];
    }
    const std::string body = (*m)[3];
    std::smatch fm;
    std::smatch vm;
    if (std::regex_search(body, fm, f)) cell.formula = xml_text(fm[1]);
    if (std::regex_search(body, vm, v)) cell.value = xml_text(vm[1]);
    // Here the value is an index: "2" becomes the third shared string, and an index past the list
    // throws.
    if (cell.type == "s" && !cell.value.empty()) cell.value = strings.at(std::stoul(cell.value));
    cells[(*m)[1]] = cell;
  }
  return cells;
}

}  // namespace norvane::testing
