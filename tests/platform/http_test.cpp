// HTTP client against loopback servers on 127.0.0.1, and the pure proxy-address helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/loopback_server.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;
using fakes::LoopbackServer;
namespace fr = fakes;

// A port on 127.0.0.1 that nobody listens on.
unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

HttpError expect_http_error(Runtime& rt, Task<HttpResponse> task) {
  try {
    rt.block_on(std::move(task));
  } catch (const HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "expected an HttpError";
  return HttpError(HttpErrorKind::other, "none");
}

// The error an answer's body carries (its text() throws it).
HttpError expect_body_error(const HttpResponse& r) {
  try {
    (void)r.text();
  } catch (const HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "the body read as whole";
  return HttpError(HttpErrorKind::other, "none");
}

// Where a client's transfers run: on a thread of its own, or on the awaiting tasks' runtime,
// run by one thread (requests and answers on the task's thread) or by a pool.
enum class Where { own_thread, task_runtime_one_thread, task_runtime_pool };

class HttpClientTest : public ::testing::TestWithParam<Where> {
 protected:
  Runtime rt{GetParam() == Where::task_runtime_one_thread ? 1u : 2u};
  LoopbackServer server;
  std::string url(const std::string& path) const { return server.base_url() + path; }
  std::shared_ptr<HttpClient> make_client(HttpConfig config) {
    if (GetParam() == Where::own_thread) return HttpClient::create(std::move(config));
    return HttpClient::create(std::move(config), rt.executor());
  }
};

std::string where_name(const ::testing::TestParamInfo<Where>& info) {
  switch (info.param) {
    case Where::own_thread:
      return "OwnThread";
    case Where::task_runtime_one_thread:
      return "TaskRuntimeOneThread";
    case Where::task_runtime_pool:
      return "TaskRuntimePool";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Runs, HttpClientTest,
                         ::testing::Values(Where::own_thread, Where::task_runtime_one_thread, Where::task_runtime_pool),
                         where_name);

TEST(ProxyParse, AcceptsTheSupportedFormsAndRejectsTheRest) {
  struct Case {
    std::string text;
    std::optional<ProxyConfig> expected;
  };
  auto p = [](std::string scheme, std::string host, std::uint16_t port, std::optional<std::string> user = {},
              std::optional<std::string> pass = {}) {
    return std::optional<ProxyConfig>(
        ProxyConfig{std::move(scheme), std::move(host), port, std::move(user), std::move(pass)});
  };
  const std::vector<Case> cases = {
      {"http://10.0.0.1:8080", p("http", "10.0.0.1", 8080)},
      {"https://proxy.example:3129", p("https", "proxy.example", 3129)},
      {"HTTP://Proxy:1/", p("http", "Proxy", 1)},
      {"127.0.0.1:3128", p("http", "127.0.0.1", 3128)},
      {"  proxy.local:8888\n", p("http", "proxy.local", 8888)},
      {"http://proxy.local", p("http", "proxy.local", 80)},
      {"https://proxy.local", p("https", "proxy.local", 443)},
      {"proxy.local", p("http", "proxy.local", 80)},
      {"http://user:pa%3Ass@10.0.0.1:8080", p("http", "10.0.0.1", 8080, "user", "pa:ss")},
      {"user:secret@10.0.0.1:8080", p("http", "10.0.0.1", 8080, "user", "secret")},
      {"http://only-user@h:1", p("http", "h", 1, "only-user")},
      {"http://[::1]:8080", p("http", "::1", 8080)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"socks5://10.0.0.1:1080", std::nullopt},
      {"ftp://h:21", std::nullopt},
      {"http://", std::nullopt},
      {"http://:8080", std::nullopt},
      {"http://h:", std::nullopt},
      {"http://h:0", std::nullopt},
      {"http://h:65536", std::nullopt},
      {"http://h:80x", std::nullopt},
      {"http://h:80/path", std::nullopt},
      {"http://bad host:80", std::nullopt},
      {"http://@h:80", std::nullopt},
      {"http://u:p%zz@h:80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proxy(c.text), c.expected) << "input: '" << c.text << "'";
  }
}

TEST(ProxyParse, DisplayAndRedactionNeverShowCredentials) {
  auto proxy = parse_proxy("http://bob:hunter2@10.1.2.3:3128");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->display(), "http://10.1.2.3:3128");
  EXPECT_EQ(parse_proxy("http://[::1]:1")->display(), "http://[::1]:1");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://bob:hunter2@10.1.2.3:3128", "http://10.1.2.3:3128"},
      {"bob:hunter2@10.1.2.3:3128", "10.1.2.3:3128"},
      {"socks5://bob:hunter2@h:1", "socks5://h:1"},
      {"proxy h:1 and https://a:b@c:2 here", "proxy h:1 and https://c:2 here"},
      {"no credentials here", "no credentials here"},
      {"mail me at x@y.z", "mail me at y.z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_credentials(in), out) << in;
}

TEST(PercentEncode, EncodesEverythingButUnreserved) {
  EXPECT_EQ(percent_encode("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(percent_encode("a&b=c d@é"), "a%26b%3Dc%20d%40%C3%A9");
}

TEST(HeadersTest, LookupIgnoresCaseAndKeepsRepeatedFields) {
  Headers h{{"X-MBX-USED-WEIGHT-1M", "12"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(h.get("x-mbx-used-weight-1m"), "12");
  EXPECT_EQ(h.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(h.get("missing"));
  h.set("set-cookie", "c=3");
  EXPECT_EQ(h.get_all("Set-Cookie"), (std::vector<std::string>{"c=3"}));
}

TEST_P(HttpClientTest, ReturnsStatusHeadersAndBodyWithCaseInsensitiveLookup) {
  server.route("GET", "/fapi/v1/time", [](const fr::Request&) {
    return fr::Response::json(200, R"({"serverTime":1})")
        .with_header("X-MBX-USED-WEIGHT-1M", "7")
        .with_header("X-Multi", "one")
        .with_header("x-multi", "two");
  });
  auto client = make_client(HttpConfig{});
  auto r = rt.block_on(client->get(url("/fapi/v1/time"), {{"X-MBX-APIKEY", "key"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.text(), R"({"serverTime":1})");
  EXPECT_EQ(r.headers.get("x-mbx-used-weight-1m"), "7");
  EXPECT_EQ(r.headers.get_all("X-MULTI"), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-mbx-apikey"), "key");
}

TEST_P(HttpClientTest, SendsEachMethodWithItsBodyAndNoImplicitContentType) {
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(201, req.method + " " + req.body); });
  HttpConfig config;
  config.user_agent = "norvane-test";
  auto client = make_client(config);
  EXPECT_EQ(rt.block_on(client->post(url("/p"), "a=1")).text(), "POST a=1");
  EXPECT_EQ(rt.block_on(client->put(url("/p"), "{}", {{"Content-Type", "application/json"}})).text(), "PUT {}");
  EXPECT_EQ(rt.block_on(client->del(url("/p"))).text(), "DELETE ");
  auto head = rt.block_on(client->head(url("/p")));
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.text(), "");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].header("Content-Type")) << "curl's form default must not be sent";
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(seen[3].method, "HEAD");
  EXPECT_EQ(seen[0].header("User-Agent"), "norvane-test");
}

TEST_P(HttpClientTest, RedirectIsReturnedAsIsUnlessFollowingWasAsked) {
  server.route("GET", "/old",
               [](const fr::Request&) { return fr::Response::text(302, "moved").with_header("Location", "/new"); });
  server.route("GET", "/new", [](const fr::Request&) { return fr::Response::text(200, "here"); });

  auto plain = make_client(HttpConfig{});
  auto r = rt.block_on(plain->get(url("/old")));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers.get("location"), "/new");
  EXPECT_EQ(r.text(), "moved");
  EXPECT_EQ(server.requests("GET", "/new").size(), 0u);

  HttpConfig follow;
  follow.follow_redirects = true;
  auto following = make_client(follow);
  auto f = rt.block_on(following->get(url("/old")));
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.text(), "here");
  EXPECT_EQ(f.effective_url, url("/new"));
  EXPECT_FALSE(f.headers.contains("Location")) << "headers are those of the final answer";
}

TEST_P(HttpClientTest, RequestTimeoutEndsASlowAnswerWithATimeoutError) {
  server.route("GET", "/slow", [](const fr::Request&) { return fr::Response::text(200, "late").with_delay(3s); });
  HttpConfig config;
  config.request_timeout = 200ms;
  auto client = make_client(config);
  auto e = expect_http_error(rt, client->get(url("/slow")));
  EXPECT_EQ(e.kind(), HttpErrorKind::timeout);
  EXPECT_TRUE(e.is_timeout());
  EXPECT_EQ(std::string(e.what()), "request timed out after 200 ms");

  // A per-request limit overrides the client's.
  HttpRequest req;
  req.url = url("/slow");
  req.timeout = 100ms;
  auto e2 = expect_http_error(rt, client->send(req));
  EXPECT_EQ(std::string(e2.what()), "request timed out after 100 ms");
}

TEST_P(HttpClientTest, ClosedPortGivesAConnectError) {
  HttpConfig config;
  config.connect_timeout = 1s;
  auto client = make_client(config);
  auto e = expect_http_error(rt, client->get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  EXPECT_EQ(e.kind(), HttpErrorKind::connect);
  EXPECT_NE(std::string(e.what()).find("connect failed"), std::string::npos) << e.what();
}

// The rule on addresses alone: nothing here is looked up or connected to.
TEST(AddressRule, InternalAddressesInEverySpellingAndPublicOnesApart) {
  const struct {
    const char* host;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"10.0.0.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"0.0.0.0", true},
      {"::1", true},
      {"[::1]", true},
      {"::", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fc00::1", true},
      {"fdff::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:169.254.169.254", true},
      {"0x7f000001", true},
      {"2130706433", true},
      {"127.1", true},
      {"0177.0.0.1", true},
      {"0x0a.1", true},
      {"93.184.216.34", false},
      {"8.8.8.8", false},
      {"172.15.255.255", false},
      {"172.32.0.1", false},
      {"192.169.0.1", false},
      {"169.255.0.1", false},
      {"11.0.0.1", false},
      {"1.0.0.0", false},
      {"2606:4700::1111", false},
      {"fe7f::1", false},
      {"::2", false},
      {"::ffff:8.8.8.8", false},
      // Shared (carrier-grade NAT), benchmarking, protocol-assignment, multicast and reserved
      // space, NAT64 and site-local, each at its edges and in its IPv4-mapped form.
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.63.255.255", false},
      {"100.128.0.0", false},
      {"::ffff:100.100.1.1", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.17.255.255", false},
      {"198.20.0.0", false},
      {"::ffff:198.18.0.1", true},
      {"192.0.0.1", true},
      {"192.0.0.255", true},
      {"192.0.1.0", false},
      {"191.255.255.255", false},
      {"::ffff:192.0.0.8", true},
      {"224.0.0.1", true},
      {"239.255.255.250", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"223.255.255.255", false},
      {"::ffff:224.0.0.251", true},
      {"::ffff:255.255.255.255", true},
      {"0xe0000001", true},
      {"64:ff9b::1", true},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:0:0:1::1", false},
      {"64:ff9a::1", false},
      {"fec0::1", true},
      {"feff:ffff::1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_address(c.host), std::optional<bool>(c.internal)) << c.host;
  for (const char* not_numeric : {"localhost", "example.com", "", "127.0.0.1.example", "[::1"})
    EXPECT_FALSE(is_internal_address(not_numeric).has_value()) << not_numeric;
}

TEST_P(HttpClientTest, AnAddressRuleLetsOnlyTheListedInternalHostsBeReached) {
  server.set_fallback([](const fr::Request&) { return fr::Response::text(200, "ok"); });
  LoopbackServer other;
  HttpConfig config;
  config.proxy_mode = ProxyMode::none;
  config.follow_redirects = true;
  config.address_rule = AddressRule{{{"127.0.0.1", server.port()}}};
  auto client = make_client(config);
  EXPECT_EQ(rt.block_on(client->post(url("/order"), "a=1")).status, 200);  // sent once, as before
  const auto other_url = "http://127.0.0.1:" + std::to_string(other.port()) + "/";
  for (const auto& refused : {other_url, "http://localhost:" + std::to_string(server.port()) + "/"}) {
    const auto e = expect_http_error(rt, client->get(refused));
    EXPECT_EQ(e.kind(), HttpErrorKind::address_refused) << refused;
    EXPECT_STREQ(e.what(), "address not allowed");
  }
  server.enqueue("GET", "/away", fr::Response::text(307, "").with_header("Location", other_url));
  EXPECT_EQ(expect_http_error(rt, client->get(url("/away"))).kind(), HttpErrorKind::address_refused);
  EXPECT_EQ(other.connection_count(), 0u);
  EXPECT_EQ(server.request_count(), 2u);
}

// Whatever range a redirect points into, it is refused before anything connects there.
TEST_P(HttpClientTest, ARedirectIntoAnyInternalRangeIsRefused) {
  HttpConfig config;
  config.proxy_mode = ProxyMode::none;
  config.follow_redirects = true;
  config.connect_timeout = std::chrono::seconds(2);  // bounds a wrong connect attempt, never reached when right
  config.address_rule = AddressRule{{{"127.0.0.1", server.port()}}};
  auto client = make_client(config);
  for (const char* target : {"http://100.64.0.1/", "http://198.18.0.1/", "http://192.0.0.9/", "http://224.0.0.1/",
                             "http://240.0.0.1/", "http://[64:ff9b::a00:1]/", "http://[fec0::1]/",
                             "http://[::ffff:100.64.0.1]/", "http://[::ffff:198.19.0.1]/"}) {
    server.enqueue("GET", "/away", fr::Response::text(302, "").with_header("Location", target));
    const auto e = expect_http_error(rt, client->get(url("/away")));
    EXPECT_EQ(e.kind(), HttpErrorKind::address_refused) << target << ": " << e.what();
  }
}

TEST_P(HttpClientTest, SequentialRequestsReuseOneConnection) {
  server.set_fallback([](const fr::Request&) { return fr::Response::text(200, "ok"); });
  auto client = make_client(HttpConfig{});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rt.block_on(client->get(url("/ping"))).status, 200);
  EXPECT_EQ(server.connection_count(), 1u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.front().connection_id, seen.back().connection_id);
}

// Bodies larger than curl reads at once, and several transfers on their own connections at a
// time: every answer arrives whole, each to its own request.
TEST_P(HttpClientTest, LargeBodiesAndConcurrentTransfersArriveWholeAndApart) {
  server.set_fallback([](const fr::Request& req) {
    const std::size_t n = req.path == "/big" ? 3u << 20 : 64u << 10;
    std::string body(n, '\0');
    for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + (i * 7 + req.path.size()) % 26);
    return fr::Response::text(200, req.path + ":" + body);
  });
  auto client = make_client(HttpConfig{});
  const auto big = rt.block_on(client->get(url("/big")));
  ASSERT_EQ(big.text().size(), 5u + (3u << 20));
  EXPECT_EQ(big.text().substr(0, 6), "/big:" + std::string(1, static_cast<char>('a' + 4 % 26)));

  const auto answers =
      rt.block_on([](std::shared_ptr<HttpClient> c, std::string base) -> Task<std::vector<std::string>> {
        namespace asio = boost::asio;
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::future<HttpResponse>> pending;
        for (int i = 0; i < 12; ++i)
          pending.push_back(asio::co_spawn(ex, c->get(base + "/p" + std::to_string(i)), asio::use_future));
        std::vector<std::string> out;
        for (auto& f : pending) {
          // Polled, not waited on: on a one-thread runtime a blocking wait would stall the transfers.
          while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            asio::steady_timer t(ex, std::chrono::milliseconds(1));
            co_await t.async_wait(asio::use_awaitable);
          }
          out.push_back(f.get().text());
        }
        co_return out;
      }(client, server.base_url()));
  ASSERT_EQ(answers.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string path = "/p" + std::to_string(i);
    ASSERT_EQ(answers[i].size(), path.size() + 1 + (64u << 10)) << path;
    EXPECT_EQ(answers[i].substr(0, path.size() + 1), path + ":");
  }
  // How many connections the twelve share is the scheduler's to say (a client on its own thread
  // may finish one before the next is started), so it is not checked.
}

// The client keeps one timer and lets it run early rather than re-set it per request: a longer
// limit told after a shorter one still ends its request, and a request without one is not cut.
TEST_P(HttpClientTest, EachRequestKeepsItsOwnTimeLimitWhateverCameBefore) {
  server.route("GET", "/fast", [](const fr::Request&) { return fr::Response::text(200, "now"); });
  // Limits far above what a loopback answer needs, so a loaded machine cannot end the fast one.
  server.route("GET", "/slow", [](const fr::Request&) { return fr::Response::text(200, "late").with_delay(10s); });
  auto client = make_client(HttpConfig{});
  HttpRequest fast{HttpMethod::get, url("/fast"), {}, {}, 2000ms, {}};
  EXPECT_EQ(rt.block_on(client->send(fast)).text(), "now");
  HttpRequest slow{HttpMethod::get, url("/slow"), {}, {}, 3000ms, {}};
  const auto t0 = std::chrono::steady_clock::now();
  auto e = expect_http_error(rt, client->send(slow));
  EXPECT_EQ(std::string(e.what()), "request timed out after 3000 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2990ms) << "ended by the earlier request's timer";
}

// A body that stops coming after the headers ends at the body-read limit: the answer keeps its
// status, its text is the timeout, and a request answered in time on the same client is unaffected.
TEST_P(HttpClientTest, ABodyThatStallsEndsAtTheBodyReadLimit) {
  server.route("GET", "/stall",
               [](const fr::Request&) { return fr::Response::text(200, std::string(4096, 'x')).stalled_mid_body(); });
  server.route("GET", "/ok", [](const fr::Request&) { return fr::Response::text(200, "whole"); });
  auto client = make_client(HttpConfig{});
  HttpRequest req{HttpMethod::get, url("/stall"), {}, {}, {}, 100ms};
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = rt.block_on(client->send(req));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body_complete());
  const auto e = expect_body_error(r);
  EXPECT_EQ(e.kind(), HttpErrorKind::body_timeout);
  EXPECT_EQ(std::string(e.what()), "Response text read timeout after 100 ms");
  EXPECT_EQ(rt.block_on(client->send(HttpRequest{HttpMethod::get, url("/ok"), {}, {}, {}, 5000ms})).text(), "whole");
}

// Transfers reuse the client's curl handles: nothing of one request may reach the next.
TEST_P(HttpClientTest, ARequestCarriesNothingOfTheOneBefore) {
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.method + " " + req.body); });
  server.route("GET", "/slow", [](const fr::Request&) { return fr::Response::text(200, "late").with_delay(2500ms); });
  auto client = make_client(HttpConfig{});
  HttpRequest order{
      HttpMethod::post, url("/order"), {{"X-One", "1"}, {"Content-Type", "text/plain"}}, "a=1", 2000ms, {}};
  EXPECT_EQ(rt.block_on(client->send(order)).text(), "POST a=1");
  EXPECT_EQ(rt.block_on(client->get(url("/slow"))).text(), "late") << "the earlier request's time limit stayed";
  order.method = HttpMethod::put;
  EXPECT_EQ(rt.block_on(client->send(order)).text(), "PUT a=1");
  EXPECT_EQ(rt.block_on(client->get(url("/plain"))).text(), "GET ");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method, "GET");
  for (const auto i : {1, 3}) {
    EXPECT_TRUE(seen[i].body.empty());
    EXPECT_FALSE(seen[i].header("X-One"));
    EXPECT_FALSE(seen[i].header("Content-Type"));
  }
  EXPECT_EQ(seen[3].method, "GET") << "the earlier request's custom method stayed";
}
// A reused handle keeps nothing of the method, body or headers of any earlier request: each
// request's method starts from a clean slate, whatever the one before it was.
TEST_P(HttpClientTest, EachMethodStartsFromACleanSlateOnAReusedHandle) {
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.method + " " + req.body); });
  auto client = make_client(HttpConfig{});
  struct Step {
    HttpMethod method;
    std::string body;
    Headers headers;
    const char* seen_method;
  };
  const Step steps[] = {
      {HttpMethod::post, "a=1", {{"X-One", "1"}, {"Content-Type", "text/plain"}}, "POST"},
      {HttpMethod::del, "b=2", {}, "DELETE"},
      {HttpMethod::del, "", {}, "DELETE"},
      {HttpMethod::get, "", {}, "GET"},
      {HttpMethod::head, "", {}, "HEAD"},
      {HttpMethod::get, "", {}, "GET"},
      {HttpMethod::put, "c=3", {}, "PUT"},
      {HttpMethod::get, "", {}, "GET"},
      {HttpMethod::post, "d=4", {}, "POST"},
      {HttpMethod::del, "", {}, "DELETE"},
      {HttpMethod::post, "", {}, "POST"},
      {HttpMethod::get, "", {{"X-Two", "2"}}, "GET"},
  };
  for (const auto& s : steps) {
    const HttpRequest request{s.method, url("/r"), s.headers, s.body, 5000ms, {}};
    (void)rt.block_on(client->send(request));
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method, steps[i].seen_method);
    EXPECT_EQ(seen[i].body, steps[i].body);
    EXPECT_EQ(seen[i].header("X-One").has_value(), i == 0);
    EXPECT_EQ(seen[i].header("X-Two").has_value(), i + 1 == seen.size());
    EXPECT_EQ(seen[i].header("Content-Type").has_value(), i == 0);
  }
}

// The pooled connection a request goes out on is closed by the server after it took the
// request and before any answer: the case in which curl resends on a fresh connection.
class UnansweredOnReusedConnection : public HttpClientTest {
 protected:
  UnansweredOnReusedConnection() {
    server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.method + " answered"); });
  }
  // Leaves one idle connection in the client's pool and scripts the next `method` to `path` to
  // be taken and dropped; answers the warming connection's id.
  std::uint64_t warm_and_drop_next(HttpClient& client, const std::string& method, const std::string& path) {
    server.clear_requests();
    EXPECT_EQ(rt.block_on(client.get(url("/warm"))).status, 200);
    server.enqueue(method, path, fr::Response::dropped());
    return server.requests().front().connection_id;
  }
};

INSTANTIATE_TEST_SUITE_P(Runs, UnansweredOnReusedConnection,
                         ::testing::Values(Where::own_thread, Where::task_runtime_one_thread, Where::task_runtime_pool),
                         where_name);

TEST_P(UnansweredOnReusedConnection, RequestsThatMustNotRepeatAreSentOnceAndFailAsUnknown) {
  auto client = make_client(HttpConfig{});
  for (auto [method, name] :
       {std::pair{HttpMethod::post, "POST"}, std::pair{HttpMethod::put, "PUT"}, std::pair{HttpMethod::del, "DELETE"}}) {
    SCOPED_TRACE(name);
    const HttpRequest order{method, url("/order"), {}, "symbol=BTCUSDT&quantity=1", {}, {}};
    const auto warm = warm_and_drop_next(*client, name, "/order");
    auto e = expect_http_error(rt, client->send(order));
    EXPECT_EQ(e.kind(), HttpErrorKind::other);
    EXPECT_EQ(std::string(e.what()),
              "connection closed before an answer: the request may have been received and was not resent");
    auto seen = server.requests(name, "/order");
    ASSERT_EQ(seen.size(), 1u) << "the request was resent";
    EXPECT_EQ(seen[0].connection_id, warm) << "the request must have gone out on the pooled connection";

    // The refusal is the transfer's own: the next one goes out on a fresh connection.
    EXPECT_EQ(rt.block_on(client->send(order)).text(), std::string(name) + " answered");
    EXPECT_EQ(server.requests(name, "/order").size(), 2u);
  }
}

TEST_P(UnansweredOnReusedConnection, ReadsAreStillResentOnAFreshConnection) {
  auto client = make_client(HttpConfig{});
  for (auto [method, name] : {std::pair{HttpMethod::get, "GET"}, std::pair{HttpMethod::head, "HEAD"}}) {
    SCOPED_TRACE(name);
    const auto warm = warm_and_drop_next(*client, name, "/data");
    EXPECT_EQ(rt.block_on(client->send(HttpRequest{method, url("/data"), {}, {}, {}, {}})).status, 200);
    auto seen = server.requests(name, "/data");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].connection_id, warm);
    EXPECT_NE(seen[1].connection_id, warm);
  }
}

TEST_P(UnansweredOnReusedConnection, AnsweredRequestsOnReusedConnectionsAndFollowedRedirectsGoOut) {
  server.route("POST", "/old",
               [](const fr::Request&) { return fr::Response::text(307, "").with_header("Location", "/new"); });
  HttpConfig follow;
  follow.follow_redirects = true;
  auto client = make_client(follow);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rt.block_on(client->post(url("/order"), "a=1")).text(), "POST answered");
  EXPECT_EQ(server.connection_count(), 1u);

  // A redirect is the answer to the first send; the followed request is a new one.
  EXPECT_EQ(rt.block_on(client->post(url("/old"), "a=1")).text(), "POST answered");
  EXPECT_EQ(server.requests("POST", "/old").size(), 1u);
  ASSERT_EQ(server.requests("POST", "/new").size(), 1u);
  EXPECT_EQ(server.requests("POST", "/new")[0].body, "a=1");
}

TEST_P(HttpClientTest, CookieStoreKeepsCookiesOnlyWhenEnabled) {
  server.route("GET", "/login", [](const fr::Request&) {
    return fr::Response::text(200, "").with_header("Set-Cookie", "sid=abc; Path=/");
  });
  server.route("GET", "/me",
               [](const fr::Request& req) { return fr::Response::text(200, req.header("Cookie").value_or("none")); });

  HttpConfig with;
  with.cookie_store = true;
  auto jar = make_client(with);
  rt.block_on(jar->get(url("/login")));
  EXPECT_EQ(rt.block_on(jar->get(url("/me"))).text(), "sid=abc");

  auto plain = make_client(HttpConfig{});
  rt.block_on(plain->get(url("/login")));
  EXPECT_EQ(rt.block_on(plain->get(url("/me"))).text(), "none");
}

TEST_P(HttpClientTest, ExplicitProxyCarriesEveryRequestAndItsCredentials) {
  // The loopback server stands in for the proxy: a proxied plain-HTTP request arrives in absolute form.
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.target); });
  HttpConfig config;
  config.proxy_mode = ProxyMode::explicit_;
  config.proxy = parse_proxy("user:s3cret@127.0.0.1:" + std::to_string(server.port()));
  auto client = make_client(config);
  auto r = rt.block_on(client->get("http://exchange.invalid/fapi/v1/ping"));
  EXPECT_EQ(r.text(), "http://exchange.invalid/fapi/v1/ping");
  auto auth = server.requests().at(0).header("Proxy-Authorization");
  ASSERT_TRUE(auth);
  EXPECT_EQ(*auth, "Basic dXNlcjpzM2NyZXQ=");
}

TEST_P(HttpClientTest, UnreachableProxyIsAProxyErrorWithoutCredentialsInTheText) {
  HttpConfig config;
  config.proxy_mode = ProxyMode::explicit_;
  config.proxy = parse_proxy("http://trader:topsecret@127.0.0.1:" + std::to_string(closed_port()));
  auto client = make_client(config);
  auto e = expect_http_error(rt, client->get("http://exchange.invalid/"));
  EXPECT_EQ(e.kind(), HttpErrorKind::proxy);
  std::string text = e.what();
  EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
  EXPECT_EQ(text.find("trader"), std::string::npos) << text;
}

TEST_P(HttpClientTest, NoProxyModeIgnoresTheProxyEnvironment) {
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.target); });
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  HttpConfig config;
  config.proxy_mode = ProxyMode::none;
  auto client = make_client(config);
  auto r = rt.block_on(client->get(url("/direct")));
  ::unsetenv("http_proxy");
  EXPECT_EQ(r.text(), "/direct");
}

// The environment's proxies by curl's rules, read once per client.
TEST(EnvironmentProxies, FollowCurlsRules) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    EnvironmentProxies want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"http_proxy", "h:1"}}, {"h:1", "", ""}},
      {{{"HTTP_PROXY", "H:1"}}, {"", "", ""}},  // never the upper-case one for http
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:1"}}, {"", "s:1", ""}},
      {{{"HTTPS_PROXY", "S:1"}}, {"", "S:1", ""}},
      {{{"all_proxy", "a:1"}, {"ALL_PROXY", "A:1"}}, {"a:1", "a:1", ""}},
      {{{"ALL_PROXY", "A:1"}, {"http_proxy", "h:1"}}, {"h:1", "A:1", ""}},
      {{{"HTTP_PROXY", "H:1"}, {"ALL_PROXY", "A:1"}}, {"A:1", "A:1", ""}},
      {{{"http_proxy", ""}, {"all_proxy", "a:1"}}, {"a:1", "a:1", ""}},  // empty counts as unset
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "S:1"}}, {"", "S:1", ""}},
      {{{"no_proxy", "n"}, {"NO_PROXY", "N"}, {"http_proxy", "h:1"}}, {"h:1", "", "n"}},
      {{{"NO_PROXY", "N"}}, {"", "", "N"}},
      {{{"no_proxy", ""}, {"NO_PROXY", "N"}}, {"", "", "N"}},
  };
  for (const auto& c : cases) {
    const auto got = environment_proxies([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.http, c.want.http);
    EXPECT_EQ(got.https, c.want.https);
    EXPECT_EQ(got.no_proxy, c.want.no_proxy);
  }
}

// A client in system mode takes the environment as it was when the client was made: its proxy,
// and the hosts that go direct ahead of it.
TEST_P(HttpClientTest, SystemModeTakesTheProxyEnvironmentOfItsMaking) {
  server.set_fallback([](const fr::Request& req) { return fr::Response::text(200, req.target); });
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  auto through_proxy = make_client(HttpConfig{});
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto direct = make_client(HttpConfig{});
  ::unsetenv("no_proxy");
  auto direct_r = rt.block_on(direct->get(url("/direct")));
  ::unsetenv("http_proxy");
  EXPECT_EQ(direct_r.text(), "/direct");
  (void)expect_http_error(rt, through_proxy->get(url("/via")));
  EXPECT_TRUE(server.requests().size() == 1) << "the request went past the proxy";
}

TEST_P(HttpClientTest, BodyCutShortIsAnErrorNotASilentlyShortBody) {
  server.route("GET", "/cut", [](const fr::Request&) {
    auto r = fr::Response::text(200, "0123456789");
    r.fault = fr::Response::Fault::close_after_headers;
    return r;
  });
  auto client = make_client(HttpConfig{});
  auto e = expect_http_error(rt, client->get(url("/cut")));
  EXPECT_EQ(e.kind(), HttpErrorKind::other);
}

TEST_P(HttpClientTest, BodySizeLimitAndRedirectSchemesBoundWhatAnAnswerCanBring) {
  server.route("GET", "/big", [](const fr::Request&) { return fr::Response::text(404, std::string(100, 'x')); });
  server.route("GET", "/fits", [](const fr::Request&) { return fr::Response::text(200, std::string(10, 'y')); });
  server.route("GET", "/plain", [this](const fr::Request&) {
    return fr::Response::text(302, "").with_header("Location", url("/fits"));
  });
  HttpConfig config;
  config.max_body_bytes = 10;
  config.follow_redirects = true;
  config.redirect_protocols = "https";
  auto client = make_client(config);
  const auto big = rt.block_on(client->get(url("/big")));
  EXPECT_EQ(big.status, 404) << "the answer's status survives a refused body";
  const auto e = expect_body_error(big);
  EXPECT_EQ(e.kind(), HttpErrorKind::body_too_large);
  EXPECT_EQ(std::string(e.what()), "response body larger than 10 bytes");
  EXPECT_EQ(rt.block_on(client->get(url("/fits"))).text(), std::string(10, 'y'));
  EXPECT_EQ(expect_http_error(rt, client->get(url("/plain"))).kind(), HttpErrorKind::invalid_request);
  EXPECT_EQ(server.requests("GET", "/fits").size(), 1u) << "a plain-http redirect target is never asked";
}

TEST_P(HttpClientTest, CancellingTheAwaitingTaskAbortsTheTransfer) {
  server.route("GET", "/hang", [](const fr::Request&) { return fr::Response::text(200, "late").with_delay(5s); });
  auto clock = std::make_shared<ManualClock>();
  auto client = make_client(HttpConfig{});
  auto outcome = std::async(std::launch::async, [&] {
    return rt.block_on(
        [](std::shared_ptr<HttpClient> c, std::string u, std::shared_ptr<Clock> ck) -> Task<std::string> {
          try {
            co_await with_timeout(1s, c->get(u), ck);
          } catch (const TimeoutError& e) {
            co_return std::string(e.what());
          }
          co_return std::string("answered");
        }(client, url("/hang"), clock));
  });
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(1s);
  EXPECT_EQ(outcome.get(), "timed out after 1000 ms");
}

}  // namespace
}  // namespace norvane::platform

namespace norvane::platform {
namespace {

// A temporary file for a download, read back whole.
struct DownloadFile {
  std::string path = file_path();
  static std::string file_path() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names carry "/N"
    return "/tmp/http-download-" + std::to_string(::getpid()) + "-" + name;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ~DownloadFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
  std::string text() const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_P(HttpClientTest, DownloadStreamsTheBodyIntoTheFileNotIntoMemory) {
  const std::string payload(3 * 1024 * 1024 + 7, 'i');
  server.route("GET", "/big.deb",
               [&](const fr::Request&) { return fr::Response::text(200, payload, "application/octet-stream"); });
  // The client's own short limits are for ordinary requests; a download is bounded by its own.
  HttpConfig config;
  config.request_timeout = 1ms;
  config.body_read_timeout = 1ms;
  auto client = make_client(config);
  DownloadFile file;
  DownloadRequest request;
  request.url = url("/big.deb");
  request.fd = file.fd;
  const auto r = rt.block_on(client->download(request));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body_complete());
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(file.text(), payload);
}

TEST_P(HttpClientTest, DownloadFailuresKeepTheirPlace) {
  auto client = make_client(HttpConfig{});
  {
    server.route("GET", "/missing",
                 [](const fr::Request&) { return fr::Response::text(404, "<html>error page</html>"); });
    DownloadFile file;
    const auto r = rt.block_on(client->download({url("/missing"), {}, file.fd, {}, {}, {}}));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(file.text(), "") << "an error page never reaches the file";
  }
  {
    server.route("GET", "/cut", [](const fr::Request&) {
      auto r = fr::Response::text(200, "0123456789");
      r.fault = fr::Response::Fault::close_after_headers;
      return r;
    });
    DownloadFile file;
    const auto r = rt.block_on(client->download({url("/cut"), {}, file.fd, {}, {}, {}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body_complete());
    EXPECT_THROW((void)r.text(), HttpError);
  }
  {
    server.route("GET", "/ok", [](const fr::Request&) { return fr::Response::text(200, "bytes"); });
    DownloadFile file;
    const int read_only = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto r = rt.block_on(client->download({url("/ok"), {}, read_only, {}, {}, {}}));
    ::close(read_only);
    ASSERT_FALSE(r.body_complete());
    const auto e = expect_body_error(r);
    EXPECT_EQ(e.kind(), HttpErrorKind::write);
    EXPECT_STREQ(e.what(), "Bad file descriptor");
  }
  const auto e = expect_http_error(
      rt, client->download({"http://127.0.0.1:" + std::to_string(closed_port()) + "/x", {}, -1, {}, {}, {}}));
  EXPECT_EQ(e.kind(), HttpErrorKind::connect);
}

}  // namespace
}  // namespace norvane::platform
