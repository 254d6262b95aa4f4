/*
 * Runs plugin operations end to end without a window: a request goes into run_pure_plugin and the
 * reply is compared, often together with the state of the disk. The fixture points all directories
 * into a temporary tree and uses the embedded configuration, so its file scope applies to that
 * tree. Failures are expected as replies with ok false and an error text, not as exceptions.
 * Stores keep their content between calls of one test because the registry belongs to the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "shell/plugins.hpp"

namespace norvane::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("norvane-plugins-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dirs.home = root;
    dirs.download = root / "Downloads";
    dirs.app_data = root / "data" / "com.norvane.desktop";
    fs::create_directories(dirs.download);
    // The registry needs the finished app_data path, so it is created last. That folder does not
    // exist yet; the store test relies on save to create it.
    stores = std::make_unique<KvStoreRegistry>(dirs.app_data);
  }
  void TearDown() override { fs::remove_all(root); }

  // An empty result from run_pure_plugin means the operation is not one it handles. That is
  // recorded as a test failure, and a failed reply is returned so the caller can go on without
  // reading an empty optional.
  InvokeReply call(const std::string& plugin, const std::string& op, json args) {
    PluginContext ctx{config, *stores, dirs};
    BridgeRequest req{"plugin:" + plugin + "|" + op, plugin, op, std::move(args)};
    auto reply = run_pure_plugin(ctx, req);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(InvokeReply::failure("not a pure plugin"));
  }

  fs::path root;
  AppDirs dirs;
  ShellConfig config = load_embedded_shell_config();
  std::unique_ptr<KvStoreRegistry> stores;
};

TEST_F(Plugins, PathOperations) {
  // Points worth noting: extname gives the extension without its dot, join also resolves "..", and
  // a directory name is accepted as both "download" and "Download". is_absolute answers false as a
  // value, with ok still true.
  struct Case {
    const char* op;
    json args;
    json expected;
  } cases[] = {
      {"basename", {{"path", "/a/b/report.xlsx"}}, "report.xlsx"},
      {"basename", {{"path", "/a/b/report.xlsx"}, {"ext", ".xlsx"}}, "report"},
      {"dirname", {{"path", "/a/b/report.xlsx"}}, "/a/b"},
      {"extname", {{"path", "/a/b/report.xlsx"}}, "xlsx"},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"join", {{"paths", {"/a", "b", "../c.txt"}}}, "/a/c.txt"},
      {"resolve_directory", {{"directory", "download"}}, (root / "Downloads").generic_string()},
      {"resolve_directory",
       {{"directory", "Download"}, {"path", "x.pdf"}},
       (root / "Downloads" / "x.pdf").generic_string()},
  };
  for (const auto& c : cases) {
    auto r = call("path", c.op, c.args);
    EXPECT_TRUE(r.ok) << c.op << " " << r.error;
    EXPECT_EQ(r.value, c.expected) << c.op << " " << c.args.dump();
  }
  EXPECT_FALSE(call("path", "resolve_directory", {{"directory", "nowhere"}}).ok);
  // A wrong argument type must end in a failed reply, not in an exception thrown out of the
  // plugin.
  EXPECT_FALSE(call("path", "join", {{"paths", "not a list"}}).ok);
}

TEST_F(Plugins, FileSystemStaysInTheDownloadFolder) {
  const std::string inside = (dirs.download / "note.txt").string();
  EXPECT_TRUE(call("fs", "write_text_file", {{"path", inside}, {"contents", "hello"}}).ok);
  EXPECT_EQ(call("fs", "read_text_file", {{"path", inside}}).value, "hello");
  EXPECT_EQ(call("fs", "exists", {{"path", inside}}).value, true);
  const std::string outside = (root / "outside.txt").string();
  // The refusal has to come before the file is opened for writing, hence the check below that
  // nothing was created.
  auto refused = call("fs", "write_text_file", {{"path", outside}, {"contents", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "forbidden path: " + outside);
  EXPECT_FALSE(fs::exists(outside));
  // The file does not exist, yet the call fails instead of answering false: nothing is said about
  // paths outside the folder.
  EXPECT_FALSE(call("fs", "exists", {{"path", (dirs.download / ".." / "outside.txt").string()}}).ok);
}

TEST_F(Plugins, BinaryFilesAreWrittenFromStrictBase64InsideTheDownloadFolder) {
  const std::string inside = (dirs.download / "report.pdf").string();
  // JVBE decodes to "%PD" and RgD/ to "F", a zero byte and 0xFF. These last two would be damaged
  // by any handling as C string or UTF-8 text.
  EXPECT_TRUE(call("fs", "write_binary_file", {{"path", inside}, {"base64", "JVBERgD/"}}).ok);
  std::ifstream in(inside, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            std::string("%PDF\0\xff", 6));
  // A space in the middle, seven characters where groups of four are needed, and characters
  // outside the alphabet. A lenient decoder would skip or pad these and write a wrong file.
  for (const char* bad : {"JVBERg D/", "JVBERgD", "%%%%"}) {
    auto refused = call("fs", "write_binary_file", {{"path", inside}, {"base64", bad}});
    EXPECT_FALSE(refused.ok) << bad;
    EXPECT_EQ(refused.error, "contents are not Base64: " + inside);
  }
  const std::string outside = (root / "outside.pdf").string();
  EXPECT_FALSE(call("fs", "write_binary_file", {{"path", outside}, {"base64", "JVBERg=="}}).ok);
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(Plugins, FileSystemReadsAndWritesRegularFilesOnly) {
  fs::create_directories(dirs.download / "folder");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dirs.download / "pipe").c_str(), 0600), 0);
  for (const char* name : {"folder", "pipe"}) {
    const std::string path = (dirs.download / name).string();
    auto read = call("fs", "read_text_file", {{"path", path}});
    EXPECT_FALSE(read.ok) << name;  // a FIFO must not hold the caller either
    EXPECT_EQ(read.error, "cannot read " + path);
    EXPECT_FALSE(call("fs", "write_text_file", {{"path", path}, {"contents", "x"}}).ok) << name;
  }
  // A link inside the folder to a file inside it is read through its resolved path.
  std::ofstream(dirs.download / "folder" / "real.txt") << "real";
  fs::create_symlink(dirs.download / "folder" / "real.txt", dirs.download / "link.txt");
  EXPECT_EQ(call("fs", "read_text_file", {{"path", (dirs.download / "link.txt").string()}}).value, "real");
}

TEST_F(Plugins, StoreOperationsAndRefusedNames) {
  EXPECT_TRUE(call("store", "load", {{"path", "settings.json"}}).ok);
  // The inner {1, 2} becomes a JSON array, while the outer pairs become an object because each
  // starts with a string.
  EXPECT_TRUE(call("store", "set", {{"path", "settings.json"}, {"key", "k"}, {"value", {1, 2}}}).ok);
  EXPECT_EQ(call("store", "get", {{"path", "settings.json"}, {"key", "k"}}).value, json({1, 2}));
  EXPECT_TRUE(call("store", "save", {{"path", "settings.json"}}).ok);
  EXPECT_TRUE(fs::exists(dirs.app_data / "settings.json"));
  EXPECT_EQ(call("store", "delete", {{"path", "settings.json"}, {"key", "k"}}).value, true);
  // Names are confined by the store's own rule here, not by the file scope that guards the fs
  // operations.
  auto bad = call("store", "load", {{"path", "../../.bashrc"}});
  EXPECT_FALSE(bad.ok);
  // This refers to the key argument, which the request leaves out; a key that is merely unknown to
  // the store reads as null.
  EXPECT_FALSE(call("store", "get", {{"path", "settings.json"}}).ok);  // key missing
  EXPECT_EQ(call("app", "version", json::object()).value, "9.7.5");
  // Called directly because the call helper treats an empty result as a failure, and here it is
  // the expected answer: window operations are not handled by this function.
  PluginContext ctx{config, *stores, dirs};
  EXPECT_FALSE(run_pure_plugin(ctx, BridgeRequest{"plugin:window|show", "window", "show", json::object()}));
}

}  // namespace
}  // namespace norvane::shell
