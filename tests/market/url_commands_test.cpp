// open_browser_url and fetch_url as the page calls them: fetches against a loopback server, the
// browser through a recording launcher.
#include "market/url_commands.hpp"

#include <gtest/gtest.h>

#include "common/loopback_server.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using fakes::Response;

constexpr std::size_t kSmallLimit = 64;

class UrlCommands : public ::testing::Test {
 protected:
  UrlCommands() {
    log::configure("norvane=info");
    market::UrlCommandOptions options;
    options.launcher = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return launch_error;
    };
    options.fetch_timeout = 2000ms;
    options.fetch_max_body_bytes = kSmallLimit;
    market::register_url_commands(harness.dispatcher(), options);
  }
  ~UrlCommands() override { log::configure(""); }

  std::string url(const std::string& path) const { return server.base_url() + path; }

  fakes::LoopbackServer server;
  std::vector<std::vector<std::string>> launched;
  std::optional<std::string> launch_error;
  test::CommandHarness harness;
  log::Capture logs;
};

TEST_F(UrlCommands, FetchAnswersTheBodyOfA2xxAndNamesEveryOtherOutcome) {
  const std::string at_limit(kSmallLimit, 'a');
  server.route("GET", "/text", [](const fakes::Request&) { return Response::text(200, "hello"); });
  server.route("GET", "/empty", [](const fakes::Request&) { return Response::text(200, ""); });
  server.route("GET", "/full", [&](const fakes::Request&) { return Response::text(200, at_limit); });
  server.route("GET", "/over", [&](const fakes::Request&) { return Response::text(200, at_limit + "b"); });
  server.route("GET", "/latin1", [](const fakes::Request&) {
    return Response::text(200, "caf\xE9", "text/plain; charset=\"ISO-8859-1\"");
  });
  server.route("GET", "/missing", [](const fakes::Request&) { return Response::text(404, "no"); });
  server.route("GET", "/broken", [](const fakes::Request&) { return Response::text(503, "down"); });
  server.route("GET", "/moved",
               [](const fakes::Request&) { return Response::text(302, "").with_header("Location", "/text"); });
  server.route("GET", "/to-file", [](const fakes::Request&) {
    return Response::text(302, "").with_header("Location", "file:///etc/passwd");
  });
  server.route("GET", "/stall",
               [](const fakes::Request&) { return Response::text(200, "half and half").stalled_mid_body(); });

  const struct {
    const char* path;
    bool ok;
    std::string expected;  // the body, or the start of the error
  } cases[] = {
      {"/text?q=bitcoin+crypto&hl=en-US", true, "hello"},
      {"/empty", true, ""},
      {"/full", true, at_limit},
      {"/latin1", true, "caf\xC3\xA9"},
      {"/moved", true, "hello"},
      {"/missing", false, "HTTP error status: 404 Not Found"},
      {"/broken", false, "HTTP error status: 503 Service Unavailable"},
      {"/over", false, "Failed to read response body: response body larger than 64 bytes"},
      {"/to-file", false, "Request failed: invalid request: "},
      {"/stall", false, "Request failed: request timed out after 2000 ms"},
  };
  for (const auto& c : cases) {
    const auto r = harness.call("fetch_url", {{"url", url(c.path)}});
    EXPECT_EQ(r.ok, c.ok) << c.path << ": " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.value, c.expected) << c.path;
    } else {
      EXPECT_EQ(r.error.substr(0, c.expected.size()), c.expected) << c.path;
    }
  }
  const auto first = server.requests("GET", "/text").at(0);
  EXPECT_EQ(first.query, "q=bitcoin+crypto&hl=en-US");  // sent unchanged
  EXPECT_EQ(first.header("User-Agent"), std::string(market::kFetchUserAgent));
  EXPECT_FALSE(first.header("Cookie").has_value());
  EXPECT_TRUE(server.requests("GET", "/etc/passwd").empty());
  EXPECT_EQ(logs.count("Browser"), 0u);
}

TEST_F(UrlCommands, AnUnreachableHostIsARequestFailureThatKeepsQueryAndCredentialsOut) {
  std::string closed;
  {
    fakes::LoopbackServer gone;
    closed = "http://trader:hunter2@127.0.0.1:" + std::to_string(gone.port());
  }
  const auto r = harness.call("fetch_url", {{"url", closed + "/rss?apiKey=s3cr3t"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("Request failed: connect failed: ", 0), 0u) << r.error;
  for (const char* leak : {"hunter2", "trader", "s3cr3t"}) EXPECT_EQ(r.error.find(leak), std::string::npos) << r.error;
}

TEST_F(UrlCommands, BothCommandsRefuseAnythingButAWebAddressBeforeActing) {
  const std::string too_long = "https://example.com/" + std::string(market::kMaxUrlLength, 'a');
  const std::string refused[] = {
      "",         "file:///etc/passwd",   "ftp://example.com/x",      "javascript:alert(1)",           "--help",
      "https://", "https://exa mple.com", "https://example.com/a\nb", "smb://host/share?token=s3cr3t", too_long};
  for (const auto& u : refused) {
    const auto fetched = harness.call("fetch_url", {{"url", u}});
    const auto opened = harness.call("open_browser_url", {{"url", u}});
    EXPECT_EQ(fetched.error.rfind("Request failed: ", 0), 0u) << u << " -> " << fetched.error;
    EXPECT_EQ(opened.error.rfind("Failed to open browser: ", 0), 0u) << u << " -> " << opened.error;
    EXPECT_EQ(fetched.error.find("s3cr3t"), std::string::npos);
    EXPECT_LT(fetched.error.size(), 100u);  // names the fault, never repeats the address
  }
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(harness.call("fetch_url").error.find("missing required key url") != std::string::npos, true);
}

TEST_F(UrlCommands, OpenBrowserHandsTheAddressToXdgOpenAsItsOnlyArgument) {
  const std::string u = "https://norvane.example/contact?lang=en&x=$(id);`id`";
  const auto r = harness.call("open_browser_url", {{"url", u}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", u}));
  EXPECT_TRUE(logs.contains("🌐 Browser açılıyor: " + u));
  EXPECT_TRUE(logs.contains("✅ Browser açıldı: " + u));

  launch_error = "No such file or directory";
  EXPECT_EQ(harness.call("open_browser_url", {{"url", "https://user:pw@norvane.example/"}}).error,
            "Failed to open browser: No such file or directory");
  EXPECT_EQ(launched.back().at(1), "https://user:pw@norvane.example/");  // the browser gets it as given
  EXPECT_FALSE(logs.contains("user:pw"));
}

}  // namespace
}  // namespace norvane::testing
