/*
 * Checks who may call what through the bridge and which files the file plugin may touch. A plugin
 * call passes only if its operation is granted, the window label belongs to the capability and the
 * page comes from an accepted origin; bridge_allowed asks the last two without an operation. File
 * paths are judged by fs_scope_check against the allow and deny patterns of a capability. The
 * embedded configuration supplies the rules, so the tables here follow its grants.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/config.hpp"
#include "shell/permissions.hpp"

namespace norvane::shell {
namespace {

namespace fs = std::filesystem;

TEST(Permissions, PluginCallsByOperationWindowAndOrigin) {
  const ShellConfig c = load_embedded_shell_config();
  // The first rows vary the operation on the shell's own pages, the later ones the window or the
  // origin for operations that are otherwise granted. That way each refusal has one cause. The
  // localhost.evil.com row fails only if the host is compared whole and not by its beginning.
  struct Case {
    const char* plugin;
    const char* op;
    const char* window;
    const char* uri;
    bool allowed;
  } cases[] = {
      {"window", "set_maximizable", "main", "norvane://localhost/index.html", true},
      {"window", "maximize", "main", "norvane://localhost/index.html", true},
      {"window", "set_title", "main", "norvane://localhost/index.html", false},
      {"window", "set_focus", "main", "norvane://localhost/index.html", false},
      {"window", "start_dragging", "splash", "norvane://localhost/splash.html", false},
      {"store", "load", "splash", "norvane://localhost/splash.html", true},
      {"store", "keys", "main", "norvane://localhost/", true},
      {"store", "has", "main", "norvane://localhost/index.html", false},
      {"store", "entries", "main", "norvane://localhost/index.html", false},
      {"fs", "read_text_file", "splash", "norvane://localhost/splash.html", true},
      {"fs", "remove", "main", "norvane://localhost/index.html", false},
      {"dialog", "save", "main", "norvane://localhost/index.html", true},
      {"path", "resolve_directory", "main", "norvane://localhost/index.html", true},
      {"event", "emit_to", "main", "norvane://localhost/index.html", true},
      {"app", "version", "main", "norvane://localhost", true},
      // another window, even on our own pages
      {"store", "load", "reader", "norvane://localhost/index.html", false},
      {"window", "show", "main2", "norvane://localhost/index.html", false},
      // a foreign origin in our own window
      {"store", "load", "main", "https://example.com/", false},
      {"store", "load", "main", "norvane://localhost.evil.com/", false},
      {"store", "load", "main", "norvane://evil/index.html", false},
      {"store", "load", "main", "file:///tmp/index.html", false},
  };
  for (const auto& k : cases) {
    // check_plugin_call returns a refusal, so an empty result means allowed, the reverse of
    // bridge_allowed.
    auto refusal = check_plugin_call(c, k.plugin, k.op, k.window, k.uri);
    EXPECT_EQ(!refusal, k.allowed) << k.plugin << "|" << k.op << " " << k.window << " " << k.uri;
  }
  EXPECT_TRUE(bridge_allowed(c, "splash", "norvane://localhost/splash.html"));
  EXPECT_FALSE(bridge_allowed(c, "reader", "norvane://localhost/index.html"));
  EXPECT_FALSE(bridge_allowed(c, "main", "https://example.com/"));
}

TEST(Permissions, DevelopmentServerPagesOnlyInADevelopmentRun) {
  const ShellConfig c = load_embedded_shell_config();
  const std::string_view dev = "http://127.0.0.1:1420";
  // The configuration names this very server, yet its pages stay foreign until the caller passes
  // the origin as the last argument.
  EXPECT_FALSE(bridge_allowed(c, "main", "http://127.0.0.1:1420/index.html"));
  EXPECT_TRUE(bridge_allowed(c, "main", "http://127.0.0.1:1420/index.html", dev));
  EXPECT_FALSE(check_plugin_call(c, "store", "load", "main", "http://127.0.0.1:1420/", dev));
  EXPECT_TRUE(check_plugin_call(c, "store", "load", "main", "http://127.0.0.1:1420/"));
  // Port 14200 begins with 1420, so a plain prefix comparison with the origin would wrongly accept
  // it.
  for (const char* uri : {"http://127.0.0.1:14200/", "http://127.0.0.1:1421/index.html", "http://127.0.0.1/"}) {
    EXPECT_FALSE(bridge_allowed(c, "main", uri, dev)) << uri;
  }
  // The development origin is added to the shell's own one and does not replace it.
  EXPECT_TRUE(bridge_allowed(c, "main", "norvane://localhost/index.html", dev));
}

// Builds a small tree in which Downloads is the permitted folder and home lies outside it. Two
// links lead out of the folder, one to a directory and one to a file, and a third leads from home
// into it.
class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("norvane-scope-" + std::to_string(::getpid()));
    fs::remove_all(root);
    download = root / "Downloads";
    fs::create_directories(download / "reports" / "2024");
    fs::create_directories(root / "home");
    std::ofstream(download / "a.txt") << "a";
    std::ofstream(download / "reports" / "2024" / "b.txt") << "b";
    std::ofstream(root / "home" / "secret.txt") << "s";
    fs::create_symlink(root / "home", download / "escape");
    fs::create_symlink(root / "home" / "secret.txt", download / "link.txt");
    fs::create_symlink(download / "a.txt", root / "home" / "in.txt");
  }
  void TearDown() override { fs::remove_all(root); }

  // The third argument is what $DOWNLOAD stands for in the patterns, so the real download folder
  // of the user plays no part.
  bool allowed(const fs::path& p) { return fs_scope_check(cap, p, download).has_value(); }

  fs::path root, download;
  // A copy of the embedded capability. Tests may change its lists, as each test gets a new fixture
  // object.
  Capability cap = load_embedded_shell_config().capabilities.at(0);
};

TEST_F(FsScope, InsideTheDownloadFolderOnly) {
  EXPECT_TRUE(allowed(download));
  EXPECT_TRUE(allowed(download / "a.txt"));
  EXPECT_TRUE(allowed(download / "reports" / "2024" / "b.txt"));
  // A file about to be written does not exist, so the check cannot demand that the whole path
  // resolves.
  EXPECT_TRUE(allowed(download / "new-report.xlsx"));  // not there yet
  EXPECT_TRUE(allowed(download / "reports" / ".." / "a.txt"));
  // The target of a link decides, not the place where the link lies; the escape and link.txt cases
  // below are the reverse.
  EXPECT_TRUE(allowed(root / "home" / "in.txt"));  // a link into the folder
  EXPECT_FALSE(allowed(root / "home" / "secret.txt"));
  EXPECT_FALSE(allowed(download / ".." / "home" / "secret.txt"));
  EXPECT_FALSE(allowed(download / "escape" / "secret.txt"));  // symlinked directory out
  EXPECT_FALSE(allowed(download / "link.txt"));               // symlinked file out
  EXPECT_FALSE(allowed(download / "escape" / "new.txt"));
  EXPECT_FALSE(allowed(root / "Downloads-other" / "x.txt"));  // a sibling with the same prefix
  EXPECT_FALSE(allowed("Downloads/a.txt"));                   // relative
  EXPECT_FALSE(allowed("/"));
}

TEST_F(FsScope, DenyListWinsAndEmptyAllowListAllowsNothing) {
  cap.fs_deny = {"$DOWNLOAD/**"};
  EXPECT_FALSE(allowed(download / "a.txt"));
  EXPECT_TRUE(allowed(download));
  cap.fs_deny.clear();
  // A single star reaches one level: a.txt matches, reports/2024/b.txt lies two folders further
  // down and does not.
  cap.fs_allow = {"$DOWNLOAD/*"};
  EXPECT_TRUE(allowed(download / "a.txt"));
  EXPECT_FALSE(allowed(download / "reports" / "2024" / "b.txt"));
  cap.fs_allow.clear();
  EXPECT_FALSE(allowed(download / "a.txt"));
}

}  // namespace
}  // namespace norvane::shell
