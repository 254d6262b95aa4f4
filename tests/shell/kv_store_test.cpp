/*
 * Exercises the key-value stores that keep settings as JSON files in one directory. A
 * KvStoreRegistry holds the content of each named store in memory, changes stay there until save,
 * and a new registry on the same directory plays the part of a restarted program. The remaining
 * tests cover damaged files and names that must be refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/kv_store.hpp"

namespace norvane::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class KvStore : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart. The directory is removed and not created again, so a
  // save has to create it itself.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norvane-kv-" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
  // comparison.
  std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

TEST_F(KvStore, HandlesOnOnePathShareOneStoreUntilSaved) {
  KvStoreRegistry stores(dir);
  stores.load("settings_1.json");
  stores.set("settings_1.json", "lang", "tr");
  stores.load("settings_1.json");  // a second handle: same content, no reload from disk
  EXPECT_EQ(stores.get("settings_1.json", "lang"), "tr");
  // An unknown key reads as JSON null, not as an error.
  EXPECT_EQ(stores.get("settings_1.json", "missing"), json());
  EXPECT_FALSE(fs::exists(dir / "settings_1.json"));  // nothing written before save
  stores.save("settings_1.json");

  // This registry shares no memory with the first, so the value can only come from the saved file.
  // It is read without a prior load call.
  KvStoreRegistry after_restart(dir);
  EXPECT_EQ(after_restart.get("settings_1.json", "lang"), "tr");
  EXPECT_EQ(after_restart.keys("settings_1.json"), std::vector<std::string>{"lang"});
  EXPECT_TRUE(after_restart.erase("settings_1.json", "lang"));
  EXPECT_FALSE(after_restart.erase("settings_1.json", "lang"));
  after_restart.set("settings_1.json", "a", 1);
  after_restart.clear("settings_1.json");
  EXPECT_TRUE(after_restart.keys("settings_1.json").empty());
}

TEST_F(KvStore, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  KvStoreRegistry stores(dir);
  stores.set("s.json", "n", 1.5);
  // The JSON writer throws on invalid UTF-8 by default; save must still produce a file that parses
  // below.
  stores.set("s.json", "text", "\xff not utf-8");
  stores.save("s.json");
  stores.set("s.json", "n", 2);
  stores.save("s.json");
  json saved = json::parse(read("s.json"));
  EXPECT_EQ(saved["n"], 2);
  std::size_t files = 0;
  // Two saves of one store must leave one file; a leftover temporary would make the count 2.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(KvStore, CorruptFileIsReportedAndKept) {
  fs::create_directories(dir);
  std::ofstream(dir / "broken.json") << "{\"half\": ";
  KvStoreRegistry stores(dir);
  EXPECT_THROW(stores.load("broken.json"), KvStoreError);
  // If set began an empty store here, a later save could overwrite the damaged file and lose what
  // is left of it.
  EXPECT_THROW(stores.set("broken.json", "k", 1), KvStoreError);
  EXPECT_EQ(read("broken.json"), "{\"half\": ");
}

TEST_F(KvStore, RefusesNamesThatAreNotPlainFileNames) {
  KvStoreRegistry stores(dir);
  for (const char* bad : {"", "/etc/passwd", "../x.json", "..", "a/b.json", "a\\b.json", "x..json", ".", "a\nb.json",
                          "tab\t.json", "bell\a", "del\x7f.json", "\x1b[31m.json"}) {
    EXPECT_TRUE(store_name_error(bad)) << bad;
    EXPECT_THROW(stores.load(bad), KvStoreError) << bad;
  }
  // The length is given because a plain C string would end at the NUL and leave just "a", an
  // acceptable name.
  const std::string with_nul("a\0b.json", 8);
  EXPECT_EQ(store_name_error(with_nul), "store path holds a control character");
  for (const char* good : {"settings.json", "settings_42.json", ".hidden", "user-1.dat"}) {
    EXPECT_FALSE(store_name_error(good)) << good;
  }
}

}  // namespace
}  // namespace norvane::shell
