/*
 * Drives the account commands through the dispatcher, as a page would, against a fake account
 * service and a vault on disk. The tests compare three views of one action: the command's reply,
 * what the vault or token file really holds, and what was logged or sent to the service. Many
 * cases need a session first, which log_in opens through the proxy command; others write a token
 * or keys directly to reach a state the commands would refuse to create.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/fake_account.hpp"
#include "accounts/account_commands.hpp"
#include "accounts/auth_token.hpp"
#include "accounts/session_check.hpp"
#include "accounts/vault.hpp"
#include "fixture.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;

// Each test gets its own fake service, state, dispatcher and log capture. The harness and the
// capture are pointers because they can be built only after the environment is set up in SetUp.
struct AccountCommands : DataHome {
  fakes::FakeAccountService account;
  std::unique_ptr<CommandHarness> harness;
  std::unique_ptr<log::Capture> capture;

  void SetUp() override {
    // The base class goes first here and last in TearDown, so its data directory is there for as
    // long as the state built below uses it.
    DataHome::SetUp();
    // Makes the fake the configured account service. The commands compare a given apiUrl with the
    // configured one, so the tests pass the same base_url.
    setenv("API_URL", account.base_url().c_str(), 1);
    account.add_user("Demo", "demo-password-1");
    auto state = dispatch::AppState::with_defaults();
    state.credential_manager =
        std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>(vault());
    state.http_client = platform::HttpClient::create(platform::HttpConfig{});
    harness = std::make_unique<CommandHarness>(std::move(state));
    accounts::register_accounts_commands(harness->dispatcher());
    // Trace level lets the secret checks see even the most detailed norvane lines. At a higher
    // level a leaked secret could go unrecorded and the check would still pass.
    log::configure("norvane=trace");
    capture = std::make_unique<log::Capture>();
  }
  void TearDown() override {
    // Undoes SetUp from the end: the capture is released before logging is configured again, and
    // the harness goes before the environment and the data directory it works on.
    capture.reset();
    log::configure("");
    harness.reset();
    unsetenv("API_URL");
    DataHome::TearDown();
  }
  shell::InvokeReply call(const std::string& name, json args = json::object()) {
    return harness->call(name, std::move(args));
  }
  // A session for Demo through the proxy, as the login dialog opens one.
  void log_in() {
    const auto r = call("perform_api_login_proxy", {{"userCode", "Demo"}, {"password", "demo-password-1"}});
    ASSERT_TRUE(r.ok) << r.error;
  }
  // Joins the captured lines into one text, so a single find covers the whole test so far.
  std::string all_log() const {
    std::string out;
    for (const auto& l : capture->lines()) out += l + "\n";
    return out;
  }
};

// Walks one secret through save, load and save again, then does the same for the single set. The
// page gets a mask in place of the secret, and sending the mask back must not overwrite the real
// one.
TEST_F(AccountCommands, TheSecretNeverLeavesAndTheMaskCannotComeBack) {
  log_in();
  // With a session but no stored keys the answer is null, not an error.
  EXPECT_EQ(call("load_user_api_credentials", {{"userCode", "Demo"}}).value, nullptr);
  const auto saved = call("save_user_api_credentials",
                          {{"userCode", "Demo"}, {"apiKey", "demo-key"}, {"secretKey", "demo-secret-xyz"}});
  EXPECT_EQ(saved.value, "User API credentials saved");
  const auto loaded = call("load_user_api_credentials", {{"userCode", "Demo"}});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value, (json{{"apiKey", "demo-key"}, {"secretKey", credential_manager::kSecretMask}}));

  // Sends back exactly what the load returned, as a form would that was opened and saved without a
  // change.
  const auto back = call("save_user_api_credentials",
                         {{"userCode", "Demo"}, {"apiKey", "demo-key"}, {"secretKey", loaded.value["secretKey"]}});
  EXPECT_EQ(back.error, "Failed to save user api credentials: Refusing to save the masked API secret");
  // Read from the vault directly, because the load command would show the mask whether or not the
  // secret was still intact.
  EXPECT_EQ(vault().get_user_api_credentials("Demo")->secretKey, "demo-secret-xyz");

  call("save_credentials", {{"apiKey", "single-key-01"}, {"secretKey", "single-secret-01"}});
  const auto single = call("load_credentials");
  // The single set's reply carries the secret under two names, and both have to be masked.
  EXPECT_EQ(single.value["secretKey"], credential_manager::kSecretMask);
  EXPECT_EQ(single.value["apiSecret"], credential_manager::kSecretMask);
  EXPECT_EQ(call("has_credentials").value, true);
  EXPECT_EQ(call("migrate_legacy_credentials", {{"userCode", "Demo"}}).value, false) << "Demo has keys of its own";
  // The session check answers first, so a user code with a slash is refused as a mismatch before
  // it can serve as a name in the store.
  EXPECT_EQ(call("save_user_api_credentials", {{"userCode", "a/b"}, {"apiKey", "k"}, {"secretKey", "s"}}).error,
            "userCode does not match the logged-in user");
  EXPECT_EQ(call("delete_user_api_credentials", {{"userCode", "Demo"}}).value, "User API credentials deleted");
  // This was true before the delete, with a single set stored as well. Deleting the session user's
  // keys therefore has to leave nothing for has_credentials to find.
  EXPECT_EQ(call("has_credentials").value, false);

  const auto log_text = all_log();
  EXPECT_EQ(log_text.find("demo-secret-xyz"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("single-secret-01"), std::string::npos) << log_text;
}

// A stored key ends up in a request header: what would split the header or outgrow the
// exchange-credential bound is refused on both save roads, and nothing is written.
TEST_F(AccountCommands, KeysThatCannotGoIntoAHeaderAreNotSaved) {
  log_in();
  // One character over the limit, the shortest length that has to be refused.
  const std::string too_long(types::kMaxCredentialLength + 1, 'k');
  // The 0x7f literal in the second case is split in two because a hex escape takes in each hex
  // digit that follows; written as one literal, the zeros and the one would join the escape.
  struct Case {
    std::string key, secret, why;
  } cases[] = {
      {"demo-key-0001\r\nX-Evil: 1", "demo-secret-0001", "control character"},
      {"demo-key-0001",
       "demo-secret\x7f"
       "0001",
       "control character"},
      {too_long, "demo-secret-0001", "too long"},
  };
  // Runs each pair through the single-set save and the per-user save, so a check added to only one
  // of them would show here.
  for (const auto& c : cases) {
    const auto single = call("save_credentials", {{"apiKey", c.key}, {"secretKey", c.secret}});
    EXPECT_FALSE(single.ok) << c.why;
    EXPECT_NE(single.error.find(c.why), std::string::npos) << single.error;
    // Each case has a key or secret that contains "demo-", so this one search shows that the error
    // does not echo it.
    EXPECT_EQ(single.error.find("demo-"), std::string::npos) << "no value in the error: " << single.error;
    const auto user =
        call("save_user_api_credentials", {{"userCode", "Demo"}, {"apiKey", c.key}, {"secretKey", c.secret}});
    EXPECT_FALSE(user.ok) << c.why;
    EXPECT_NE(user.error.find(c.why), std::string::npos) << user.error;
  }
  // Checked after the whole loop: a single write on either road would make one of these two lines
  // fail.
  EXPECT_EQ(call("has_credentials").value, false);
  EXPECT_EQ(call("load_user_api_credentials", {{"userCode", "Demo"}}).value, nullptr);
}

// Follows the refresh token through login, load, refresh and logout: it has to be in the stored
// token and absent from the replies checked here. The login is typed as "demo", while the stored
// session carries the service's spelling, "Demo".
TEST_F(AccountCommands, LoginThroughTheProxyKeepsTheRefreshTokenNative) {
  const auto reply = call("perform_api_login_proxy", {{"userCode", "demo"}, {"password", "demo-password-1"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  // The proxy answers with a string that holds JSON, so it has to be parsed before its fields can
  // be checked.
  const auto data = json::parse(reply.value.get<std::string>());
  EXPECT_FALSE(data.contains("refresh_token"));
  // The counterpart of the check above: the token was not dropped but kept on the native side.
  const auto stored = auth::AuthManager::load_token();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->refresh_token.empty());

  const auto session = call("auth_load_token");
  EXPECT_EQ(session.value["user_code"], "Demo");
  EXPECT_FALSE(session.value.contains("refresh_token"));
  EXPECT_EQ(call("auth_is_token_valid", {{"tokenData", auth::to_json(*stored)}}).value, true);
  EXPECT_EQ(call("auth_needs_refresh", {{"tokenData", auth::to_json(*stored)}}).value, true) << "a one-day session";
  // An object with only an access token is refused as an argument error that names tokenData, so
  // the page learns which argument was malformed.
  EXPECT_EQ(call("auth_needs_refresh", {{"tokenData", {{"access_token", "a"}}}}).error,
            "invalid args `tokenData` for command `auth_needs_refresh`: Failed to deserialize token");

  // auth_login and auth_refresh_token talk only to the configured service.
  account.clear_requests();
  const auto elsewhere =
      call("auth_login", {{"apiUrl", "http://127.0.0.1:1"}, {"username", "Demo"}, {"password", "x"}});
  EXPECT_EQ(elsewhere.error, "apiUrl is not the configured account service");
  EXPECT_EQ(call("auth_refresh_token", {{"apiUrl", "https://evil.example"}}).error,
            "apiUrl is not the configured account service");
  // The request list was cleared before the two refused calls. Its being empty shows that neither
  // reached the fake service.
  EXPECT_TRUE(account.requests().empty());
  // A trailing slash still counts as the configured address, so the comparison is not one of raw
  // strings.
  const auto direct =
      call("auth_login", {{"apiUrl", account.base_url() + "/"}, {"username", "Demo"}, {"password", "demo-password-1"}});
  ASSERT_TRUE(direct.ok) << direct.error;
  EXPECT_FALSE(direct.value.contains("refresh_token"));
  // No token is passed in: the refresh has to take it from the stored session, since the page does
  // not have it.
  const auto refreshed = call("auth_refresh_token", {{"apiUrl", account.base_url()}});
  ASSERT_TRUE(refreshed.ok) << refreshed.error;
  EXPECT_EQ(call("auth_logout").value, nullptr);
  EXPECT_EQ(call("auth_load_token").value, nullptr);

  const auto log_text = all_log();
  // Covers the tokens of the first login as well as the access token the service holds now, after
  // a second login and a refresh.
  for (const auto& secret :
       {std::string("demo-password-1"), stored->access_token, stored->refresh_token, account.access_token_of("Demo")})
    EXPECT_EQ(log_text.find(secret), std::string::npos) << secret << "\n" << log_text;
}

// The keys stay in the vault throughout; only the stored session changes. This shows that the
// session, not the presence of keys, decides whether they may sign.
TEST_F(AccountCommands, TheProgramsVaultSignsOnlyForTheStoredSessionsUser) {
  log_in();
  ASSERT_TRUE(call("save_user_api_credentials",
                   {{"userCode", "demo"}, {"apiKey", "demo-key"}, {"secretKey", "demo-secret-xyz"}})
                  .ok);
  // Logs out after the save, which leaves stored keys with no session.
  ASSERT_TRUE(call("auth_logout").ok);
  // Built once, before the second login. The later look-ups succeed through this same object, so
  // the session is read at each call and not when the vault is made.
  auto vault = accounts::program_vault(*harness->state());
  // Folds the outcomes into one string, so each check is a plain comparison: the secret, "(none)"
  // for no keys, or the mismatch text.
  const auto keys = [&](std::string code) -> std::string {
    try {
      auto c = harness->runtime().block_on(accounts::signing_credentials(*vault, std::move(code)));
      return c ? c->secretKey : "(none)";
    } catch (const accounts::SessionMismatch& e) {
      return e.what();
    }
  };
  EXPECT_EQ(keys("demo"), std::string(accounts::kSessionMismatch)) << "no session stored";
  ASSERT_TRUE(call("perform_api_login_proxy", {{"userCode", "demo"}, {"password", "demo-password-1"}}).ok);
  EXPECT_EQ(keys("demo"), "demo-secret-xyz") << "the session's user is Demo: case does not matter";
  EXPECT_EQ(keys("other"), std::string(accounts::kSessionMismatch));
}

// A session of an account the service has not approved signs nothing, whatever state it is in,
// and no refresh is tried for it; the same session once approved signs.
TEST_F(AccountCommands, AnUnapprovedAccountsSessionSignsForNoOne) {
  // Written to the vault directly, because the save command would itself ask for an approved
  // session.
  vault().save_user_api_credentials("Demo", "demo-key-0001", "demo-secret-0001");
  auto vault_of_program = accounts::program_vault(*harness->state());
  // Catches std::exception, wider than the helper in the test above, so that an unexpected failure
  // shows its text in the comparison.
  const auto keys = [&](std::string code) -> std::string {
    try {
      auto c = harness->runtime().block_on(accounts::signing_credentials(*vault_of_program, std::move(code)));
      return c ? c->secretKey : "(none)";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const std::string refused(accounts::kAccountNotApproved);
  const auto now = std::chrono::system_clock::now();
  // The expired case carries the point: approval has to be judged before expiry, or the answer
  // would come from a refresh attempt. The approved case shows that the same token signs once only
  // that flag differs.
  const struct {
    const char* name;
    std::chrono::system_clock::time_point expires_at;
    bool approved;
    std::string answer;
  } cases[] = {
      {"unapproved", now + std::chrono::hours(24 * 7), false, refused},
      {"unapproved and expired", now - std::chrono::hours(1), false, refused},
      {"approved", now + std::chrono::hours(24 * 7), true, "demo-secret-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    account.clear_requests();
    // The last field is the approved flag. Each save replaces the token of the case before.
    auth::AuthManager::save_token({"acc-demo", "ref-demo", c.expires_at, "Demo", "Demo", "", c.approved});
    EXPECT_EQ(keys("Demo"), c.answer);
    // Also holds for the approved case: with seven days left, signing needs no refresh.
    EXPECT_TRUE(account.requests("POST", "/api/auth", "refresh").empty());
  }
  // The same rule on the save road: the session has an hour left, so the missing approval is the
  // reason for the refusal.
  auth::AuthManager::save_token({"acc-demo", "ref-demo", now + std::chrono::hours(1), "Demo", "Demo", "", false});
  EXPECT_EQ(call("save_user_api_credentials",
                 {{"userCode", "Demo"}, {"apiKey", "demo-key-0002"}, {"secretKey", "demo-secret-0002"}})
                .error,
            refused);
  // Still the first key, so the refused save did not replace anything.
  EXPECT_EQ(vault().get_user_api_credentials("Demo")->apiKey, "demo-key-0001");
}

// The key saves a page can reach: another user's keys, blank keys and unstorable texts are
// refused with a clear error and nothing is written.
TEST_F(AccountCommands, KeysAreDeletedOnlyForTheSessionsUser) {
  // Both users' keys go straight into the vault, since no single session could save them both
  // through the command.
  vault().save_user_api_credentials("Demo", "demo-key-0001", "demo-secret-0001");
  vault().save_user_api_credentials("OTHER999", "other-key-0001", "other-secret-0001");
  const std::string mismatch(accounts::kSessionMismatch);
  // Gives only the error text, and a successful delete leaves it empty, so one comparison tells
  // success from each refusal.
  const auto remove = [&](const char* user) { return call("delete_user_api_credentials", {{"userCode", user}}).error; };
  EXPECT_EQ(remove("Demo"), mismatch) << "no session: nobody's keys";
  log_in();
  EXPECT_EQ(remove("OTHER999"), mismatch) << "only the session's user";
  // The refusal text alone would not prove that nothing was deleted, so the vault is asked as
  // well.
  EXPECT_TRUE(vault().get_user_api_credentials("OTHER999").has_value());
  EXPECT_EQ(remove("Demo"), "");
  EXPECT_FALSE(vault().get_user_api_credentials("Demo").has_value());
}

// Sends bad saves in three groups: without a matching session, with blank keys for the right user,
// and with unstorable texts for the single set and the database login. One look at the store at
// the end covers them all.
TEST_F(AccountCommands, HostileSavesWriteNothing) {
  // Looks at both users, the single set and the database file, so a write to the wrong place would
  // be noticed too.
  const auto no_files = [&] {
    EXPECT_FALSE(vault().get_user_api_credentials("Demo").has_value());
    EXPECT_FALSE(vault().get_user_api_credentials("OTHER999").has_value());
    EXPECT_FALSE(vault().load_credentials().has_value());
    EXPECT_FALSE(fs::exists(store() / "database_credentials.enc"));
  };
  const std::string mismatch(accounts::kSessionMismatch);
  // Valid keys, so a refusal of these can only come from the session check.
  const json good_keys = {{"apiKey", "demo-key-0001"}, {"secretKey", "demo-secret-0001"}};
  // Takes keys by value because it adds userCode to them; good_keys stays the same for the next
  // call.
  const auto save_for = [&](const char* user, json keys) {
    keys["userCode"] = user;
    return call("save_user_api_credentials", keys).error;
  };
  // No session: nobody's keys, whatever they are.
  EXPECT_EQ(save_for("OTHER999", {{"apiKey", ""}, {"secretKey", ""}}), mismatch);
  EXPECT_EQ(save_for("Demo", good_keys), mismatch);
  log_in();
  EXPECT_EQ(save_for("OTHER999", good_keys), mismatch) << "only the session's user";
  const std::string blank = "Failed to save user api credentials: API key ve secret key boş olamaz";
  // The user now matches the session, so the answer comes from the key check. Earlier the same
  // empty pair got the mismatch text, which shows that the session is checked first.
  EXPECT_EQ(save_for("Demo", {{"apiKey", ""}, {"secretKey", ""}}), blank);
  // Spaces alone count as blank, and one blank half is enough to refuse the pair.
  EXPECT_EQ(save_for("Demo", {{"apiKey", "   "}, {"secretKey", "demo-secret-0001"}}), blank);
  EXPECT_EQ(save_for("Demo", {{"apiKey", "demo-key-0001"}, {"secretKey", "  "}}), blank);

  const std::string too_long(types::kMaxCredentialLength + 1, 'x');
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // A login in which every field is acceptable. Each database case spoils one field of a copy, so
  // the refusal can only be about that field.
  const json db = {{"server", "db.local"}, {"database", "norvane"}, {"username", "trader"}, {"password", "db-pass-01"}};
  const auto db_with = [&](const char* key, json value) {
    json args = db;
    args[key] = std::move(value);
    return args;
  };
  // The key appears twice, once as the argument and once in the problem: for an empty server the
  // text is "invalid args `server` for command `save_database_credentials`: server is empty".
  const auto db_refused = [](const char* key, const char* problem) {
    return fmt::format("invalid args `{}` for command `save_database_credentials`: {} {}", key, key, problem);
  };
  // The single-set cases expect the vault's text behind a command prefix, the database cases an
  // argument error. No userCode is involved in either group.
  const Case cases[] = {
      {"save_credentials",
       {{"apiKey", ""}, {"secretKey", ""}},
       "Failed to save credentials: API key ve secret key boş olamaz"},
      {"save_credentials",
       {{"apiKey", "demo-key-0001\n"}, {"secretKey", "demo-secret-0001"}},
       "Failed to save credentials: API key or secret holds a control character"},
      {"save_credentials",
       {{"apiKey", too_long}, {"secretKey", "demo-secret-0001"}},
       "Failed to save credentials: API key or secret too long"},
      {"save_database_credentials", db_with("server", ""), db_refused("server", "is empty")},
      {"save_database_credentials", db_with("database", "nor\x1bvane"),
       db_refused("database", "holds a control character")},
      {"save_database_credentials", db_with("username", "tra\r\nder"),
       db_refused("username", "holds a control character")},
      {"save_database_credentials", db_with("password", ""), db_refused("password", "is empty")},
      {"save_database_credentials", db_with("server", too_long), db_refused("server", "is longer than 256 characters")},
  };
  // The command and its arguments are printed on failure, because the loop gives all cases the
  // same source line.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.error) << c.command << " " << c.args.dump();
  // Runs after the last attempt and not in between: every save above was to be refused, so a
  // single write by one of them would still be there.
  no_files();
  // The password was part of the refused database cases as well, and a refusal must not put it
  // into the log either.
  EXPECT_EQ(all_log().find("db-pass-01"), std::string::npos);
}

}  // namespace
}  // namespace norvane::test
