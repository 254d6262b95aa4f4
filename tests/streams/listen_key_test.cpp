// Listen-key calls against the fake exchange: the exact queries of both markets, the create's
// failure classification, parse errors, and that the key never reaches the log in full.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "exchange/ban_keeper.hpp"
#include "streams/listen_key.hpp"
#include "streams/listen_key_fixture.hpp"

namespace norvane::streams::test {
namespace {

// Runs the create, keep-alive and close coroutines to their end on a one-thread runtime, then
// judges them by what was left behind: the requests the fake recorded, the events the application
// handle recorded and the text of the thrown error. SetUp runs the base setup first, which
// registers the API key and freezes the fake's time at the manual clock, and then gives the client
// the recording handle. Scripted answers are queued before the call that uses them up. The clock
// is not advanced here, so a timestamp in a query can be compared exactly.
class ListenKeyTest : public ListenKeyFixture {
 public:
  ListenKeyTest() : ListenKeyFixture(1, "norvane::binance=debug") {}

  void SetUp() override {
    ListenKeyFixture::SetUp();
    runtime.block_on(client.set_app_handle(app));
  }

  std::string create(const std::string& market) { return runtime.block_on(create_listen_key(client, context(market))); }
  // Takes a callable rather than a started task, so that building the task also happens inside the
  // try. Only ExchangeError is turned into text; another exception type escapes and fails the
  // test.
  std::string error_of(const std::function<platform::Task<void>()>& call) {
    try {
      runtime.block_on(call());
    } catch (const binance::ExchangeError& e) {
      return e.what();
    }
    return "no error";
  }
};

// The query as sent, without the signature pair, and whether a signature followed.
std::pair<std::string, bool> unsigned_part(const std::string& query) {
  // The search includes the ampersand, so a signature counts only after another parameter:
  // "timestamp=5&signature=ab" gives {"timestamp=5", true}.
  const auto at = query.find("&signature=");
  if (at == std::string::npos) return {query, false};
  return {query.substr(0, at), true};
}

TEST_F(ListenKeyTest, FuturesCallsSignTimestampOnlyWithoutRecvWindow) {
  const std::string key = create("futures");
  runtime.block_on(keepalive_listen_key(client, context("futures"), key));
  runtime.block_on(close_listen_key(client, context("futures"), key));
  const auto ts = std::to_string(clock->epoch_ms());
  struct Case {
    const char* method;
    std::string query;
  };
  // Whole strings are compared, so an added recvWindow or a changed order fails: listenKey stands
  // before timestamp.
  const std::vector<Case> expected = {{"POST", "timestamp=" + ts},
                                      {"PUT", "listenKey=" + key + "&timestamp=" + ts},
                                      {"DELETE", "listenKey=" + key + "&timestamp=" + ts}};
  for (const auto& c : expected) {
    SCOPED_TRACE(c.method);
    const auto sent = fake.requests(c.method, "/fapi/v1/listenKey");
    // Fatal, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    const auto [query, signed_] = unsigned_part(sent[0].query);
    EXPECT_EQ(query, c.query);
    EXPECT_TRUE(signed_);
    EXPECT_EQ(sent[0].header("X-MBX-APIKEY"), std::optional<std::string>(kKey));
  }
  // The fake verified each signature: keep-alive counted, close closed.
  EXPECT_EQ(keys.info(key)->keepalives, 1u);
  // The fake keeps a closed key's record, so info(key) can still be read after the close.
  EXPECT_FALSE(keys.info(key)->open);
  ASSERT_EQ(app->count("listen-key-created"), 1u);
  EXPECT_EQ(app->events("listen-key-created")[0].payload.at("listenKey"), key);
}

TEST_F(ListenKeyTest, SpotCallsAreKeyOnlyAndUnsigned) {
  const std::string key = create("spot");
  runtime.block_on(keepalive_listen_key(client, context("spot"), key));
  runtime.block_on(close_listen_key(client, context("spot"), key));
  // The whole query is compared without unsigned_part, so an added timestamp or signature would
  // fail here.
  EXPECT_EQ(fake.requests("POST", "/api/v3/userDataStream").at(0).query, "");
  EXPECT_EQ(fake.requests("PUT", "/api/v3/userDataStream").at(0).query, "listenKey=" + key);
  EXPECT_EQ(fake.requests("DELETE", "/api/v3/userDataStream").at(0).query, "listenKey=" + key);
  // "Spot" is not "spot": the futures form.
  create("Spot");
  // A count of one also shows that the three spot calls before it sent no POST to the futures
  // path.
  EXPECT_EQ(fake.requests("POST", "/fapi/v1/listenKey").size(), 1u);
}

TEST_F(ListenKeyTest, CreateFailureTextsByTable) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    const char* starts;
  };
  // A 403 gives the IP restriction text whatever its body says. With a 400 the wording decides:
  // "NOT WHITELISTED" is matched in capitals, while "ip seen" alone stays a plain failure. A 418
  // whose body says "ip not allowed" reads as a restriction, not as a ban.
  const std::vector<Case> cases = {
      {"Forbidden", 403, "<html>blocked</html>", "⚠️ BINANCE IP KISITLAMASI!"},
      {"NotWhitelisted", 400, R"({"code":-2015,"msg":"Your IP is NOT WHITELISTED"})", "⚠️ BINANCE IP KISITLAMASI!"},
      {"IpWithoutPhrase", 400, R"({"code":-1,"msg":"ip seen"})", "Failed to create listen key: 400 Bad Request {"},
      {"TeapotNotAllowed", 418, R"({"msg":"ip not allowed"})", "⚠️ BINANCE IP KISITLAMASI!"},
      {"TooMany", 429, R"({"code":-1003,"msg":"slow down"})", "🚫 BINANCE IP BAN!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the count of one error event below belongs to this answer
    // alone.
    app->clear();
    fakes::Response r;
    r.status = c.status;
    r.body = c.body;
    fake.enqueue("POST", "/fapi/v1/listenKey", r);
    // create_listen_key yields a string, so a small coroutine wraps it into the Task<void> that
    // error_of takes. Its reference captures live in the closure, which lasts until error_of has
    // returned.
    const auto text =
        error_of([&]() -> platform::Task<void> { co_await create_listen_key(client, context("futures")); });
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_NE(text.find(c.body), std::string::npos) << "the body stands in the text";
    ASSERT_EQ(app->count("listen-key-error"), 1u);
    EXPECT_EQ(app->events("listen-key-error")[0].payload.at("status"), c.status);
    // A recorded ban would refuse the next case before sending.
    binance::clear_global_ban(*state);
  }
}

TEST_F(ListenKeyTest, UnreadableSuccessAnswersAreParseErrorsWithoutEvent) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const Case& c : {Case{"not json", "Failed to parse listen key response"},
                        Case{R"({"listenKey":12})", "listenKey not found in response"}}) {
    SCOPED_TRACE(c.body);
    fakes::Response r;
    // The status keeps its default, which passes as success, so the body alone causes the error.
    // In the second case the JSON is valid, but a number as listenKey counts as not found.
    r.body = c.body;
    fake.enqueue("POST", "/fapi/v1/listenKey", r);
    EXPECT_EQ(error_of([&]() -> platform::Task<void> { co_await create_listen_key(client, context("futures")); }),
              c.text);
  }
  EXPECT_EQ(app->count("listen-key-created") + app->count("listen-key-error"), 0u);
}

TEST_F(ListenKeyTest, KeepAliveAndCloseOfUnknownKeyCarryTheAnswer) {
  // The key was never created, so the fake itself answers 400. Only the prefix up to the code is
  // compared, which leaves the rest of the message free.
  EXPECT_EQ(error_of([&]() {
              return keepalive_listen_key(client, context("futures"), "nokey");
            }).rfind("Failed to keep alive listen key: 400 Bad Request {\"code\":-1125", 0),
            0u);
  EXPECT_EQ(error_of([&]() {
              return close_listen_key(client, context("futures"), "nokey");
            }).rfind("Failed to close listen key: 400 Bad Request {\"code\":-1125", 0),
            0u);
}

TEST_F(ListenKeyTest, ShortKeyAndPattern) {
  // Four characters are kept before the ellipsis; a shorter key stays whole and still gets one.
  EXPECT_EQ(short_key("abcdefgh"), "abcd…");
  EXPECT_EQ(short_key("ab"), "ab…");
  EXPECT_TRUE(valid_listen_key(std::string(128, 'a')));
  // 129 characters is one past the longest accepted key. The "&" would otherwise split the query
  // string in which the key is sent.
  for (const std::string& bad :
       {std::string(), std::string(129, 'a'), std::string("ab&c"), std::string("a b"), std::string("ключ")})
    EXPECT_FALSE(valid_listen_key(bad)) << bad;
}

}  // namespace
}  // namespace norvane::streams::test
