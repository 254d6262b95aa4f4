// open_browser_url and fetch_url as the page calls them: fetches against a loopback server, the
// browser through a recording launcher and a launch limit on a manual clock.
#include "market/url_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/loopback_server.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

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
    options.fetch_internal_allowed = {{"127.0.0.1", server.port()}, {"127.0.0.1", closed_port}};
    options.browser_starts = std::make_shared<platform::StartRate>(1s, clock);
    market::register_url_commands(harness.dispatcher(), options);
  }
  ~UrlCommands() override { log::configure(""); }

  std::string url(const std::string& path) const { return server.base_url() + path; }

  fakes::LoopbackServer server;  // the configured host
  // A configured port nothing listens on any more.
  unsigned short closed_port = [] { return fakes::LoopbackServer().port(); }();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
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
  const std::string closed = "http://trader:hunter2@127.0.0.1:" + std::to_string(closed_port);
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

  clock->advance(1s);
  launch_error = "No such file or directory";
  EXPECT_EQ(harness.call("open_browser_url", {{"url", "https://user:pw@norvane.example/"}}).error,
            "Failed to open browser: No such file or directory");
  EXPECT_EQ(launched.back().at(1), "https://user:pw@norvane.example/");  // the browser gets it as given
  EXPECT_FALSE(logs.contains("user:pw"));
}

TEST_F(UrlCommands, FetchReachesAnInternalAddressOnlyOnAConfiguredHostAndPort) {
  fakes::LoopbackServer other;  // loopback, not configured
  const auto port = std::to_string(server.port());
  const auto other_port = std::to_string(other.port());
  server.route("GET", "/text", [](const fakes::Request&) { return Response::text(200, "hello"); });
  const auto redirect = [](std::string to) {
    return [to](const fakes::Request&) { return Response::text(302, "").with_header("Location", to); };
  };
  server.route("GET", "/to-other", redirect("http://127.0.0.1:" + other_port + "/__fake/requests"));
  server.route("GET", "/to-localhost", redirect("http://localhost:" + port + "/text"));
  server.route("GET", "/to-mapped", redirect("http://[::ffff:127.0.0.1]:" + other_port + "/"));
  server.route("GET", "/to-self", redirect("/text"));

  const struct {
    std::string url;
    bool ok;
  } cases[] = {
      {server.base_url() + "/text", true},
      {server.base_url() + "/to-self", true},
      {"http://127.0.0.1:" + other_port + "/__fake/requests", false},
      {"http://localhost:" + port + "/text", false},  // the port of a configured host, not its host
      {"http://localhost:" + other_port + "/", false},
      {"http://0x7f000001:" + other_port + "/", false},
      {"http://2130706433:" + other_port + "/", false},
      {"http://127.1:" + other_port + "/", false},
      {"http://0177.0.0.1:" + other_port + "/", false},
      {"http://[::ffff:127.0.0.1]:" + other_port + "/", false},
      {"http://[::1]:" + other_port + "/", false},
      {server.base_url() + "/to-other", false},
      {server.base_url() + "/to-localhost", false},
      {server.base_url() + "/to-mapped", false},
  };
  for (const auto& c : cases) {
    const auto r = harness.call("fetch_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.ok) << c.url << ": " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.value, "hello") << c.url;
    } else {
      EXPECT_EQ(r.error, "Failed to fetch URL: address not allowed") << c.url;
    }
  }
  EXPECT_EQ(other.connection_count(), 0u);                // not even connected to
  EXPECT_EQ(server.requests("GET", "/text").size(), 2u);  // the two allowed fetches, none by localhost
}

TEST_F(UrlCommands, AtMostTwoFetchesAreInFlightAndTheOthersWaitTheirTurn) {
  // A server answers on one strand: each fetch gets its own, so that fetches let through meet.
  constexpr int kCalls = 4;
  std::vector<std::unique_ptr<fakes::LoopbackServer>> servers;
  // The program's own time limit: the fetches wait for the test, not for a short limit.
  test::CommandHarness own;
  market::UrlCommandOptions options;
  for (int i = 0; i < kCalls; ++i) {
    servers.push_back(std::make_unique<fakes::LoopbackServer>());
    options.fetch_internal_allowed.push_back({"127.0.0.1", servers.back()->port()});
  }
  market::register_url_commands(own.dispatcher(), options);
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  bool released = false;
  for (auto& s : servers) {
    s->route("GET", "/slow", [&](const fakes::Request&) {
      std::unique_lock lock(mutex);
      most = std::max(most, ++inside);
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return released; });
      --inside;
      return Response::text(200, "done");
    });
  }
  std::vector<shell::InvokeReply> replies(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i)
    callers.emplace_back([&, i] { replies[i] = own.call("fetch_url", {{"url", servers[i]->base_url() + "/slow"}}); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return inside >= 2; }));
    released = true;
  }
  changed.notify_all();
  for (auto& t : callers) t.join();
  for (const auto& r : replies) EXPECT_TRUE(r.ok && r.value == "done") << r.error;
  for (const auto& s : servers) EXPECT_EQ(s->request_count(), 1u);
  EXPECT_LE(most, 2);
}

TEST_F(UrlCommands, OneBrowserLaunchASecondAndNoAddressAnOpenerCouldMisread) {
  const struct {
    std::string url;
    const char* error;  // nullptr: launched
  } cases[] = {
      {"https://norvane.example/a", nullptr},
      {"https://norvane.example/b", "Too many browser launches, try again"},
      {"https://norvane.example/\xE2\x80\xAE"
       "fdp.exe",
       "Failed to open browser: bidirectional-control character in address"},
      {"https://norvane.example/\xE2\x81\xA6x", "Failed to open browser: bidirectional-control character in address"},
      {"https://norvane.example/\"onload", "Failed to open browser: quote or angle bracket in address"},
      {"https://norvane.example/'x'", "Failed to open browser: quote or angle bracket in address"},
      {"https://norvane.example/<b>", "Failed to open browser: quote or angle bracket in address"},
      {"https://norvane.example:99999/", "Failed to open browser: invalid address: port out of range"},
  };
  for (const auto& c : cases) {
    const auto r = harness.call("open_browser_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.error == nullptr) << c.url;
    if (c.error) {
      EXPECT_EQ(r.error, c.error) << c.url;
    }
  }
  ASSERT_EQ(launched.size(), 1u);
  // The limit is the one every browser-opening command shares unless a test puts its own in.
  EXPECT_EQ(market::UrlCommandOptions{}.browser_starts, platform::browser_start_rate());
  clock->advance(999ms);
  EXPECT_EQ(harness.call("open_browser_url", {{"url", "https://norvane.example/c"}}).error,
            "Too many browser launches, try again");
  clock->advance(1ms);
  EXPECT_TRUE(harness.call("open_browser_url", {{"url", "https://norvane.example/c"}}).ok);
  EXPECT_EQ(launched.size(), 2u);
}

}  // namespace
}  // namespace norvane::testing
