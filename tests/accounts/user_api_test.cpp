/*
 * Runs the account commands end to end: each test calls a command by name through the dispatcher,
 * then checks the reply, the HTTP requests a fake account service recorded and the session left in
 * the token file. A session enters either through the login command, which gives tokens the fake
 * knows, or by writing one straight to the file to control its token and remaining time. Most
 * tests use the system clock, and the two that need exact times install a manual clock as the
 * default one. A log capture runs at trace level during every test of the fixture, so a test can
 * also prove that a password or token was not logged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "account/fake_account.hpp"
#include "accounts/account_commands.hpp"
#include "accounts/auth_token.hpp"
#include "accounts/database_manager.hpp"
#include "accounts/session_check.hpp"
#include "accounts/vault.hpp"
#include "fixture.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The code and the password have the shape that registration demands: USR and six digits, and an
// eight-digit number.
constexpr const char* kCode = "USR000001";
constexpr const char* kPassword = "12345678";

struct UserApi : DataHome {
  fakes::FakeAccountService account;
  std::unique_ptr<CommandHarness> harness;
  std::unique_ptr<log::Capture> capture;

  // The base comes first because vault() uses its paths. The service address and the echo
  // addresses are in the environment before the harness exists, so no command can run with the
  // real ones.
  void SetUp() override {
    DataHome::SetUp();
    setenv("API_URL", account.base_url().c_str(), 1);
    // The public-address look-up asks the fake too: never the outside world.
    account.add_route("GET", "/ip", "",
                      [](const fakes::Request&) { return fakes::Response::json(200, "203.0.113.7"); });
    for (const char* n : {"NORVANE_IP_ECHO_URL_1", "NORVANE_IP_ECHO_URL_2", "NORVANE_IP_ECHO_URL_3"})
      setenv(n, (account.base_url() + "/ip").c_str(), 1);
    account.add_user(kCode, kPassword, "trader1", "trader1@example.test");
    auto state = dispatch::AppState::with_defaults();
    // The default state is filled with the parts the commands use: the database manager, a vault
    // on this test's directory and an HTTP client.
    state.database = std::make_shared<platform::AsyncCell<database::DatabaseManager>>();
    state.credential_manager =
        std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>(vault());
    state.http_client = platform::HttpClient::create(platform::HttpConfig{});
    harness = std::make_unique<CommandHarness>(std::move(state));
    accounts::register_accounts_commands(harness->dispatcher());
    // Trace level has to be on before the capture starts, otherwise a check that some text was not
    // logged could pass just because the line was filtered out.
    log::configure("norvane=trace");
    capture = std::make_unique<log::Capture>();
  }
  // Undoes SetUp in reverse: the harness, and with it the vault, goes before the variables are
  // cleared and the base deletes the directory.
  void TearDown() override {
    capture.reset();
    log::configure("");
    harness.reset();
    for (const char* n : {"API_URL", "NORVANE_IP_ECHO_URL_1", "NORVANE_IP_ECHO_URL_2", "NORVANE_IP_ECHO_URL_3"})
      unsetenv(n);
    DataHome::TearDown();
  }
  shell::InvokeReply call(const std::string& name, json args = json::object()) {
    return harness->call(name, std::move(args));
  }
  // Writes the session directly, without the service. The time left counts from the system clock,
  // the token need not be one the fake issued, and by default there is no refresh token to renew
  // it with.
  static void store_session(std::string token, std::chrono::system_clock::duration left, std::string refresh = "",
                            std::string code = kCode) {
    auth::AuthManager::save_token({std::move(token), std::move(refresh), std::chrono::system_clock::now() + left,
                                   std::move(code), "trader1", "trader1@example.test", true});
  }
  // A real session of the fake: its access token and a refresh token it knows.
  auth::TokenData login() {
    // Goes through the command so that the fake issues and remembers both tokens, which renewal
    // and the calls that check the token depend on.
    EXPECT_TRUE(call("perform_api_login_proxy", {{"userCode", kCode}, {"password", kPassword}}).ok);
    return *auth::AuthManager::load_token();
  }
  std::vector<fakes::Request> posts(const char* op) const { return account.requests("POST", "/api/user", op); }
};

TEST(TokenForms, FullAndShortFormPerToken) {
  // The full form takes a token with "=" for a cookie only if it has no space, and leaves an
  // existing "Bearer " alone. The short form looks for "=" only and otherwise adds the prefix, so
  // "Bearer xyz" gets a second one. "Bearer" without the space is not a prefix to either.
  struct Case {
    std::string token;
    std::pair<std::string, std::string> full, short_form;
  } cases[] = {
      {"sid=abc", {"Cookie", "sid=abc"}, {"Cookie", "sid=abc"}},
      {"Bearer xyz", {"Authorization", "Bearer xyz"}, {"Authorization", "Bearer Bearer xyz"}},
      {"plain", {"Authorization", "Bearer plain"}, {"Authorization", "Bearer plain"}},
      {"a=b c", {"Authorization", "Bearer a=b c"}, {"Cookie", "a=b c"}},
      {"Bearer", {"Authorization", "Bearer Bearer"}, {"Authorization", "Bearer Bearer"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(database::token_header_full(c.token), c.full) << c.token;
    EXPECT_EQ(database::token_header_short(c.token), c.short_form) << c.token;
  }
}

TEST_F(UserApi, ApiKeyStatusCarriesTheSessionAndRenewsItFirstWhenNearlyExpired) {
  // The session has the code in lower case and the command in upper case, so the request shows
  // which of the two is used.
  store_session("sid=abc", 7 * 24h, "", "usr000001");
  auto reply = call("update_user_api_key_status_in_database", {{"userCode", "USR000001"}, {"hasApiKey", true}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  auto sent = posts("update-status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].target.find("userCode=usr000001"), std::string::npos) << "the session's letter case";
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"userCode", "usr000001"}, {"UserCode", "usr000001"}, {"hasApiKey", true}}));
  EXPECT_EQ(sent[0].header("Cookie").value_or(""), "sid=abc");
  // A cookie token is sent in place of the Authorization header, not beside it.
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_TRUE(account.requests("POST", "/api/auth", "refresh").empty()) << "a week left: no renewal";

  // 23 hours left: renewed first, and the call carries the new token.
  auto session = login();
  session.expires_at = std::chrono::system_clock::now() + 23h;
  // Only the expiry was changed, so the refresh token is still good and the renewal that 23 hours
  // call for, being less than a day, succeeds.
  auth::AuthManager::save_token(session);
  account.clear_requests();
  ASSERT_TRUE(call("update_user_api_key_status_in_database", {{"userCode", kCode}, {"hasApiKey", false}}).ok);
  EXPECT_EQ(account.requests("POST", "/api/auth", "refresh").size(), 1u);
  sent = posts("update-status");
  ASSERT_EQ(sent.size(), 1u);
  // Compared with the token the fake holds now, since the one in "session" was replaced by the
  // renewal.
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer " + account.access_token_of(kCode));
  EXPECT_EQ(account.user_api_key(kCode), false);

  // Expired and not renewable: nothing is sent.
  session.expires_at = std::chrono::system_clock::now() - 1s;
  auth::AuthManager::save_token(session);
  // With its refresh tokens forgotten the fake refuses the renewal, and an expired token without a
  // renewal must not be used.
  account.expire_refresh_tokens();
  account.clear_requests();
  EXPECT_EQ(call("update_user_api_key_status_in_database", {{"userCode", kCode}, {"hasApiKey", true}}).error,
            "Failed to update API key status: Auth token expired, please login again");
  EXPECT_TRUE(posts("update-status").empty());

  // 23 hours left and the renewal refused: the old token still goes out.
  session.expires_at = std::chrono::system_clock::now() + 23h;
  // The fake still refuses to renew, but the access token has not ended yet, so the failed renewal
  // does not stop the call.
  auth::AuthManager::save_token(session);
  EXPECT_TRUE(call("update_user_api_key_status_in_database", {{"userCode", kCode}, {"hasApiKey", true}}).ok);
  EXPECT_EQ(posts("update-status").back().header("Authorization").value_or(""), "Bearer " + session.access_token);

  auth::AuthManager::delete_token();
  EXPECT_EQ(call("update_user_api_key_status_in_database", {{"userCode", kCode}, {"hasApiKey", true}}).error,
            "Failed to update API key status: No auth token found, please login first");
  account.enqueue("POST", "/api/user", "update-status", fakes::account_error(503, "down"));
  // A fresh session with a week left, so the call gets past the session checks and meets the
  // queued 503.
  store_session("t", 7 * 24h);
  const auto down = call("update_user_api_key_status_in_database", {{"userCode", kCode}, {"hasApiKey", true}});
  // Only the beginning is compared, because the text after the dash comes from the reply's body.
  EXPECT_EQ(down.error.rfind("Failed to update API key status: API returned non-success status: 503 Service "
                             "Unavailable - ",
                             0),
            0u)
      << down.error;
}

TEST_F(UserApi, PasswordChangeUsesTheShortTokenForm) {
  login();
  auto reply = call("update_user_password_in_database", {{"userCode", kCode}, {"password", "87654321"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, "User password updated in database successfully");
  EXPECT_EQ(account.user_password(kCode), "87654321");
  const auto sent = posts("update");
  ASSERT_EQ(sent.size(), 1u);
  // This command names the user in the body alone and under one spelling, while the key status
  // command also puts the code in the address and sends both spellings.
  EXPECT_EQ(sent[0].target.find("userCode="), std::string::npos) << sent[0].target;
  EXPECT_EQ(json::parse(sent[0].body), (json{{"userCode", kCode}, {"password", "87654321"}}));

  // The stored token already has a prefix and the short form adds another, which the fake does not
  // recognise, hence the 401.
  store_session("Bearer stale", 7 * 24h);
  reply = call("update_user_password_in_database", {{"userCode", kCode}, {"password", "11111111"}});
  EXPECT_EQ(posts("update").back().header("Authorization").value_or(""), "Bearer Bearer stale");
  EXPECT_EQ(reply.error.rfind("Failed to update user password in database: API returned non-success status: 401 "
                              "Unauthorized - ",
                              0),
            0u)
      << reply.error;
  // Neither the accepted nor the refused password may appear in the log.
  EXPECT_FALSE(capture->contains("87654321"));
  EXPECT_FALSE(capture->contains("11111111"));
}

// A refusal reads as false; only the service's own faults (5xx) are errors.
TEST_F(UserApi, CredentialChecksAnswerFalseOnRefusalAndFailOnServerErrors) {
  // The second user has a correct password but is not approved. The same login therefore reads as
  // false for the validity check and as true for the inactive check.
  account.add_user("USR000002", "22222222", "waiting1");
  account.set_user_approved("USR000002", false);
  // An empty error_start means the command has to succeed with the given value. Of the scripted
  // replies, one has success without isValid and one has isValid without success: both read as
  // false, so the two are needed together.
  struct Case {
    std::string command, code, password;
    std::optional<fakes::Response> scripted;
    json value;
    std::string error_start;
  } cases[] = {
      {"validate_user_credentials_in_database", kCode, kPassword, {}, true, ""},
      {"validate_user_credentials_in_database", kCode, "99999999", {}, false, ""},
      {"validate_user_credentials_in_database", "USR000002", "22222222", {}, false, ""},
      {"is_user_inactive_with_valid_password_in_database", "USR000002", "22222222", {}, true, ""},
      {"is_user_inactive_with_valid_password_in_database", kCode, kPassword, {}, false, ""},
      {"validate_user_credentials_in_database", kCode, kPassword, fakes::account_error(404, "nope"), false, ""},
      {"validate_user_credentials_in_database", kCode, kPassword, fakes::Response::json(200, R"({"success":true})"),
       false, ""},
      {"validate_user_credentials_in_database", kCode, kPassword,
       fakes::Response::json(200, R"({"success":false,"isValid":true})"), false, ""},
      {"validate_user_credentials_in_database", kCode, kPassword, fakes::account_error(503, "busy"), nullptr,
       "Failed to validate user credentials: API returned non-success status: 503 Service Unavailable - "},
      {"is_user_inactive_with_valid_password_in_database", kCode, kPassword, fakes::account_error(500, "x"), nullptr,
       "Failed to check inactive user: API returned non-success status: 500 Internal Server Error - "},
  };
  // A session is stored so that the missing token headers below say something: the checks leave it
  // out though one is there.
  store_session("sid=abc", 7 * 24h);
  for (const auto& c : cases) {
    account.clear_requests();
    // Cases without a scripted reply are decided by the fake from its own users and their
    // approval.
    if (c.scripted) account.enqueue("POST", "/api/user", "login", *c.scripted);
    const auto reply = call(c.command, {{"userCode", c.code}, {"password", c.password}});
    if (c.error_start.empty()) {
      ASSERT_TRUE(reply.ok) << c.command << " " << c.code << ": " << reply.error;
      EXPECT_EQ(reply.value, c.value) << c.command << " " << c.code << " " << c.password;
    } else {
      EXPECT_EQ(reply.error.rfind(c.error_start, 0), 0u) << reply.error;
    }
    const auto sent = posts("login");
    // One request even for the 5xx cases: a credential check is not retried.
    ASSERT_EQ(sent.size(), 1u);
    const auto body = json::parse(sent[0].body);
    EXPECT_EQ(body["validateOnly"], true);
    // Both commands use the same login operation and differ in this flag, which the test derives
    // from the command's name.
    EXPECT_EQ(body["checkInactive"], c.command.rfind("is_user_inactive", 0) == 0);
    EXPECT_FALSE(sent[0].header("Authorization") || sent[0].header("Cookie")) << "no session token";
  }
  EXPECT_TRUE(account.issued_tokens().empty()) << "a check issues no session";
  EXPECT_FALSE(capture->contains(kPassword));
}

TEST_F(UserApi, LoginStatusSendsOnlyAValidIpv4AndTheVersionRules) {
  struct Case {
    json args;
    json sent_ip;  // null: no ipAddress key
    json sent_version;
    bool token;
  } cases[] = {
      {{{"isActive", true}, {"isUser", true}, {"ipAddress", " 10.1.2.3 "}}, "10.1.2.3", NORVANE_VERSION, true},
      {{{"isActive", true}, {"isUser", true}, {"ipAddress", "::1"}, {"version", ""}}, "203.0.113.7", nullptr, true},
      {{{"isActive", true}, {"isUser", false}, {"ipAddress", "010.1.2.3"}, {"version", "null"}},
       "203.0.113.7",
       nullptr,
       true},
      {{{"isActive", true}, {"isUser", false}, {"version", "1.2.3"}}, "203.0.113.7", "1.2.3", true},
      // A logout carries the stored session too.
      {{{"isActive", false}, {"isUser", false}, {"version", nullptr}}, nullptr, NORVANE_VERSION, true},
      {{{"isActive", false}, {"isUser", false}, {"ipAddress", ""}}, "203.0.113.7", NORVANE_VERSION, true},
  };
  login();
  for (auto& c : cases) {
    account.clear_requests();
    auto args = c.args;
    args["userCode"] = kCode;
    args["deviceId"] = "dev-1";
    const auto reply = call("update_user_login_status_in_database", args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["newIp"], c.sent_ip) << c.args.dump();
    const auto sent = posts("update-status");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = json::parse(sent[0].body);
    // value() gives null for a missing key as well, which matches the null that stands for an
    // absent address in the table.
    EXPECT_EQ(body.value("ipAddress", json()), c.sent_ip) << c.args.dump();
    EXPECT_EQ(body.value("version", json()), c.sent_version) << c.args.dump();
    EXPECT_EQ(body["deviceId"], "dev-1");
    EXPECT_EQ(body["isActive"], c.args["isActive"]);
    EXPECT_EQ(body["isUser"], c.args["isUser"]);
    // The echo route is asked only when an address had to be found: not when a valid one was
    // given, and not for a logout without one.
    EXPECT_EQ(account.requests("GET", "/ip", "").empty(), c.sent_ip.is_null() || c.sent_ip == "10.1.2.3");
    EXPECT_EQ(sent[0].header("Authorization").has_value(), c.token) << c.args.dump();
  }
  // The old address in the reply is the one the service had on record before this call.
  account.set_user_ip(kCode, "198.51.100.1");
  const auto reply = call("update_user_login_status_in_database",
                          {{"userCode", kCode}, {"isActive", true}, {"isUser", true}, {"ipAddress", "10.0.0.9"}});
  EXPECT_EQ(reply.value, (json{{"oldIp", "198.51.100.1"}, {"newIp", "10.0.0.9"}}));
  account.enqueue("POST", "/api/user", "update-status", fakes::account_error(502, "gateway"));
  EXPECT_EQ(call("update_user_login_status_in_database", {{"userCode", kCode}, {"isActive", false}, {"isUser", false}})
                .error.rfind("Failed to update login status: API returned non-success status: 502 Bad Gateway - ", 0),
            0u);
  // The command always fails here with a fixed message in Turkish, saying that the backend API is
  // to be used and that db_config.enc is not needed.
  EXPECT_EQ(call("initialize_mssql_database").error, "Backend API kullanılmalı - db_config.enc gerekli değil");
}

TEST_F(UserApi, LookUpsNeverAnswerThePasswordHash) {
  const auto info = call("load_user_info_from_database", {{"userCode", "usr000001"}});
  ASSERT_TRUE(info.ok) << info.error;
  // The reply keeps the password_hash key but with empty text, and fields the service did not give
  // are null, not left out.
  EXPECT_EQ(info.value, (json{{"user_code", kCode},
                              {"user_name", "trader1"},
                              {"password_hash", ""},
                              {"email", "trader1@example.test"},
                              {"is_active", false},
                              {"is_api_key", false},
                              {"is_allowed", nullptr},
                              {"is_user", nullptr},
                              {"version", nullptr}}));
  // For this command an unknown user is a null value; get_user_info_from_database below reports
  // the same case as an error with the status.
  EXPECT_EQ(call("load_user_info_from_database", {{"userCode", "USR999999"}}).value, nullptr);
  account.enqueue("GET", "/api/user", "info", fakes::account_error(500, "x"));
  EXPECT_EQ(call("load_user_info_from_database", {{"userCode", kCode}}).error,
            "Failed to load user info: 500 Internal Server Error");
  EXPECT_EQ(call("get_user_info_from_database", {{"userCode", kCode}}).value,
            (json{{"email", "trader1@example.test"}}));
  EXPECT_EQ(call("get_user_info_from_database", {{"userCode", "USR999999"}}).error,
            "Failed to get user info: 404 Not Found");

  account.set_user_api_key(kCode, true);
  auto startup = call("get_user_startup_data", {{"userCode", kCode}});
  EXPECT_EQ(startup.value, (json{{"password_hash", ""}, {"is_api_key", true}}));
  // At startup a refusal falls back to no API key, without an error. A 200 that lacks its data,
  // just below, is an error all the same.
  account.enqueue("GET", "/api/user", "info", fakes::account_error(401, "no"));
  EXPECT_EQ(call("get_user_startup_data", {{"userCode", kCode}}).value,
            (json{{"password_hash", ""}, {"is_api_key", false}}));
  account.enqueue("GET", "/api/user", "info", fakes::Response::json(200, R"({"success":true})"));
  EXPECT_EQ(call("get_user_startup_data", {{"userCode", kCode}}).error, "Missing data in API response");

  const auto sent = account.requests("GET", "/api/user", "info");
  ASSERT_FALSE(sent.empty());
  // The first look-up of this test passed the code in lower case, and it goes out as it was typed.
  EXPECT_NE(sent.front().target.find("userCode=usr000001"), std::string::npos);
  // The code contains characters that separate query parameters. Unescaped, "a&op=x" would add a
  // second "op" to the address; escaped as %26 and %3D it stays one value that matches no user.
  EXPECT_EQ(call("get_user_info_from_database", {{"userCode", "a&op=x"}}).error,
            "Failed to get user info: 404 Not Found");
  EXPECT_NE(account.requests("GET", "/api/user", "info").back().target.find("userCode=a%26op%3Dx"), std::string::npos);
  // The fake does have a hash for this user, so its absence is checked in the log as well as in
  // the replies.
  EXPECT_FALSE(capture->contains(fakes::FakeAccountService::password_hash_of(kCode)));
}

TEST_F(UserApi, ActiveSessionReadsEitherSpellingAndTheMachine) {
  // The number 1 counts as active, the text "yes" does not. Without an isUser member, is_user
  // follows "IsActive" in that spelling, so the third case is active but not a user session; an
  // explicit false wins. The machine is read from MachineId or activeMachineId, with empty text
  // kept and a missing one null.
  struct Case {
    const char* reply;
    bool active, is_user;
    json machine;
  } cases[] = {
      {R"({"IsActive":1})", true, true, nullptr},
      {R"({"IsActive":"yes"})", false, false, nullptr},
      {R"({"isActive":true,"MachineId":""})", true, false, ""},
      {R"({"IsActive":true,"activeMachineId":"other-machine"})", true, true, "other-machine"},
      {R"({"IsActive":true,"isUser":false,"MachineId":"m"})", true, false, "m"},
      {R"({"IsActive":false,"MachineId":"m"})", false, false, "m"},
  };
  for (const auto& c : cases) {
    account.enqueue("GET", "/api/user", "info", fakes::Response::json(200, c.reply));
    const auto reply = call("check_user_active_session", {{"userCode", kCode}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, (json{{"isActive", c.active}, {"isUser", c.is_user}, {"machineId", c.machine}})) << c.reply;
  }
}

TEST_F(UserApi, ProfileUpdateSendsTheSessionAndKeepsTheNewAddress) {
  login();
  // A password of blanks means no change: the body checked below has no password key at all.
  const auto reply = call("update_user_email_password_in_database",
                          {{"userCode", "usr000001"}, {"email", "new@example.test"}, {"password", "   "}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, "User email/password updated successfully");
  const auto sent = posts("update");
  ASSERT_EQ(sent.size(), 1u);
  // The command was given the code in lower case, and the request has it as the session does.
  EXPECT_NE(sent[0].target.find("userCode=USR000001"), std::string::npos);
  EXPECT_EQ(json::parse(sent[0].body), (json{{"userCode", kCode}, {"UserCode", kCode}, {"email", "new@example.test"}}));
  EXPECT_EQ(account.user_email(kCode), "new@example.test");
  // The session file follows the accepted change, so later reads of the session show the new
  // address.
  EXPECT_EQ(auth::AuthManager::load_token()->email, "new@example.test");

  // Taken from the file again because the update rewrote it; an older copy would bring the old
  // address back when saved.
  auto session = *auth::AuthManager::load_token();
  session.expires_at = std::chrono::system_clock::now() - 1s;
  auth::AuthManager::save_token(session);
  account.clear_requests();
  EXPECT_EQ(call("update_user_email_password_in_database", {{"userCode", kCode}, {"email", "x@example.test"}}).error,
            "Auth token expired, please login again");
  // The session still has its refresh token, yet not even a renewal is tried: this command refuses
  // an expired session outright.
  EXPECT_TRUE(account.requests().empty());
  EXPECT_EQ(auth::AuthManager::load_token()->email, "new@example.test");
}

// The logged-in user's token acts for that user only: a command for another user code is refused
// before anything reaches the service, and neither account nor the session's own record changes.
TEST_F(UserApi, ProfilePasswordAndKeyStatusActOnlyForTheSessionsUser) {
  // The other user really exists in the fake, so a request that slipped through would change an
  // account and be noticed below.
  account.add_user("USR000002", "22222222", "other1", "other@example.test");
  login();
  const std::string mismatch(accounts::kSessionMismatch);
  // The profile command gives the mismatch text bare, while the other two put their own prefix
  // before it.
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"update_user_email_password_in_database",
       {{"userCode", "USR000002"}, {"email", "mine@example.test"}, {"password", "33333333"}},
       mismatch},
      {"update_user_email_password_in_database", {{"userCode", "usr000002"}, {"email", "mine@example.test"}}, mismatch},
      {"update_user_password_in_database",
       {{"userCode", "USR000002"}, {"password", "33333333"}},
       "Failed to update user password in database: " + mismatch},
      {"update_user_api_key_status_in_database",
       {{"userCode", "USR000002"}, {"hasApiKey", true}},
       "Failed to update API key status: " + mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    account.clear_requests();
    EXPECT_EQ(call(c.command, c.args).error, c.error);
    // A session from the fake lasts a day, so a moment after login it is already under the one-day
    // limit for renewal. An empty list therefore also shows that the user is compared before any
    // renewal.
    EXPECT_TRUE(account.requests().empty()) << "refused before any request";
  }
  EXPECT_EQ(account.user_email("USR000002"), "other@example.test");
  EXPECT_EQ(account.user_password("USR000002"), "22222222");
  EXPECT_EQ(account.user_api_key("USR000002"), false);
  // The email is the field a successful profile update writes into the session, so a wrong update
  // would show here.
  const auto session = auth::AuthManager::load_token();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_code, kCode);
  EXPECT_EQ(session->email, "trader1@example.test") << "the session's address stays its user's";
  EXPECT_FALSE(capture->contains("33333333"));

  // The session's own user, in any letter case, still goes through.
  EXPECT_TRUE(call("update_user_api_key_status_in_database", {{"userCode", "usr000001"}, {"hasApiKey", true}}).ok);
}

TEST_F(UserApi, PasswordHashCheck) {
  // A bcrypt hash, marked by $2b$, with the low cost of 4, which keeps the check quick.
  const std::string hash = "$2b$04$s.0Yr9PoDLQ7dlIjL/pgceR2kBgefKkAgWBv.Yda6StGV3TtdDXLW";
  EXPECT_EQ(call("verify_password_hash", {{"password", "12345678"}, {"hash", hash}}).value, true);
  EXPECT_EQ(call("verify_password_hash", {{"password", "12345679"}, {"hash", hash}}).value, false);
  // A text that is not a hash is an error, so that it cannot be confused with a wrong password,
  // which is a plain false.
  EXPECT_EQ(call("verify_password_hash", {{"password", "12345678"}, {"hash", "plain"}})
                .error.rfind("Password verification error: ", 0),
            0u);
}

TEST_F(UserApi, RegistrationChecksThenLogsTheNewUserIn) {
  // Each entry overrides one field of the valid arguments below, so the message can only come from
  // that field. The lengths sit just outside the limits: five and seven digits for the code, four
  // and eleven characters for the name.
  struct Refusal {
    json args;
    std::string error;
  } refusals[] = {
      {{{"userCode", "USR12345"}},
       "UserCode must start with USR and be followed by exactly 6 digits (e.g., USR123456)"},
      {{{"userCode", "USR1234567"}},
       "UserCode must start with USR and be followed by exactly 6 digits (e.g., USR123456)"},
      {{{"userCode", "USX123456"}},
       "UserCode must start with USR and be followed by exactly 6 digits (e.g., USR123456)"},
      {{{"userName", "abcd"}}, "User name must be between 5 and 10 characters"},
      {{{"userName", "abcdefghijk"}}, "User name must be between 5 and 10 characters"},
      {{{"password", "1234567"}}, "Password must be an 8-digit number"},
      {{{"password", "1234567a"}}, "Password must be an 8-digit number"},
  };
  // Valid, but at the edges: the code needs trimming and upper case, the name is ten letters that
  // take twenty bytes in UTF-8, so the limit of ten must count characters, and the password starts
  // with zeros that are lost if it is ever handled as a number.
  const json good = {{"userCode", " usr123456 "},   {"userName", "çğıöşüçğıö"}, {"password", "00123456"},
                     {"email", "new@example.test"}, {"machineId", "   "},       {"ipAddress", "10.2.3.4"}};
  for (const auto& r : refusals) {
    auto args = good;
    args.update(r.args);
    EXPECT_EQ(call("save_user_info_to_database", args).error, r.error) << r.args.dump();
  }
  // All the refusals above are decided locally; the service never hears of them.
  EXPECT_TRUE(account.requests("POST", "/api/user", "register").empty());

  const auto reply = call("save_user_info_to_database", good);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, "User information saved to database successfully");
  const auto sent = account.requests("POST", "/api/user", "register");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = json::parse(sent[0].body);
  EXPECT_EQ(body["userCode"], "USR123456");
  EXPECT_EQ(body["UserCode"], "USR123456");
  EXPECT_EQ(body["ipAddress"], "10.2.3.4");
  EXPECT_EQ(body["version"], NORVANE_VERSION);
  // A machine id of blanks is replaced by another value before sending.
  EXPECT_NE(body["machineId"], "   ");
  const auto session = auth::AuthManager::load_token();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_code, "USR123456");
  // The token in the registration's answer becomes the session, with no separate login.
  EXPECT_EQ(session->access_token, account.access_token_of("USR123456"));
  const auto status = posts("update-status");
  // A new session is reported once as a login; the variant without a token further down sends no
  // such report.
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(json::parse(status[0].body)["isUser"], true);
  for (const auto& t : account.issued_tokens()) EXPECT_FALSE(capture->contains(t));
  EXPECT_FALSE(capture->contains("00123456"));

  // The code is new but the name is still that of the first registration, so the refusal comes
  // from the service.
  auto again = good;
  again["userCode"] = "USR654321";
  EXPECT_EQ(call("save_user_info_to_database", again).error.find("User name already exists") != std::string::npos,
            true);

  // No token in the answer: success, no session, no report.
  auth::AuthManager::delete_token();
  account.clear_requests();
  // Success without a token has to leave no session, which is why the earlier one was deleted
  // first.
  account.enqueue("POST", "/api/user", "register", fakes::Response::json(200, R"({"success":true})"));
  again["userName"] = "other1";
  EXPECT_TRUE(call("save_user_info_to_database", again).ok);
  EXPECT_FALSE(auth::AuthManager::load_token());
  EXPECT_TRUE(posts("update-status").empty());

  // No address given and none found: refused before any request.
  for (const char* n : {"NORVANE_IP_ECHO_URL_1", "NORVANE_IP_ECHO_URL_2", "NORVANE_IP_ECHO_URL_3"})
    setenv(n, "http://127.0.0.1:1/", 1);
  // Without a given address the look-up is needed, and the echo addresses now lead nowhere.
  again.erase("ipAddress");
  account.clear_requests();
  EXPECT_EQ(call("save_user_info_to_database", again).error,
            "Active internet connection is required to resolve IPv4 address for registration.");
  EXPECT_TRUE(account.requests().empty());
}

// The service's lifetime for the new session is bounded as the login proxy bounds it: one the
// clock cannot hold opens no session instead of a session that ends in the past.
TEST_F(UserApi, RegistrationStoresASessionOnlyForALifetimeTheClockCanHold) {
  auto clock = std::make_shared<platform::ManualClock>();
  // Commands are called by name and take no clock, so the manual one is installed as the default
  // for the length of this test.
  platform::ScopedDefaultClock scoped(clock);
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));
  clock->set_system_time(t0);
  // A lifetime of nullopt means that no session may be stored. A missing value or one given as
  // text falls back to the default lifetime, and -60 is in range and kept as given. The large
  // numbers lie at the ends of the signed and unsigned 64-bit ranges; the unsigned maximum would
  // read as -1 if squeezed into a signed value. 400 years fits as seconds but not in a clock that
  // counts 64-bit nanoseconds, which reaches about 292.
  const struct {
    const char* expires_in;  // JSON text, or nullptr for no key
    std::optional<std::chrono::seconds> lifetime;
  } cases[] = {
      {"3600", 3600s},
      {"-60", -60s},
      {nullptr, std::chrono::seconds(auth::kSessionLifetime)},
      {"\"3600\"", std::chrono::seconds(auth::kSessionLifetime)},
      {"12614400000", std::nullopt},  // 400 years
      {"9223372036854775807", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775807", std::nullopt},
  };
  const json args = {{"userCode", "USR123456"},     {"userName", "newuser1"},      {"password", "00123456"},
                     {"email", "new@example.test"}, {"machineId", "machine-0001"}, {"ipAddress", "10.2.3.4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in ? c.expires_in : "(none)");
    // The session of the previous case must not be there, or a case that stores none would find
    // it.
    auth::AuthManager::delete_token();
    json reply = {{"success", true}, {"token", "tok-registered"}, {"refreshToken", "ref-registered"}};
    // Parsed from text so that the value keeps its JSON type: a number, or a string for the quoted
    // case.
    if (c.expires_in) reply["expiresIn"] = json::parse(c.expires_in);
    account.enqueue("POST", "/api/user", "register", fakes::Response::json(200, reply.dump()));
    const auto answer = call("save_user_info_to_database", args);
    ASSERT_TRUE(answer.ok) << answer.error;
    // The user is registered either way; an unusable lifetime costs only the session.
    EXPECT_EQ(answer.value, "User information saved to database successfully");
    const auto session = auth::AuthManager::load_token();
    ASSERT_EQ(session.has_value(), c.lifetime.has_value());
    if (c.lifetime) {
      // The manual clock has not moved from t0, so the lifetime can be compared exactly.
      EXPECT_EQ(session->expires_at - t0, *c.lifetime);
    }
  }
}

TEST_F(UserApi, UniquenessAndExistenceLookUps) {
  EXPECT_EQ(call("check_field_unique_in_database", {{"field", "UserName"}, {"value", "trader1"}}).value, false);
  EXPECT_EQ(call("check_field_unique_in_database", {{"field", "Email"}, {"value", "free@example.test"}}).value, true);
  // The text "true" is not a JSON true and counts as not unique, so a malformed answer cannot let
  // a taken value through.
  account.enqueue("GET", "/api/user", "check-unique", fakes::Response::json(200, R"({"isUnique":"true"})"));
  EXPECT_EQ(call("check_field_unique_in_database", {{"field", "Email"}, {"value", "a b&c"}}).value, false);
  EXPECT_NE(account.requests("GET", "/api/user", "check-unique").back().target.find("value=a%20b%26c"),
            std::string::npos);

  // The look-up is given the user name here and answers with the user's code.
  EXPECT_EQ(call("check_user_exists_and_get_dates", {{"userCode", "trader1"}}).value,
            (json{{"exists", true}, {"user_code", kCode}, {"is_api_key", false}}));
  EXPECT_EQ(call("check_user_exists_and_get_dates", {{"userCode", "nobody"}}).value, (json{{"exists", false}}));
  account.clear_requests();
  // A refusal by the service is no error of the command: the value carries api_error and the
  // status, which sets it apart from a user who does not exist.
  account.enqueue("GET", "/api/user", "info", fakes::account_error(404, "gone"));
  const auto refused = call("check_user_exists_and_get_dates", {{"userCode", kCode}}).value;
  EXPECT_EQ(refused["api_error"], true);
  EXPECT_EQ(refused["status"], 404);
  EXPECT_EQ(account.requests("GET", "/api/user", "info").size(), 1u) << "no retry after a 4xx";
}

TEST_F(UserApi, ExistenceRetriesTwiceAfterServerErrors) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedDefaultClock scoped(clock);
  // Two refusals are queued, so the third attempt gets the fake's regular answer.
  account.enqueue("GET", "/api/user", "info", fakes::account_error(503, "busy"));
  account.enqueue("GET", "/api/user", "info", fakes::account_error(503, "busy"));
  // The command waits on the manual clock between attempts, so it needs a thread of its own while
  // this one advances the time.
  auto answer = std::async(std::launch::async, [&] {
    return call("check_user_exists_and_get_dates", {{"userCode", kCode}});
  });
  // A pending timer shows that the first attempt has failed and the pause has begun; moving the
  // clock earlier would not count towards it.
  ASSERT_TRUE(clock->wait_for_pending(1));
  // The first pause is 300 ms: at 299 there is still one request, and one more millisecond
  // releases the second.
  clock->advance(299ms);
  EXPECT_EQ(account.requests("GET", "/api/user", "info").size(), 1u);
  clock->advance(1ms);
  // Waits for the second pause to be registered, which happens only after the second 503 has
  // arrived. 600 ms is enough to end it.
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(600ms);
  const auto reply = answer.get();
  EXPECT_EQ(reply.value, (json{{"exists", true}, {"user_code", kCode}, {"is_api_key", false}}));
  EXPECT_EQ(account.requests("GET", "/api/user", "info").size(), 3u);
}

TEST_F(UserApi, MigratedKeysAreReportedToTheService) {
  // The report to the service needs a session, as the key status command does.
  login();
  // Saved without a user code, which makes these the keys that the migration can then assign to
  // the user.
  call("save_credentials", {{"apiKey", "single-key-01"}, {"secretKey", "single-secret-01"}});
  EXPECT_EQ(call("migrate_legacy_credentials", {{"userCode", kCode}}).value, true);
  EXPECT_EQ(account.user_api_key(kCode), true);
  // The first run left nothing to migrate, so the second answers false and sends no further
  // report.
  EXPECT_EQ(call("migrate_legacy_credentials", {{"userCode", kCode}}).value, false);
  EXPECT_EQ(posts("update-status").size(), 1u);
}

}  // namespace
}  // namespace norvane::test
