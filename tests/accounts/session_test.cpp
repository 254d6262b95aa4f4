/*
 * Exercises the stored login session: its sealed file on disk, the expiry rules, login and refresh
 * over HTTP, and the gate that an expired session puts in front of a user's signing keys. Replies
 * come from a fake account service, which answers from its own users unless a test has queued a
 * reply for that operation. Results are checked twice, in what the call returns and in what
 * load_token reads back from the test's private directory. Expiry is measured on a manual clock
 * shared by the code under test and the test, so times can be compared for equality.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "account/fake_account.hpp"
#include "accounts/auth_token.hpp"
#include "accounts/login_proxy.hpp"
#include "accounts/session_check.hpp"
#include "dispatch/app_state.hpp"
#include "fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "platform/time_format.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using auth::AuthError;
using auth::AuthManager;
using auth::TokenData;
using fakes::FakeAccountService;
using fakes::Response;

// Turns a thrown AuthError into its text so that a test can compare it. The fixed text for a call
// that did not throw shows up as a mismatch, and an exception of another type passes through and
// fails the test.
std::string token_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const AuthError& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds file content the way load_token expects it: the JSON is sealed under the SHA-256 of a
// phrase, then written as base64. The phrase has to be the one the code under test uses, or even
// the records meant to load would be refused.
std::string sealed_token(std::string_view json) {
  const auto key = crypto::sha256(std::string_view("PLUMBAGO_LOGIN_CACHE_SEAL_PHRASE_R9_17"));
  return crypto::base64_encode(crypto::seal(key, crypto::as_bytes(json)));
}

// The values are positional: access token, refresh token, expiry, user code, user name, email,
// allowed flag. Only the expiry varies, so the other texts serve as marks of an untouched session.
TokenData sample(std::chrono::system_clock::time_point expires) {
  return TokenData{"acc-1", "ref-1", expires, "User1", "Name", "u@example.test", true};
}

using TokenFile = DataHome;

TEST_F(TokenFile, SaveLoadDeleteWithPrivateModes) {
  ::umask(0);
  // With the umask at 0 the process takes no permission bits away, so the 0600 and 0700 expected
  // below must be set by the saving code itself.
  const auto expires = *auth::parse_rfc3339("2026-12-20T22:17:07.123Z");
  AuthManager::save_token(sample(expires));
  ::umask(022);
  const auto path = AuthManager::token_file_path();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  ::chmod(path.c_str(), 0644);
  const auto loaded = AuthManager::load_token();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->refresh_token, "ref-1");
  EXPECT_EQ(loaded->email, "u@example.test");
  EXPECT_EQ(mode_of(path), 0600u) << "tightened when read";
  AuthManager::delete_token();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(AuthManager::load_token());
  AuthManager::delete_token();  // no file: no error
}

TEST_F(TokenFile, RecordsNeedEverySevenKeysOnceAndMayCarryMore) {
  // Has no braces, so that a case can append members before closing the object. Midnight at +03:00
  // is 21:00 UTC of the day before, hence the 2025-12-31T21:00:00Z expected of the records that
  // load.
  const std::string full =
      R"("access_token":"a","refresh_token":"r","expires_at":"2026-01-01T00:00:00+03:00","user_code":"U","user_name":"N","email":"","is_allowed":false)";
  // Unknown extra keys are accepted. The third record lacks is_allowed, and the last two repeat a
  // required key, which is refused whether or not the second value has the right type.
  const struct {
    std::string json;
    bool loads;
  } cases[] = {
      {"{" + full + "}", true},
      {"{" + full + R"(,"legacy":1,"more":"x","device":null,"v":2})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"2026-01-01T00:00:00Z","user_code":"U","user_name":"N","email":""})",
       false},
      {"{" + full + R"(,"user_code":"Other"})", false},
      {"{" + full + R"(,"is_allowed":"yes"})", false},
  };
  for (const auto& c : cases) {
    put(AuthManager::token_file_path(), sealed_token(c.json));
    if (c.loads) {
      const auto t = AuthManager::load_token();
      ASSERT_TRUE(t) << c.json;
      EXPECT_EQ(platform::format_rfc3339(t->expires_at), "2025-12-31T21:00:00Z");
    } else {
      EXPECT_EQ(token_error([] { (void)AuthManager::load_token(); }), "Failed to deserialize token") << c.json;
    }
  }
  // One newline after the base64 text already makes it undecodable, so this fails a step earlier
  // than the cases above and with the other message.
  put(AuthManager::token_file_path(), sealed_token("{" + full + "}") + "\n");
  EXPECT_EQ(token_error([] { (void)AuthManager::load_token(); }), "Failed to decode token");
}

TEST(TokenExpiry, RefreshBelowOneDayAndValidStrictlyBeforeTheEnd) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Exactly 86'400 s left is a full day and needs no refresh; one millisecond less does, and so
  // does a token that ended a day ago. Validity is a separate question: a token whose end equals
  // now is no longer valid.
  EXPECT_FALSE(AuthManager::needs_refresh(sample(now + 86'400s), now));
  EXPECT_TRUE(AuthManager::needs_refresh(sample(now + 86'400s - 1ms), now));
  EXPECT_TRUE(AuthManager::needs_refresh(sample(now - 24h), now));
  EXPECT_FALSE(AuthManager::is_valid(sample(now), now));
  EXPECT_TRUE(AuthManager::is_valid(sample(now + 1ms), now));
}

// ---- login and refresh against the fake account service ----------------------------------------

struct Login : DataHome {
  // Members are destroyed in reverse order, so the client and the runtime are gone before the
  // service they talk to.
  FakeAccountService account;
  platform::Runtime runtime{2};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::HttpClient> client = platform::HttpClient::create(platform::HttpConfig{});

  // Each call builds a new manager, so a session carries over from one step to the next only
  // through the token file.
  AuthManager manager() { return AuthManager(account.base_url(), client, clock); }
  // Queues a reply for the next login. Without one the fake decides from the users added to it, as
  // the refresh test relies on.
  void script_login(Response r) { account.enqueue("POST", "/api/user", "login", std::move(r)); }
  TokenData login() { return runtime.block_on(manager().login("user1", "pw")); }
  std::string login_error() {
    return token_error([&] { (void)login(); });
  }
};

// update replaces top-level keys whole: an extra "user" drops the default user object with all its
// fields, which is how a case loses Email or UserName. A null extra is skipped because update
// accepts objects only.
nlohmann::json reply_with(nlohmann::json extra) {
  nlohmann::json body = {{"success", true},
                         {"isAllowed", true},
                         {"user", {{"UserCode", "USER1"}, {"UserName", "User One"}, {"Email", "one@example.test"}}}};
  if (!extra.is_null()) body.update(extra);
  return body;
}

TEST_F(Login, TheTokenIsTakenFromEachBodyPlaceAndHeaderForm) {
  // The second case has a number under "token", which is passed over in favour of the string under
  // "access_token". A Bearer prefix is removed from the Authorization header while a bare value is
  // taken as it is, and a cookie is cut at its first semicolon.
  const struct {
    nlohmann::json extra;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token;
  } cases[] = {
      {{{"token", "t-body"}}, {}, "t-body"},
      {{{"access_token", "t-snake"}, {"token", 5}}, {}, "t-snake"},
      {{{"data", {{"accessToken", "t-data"}}}}, {}, "t-data"},
      {{{"user", {{"UserCode", "USER1"}, {"UserName", "User One"}, {"token", "t-user"}}}}, {}, "t-user"},
      {{}, {{"Authorization", "Bearer t-bearer"}}, "t-bearer"},
      {{}, {{"Authorization", "t-raw"}}, "t-raw"},
      {{}, {{"x-auth-token", "t-x"}}, "t-x"},
      {{}, {{"Set-Cookie", "sid=abc; Path=/"}}, "sid=abc"},
  };
  for (const auto& c : cases) {
    Response r = Response::json(200, reply_with(c.extra).dump());
    for (const auto& [name, value] : c.headers) r.with_header(name, value);
    script_login(r);
    const auto token = login();
    EXPECT_EQ(token.access_token, c.token);
    EXPECT_EQ(AuthManager::load_token()->access_token, c.token);
  }
  // The code goes out as typed, "user1", although the service answers with "USER1".
  const auto sent = nlohmann::json::parse(account.requests("POST", "/api/user", "login").back().body);
  EXPECT_EQ(sent, (nlohmann::json{{"userCode", "user1"}, {"password", "pw"}}));
}

TEST_F(Login, WhatIsStoredFromAnAcceptedLogin) {
  // The two tokens are found in different places here, the access token at the top and the refresh
  // token under "data". A user who is not allowed is still logged in and stored, with the flag
  // false.
  script_login(Response::json(
      200, reply_with({{"token", "t"}, {"isAllowed", false}, {"data", {{"refresh_token", "r"}}}}).dump()));
  const auto token = login();
  EXPECT_FALSE(token.is_allowed);
  EXPECT_EQ(token.refresh_token, "r");
  EXPECT_EQ(token.user_code, "USER1");
  // The reply names no lifetime, so the session gets 604'800 s, seven days, counted from the
  // injected clock.
  EXPECT_EQ(token.expires_at, clock->system_now() + 604'800s);

  // This user object replaces the default one and has no Email, which is stored as empty text and
  // is no error.
  script_login(
      Response::json(200, reply_with({{"token", "t"}, {"user", {{"UserCode", "U"}, {"UserName", "N"}}}}).dump()));
  const auto bare = login();
  EXPECT_EQ(bare.refresh_token, "") << "no refresh token is invented";
  EXPECT_EQ(bare.email, "");
}

TEST_F(Login, FailuresStoreNothing) {
  // The order of the checks shows in the messages: a reply with neither user nor token is reported
  // for its missing user data, and "No token" appears only once the user is complete. For a
  // refused status the message keeps the status line even when the body is not JSON.
  const struct {
    Response reply;
    std::string error;
  } cases[] = {
      {Response::json(200, reply_with({}).dump()), "No token in login response"},
      {Response::json(200, reply_with({{"token", "t"}, {"user", {{"UserCode", "U"}}}}).dump()), "Missing UserName"},
      {Response::json(200, reply_with({{"token", "t"}, {"user", "x"}}).dump()), "Missing user data in response"},
      {Response::json(200, R"({"success":false})"), "Login failed: Invalid credentials or user not found"},
      {Response::json(200, R"({"success":true,"Message":"nope","isAllowed":true})"), "Missing user data in response"},
      {Response::json(401, R"({"message":"bad password"})"),
       "Login failed with status: 401 Unauthorized - bad password"},
      {Response::text(500, "<html>"), "Login failed with status: 500 Internal Server Error - Failed to parse response"},
  };
  for (const auto& c : cases) {
    script_login(c.reply);
    EXPECT_EQ(login_error(), c.error);
    EXPECT_FALSE(fs::exists(AuthManager::token_file_path())) << c.error;
  }
  // A service that cannot be reached has no status to report, so the message is a fixed one.
  EXPECT_EQ(
      token_error([&] { (void)runtime.block_on(AuthManager("http://127.0.0.1:1", client, clock).login("u", "p")); }),
      "Failed to send login request");
}

TEST_F(Login, RefreshRenewsExpiresAndRefusesAnEmptyRefreshToken) {
  account.add_user("user1", "pw");
  const auto first = login();
  const auto renewed = runtime.block_on(manager().refresh_token(first));
  EXPECT_NE(renewed.access_token, first.access_token);
  // Renewal replaces the access token and carries the old refresh token over.
  EXPECT_EQ(renewed.refresh_token, first.refresh_token);
  EXPECT_EQ(AuthManager::load_token()->access_token, renewed.access_token);

  // The queued 400 answers only the next refresh. Unlike the expired refresh token further down,
  // which deletes the file, it leaves the stored session in place.
  account.enqueue("POST", "/api/auth", "refresh", Response::json(400, R"({"success":false})"));
  EXPECT_EQ(token_error([&] { (void)runtime.block_on(manager().refresh_token(renewed)); }),
            "Token refresh failed: Unknown error");
  EXPECT_TRUE(AuthManager::load_token()) << "an ordinary refusal keeps the session";

  account.expire_refresh_tokens();
  EXPECT_EQ(token_error([&] { (void)runtime.block_on(manager().refresh_token(renewed)); }),
            "Refresh token expired, please login again");
  EXPECT_FALSE(fs::exists(AuthManager::token_file_path()));

  // The refreshes above are on record too, so the list is cleared before the check that nothing
  // was sent.
  account.clear_requests();
  auto empty = renewed;
  empty.refresh_token.clear();
  EXPECT_EQ(token_error([&] { (void)runtime.block_on(manager().refresh_token(empty)); }),
            "Refresh token missing, please login again");
  EXPECT_TRUE(account.requests().empty()) << "nothing is sent without a refresh token";
}

TEST_F(Login, AutoRefreshLeavesATokenWithExactlyOneDayAlone) {
  // Exactly one day left is not below the one-day limit, so the stored token comes back unchanged.
  AuthManager::save_token(sample(clock->system_now() + 86'400s));
  EXPECT_EQ(runtime.block_on(manager().auto_refresh_if_needed())->access_token, "acc-1");
  EXPECT_TRUE(account.requests().empty());
  AuthManager::delete_token();
  // Having no stored session gives an empty result, not an error.
  EXPECT_FALSE(runtime.block_on(manager().auto_refresh_if_needed()));
}

TEST_F(Login, AnExpiredSessionIsRefreshedOnceOrRefusesToSign) {
  account.add_user("Demo", "pw");
  (void)runtime.block_on(auth::perform_api_login_proxy(client, account.base_url(), "demo", "pw", clock));
  auto cell = std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>(vault());
  // The coroutine reads its captures through the closure, which is a temporary. It lives to the
  // end of this full expression, and block_on has finished the coroutine by then.
  runtime.block_on([&]() -> platform::Task<void> {
    (co_await cell->lock())->save_user_api_credentials("demo", "demo-key", "demo-secret-123");
  }());
  // The vault below is handed a client and a clock but no address; the refreshes reach the fake
  // through this variable.
  setenv("API_URL", account.base_url().c_str(), 1);
  auto state = dispatch::AppState::with_defaults();
  state.credential_manager = cell;
  state.http_client = client;
  const auto keys = accounts::program_vault(state, clock);
  // Gives the key, a mark for a user without keys, or the text of SessionExpired. Other exceptions
  // are not caught and fail the test.
  const auto sign = [&]() -> std::string {
    try {
      auto c = runtime.block_on(accounts::signing_credentials(*keys, "demo"));
      return c ? c->apiKey : "(none)";
    } catch (const accounts::SessionExpired& e) {
      return e.what();
    }
  };
  const auto refreshes = [&] { return account.requests("POST", "/api/auth", "refresh").size(); };

  EXPECT_EQ(sign(), "demo-key");
  EXPECT_EQ(refreshes(), 0u) << "a session still valid is not refreshed";
  // The fake's sessions last 86'400 s, so this lands exactly on the end, which already counts as
  // expired.
  clock->advance(86'400s);  // expired: refreshed once, then valid for its new lifetime
  EXPECT_EQ(sign(), "demo-key");
  EXPECT_EQ(sign(), "demo-key");
  EXPECT_EQ(refreshes(), 1u);

  const struct {
    const char* name;
    std::function<void()> script;
  } failures[] = {
      {"refresh token no longer known", [&] { account.expire_refresh_tokens(); }},
      {"service error", [&] { account.enqueue("POST", "/api/auth", "refresh", fakes::account_error(500, "down")); }},
      {"connection dropped", [&] { account.enqueue("POST", "/api/auth", "refresh", Response::dropped()); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    if (!AuthManager::load_token()) {  // the expired-refresh-token answer removes the session
      (void)runtime.block_on(auth::perform_api_login_proxy(client, account.base_url(), "demo", "pw", clock));
    }
    // Ends the session whether it was kept from the previous pass or opened just above. The script
    // comes after the login because it has to affect the refresh alone.
    clock->advance(std::chrono::seconds(auth::kSessionLifetime));
    f.script();
    // Earlier passes are still on record, so the check is on the difference.
    const auto before = refreshes();
    EXPECT_EQ(sign(), std::string(accounts::kSessionExpired));
    EXPECT_EQ(refreshes(), before + 1) << "one refresh, not a retry loop";
  }
  // The variable belongs to the whole process and the fixture does not clear it, so later tests
  // would be pointed at a service that is gone.
  unsetenv("API_URL");
}

// ---- login proxy --------------------------------------------------------------------------------

using Proxy = Login;

TEST_F(Proxy, StoresTheSessionAndAnswersDataWithoutTheRefreshToken) {
  account.add_user("Demo", "pw");
  const auto text = runtime.block_on(auth::perform_api_login_proxy(client, account.base_url(), "demo", "pw", clock));
  const auto data = nlohmann::json::parse(text);
  // The refresh token is kept from the caller but is still written to disk, as the stored session
  // shows below.
  EXPECT_FALSE(data.contains("refresh_token"));
  // The spelling is the service's own, not the "demo" that was typed.
  EXPECT_EQ(data["user"]["user_code"], "Demo");
  const auto stored = AuthManager::load_token();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, data["access_token"]);
  EXPECT_FALSE(stored->refresh_token.empty());
  EXPECT_EQ(stored->expires_at, clock->system_now() + 86'400s);
  EXPECT_TRUE(stored->is_allowed);  // the fake service's answer for an added user
}

TEST_F(Proxy, StoresTheServicesAllowedFlagAndNoWhenItIsAbsent) {
  // Only a JSON true is stored as allowed; text, null and a missing member all read as no. The
  // reply also carries is_api_key true, which must not be taken for this flag.
  const struct {
    const char* allowed;  // the member as the service writes it, empty: absent
    bool stored;
  } cases[] = {{R"(,"is_allowed":true)", true},
               {R"(,"is_allowed":false)", false},
               {"", false},
               {R"(,"is_allowed":"true")", false},
               {R"(,"is_allowed":null)", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    // The case's text is spliced in as the last member of "user"; the three closing braces then
    // end the user, the data and the reply.
    account.enqueue(
        "POST", "/api/auth", "login",
        Response::json(200, std::string(R"({"success":true,"data":{"access_token":"a","refresh_token":"r",)") +
                                R"("expires_in":60,"user":{"user_code":"u","user_name":"n","email":"",)" +
                                R"("is_api_key":true)" + c.allowed + "}}}"));
    (void)runtime.block_on(auth::perform_api_login_proxy(client, account.base_url(), "u", "pw", clock));
    const auto stored = AuthManager::load_token();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->is_allowed, c.stored);
  }
}

TEST_F(Proxy, RepliesThatDoNotReadAsALoginLeaveThePreviousSession) {
  // The session that has to survive every reply below, recognised at the end by its "acc-1".
  AuthManager::save_token(sample(clock->system_now() + 1h));
  // Failures come back as text with a prefix, so answers and errors can be compared in the same
  // way.
  const auto call = [&](Response r) {
    account.enqueue("POST", "/api/auth", "login", std::move(r));
    try {
      return runtime.block_on(auth::perform_api_login_proxy(client, account.base_url(), "u", "pw", clock));
    } catch (const AuthError& e) {
      return std::string("error: ") + e.what();
    }
  };
  EXPECT_EQ(call(Response::json(200, R"({"success":true,"data":null})")), "null");
  // This reply has no "success", and its user has no is_api_key. The caller still gets the data
  // without the refresh token, but no session is stored from it.
  EXPECT_EQ(
      call(Response::json(
          200,
          R"({"data":{"access_token":"a","refresh_token":"r","expires_in":5,"user":{"user_code":"u","user_name":"n","email":""}}})")),
      R"({"access_token":"a","expires_in":5,"user":{"user_code":"u","user_name":"n","email":""}})");
  EXPECT_EQ(call(Response::json(401, R"({"error":"no"})")),
            R"(error: Login API returned error: 401 Unauthorized - {"error":"no"})");
  EXPECT_EQ(call(Response::json(200, R"({"success":true})")), "error: Login successful but no data found in response");
  // rfind with position 0 tests for a prefix, which leaves the JSON parser's own detail after it
  // open.
  EXPECT_EQ(call(Response::text(200, "nope")).rfind("error: Failed to parse login response: ", 0), 0u);
  EXPECT_EQ(AuthManager::load_token()->access_token, "acc-1");
}

}  // namespace
}  // namespace norvane::test
