/*
 * Checks how web assets are packed and served. Sample files go through pack_assets, and an
 * AssetTable over the resulting entries turns a request path into a key, decompressed bytes and a
 * content type. Further tests cover shared storage of equal files, a broken stream, and the assets
 * really built into the program.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/log.hpp"
#include "shell/asset_pack.hpp"
#include "shell/assets.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::shell {
namespace {

// A packed table plus the entry views the shell reads, as the generated source lays them out.
struct Fixture {
  PackedTable packed;
  // These entries point into the blobs of packed, so the fixture must outlive each table made from
  // it, and a copy would still point into the fixture it was copied from.
  std::vector<AssetEntry> entries;
  explicit Fixture(const SourceFiles& files) : packed(pack_assets(files, 5)) {
    for (const auto& e : packed.entries) {
      // blob is an index, and entries with equal contents may name the same one.
      const std::string& blob = packed.blobs[e.blob];
      entries.push_back({e.key, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), e.raw_size});
    }
  }
};

// 2000 equal bytes compress well, and the same contents are used under two keys; the packing test
// relies on both.
const std::string kLogo(2000, '\x89');

SourceFiles sample_files() {
  return {
      {"/index.html", "<html>main</html>"},
      {"/splash.html", "<html>splash</html>"},
      {"/docs/index.html", "<html>docs</html>"},
      {"/assets/index-abc.js", "export const x = 1;"},
      {"/assets/index-abc.css", "body{}"},
      {"/assets/norvane-logo-x.png", kLogo},
      {"/icons/128x128.png", kLogo},
      {"/icons/32x32.png", std::string(100, '\x01')},
      {"/a b.txt", "space"},
      {"/empty.js", ""},
  };
}

TEST(AssetTable, LookUpOrderAndFallback) {
  Fixture f(sample_files());
  AssetTable table(f.entries);
  // The path is tried as it is, then with ".html", then with "/index.html". "/docs" misses twice
  // and ends at "/docs/index.html". If all miss, the main page is served and marked as a fallback.
  struct Case {
    const char* request;
    const char* key;
    bool fallback;
  } cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/splash", "/splash.html", false},    // ".html" appended
      {"/docs", "/docs/index.html", false},  // "/index.html" appended
      {"/assets/index-abc.js", "/assets/index-abc.js", false},
      {"/a%20b.txt", "/a b.txt", false},  // percent-decoded
      {"/icons%2F32x32.png", "/icons/32x32.png", false},
      {"/nowhere/icon.svg", "/index.html", true},
      {"/docs/", "/index.html", true},          // only one leading "/" is taken off
      {"/../index.html", "/index.html", true},  // exact keys only: ".." reaches nothing
      {"/%zz", "/index.html", true},            // malformed escape kept as it is
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->fallback, c.fallback) << c.request;
  }
  EXPECT_EQ(table.serve("/splash")->bytes, "<html>splash</html>");
  // An empty file is a served result with no bytes, not a failure.
  EXPECT_EQ(table.serve("/empty.js")->bytes, "");
}

TEST(AssetTable, FallbackIsLoggedAtDebugWithThePath) {
  Fixture f(sample_files());
  AssetTable table(f.entries);
  log::configure("norvane=debug");
  log::Capture capture;
  (void)table.serve("/missing/favicon.ico");
  (void)table.serve("/splash");
  log::configure("");
  const auto lines = capture.lines();
  // Two requests but one line: "/splash" is found by its suffix, which is no fallback.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("/missing/favicon.ico"), std::string::npos);
  EXPECT_NE(lines[0].find(" DEBUG norvane] "), std::string::npos) << lines[0];
}

TEST(AssetTable, ContentTypesByExtension) {
  // The extension is compared without regard to case, and a dot in a directory name does not
  // count: "/dir.d/README" has no extension.
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/a.css", "text/css"},
      {"/icons/32x32.png", "image/png"},
      {"/assets/index-abc.js", "text/javascript"},
      {"/X.PNG", "image/png"},
      {"/data.bin", "application/octet-stream"},
      {"/dir.d/README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(AssetPack, IdenticalFilesShareOneStoredCopy) {
  Fixture f(sample_files());
  AssetTable table(f.entries);
  // One blob fewer than files, because the logo and the large icon have the same contents.
  EXPECT_EQ(f.packed.blobs.size(), sample_files().size() - 1);
  const AssetEntry* logo = table.find("/assets/norvane-logo-x.png");
  const AssetEntry* icon = table.find("/icons/128x128.png");
  ASSERT_TRUE(logo && icon);
  // The same address, not merely equal bytes: both keys use one stored copy.
  EXPECT_EQ(logo->data, icon->data);
  EXPECT_EQ(table.serve("/icons/128x128.png")->bytes, kLogo);
  EXPECT_EQ(table.serve("/assets/norvane-logo-x.png")->bytes, kLogo);
  EXPECT_LT(logo->size, kLogo.size());  // stored compressed
}

TEST(AssetTable, CorruptStreamIsNotServed) {
  const unsigned char junk[] = {0xde, 0xad, 0xbe, 0xef};
  const AssetEntry entries[] = {{"/index.html", junk, sizeof junk, 10}};
  AssetTable table(entries);
  // The only entry is also the fallback page, so nothing else can be served in its place.
  EXPECT_FALSE(table.serve("/"));
  EXPECT_FALSE(decompress(entries[0]));
}

TEST(EmbeddedAssets, HoldsThePagesAndIconsAndEveryEntryDecompresses) {
  AssetTable table(embedded_assets());
  for (const char* key : {"/index.html", "/splash.html", "/icons/32x32.png", "/icons/128x128.png"}) {
    EXPECT_TRUE(table.find(key)) << key;
  }
  std::set<std::string_view> keys;
  // Duplicates show when the insert into the set fails. Each entry must also unpack to exactly its
  // recorded raw_size.
  for (const auto& e : embedded_assets()) {
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << e.key;
    EXPECT_TRUE(e.key.starts_with("/")) << e.key;
    auto bytes = decompress(e);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(bytes->size(), e.raw_size);
  }
  auto index = table.serve("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  auto icon = table.serve("/icons/32x32.png");
  ASSERT_TRUE(icon);
  // A PNG file starts with the byte 0x89 followed by the letters "PNG", hence the offset of 1.
  EXPECT_EQ(icon->bytes.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace norvane::shell
