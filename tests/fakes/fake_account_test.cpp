/*
 * Exercises FakeAccountService over HTTP: the mail relay, user status, logins, documents kept per
 * user, and device sync. The op query parameter picks the operation, so scripts, added routes and
 * the request log are addressed by method, path and op together. Tests post through the fixture
 * and then compare the answer with the state the service exposes in process. For documents and
 * devices a login comes first: its bearer token decides whose data a request may touch, whatever
 * user code the query names.
 */
#include "account/fake_account.hpp"

#include <gtest/gtest.h>

#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

using testing::RawClient;
using testing::RawResult;

// Parses afresh on each call and throws when the body is not JSON, so it does not suit a dropped
// connection.
nlohmann::json body_of(const RawResult& r) { return nlohmann::json::parse(r.response.body); }

class FakeAccountTest : public ::testing::Test {
 protected:
  // Takes the headers by value, so adding the content type leaves the caller's list as it was.
  RawResult post(const std::string& target, const nlohmann::json& body, HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return client.send("POST", target, headers, body.dump());
  }

  // Declared before the client, which connects to this service's port.
  FakeAccountService account;
  RawClient client{account.port()};
};

TEST_F(FakeAccountTest, EmailRelayAcceptsAndRecordsMessages) {
  nlohmann::json mail = {{"attachments", {{{"content", "aGk="}, {"filename", "a.txt"}}}},
                         {"body", "text"},
                         {"isHtml", false},
                         {"subject", "Hello"},
                         {"to", "user@example.com"}};
  auto r = post("/api/email?op=send", mail);
  ASSERT_EQ(r.response.status, 200u) << r.response.body;
  EXPECT_EQ(body_of(r)["success"], true);

  ASSERT_EQ(account.sent_emails().size(), 1u);
  // Compared as JSON values, so spacing and key order in the request text do not matter.
  EXPECT_EQ(account.sent_emails()[0], mail);
  auto seen = account.requests("POST", "/api/email", "send");
  ASSERT_EQ(seen.size(), 1u);
  // Sent as Content-Type and found in lower case: header names are looked up without regard to
  // case.
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body), mail);
}

TEST_F(FakeAccountTest, EmailRelayRefusesWhatIsNotAMessage) {
  // Text that does not parse, JSON that is not an object, a message without its body, and a
  // recipient of the wrong type.
  for (const std::string body :
       {"not json", "[]", R"({"to":"a@b","subject":"s"})", R"({"to":1,"subject":"s","body":"b"})"}) {
    // Goes through the client directly because post() serialises a JSON value and could not send
    // broken text as it stands.
    auto r = client.send("POST", "/api/email?op=send", {{"Content-Type", "application/json"}}, body);
    EXPECT_EQ(r.response.status, 400u) << body;
    EXPECT_EQ(body_of(r)["success"], false) << body;
  }
  EXPECT_TRUE(account.sent_emails().empty());
}

TEST_F(FakeAccountTest, UpdateStatusAnswersThePreviousAddressAndKeepsTheFields) {
  nlohmann::json login = {{"userCode", "Ab12"}, {"UserCode", "Ab12"},      {"isActive", true},
                          {"isUser", true},     {"ipAddress", "10.0.0.1"}, {"machineId", "m1"}};
  auto first = post("/api/user?op=update-status&userCode=Ab12", login, {{"Authorization", "Bearer t0k"}});
  ASSERT_EQ(first.response.status, 200u);
  EXPECT_EQ(body_of(first)["success"], true);
  // No address was stored for this user before, so the first answer has null.
  EXPECT_TRUE(body_of(first)["oldIpAddress"].is_null());

  login["ipAddress"] = "10.0.0.2";
  EXPECT_EQ(body_of(post("/api/user?op=update-status&userCode=Ab12", login))["oldIpAddress"], "10.0.0.1");

  // This update has no address or machine id. Fields are merged into the stored status, so
  // machineId is still m1 afterwards and hasApiKey is added.
  post("/api/user?op=update-status&userCode=Ab12", {{"userCode", "Ab12"}, {"UserCode", "Ab12"}, {"hasApiKey", true}});
  auto status = account.user_status("Ab12");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["hasApiKey"], true);
  EXPECT_EQ((*status)["machineId"], "m1");
  // User codes are matched by exact case for the status, unlike for the stored documents, where
  // usr1 finds USR1.
  EXPECT_FALSE(account.user_status("AB12"));

  auto seen = account.requests("POST", "/api/user", "update-status");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0k");
  // The second update was posted without a token and still accepted; the header lookup then comes
  // back empty.
  EXPECT_FALSE(seen[1].header("Authorization"));
  EXPECT_EQ(seen[0].query_param("userCode"), "Ab12");

  // Seeds the previous address without a request. The update that follows names no address and is
  // still told the seeded one.
  account.set_user_ip("Zz9", "192.0.2.7");
  EXPECT_EQ(body_of(post("/api/user?op=update-status&userCode=Zz9", {{"userCode", "Zz9"}}))["oldIpAddress"],
            "192.0.2.7");
}

TEST_F(FakeAccountTest, ScriptedAnswersPerOperationAndUnknownOperations) {
  // Three scripts for one operation are used in the order they were queued, one per request: an
  // error, a delayed success and a dropped connection.
  account.enqueue("POST", "/api/email", "send", account_error(500, "relay down"));
  Response slow = account_ok(nlohmann::json::object());
  // Changes the delay of an ordinary success, so the answer comes 1 ms later but is otherwise the
  // same.
  slow.delay = std::chrono::milliseconds(1);
  account.enqueue("POST", "/api/email", "send", slow);
  account.enqueue("POST", "/api/email", "send", Response::dropped());

  nlohmann::json mail = {{"to", "a@b"}, {"subject", "s"}, {"body", "b"}, {"isHtml", false}};
  auto failed = post("/api/email?op=send", mail);
  EXPECT_EQ(failed.response.status, 500u);
  EXPECT_EQ(body_of(failed)["error"], "relay down");
  // Other operations are not touched by the script.
  EXPECT_EQ(post("/api/user?op=update-status&userCode=u", {{"userCode", "u"}}).response.status, 200u);
  EXPECT_EQ(post("/api/email?op=send", mail).response.status, 200u);
  EXPECT_FALSE(post("/api/email?op=send", mail).ok());
  // The queue is empty by now, so this fourth message is the one that reaches the relay and is
  // recorded.
  EXPECT_EQ(post("/api/email?op=send", mail).response.status, 200u);
  EXPECT_EQ(account.sent_emails().size(), 1u);  // scripted answers bypass the relay

  EXPECT_EQ(post("/api/user?op=nope", {}).response.status, 404u);
  // A route added while the service runs handles an op that had no handler in this test. The
  // parameter may be absent, hence the fallback to empty text; account_ok puts its argument under
  // "data".
  account.add_route("GET", "/api/user", "info", [](const Request& req) {
    return account_ok({{"userCode", req.query_param("userCode").value_or("")}});
  });
  auto info = client.send("GET", "/api/user?op=info&userCode=Q1");
  EXPECT_EQ(body_of(info)["data"]["userCode"], "Q1");
}

TEST_F(FakeAccountTest, AssetDocumentIsKeptPerUserBehindTheirToken) {
  account.add_user("USR1", "pw");
  auto login = post("/api/user?op=login", {{"userCode", "USR1"}, {"password", "pw"}});
  ASSERT_EQ(login.response.status, 200u);
  // This login puts the token at the top level of its answer, while /api/auth nests it under data
  // as access_token.
  const std::string bearer = "Bearer " + body_of(login)["token"].get<std::string>();

  auto empty = client.send("GET", "/api/user?op=norvane-assets&userCode=USR1", {{"Authorization", bearer}}, "");
  ASSERT_EQ(empty.response.status, 200u);
  // A user who has saved nothing gets a 200 with null, not an error.
  EXPECT_TRUE(body_of(empty)["assets"].is_null());

  nlohmann::json doc = {{"checked", {{"futures", {"BTCUSDT"}}, {"spot", nlohmann::json::array()}}}};
  // The document is dumped to text and placed in the body as a string, so the request is JSON with
  // JSON text inside it.
  auto saved = post("/api/user?op=norvane-assets&userCode=USR1", {{"assets", doc.dump()}}, {{"Authorization", bearer}});
  ASSERT_EQ(saved.response.status, 200u) << saved.response.body;
  // Looked up in lower case although saved as USR1, and returned parsed, which is why it compares
  // with the JSON value and not with its text.
  EXPECT_EQ(account.asset_document("usr1"), doc);
  // The service keeps the text it was given and answers it as it came.
  auto read = client.send("GET", "/api/user?op=norvane-assets&userCode=usr1", {{"Authorization", bearer}}, "");
  EXPECT_EQ(body_of(read)["assets"], doc.dump());

  // Another user's code, no token or a stale token: refused, nothing changes.
  account.add_user("USR2", "pw");
  // USR2 has just been added, so the refusal comes from the token belonging to USR1 and not from
  // an unknown code.
  EXPECT_EQ(
      client.send("GET", "/api/user?op=norvane-assets&userCode=USR2", {{"Authorization", bearer}}, "").response.status,
      401u);
  EXPECT_EQ(post("/api/user?op=norvane-assets&userCode=USR1", {{"assets", "{}"}}).response.status, 401u);
  EXPECT_EQ(
      post("/api/user?op=norvane-assets&userCode=USR1", {{"assets", doc}}, {{"Authorization", bearer}}).response.status,
      400u)
      << "the document travels as JSON text";
  // The refused requests left the saved document as it was.
  EXPECT_EQ(account.asset_document("USR1"), doc);
}

TEST_F(FakeAccountTest, DeviceSyncBindsDevicesAndQueuesToTheTokensUser) {
  account.add_user("USR1", "pw1");
  account.add_user("USR2", "pw2");
  // Logs in through /api/auth, which takes the code as username. A refused login would have no
  // token text and make get throw.
  const auto login = [&](const char* code, const char* pw) {
    return body_of(post("/api/auth?op=login", {{"username", code}, {"password", pw}}))["data"]["access_token"]
        .get<std::string>();
  };
  const auto desktop = login("USR1", "pw1");
  const auto phone = login("USR1", "pw1");  // a second session of the same user stays valid
  const auto other = login("USR2", "pw2");
  const auto bearer = [](const std::string& t) { return HeaderList{{"Authorization", "Bearer " + t}}; };

  EXPECT_EQ(post("/api/sync?op=push&deviceId=D1", {{"status", "online"}}).response.status, 401u);
  // The first accepted push creates D1 and binds it to the token's user. The request just before
  // had no token, so it bound nothing. The owner is reported in lower case.
  ASSERT_EQ(post("/api/sync?op=push&deviceId=D1", {{"status", "online"}}, bearer(desktop)).response.status, 200u);
  EXPECT_EQ(account.device_owner("D1"), "usr1");
  // Another user can neither overwrite, read nor steer the device.
  EXPECT_EQ(post("/api/sync?op=push&deviceId=D1", {{"status", "x"}}, bearer(other)).response.status, 403u);
  EXPECT_EQ(client.send("GET", "/api/sync?op=read&deviceId=D1", bearer(other), "").response.status, 403u);
  // An existing device of another user gives 403, while an unknown device gives 404 even with a
  // valid token.
  EXPECT_EQ(post("/api/sync?op=queueCommand&deviceId=D1", {{"cmd", "createOrder"}}, bearer(other)).response.status,
            403u);
  EXPECT_EQ(post("/api/sync?op=queueCommand&deviceId=NOPE", {{"cmd", "x"}}, bearer(phone)).response.status, 404u);

  // Queued with the phone's token and polled with the desktop's: access goes by user, so two
  // sessions of USR1 share the device.
  auto queued = post("/api/sync?op=queueCommand&deviceId=D1",
                     {{"cmd", "setLanguage"}, {"payload", {{"language", "EN"}}}, {"cmdId", "c1"}}, bearer(phone));
  ASSERT_EQ(queued.response.status, 200u);
  // A poll hands out the waiting commands and removes them, so the second poll finds none. The
  // single entry also shows that the other user's refused createOrder was not queued.
  auto polled = body_of(client.send("GET", "/api/sync?op=pollCommands&deviceId=D1", bearer(desktop), ""));
  ASSERT_EQ(polled["commands"].size(), 1u);
  EXPECT_EQ(polled["commands"][0]["cmdId"], "c1");
  EXPECT_TRUE(
      body_of(client.send("GET", "/api/sync?op=pollCommands&deviceId=D1", bearer(desktop), ""))["commands"].empty());
  // Still the first pushed status: the other user's refused push did not overwrite it.
  EXPECT_EQ(body_of(client.send("GET", "/api/sync?op=read&deviceId=D1", bearer(phone), ""))["data"]["status"],
            "online");

  // Per-user documents: only a token of that user.
  EXPECT_EQ(post("/api/user?op=norvane-assets&userCode=USR1", {{"assets", "[]"}}, bearer(other)).response.status, 401u);
  EXPECT_EQ(post("/api/user?op=norvane-assets&userCode=USR1", {{"assets", "[1]"}}, bearer(desktop)).response.status,
            200u);
  // The document is filed under the name of its operation and comes back as the text that was
  // sent.
  EXPECT_EQ(account.user_document("USR1", "norvane-assets"), "[1]");
  // Deleting for another user's code is refused; for the own one the device goes.
  EXPECT_EQ(
      post("/api/sync?op=delete&deviceId=D1&userCode=USR2", nlohmann::json::object(), bearer(desktop)).response.status,
      403u);
  // The token and the user code in the query both have to match the owner; the call above had the
  // right token but named USR2.
  EXPECT_EQ(
      post("/api/sync?op=delete&deviceId=D1&userCode=USR1", nlohmann::json::object(), bearer(desktop)).response.status,
      200u);
  EXPECT_FALSE(account.device_document("D1").has_value());
}

TEST_F(FakeAccountTest, GridSessionsDocumentIsTheOwnersOnlyAndKeepsItsText) {
  account.add_user("USR7", "pw");
  account.add_user("USR8", "pw");
  auto login = post("/api/user?op=login", {{"userCode", "USR7"}, {"password", "pw"}});
  ASSERT_EQ(login.response.status, 200u);
  const std::string token = body_of(login)["token"];
  const HeaderList bearer = {{"Authorization", "Bearer " + token}};

  auto empty = client.send("GET", "/api/user?op=grid-sessions&userCode=USR7", bearer);
  ASSERT_EQ(empty.response.status, 200u) << empty.response.body;
  // A user without saved sessions gets the text of an empty list, where the assets operation
  // answers null.
  EXPECT_EQ(body_of(empty)["sessions"], "[]");

  const std::string list = R"([{"id":"session_1","params":{"symbol":"BTCUSDT"}}])";
  auto saved = post("/api/user?op=grid-sessions&userCode=USR7", {{"sessions", list}}, bearer);
  ASSERT_EQ(saved.response.status, 200u) << saved.response.body;
  // Compared as text, character for character, so the service must not parse the list and write it
  // out again.
  EXPECT_EQ(account.grid_sessions("usr7"), list);
  auto back = client.send("GET", "/api/user?op=grid-sessions&userCode=USR7", bearer);
  EXPECT_EQ(body_of(back)["sessions"], list);
  // A list sent as an array is kept as its text too.
  ASSERT_EQ(
      post("/api/user?op=grid-sessions&userCode=USR7", {{"sessions", nlohmann::json::array()}}, bearer).response.status,
      200u);
  EXPECT_EQ(account.grid_sessions("USR7"), "[]");

  // One refused request per row, with the status it should get.
  struct Case {
    const char* what;
    std::string target;
    HeaderList headers;
    nlohmann::json body;
    unsigned status;
  };
  // The 401 rows send a valid list, so the token alone decides them. The 400 rows have the right
  // token but bad content: an object in place of a list, or no sessions at all.
  const std::vector<Case> refused = {
      {"no token", "/api/user?op=grid-sessions&userCode=USR7", {}, {{"sessions", "[]"}}, 401},
      {"another user's document", "/api/user?op=grid-sessions&userCode=USR8", bearer, {{"sessions", "[]"}}, 401},
      {"no list", "/api/user?op=grid-sessions&userCode=USR7", bearer, {{"sessions", "{}"}}, 400},
      {"no sessions key", "/api/user?op=grid-sessions&userCode=USR7", bearer, nlohmann::json::object(), 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(post(c.target, c.body, c.headers).response.status, c.status);
  }
  EXPECT_EQ(client.send("GET", "/api/user?op=grid-sessions&userCode=USR8", bearer).response.status, 401u);
  // Still the empty list saved last, so the refused "{}" did not replace it.
  EXPECT_EQ(account.grid_sessions("USR7"), "[]");
  // In process, a user who has saved nothing has no value, which tells that state apart from a
  // saved empty list.
  EXPECT_FALSE(account.grid_sessions("USR8").has_value());

  // The page's preflight and read from its own origin.
  const HeaderList origin = {{"Origin", "norvane://localhost"}, {"Access-Control-Request-Headers", "authorization"}};
  // Browsers send a preflight without the token, so it has to succeed without one.
  auto preflight = client.send("OPTIONS", "/api/user?op=grid-sessions&userCode=USR7", origin);
  EXPECT_EQ(preflight.response.status, 204u);
  EXPECT_EQ(find_header(preflight.response.headers, "Access-Control-Allow-Origin"), "norvane://localhost");
  // The requested name is in lower case, the answer is searched for its capitalised form. A
  // missing header becomes empty text, in which find fails, so the check fails too.
  EXPECT_NE(find_header(preflight.response.headers, "Access-Control-Allow-Headers").value_or("").find("Authorization"),
            std::string::npos);
  // Copied because the shared header list is const.
  HeaderList read = bearer;
  read.emplace_back("Origin", "norvane://localhost");
  auto cross = client.send("GET", "/api/user?op=grid-sessions&userCode=USR7", read);
  // The browser also checks the origin header on the real answer, so a correct preflight alone
  // would not let the page read the sessions.
  EXPECT_EQ(find_header(cross.response.headers, "Access-Control-Allow-Origin"), "norvane://localhost");
}

}  // namespace
}  // namespace norvane::fakes
