/*
 * Runs the account proxy commands through the dispatcher against a fake account service and
 * compares both ends: the request that arrived there and the reply the caller gets. SetUp points
 * API_URL at the fake, registers the commands and logs two users in for real tokens, then empties
 * the request log. The fake's log and stored documents are the state the tests share with the
 * commands, so a test clears the log before it inspects a later request. Refused arguments must
 * leave that log empty, while service errors and lost connections come back as fixed texts or
 * prefixes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/fake_account.hpp"
#include "platform/http.hpp"
#include "remote/account_proxies.hpp"
#include "support/command_harness.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;

constexpr const char* kUser = "USR000001";
constexpr const char* kOther = "USR000002";

struct Proxies : ::testing::Test {
  fakes::FakeAccountService account;
  std::unique_ptr<CommandHarness> harness;
  std::string token;        // kUser's current session token
  std::string other_token;  // kOther's

  // API_URL is set before the harness exists and before a command runs. The two extra slashes at
  // its end must not reach the service: the route test expects paths such as "/api/sync" with a
  // single one. Clearing the log last keeps the two logins out of the request counts.
  void SetUp() override {
    setenv("API_URL", (account.base_url() + "//").c_str(), 1);
    account.add_user(kUser, "pw-one");
    account.add_user(kOther, "pw-two");
    harness = std::make_unique<CommandHarness>();
    remote::register_account_proxy_commands(harness->dispatcher());
    token = login(kUser, "pw-one");
    other_token = login(kOther, "pw-two");
    account.clear_requests();
  }
  // The harness goes first, so API_URL stays set for as long as it exists.
  void TearDown() override {
    harness.reset();
    unsetenv("API_URL");
  }
  // Logs in straight at the service with an HTTP client, not through a proxy command. If the reply
  // holds no token, the lookup yields null and get<std::string> throws, so a failed login stops
  // SetUp rather than leaving an empty token.
  std::string login(const char* code, const char* password) {
    auto client = platform::HttpClient::create();
    const auto reply = harness->runtime().block_on(
        client->post(account.base_url() + "/api/auth?op=login", json{{"username", code}, {"password", password}}.dump(),
                     platform::Headers{{"Content-Type", "application/json"}}));
    return json::parse(reply.body)["data"]["access_token"].get<std::string>();
  }
  shell::InvokeReply call(const std::string& name, json args) { return harness->call(name, std::move(args)); }
  // A success becomes "<ok>", so a test that expects an error text fails with a readable
  // difference.
  static std::string error_of(const shell::InvokeReply& r) { return r.ok ? std::string("<ok>") : r.error; }
};

TEST_F(Proxies, EachRouteSendsItsMethodPathQueryTokenAndBody) {
  // The device must exist, as the phone pairs it by the first push.
  ASSERT_TRUE(
      call("vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"token", token}, {"bodyJson", R"({"status":"online"})"}})
          .ok);
  // The args leave out the token and the query leaves out op: the loop adds the one to each call
  // and checks the other separately.
  struct Case {
    std::string command;
    json args;
    std::string method, op;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;  // exact; "" for none
  };
  // Order matters, since the rows share one service: the migrate row names ZZ99ZZ as the new
  // device and the delete row then removes it. Sync bodies go out byte for byte, as the space in
  // {"a": 1} shows. User documents are wrapped as a JSON string under one member, so even "{not
  // json" travels intact, and ["BTC"] becomes {"assets":"[\"BTC\"]"}.
  const std::vector<Case> cases = {
      {"vds_sync_push_proxy",
       {{"deviceId", "AB12CD"}, {"bodyJson", R"({"a": 1})"}},
       "POST",
       "push",
       {{"deviceId", "AB12CD"}},
       R"({"a": 1})"},
      {"vds_sync_custom_push_proxy",
       {{"deviceId", "AB12CD"}, {"op", "sendOpportunityPush"}, {"bodyJson", R"({"opportunity":{"symbol":"BTCUSDT"}})"}},
       "POST",
       "sendOpportunityPush",
       {{"deviceId", "AB12CD"}},
       R"({"opportunity":{"symbol":"BTCUSDT"}})"},
      {"vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}}, "GET", "pollCommands", {{"deviceId", "AB12CD"}}, ""},
      {"vds_sync_migrate_proxy",
       {{"deviceId", "AB12CD"}, {"bodyJson", R"({"userCode":"USR000001","newDeviceId":"ZZ99ZZ"})"}},
       "POST",
       "migrateUserDevice",
       {{"deviceId", "AB12CD"}},
       R"({"userCode":"USR000001","newDeviceId":"ZZ99ZZ"})"},
      {"vds_sync_delete_proxy",
       {{"deviceId", "ZZ99ZZ"}, {"userCode", kUser}},
       "POST",
       "delete",
       {{"deviceId", "ZZ99ZZ"}, {"userCode", kUser}},
       ""},
      {"save_user_settings_proxy",
       {{"userCode", kUser}, {"settingsJson", "{not json"}},
       "POST",
       "norvane-settings",
       {{"userCode", kUser}},
       R"({"settings":"{not json"})"},
      {"save_qiro_assets_proxy",
       {{"userCode", kUser}, {"assetsJson", R"(["BTC"])"}},
       "POST",
       "norvane-assets",
       {{"userCode", kUser}},
       R"({"assets":"[\"BTC\"]"})"},
      {"save_grid_sessions_proxy",
       {{"userCode", kUser}, {"sessionsJson", "[]"}},
       "POST",
       "grid-sessions",
       {{"userCode", kUser}},
       R"({"sessions":"[]"})"},
      {"load_qiro_assets_proxy", {{"userCode", kUser}}, "GET", "norvane-assets", {{"userCode", kUser}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    account.clear_requests();
    auto args = c.args;
    args["token"] = token;
    const auto reply = call(c.command, args);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    const auto seen = account.requests();
    // Exactly one request for each command: no extra lookup and no second try.
    ASSERT_EQ(seen.size(), 1U);
    const auto& r = seen[0];
    EXPECT_EQ(r.method, c.method);
    // The three user document operations go to /api/user; the device operations go to /api/sync.
    EXPECT_EQ(r.path, c.op == "norvane-settings" || c.op == "norvane-assets" || c.op == "grid-sessions" ? "/api/user"
                                                                                                        : "/api/sync");
    EXPECT_EQ(r.query_param("op"), c.op);
    for (const auto& [k, v] : c.query) EXPECT_EQ(r.query_param(k), v) << k;
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(r.body, c.body);
    // The content type is checked only with a body; polling, loading and deleting send none.
    if (!c.body.empty()) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
  // The service holds the bare text again, without the wrapper. The load below gives back the
  // assets the same way, as the string ["BTC"] and not as a parsed array.
  EXPECT_EQ(account.user_document(kUser, "norvane-settings"), "{not json");
  EXPECT_EQ(call("load_qiro_assets_proxy", {{"userCode", kUser}, {"token", token}}).value, R"(["BTC"])");
  EXPECT_FALSE(account.device_document("ZZ99ZZ").has_value());
  // Only the push sent with sendOpportunityPush counts here, not the ordinary device pushes.
  EXPECT_EQ(account.opportunity_pushes().size(), 1U);
}

TEST_F(Proxies, QueryValuesArePercentEncoded) {
  // A user code may hold '&' and '=': they must not become query structure.
  // The fake refuses the unknown token; what arrived is what counts here.
  EXPECT_FALSE(call("save_user_settings_proxy", {{"userCode", "A&op=x y"}, {"token", "t"}, {"settingsJson", "{}"}}).ok);
  const auto seen = account.requests();
  ASSERT_EQ(seen.size(), 1U);
  // The raw query is compared because a decoded one would hide the encoding: '&' becomes %26, '='
  // becomes %3D and a space becomes %20, not '+'. Unencoded, the value would have added a second
  // op parameter.
  EXPECT_EQ(seen[0].query, "op=norvane-settings&userCode=A%26op%3Dx%20y");
  EXPECT_EQ(seen[0].query_param("op"), "norvane-settings");
}

TEST_F(Proxies, BearerPrefixIsAddedOnlyWhenMissing) {
  // A bare token and one that already has the prefix must give the same header, never "Bearer
  // Bearer".
  for (const std::string& given : {token, "Bearer " + token}) {
    account.clear_requests();
    const auto reply =
        call("save_grid_sessions_proxy", {{"userCode", kUser}, {"token", given}, {"sessionsJson", "[]"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(account.requests().at(0).header("Authorization"), "Bearer " + token);
  }
}

// Each row spoils one argument and leaves the others acceptable, so the error text tells which
// check refused it. The token "t" is unknown to the service, which does not matter because these
// checks come before any request. The oversized document is one byte over kMaxDocumentBytes, and
// "delete", a real operation elsewhere, is not accepted as a custom push.
TEST_F(Proxies, HostileArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"save_user_settings_proxy", {{"userCode", kUser}, {"token", ""}, {"settingsJson", "{}"}}, "Token is empty"},
      {"save_user_settings_proxy",
       {{"userCode", kUser}, {"token", "abc\r\nX-Evil: 1"}, {"settingsJson", "{}"}},
       "Token holds a line break"},
      {"vds_sync_push_proxy",
       {{"deviceId", "AB12CD"}, {"token", "abc\ndef"}, {"bodyJson", "{}"}},
       "Token holds a line break"},
      {"vds_sync_push_proxy", {{"deviceId", "AB&op=delete"}, {"token", "t"}, {"bodyJson", "{}"}}, "Invalid device id"},
      {"vds_sync_poll_commands_proxy", {{"deviceId", ""}, {"token", "t"}}, "Invalid device id"},
      {"vds_sync_poll_commands_proxy", {{"deviceId", std::string(65, 'A')}, {"token", "t"}}, "Invalid device id"},
      {"vds_sync_custom_push_proxy",
       {{"deviceId", "AB12CD"}, {"op", "delete"}, {"token", "t"}, {"bodyJson", "{}"}},
       "Unsupported push operation"},
      {"vds_sync_delete_proxy", {{"deviceId", "AB12CD"}, {"token", "t"}, {"userCode", "a/b"}}, "Invalid user code"},
      {"load_qiro_assets_proxy", {{"userCode", "x\ny"}, {"token", "t"}}, "Invalid user code"},
      {"save_qiro_assets_proxy",
       {{"userCode", kUser}, {"token", std::string(9000, 'x')}, {"assetsJson", "[]"}},
       "Token is too long"},
      {"vds_sync_push_proxy",
       {{"deviceId", "AB12CD"}, {"token", "t"}, {"bodyJson", std::string(remote::kMaxDocumentBytes + 1, ' ')}},
       "Document is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.error);
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error);
  }
  // Looked at once after all rows: a single request from any of them would show here.
  EXPECT_TRUE(account.requests().empty());
}

TEST_F(Proxies, DeleteSendsUserCodeOnlyWhenGiven) {
  // A null user code leaves the parameter out, while an empty one is sent as "userCode=". The
  // device is pushed anew in each round because the delete of the round before has removed it.
  for (const json& user : {json(nullptr), json("")}) {
    ASSERT_TRUE(call("vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"token", token}, {"bodyJson", "{}"}}).ok);
    account.clear_requests();
    json args = {{"deviceId", "AB12CD"}, {"token", token}};
    // The key is present in both rounds; null is passed explicitly instead of being left out.
    if (!user.is_null()) args["userCode"] = user;
    else args["userCode"] = nullptr;
    ASSERT_TRUE(call("vds_sync_delete_proxy", args).ok);
    EXPECT_EQ(account.requests().at(0).query,
              user.is_null() ? "op=delete&deviceId=AB12CD" : "op=delete&deviceId=AB12CD&userCode=");
  }
}

TEST_F(Proxies, ServiceVerdictsAndTransportFailuresHaveTheirTexts) {
  // A device another user's token wrote first stays theirs.
  ASSERT_TRUE(call("vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"token", other_token}, {"bodyJson", "{}"}}).ok);
  // A refusal by the service is reported with its status code, reason phrase and whole body, so
  // the caller can read the service's own message.
  EXPECT_EQ(
      error_of(call("vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"token", token}, {"bodyJson", "{}"}})),
      R"(API returned error: 403 Forbidden - {"error":"Device belongs to another user","message":"Device belongs to another user","success":false})");
  // The first 39 characters are the fixed part up to the dash; the body behind it is not compared.
  EXPECT_EQ(error_of(call("vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}, {"token", "stale"}})).substr(0, 39),
            "API returned error: 401 Unauthorized - ");
  // Another user's documents are out of reach.
  EXPECT_FALSE(call("load_qiro_assets_proxy", {{"userCode", kUser}, {"token", other_token}}).ok);

  // With the service stopped no reply can come, so the commands now report a transport failure
  // instead of a status. This has to follow the checks above, which need the service.
  account.stop();
  // Push, poll and delete each have a prefix of their own, while the assets save uses "Proxy
  // request failed: ". The detail behind the prefix comes from the failed connection and is only
  // printed.
  for (const auto& [command, args, prefix] : std::vector<std::tuple<std::string, json, std::string>>{
           {"vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"bodyJson", "{}"}}, "Proxy push failed: "},
           {"vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}}, "Proxy poll failed: "},
           {"vds_sync_delete_proxy", {{"deviceId", "AB12CD"}}, "Proxy delete failed: "},
           {"save_qiro_assets_proxy", {{"userCode", kUser}, {"assetsJson", "[]"}}, "Proxy request failed: "},
       }) {
    auto a = args;
    a["token"] = token;
    const auto text = error_of(call(command, a));
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  }
}

TEST_F(Proxies, PollAnswersTheBodyAndHandsQueuedCommandsOutOnce) {
  ASSERT_TRUE(call("vds_sync_push_proxy", {{"deviceId", "AB12CD"}, {"token", token}, {"bodyJson", "{}"}}).ok);
  account.queue_command("AB12CD", {{"cmd", "setLanguage"}, {"payload", {{"language", "EN"}}}, {"cmdId", "c1"}});
  const auto first = call("vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}, {"token", token}});
  ASSERT_TRUE(first.ok);
  // The reply value is the body as text, not a JSON object, so it has to be parsed here.
  const auto body = json::parse(first.value.get<std::string>());
  EXPECT_EQ(body["commands"].size(), 1U);
  EXPECT_EQ(body["commands"][0]["cmdId"], "c1");
  // The first poll took the command off the queue; a second one must not deliver it again.
  const auto again = json::parse(
      call("vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}, {"token", token}}).value.get<std::string>());
  EXPECT_TRUE(again["commands"].empty());
  // A body that is no JSON is the caller's to judge.
  account.enqueue("GET", "/api/sync", "pollCommands", fakes::Response::text(200, "not json"));
  EXPECT_EQ(call("vds_sync_poll_commands_proxy", {{"deviceId", "AB12CD"}, {"token", token}}).value, "not json");
}

TEST_F(Proxies, AssetsReaderAnswersTheAssetsMember) {
  // An answer without an assets member, or one that is no object, gives empty text. A string
  // member is unwrapped once, so "[\"ETH\"]" becomes ["ETH"]. Other values come back as their JSON
  // text: null as "null" and 7 as "7".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", ""},
      {"[1,2]", ""},
      {R"({"assets":"[\"ETH\"]"})", R"(["ETH"])"},
      {R"({"assets":null})", "null"},
      {R"({"assets":{"futures":["BTC"]}})", R"({"futures":["BTC"]})"},
      {R"({"assets":7})", "7"},
  };
  for (const auto& [body, answer] : cases) {
    // The queued answer takes the place of the user's stored document for the next matching
    // request.
    account.enqueue("GET", "/api/user", "norvane-assets", fakes::Response::json(200, body));
    const auto reply = call("load_qiro_assets_proxy", {{"userCode", kUser}, {"token", token}});
    ASSERT_TRUE(reply.ok) << body;
    EXPECT_EQ(reply.value, answer) << body;
  }
  account.enqueue("GET", "/api/user", "norvane-assets", fakes::Response::text(200, "<html>"));
  // Unlike polling, this command has to look inside the body, so one that is no JSON is an error.
  EXPECT_EQ(error_of(call("load_qiro_assets_proxy", {{"userCode", kUser}, {"token", token}})).substr(0, 26),
            "Failed to parse response: ");
}

}  // namespace
}  // namespace norvane::test
