/*
 * Checks two things a signed request depends on: whose keys may sign, and which public IPv4
 * address is reported. The first part runs signing_credentials on a vault double that counts its
 * reads, so a refusal can be shown to come before any key is touched. The second part lets three
 * loopback servers race and steers the outcome with real reply delays, while the time limits run
 * on a manual clock. The last test pins the address parser that the look-up's results have to
 * satisfy.
 */
#include <gtest/gtest.h>

#include <future>

#include "accounts/external_ip.hpp"
#include "accounts/session_check.hpp"
#include "common/loopback_server.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// The vault double the exchange commands' tests use too: a session user and one user's keys.
struct DoubleVault final : accounts::KeyVault {
  std::optional<std::string> session;
  int reads = 0;
  platform::Task<std::optional<std::string>> session_user() override { co_return session; }
  platform::Task<std::optional<types::BinanceCredentials>> user_credentials(std::string user_code) override {
    ++reads;
    // The double compares exactly, while the session check before it ignores letter case, so the
    // spelling that was asked for is what has to match here.
    if (user_code != "Alice") co_return std::nullopt;
    co_return types::BinanceCredentials{"alice-key", "alice-secret", "alice-secret", false};
  }
};

TEST(WhoseKeysSign, OnlyTheLoggedInUsersKeysAndNoVaultReadOtherwise) {
  platform::Runtime runtime(2);
  DoubleVault vault;
  const auto keys = [&](std::string code) -> std::string {
    try {
      auto c = runtime.block_on(accounts::signing_credentials(vault, std::move(code)));
      return c ? c->apiKey : "(none)";
    } catch (const accounts::SessionMismatch& e) {
      return e.what();
    }
  };
  EXPECT_EQ(keys("Alice"), std::string(accounts::kSessionMismatch)) << "no session";
  EXPECT_EQ(vault.reads, 0);

  // The session is in lower case on purpose. "Alicex" shares its beginning but must not pass,
  // while "Alice" does.
  vault.session = "alice";
  EXPECT_EQ(keys("Bob"), std::string(accounts::kSessionMismatch));
  EXPECT_EQ(keys("Alicex"), std::string(accounts::kSessionMismatch));
  EXPECT_EQ(vault.reads, 0) << "refused before the vault is read";
  EXPECT_EQ(keys("Alice"), "alice-key") << "user codes compare case-insensitively";
  EXPECT_EQ(vault.reads, 1);
  // "BOB" passes the session check and reaches the vault, which holds nothing for it: no keys is
  // an empty result, not a mismatch.
  vault.session = "Bob";
  EXPECT_EQ(keys("BOB"), "(none)");
}

// ---- public address --------------------------------------------------------------------------

struct EchoServices : ::testing::Test {
  fakes::LoopbackServer a{0}, b{0}, c{0};
  platform::Runtime runtime{2};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::HttpClient> client = platform::HttpClient::create(platform::HttpConfig{});

  std::array<std::string, 3> urls() { return {a.base_url() + "/ip", b.base_url() + "/ip", c.base_url() + "/ip"}; }
  static fakes::Response slow(std::string body) {
    auto r = fakes::Response::text(200, std::move(body));
    r.delay = 3s;  // real time: longer than any answer the test waits for
    return r;
  }
  std::optional<std::string> look_up() { return runtime.block_on(accounts::get_external_ip(urls(), client, clock)); }
};

TEST_F(EchoServices, TheFirstToFinishDecides) {
  // The body alone counts: a 500 that carries an address is accepted. Surrounding white space is
  // dropped, but a leading zero as in "05", an IPv6 address or a part above 255 gives no result.
  const struct {
    fakes::Response first;
    std::optional<std::string> result;
  } cases[] = {
      {fakes::Response::text(200, "203.0.113.5\n"), "203.0.113.5"},
      {fakes::Response::text(500, "203.0.113.7"), "203.0.113.7"},
      {fakes::Response::text(500, "<html>error</html>"), std::nullopt},
      {fakes::Response::text(200, "203.0.113.05"), std::nullopt},
      {fakes::Response::text(200, "::1"), std::nullopt},
      {fakes::Response::text(200, "256.1.1.1"), std::nullopt},
  };
  // The slow servers would give a good address three seconds later, so an empty result shows that
  // the first answer was final.
  for (const auto& k : cases) {
    a.enqueue("GET", "/ip", k.first);
    b.enqueue("GET", "/ip", slow("198.51.100.1"));
    c.enqueue("GET", "/ip", slow("198.51.100.2"));
    EXPECT_EQ(look_up(), k.result) << k.first.body;
  }
}

TEST_F(EchoServices, AFailureThatFinishesFirstGivesNothingEvenWhenOthersWouldAnswer) {
  b.enqueue("GET", "/ip", slow("198.51.100.1"));
  c.enqueue("GET", "/ip", slow("198.51.100.2"));
  auto u = urls();
  // The connection fails at once, well before the two delayed answers.
  u[0] = "http://127.0.0.1:1/ip";
  EXPECT_EQ(runtime.block_on(accounts::get_external_ip(u, client, clock)), std::nullopt);
}

TEST_F(EchoServices, FiveSecondsPerRequestAndTenForTheLookUpOnTheInjectedClock) {
  auto hang = fakes::Response::text(200, "198.51.100.9");
  hang.delay = 20s;
  for (auto* s : {&a, &b, &c}) s->enqueue("GET", "/ip", hang);
  // The look-up blocks its thread, so it runs on another one while this one moves the clock.
  auto pending = std::async(std::launch::async, [&] { return look_up(); });
  // The clock may move only after all four limits are registered; one set after the advance would
  // count from the later time and not run out when expected.
  ASSERT_TRUE(clock->wait_for_pending(4));  // three request limits and the look-up limit
  clock->advance(4999ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(pending.get(), std::nullopt) << "the first request to run out decides";

  // With longer request limits the look-up's own limit ends it.
  for (auto* s : {&a, &b, &c}) s->enqueue("GET", "/ip", hang);
  auto whole = std::async(std::launch::async, [&] {
    // The first limit is per request, the second for the whole look-up, so at ten seconds only the
    // latter can have run out.
    return runtime.block_on(accounts::get_external_ip(urls(), client, clock, {60s, 10s}));
  });
  ASSERT_TRUE(clock->wait_for_pending(4));
  clock->advance(9999ms);
  EXPECT_EQ(whole.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(whole.get(), std::nullopt);
}

TEST(Ipv4Text, StrictDottedDecimal) {
  EXPECT_EQ(accounts::parse_ipv4(" 8.8.8.8\r\n"), "8.8.8.8");
  EXPECT_EQ(accounts::parse_ipv4("0.0.0.0"), "0.0.0.0");
  // Each part needs one to three digits without a leading zero, and there must be exactly four
  // parts with nothing after them.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.4x", "1..3.4", "1234.1.1.1", "a.b.c.d"})
    EXPECT_EQ(accounts::parse_ipv4(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace norvane::test
