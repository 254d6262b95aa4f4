/*
 * Pins down the configuration built into the shell and the rules its parser enforces. The first
 * tests load the embedded configuration and compare windows, capability and grants with literal
 * values, so a deliberate change to the configuration needs a matching change here. The others
 * feed small hand-made texts to parse_shell_config and its helpers, where a refusal shows as a
 * thrown ConfigError. Capability files reach the parser through a lookup function passed beside
 * the main text.
 */
#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace norvane::shell {
namespace {

TEST(ShellConfig, IdentityAndWindowsAsConfigured) {
  const ShellConfig c = load_embedded_shell_config();
  EXPECT_EQ(c.product_name, "NORVANE");
  EXPECT_EQ(c.version_text, "9.7.5");
  // The three parts fold into one number: 9 * 10000 + 7 * 100 + 5 = 90705.
  EXPECT_EQ(c.version.major * 10000 + c.version.minor * 100 + c.version.patch, 90705);
  EXPECT_EQ(c.description, "Binance Grid Bot Trading Platform");
  EXPECT_EQ(c.program_name, "norvane");
  EXPECT_EQ(c.default_icon, "/icons/32x32.png");
  ASSERT_EQ(c.windows.size(), 2u);

  // The order of the list matters: the splash comes first and is visible, while the main window
  // starts hidden.
  const WindowConfig& s = c.windows[0];  // created first
  EXPECT_EQ(s.label, "splash");
  EXPECT_EQ(s.page, "splash.html");
  EXPECT_EQ(s.title, "NORVANE");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(400, 500));
  EXPECT_FALSE(s.min_width || s.min_height);
  EXPECT_TRUE(s.center && s.visible && !s.focus && s.focusable && s.resizable);
  EXPECT_TRUE(!s.maximizable && !s.minimizable && !s.closable && !s.decorations);
  EXPECT_TRUE(s.transparent && s.always_on_top && !s.always_on_bottom && s.skip_taskbar);
  EXPECT_TRUE(!s.maximized && !s.fullscreen && s.shadow && s.drag_drop_enabled);

  const WindowConfig& m = c.windows[1];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.page, "index.html");
  EXPECT_EQ(m.title, "NORVANE - Binance Grid Bot Trading Platform");
  EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(400, 750));
  EXPECT_EQ(m.min_width, 100);
  EXPECT_EQ(m.min_height, 100);
  EXPECT_TRUE(m.center && !m.visible && m.focus && m.focusable && m.resizable);
  EXPECT_TRUE(m.maximizable && m.minimizable && m.closable && m.decorations);
  EXPECT_TRUE(!m.transparent && !m.always_on_top && !m.always_on_bottom && !m.skip_taskbar);
  EXPECT_TRUE(!m.maximized && !m.fullscreen && m.shadow && m.drag_drop_enabled);
}

TEST(ShellConfig, OneCapabilityWith113GrantsForBothWindows) {
  const ShellConfig c = load_embedded_shell_config();
  ASSERT_EQ(c.capabilities.size(), 1u);
  const Capability& cap = c.capabilities[0];
  EXPECT_EQ(cap.identifier, "main-capability");
  EXPECT_EQ(cap.grants.size(), 113u);
  EXPECT_TRUE(cap.local_only);
  EXPECT_EQ(cap.fs_allow, (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/*", "$DOWNLOAD/**"}));
  EXPECT_TRUE(cap.fs_deny.empty());
  std::map<std::string, int> per_plugin;
  // A grant reads plugin|operation, so the text before the bar is the counting key. The expected
  // counts add up to the 113 checked above, and a grant moved from one plugin to another would
  // still fail here.
  for (const auto& g : cap.grants) ++per_plugin[g.substr(0, g.find('|'))];
  const std::map<std::string, int> expected = {{"app", 5},   {"dialog", 5}, {"event", 4},   {"fs", 4},
                                               {"image", 5}, {"menu", 22},  {"path", 8},    {"resources", 1},
                                               {"store", 7}, {"tray", 11},  {"webview", 4}, {"window", 37}};
  EXPECT_EQ(per_plugin, expected);
  // The one grant beyond the shell's usual 112 says why it is held: the on-chain PDF report.
  ASSERT_EQ(cap.notes.size(), 1u);
  EXPECT_TRUE(cap.notes.contains("fs|write_binary_file"));
}

TEST(ShellConfig, BrokenConfigurationIsReported) {
  auto no_caps = [](std::string_view) { return std::string_view(); };
  // A smallest accepted configuration. Each later bad case that starts from it breaks one thing,
  // so the exception can be tied to that change.
  const std::string good = R"({"productName":"N","version":"1.2.3","description":"d","programName":"n",
    "identifier":"com.example.app","defaultIcon":"icons/32x32.png","windows":[],"capabilities":[]})";
  EXPECT_NO_THROW((void)parse_shell_config(good, no_caps));
  for (const std::string& bad : {
           std::string("{not json"),
           std::string(R"({"productName":"N"})"),
           [&] {
             std::string s = good;
             // Only the version is touched: "1.x.3" still has three parts, but the middle one is
             // not a number.
             s.replace(s.find("1.2.3"), 5, "1.x.3");
             return s;
           }(),
           [&] {
             std::string s = good;
             // The first "[]}" is the end of the capabilities list, since the empty windows list
             // is followed by a comma. The result names a capability for which the lookup returns
             // no text.
             s.replace(s.find("[]}"), 3, R"(["missing"]})");
             return s;
           }(),
       }) {
    EXPECT_THROW((void)parse_shell_config(bad, no_caps), ConfigError) << bad;
  }
}

// The capability file the next test hands the parser (it takes a plain function).
std::string capability_text;

TEST(ShellConfig, ANoteMustNameAHeldGrant) {
  const std::string config = R"({"productName":"N","version":"1.2.3","description":"d","programName":"n",
    "identifier":"com.example.app","defaultIcon":"icons/32x32.png","windows":[],"capabilities":["cap"]})";
  // The returned view points into capability_text, so with_notes has to fill that string before
  // each parse and nothing may change it while the parser runs.
  auto file = [](std::string_view) { return std::string_view(capability_text); };
  auto with_notes = [](const std::string& notes) {
    // fs|exists is both granted and denied here. That lets one file serve the case of a note whose
    // grant is listed but taken away again by the deny list.
    capability_text = R"({"identifier":"cap","windows":["main"],"local":true,"remote":[],"deny":["fs|exists"],
      "fsScope":{"allow":[],"deny":[]},"grants":{"fs":["exists","write_binary_file"]},"notes":)" +
                      notes + "}";
  };
  with_notes(R"({"fs|write_binary_file":"binary report"})");
  EXPECT_EQ(parse_shell_config(config, file).capabilities.at(0).notes.size(), 1u);
  // A note of an operation never granted, or denied, or saying nothing.
  for (const std::string notes :
       {R"({"fs|write_file":"why"})", R"({"fs|exists":"why"})", R"({"fs|write_binary_file":""})"}) {
    with_notes(notes);
    EXPECT_THROW((void)parse_shell_config(config, file), ConfigError) << notes;
  }
}

TEST(ShellConfig, DevelopmentServerOnLoopbackOnly) {
  EXPECT_EQ(load_embedded_shell_config().dev_url, "http://127.0.0.1:1420/");
  // The origin is the address without its final slash, the form in which the permission checks
  // receive it.
  EXPECT_EQ(dev_server_origin("http://127.0.0.1:1420/"), "http://127.0.0.1:1420");
  EXPECT_EQ(dev_server_origin("http://localhost:5173/"), "http://localhost:5173");
  // In turn: nothing, no scheme, https, a host that is not loopback, no port, port zero, a port
  // above 65535, a path, no final slash, and a letter inside the port.
  for (const char* bad : {"", "127.0.0.1:1420", "https://127.0.0.1:1420/", "http://example.com:1420/",
                          "http://127.0.0.1/", "http://127.0.0.1:0/", "http://127.0.0.1:70000/",
                          "http://127.0.0.1:1420/app/", "http://127.0.0.1:1420", "http://127.0.0.1:14x0/"}) {
    EXPECT_THROW((void)dev_server_origin(bad), ConfigError) << bad;
  }
}

TEST(ShellConfig, SemverAndLabelPatterns) {
  // The pre-release suffix is accepted and does not leak into the patch number.
  EXPECT_EQ(parse_semver("9.7.5-beta.1").patch, 5);
  for (const char* bad : {"", "9.7", "9.7.5.1", "v9.7.5", "9..5"})
    EXPECT_THROW((void)parse_semver(bad), ConfigError) << bad;
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("main", "reader"));
  // A star stands for any rest of the label; without one the whole label must be equal, which is
  // why main2 fails above.
  EXPECT_TRUE(label_matches("report-*", "report-7"));
  EXPECT_TRUE(label_matches("*", "anything"));
  // Comparing only the text before the star would let abd through; the c after it has to match as
  // well.
  EXPECT_FALSE(label_matches("a*c", "abd"));
}

}  // namespace
}  // namespace norvane::shell
