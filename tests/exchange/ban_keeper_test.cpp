/*
 * Checks how a ban answer from the exchange becomes one ban state shared by several clients, how
 * that state holds back later requests, and how a ban end reported by the web part is merged into
 * it. The request tests queue an answer on the fake exchange, send a signed request, then compare
 * the shared flag and lift time with the recorded events. The lift time is in whole seconds,
 * rounded up, while api-banned also carries the exact milliseconds. A queued answer is reached
 * only by a request that passes the ban check, so a running ban must end or be cleared before the
 * next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ban_fixture.hpp"
#include "exchange/exchange_commands.hpp"
#include "exchange/order_manager.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using fakes::Response;

// In milliseconds, like the ban ends it is added to.
constexpr std::int64_t kHour = 3'600'000;

// The queue's ban end, read under the manager's lock as the commands do.
inline platform::Task<std::optional<std::int64_t>> queue_ban_end(
    std::shared_ptr<platform::AsyncCell<order_manager::OrderManager>> manager) {
  // The guard lives in the coroutine's frame, so the lock is held until ban_until has finished.
  // The shared_ptr is taken by value to keep the cell alive across both suspensions.
  auto guard = co_await manager->lock();
  co_return co_await guard->ban_until();
}

// Without retry_after the header is left off altogether, which is a different case from a header
// holding "0" or a date.
Response answer(unsigned status, std::string body, std::optional<std::string> retry_after = std::nullopt) {
  auto r = Response::json(status, std::move(body));
  if (retry_after) r.with_header("Retry-After", *retry_after);
  return r;
}

class BanDetection : public BanFixture {
 protected:
  // Sends one request answered with `response`; answers the recorded ban end in ms.
  std::int64_t ban_end_after(Response response) {
    // Expects that no ban is running: a banned client refuses before sending, and the queued
    // answer would wait for a later request.
    fake.enqueue("GET", fakes::kFuturesTestSignedPath, std::move(response));
    const std::string error = request();
    EXPECT_NE(error, "");
    EXPECT_TRUE(state->is_banned.load());
    // Read from the event because the state's lift time has already lost the milliseconds to
    // rounding.
    return events.get()->last("api-banned").at("liftTimeMs").get<std::int64_t>();
  }
};

TEST_F(BanDetection, EndIsTakenFromBodyThenRemainingTimeThenRetryAfterThenDefault) {
  // The manual clock stands still through the whole loop, so these values hold for the last row as
  // well as the first.
  const std::int64_t now = now_ms();
  const std::int64_t now_s = now / 1000;
  struct Row {
    const char* name;
    unsigned status;
    std::string body;
    std::optional<std::string> retry_after;
    std::int64_t expected;
  };
  // Several rows carry a second, lower-ranked source on purpose: in the first two, a wrong order
  // of sources would show up as now + 30'000. An end in the past is skipped, not used, so now -
  // 5000 gives way to the 120 seconds that follow it. The digits must come one space after
  // "until"; with two spaces the header's 45 seconds win.
  const std::vector<Row> rows = {
      {"13 digits are milliseconds", 418,
       R"({"code":-1003,"msg":"Way too many requests; IP banned until )" + std::to_string(now + 600'000) + R"(."})",
       "30", now + 600'000},
      {"10 digits are seconds", 418, "IP banned until " + std::to_string(now_s + 900) + ". Use websockets.", "30",
       (now_s + 900) * 1000},
      {"past body time falls to Remaining time", 429,
       "IP banned until " + std::to_string(now - 5000) + ". Remaining time: 120 seconds", "30", now + 120'000},
      {"past seconds fall to Retry-After", 429, "IP banned until " + std::to_string(now_s - 10), " 90 ", now + 90'000},
      {"two spaces give no digits", 429, "IP banned until  " + std::to_string(now + 600'000), "45", now + 45'000},
      {"Retry-After 0 falls to the default", 429, R"({"code":-1003,"msg":"Too many requests"})", "0", now + 300'000},
      {"Retry-After as a date falls to the default", 429, "{}", "Wed, 21 Oct 2026 07:28:00 GMT", now + 300'000},
      {"nothing usable and no header", 418, "", std::nullopt, now + 300'000},
      {"100 hours ahead is accepted", 418, "banned until " + std::to_string(now + 100 * kHour), std::nullopt,
       now + 100 * kHour},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log::Capture capture;
    const std::int64_t end = ban_end_after(answer(row.status, row.body, row.retry_after));
    EXPECT_EQ(end, row.expected);
    // An end of 10'900 ms gives 11'899 / 1000 = 11 s, while 10'000 ms stays at 10 s.
    EXPECT_EQ(state->ban_lift_time.load(), (row.expected + 999) / 1000);  // rounded up
    // An end beyond 72 hours is logged as a warning but is not shortened.
    if (row.expected == now + 100 * kHour) {
      EXPECT_TRUE(capture.contains("⚠️ Ban timestamp 72 saatin ötesinde (" + std::to_string(row.expected) +
                                   "), kabul ediliyor"));
    }
    // Covers the three rows that fall through to the default, which must leave a trace in the log.
    if (row.expected == now + 300'000) {
      EXPECT_TRUE(capture.contains("⚠️ Ban bitiş zamanı bulunamadı, varsayılan 300sn (5dk) uygulanıyor"));
    }
    // Without this the next row's request would be refused locally and its answer would stay in
    // the queue.
    binance::clear_global_ban(*state);
  }
}

TEST_F(BanDetection, BanAnswerEmitsTheThreeEventsInOrder) {
  const std::int64_t now = now_ms();
  const std::string body = "IP banned until " + std::to_string(now + 60'000);
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(418, body));
  ASSERT_NE(request(), "");

  // The whole list is compared, so an additional event fails the test just as a wrong order does.
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"api-banned", "account-websocket-ban", "sync-ban-from-binance"}));
  // liftTime is the rounded second and liftTimeMs the exact end. With now at 1'250 ms the end is
  // 61'250 ms, which gives a liftTime of 62.
  EXPECT_EQ(events->last("api-banned"), (nlohmann::json{{"status", 418},
                                                        {"error", body},
                                                        {"liftTime", (now + 60'000 + 999) / 1000},
                                                        {"liftTimeMs", now + 60'000},
                                                        {"durationSec", 60}}));
  EXPECT_EQ(events->last("account-websocket-ban"),
            (nlohmann::json{{"banUntil", now + 60'000}, {"timestampMs", now}, {"durationSec", 60}}));
  EXPECT_EQ(events->last("sync-ban-from-binance"),
            (nlohmann::json{{"banUntil", now + 60'000}, {"timestampMs", now}, {"unit", "ms"}}));
}

TEST_F(BanDetection, WhileBannedNothingReachesTheExchangeAndTheFirstRequestAfterTheEndLiftsIt) {
  // The step is 1 to 1000 ms: from .250 it is 750 ms, and on a whole second it is a full second,
  // which again ends on a whole one.
  advance(std::chrono::milliseconds(1000 - now_ms() % 1000));  // whole seconds: the end is not rounded
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(429, "{}", "600"));
  ASSERT_NE(request(), "");
  // Taken after the 429 has been received, so any growth from here on means a request got past the
  // ban check.
  const std::size_t calls = exchange_calls();
  // Drops the events of the ban itself; one of them is an account-websocket-ban and would spoil
  // the reminder counts below.
  events->clear();

  // The long-lived client: refused, reminded once, then not again within 30 s.
  EXPECT_EQ(request(), "🚫 SYSTEM BANNED! Remaining time: 600 seconds. Request cancelled.");
  EXPECT_EQ(events->count("account-websocket-ban"), 1u);
  EXPECT_EQ(events->last("account-websocket-ban").at("reason"), "active_ban_check");
  advance(10s);
  EXPECT_EQ(request(), "🚫 SYSTEM BANNED! Remaining time: 590 seconds. Request cancelled.");
  EXPECT_EQ(events->count("account-websocket-ban"), 1u);
  // Now 10 + 20 = 30 s after the first reminder: the limit itself is already enough for the next
  // one.
  advance(20s);
  EXPECT_EQ(request(), "🚫 SYSTEM BANNED! Remaining time: 570 seconds. Request cancelled.");
  EXPECT_EQ(events->count("account-websocket-ban"), 2u);

  // A client built now has sent no reminder yet: it reminds at once.
  auto short_lived = std::make_shared<binance::BinanceClient>(state);
  rt.block_on(short_lived->set_credentials(types::BinanceCredentials{kKey, kSecret, kSecret, std::nullopt}));
  auto other_events = std::make_shared<RecordingAppHandle>();
  rt.block_on(short_lived->set_app_handle(other_events));
  // The remaining time is the same 570 seconds because the ban belongs to the shared state, while
  // the time of the last reminder belongs to the client.
  EXPECT_EQ(request(*short_lived), "🚫 SYSTEM BANNED! Remaining time: 570 seconds. Request cancelled.");
  EXPECT_EQ(other_events->count("account-websocket-ban"), 1u);
  EXPECT_EQ(exchange_calls(), calls);

  // 30 + 570 = 600 s, exactly the lift time. The ban is over at that second, not one later.
  advance(570s);
  EXPECT_EQ(request(), "");
  EXPECT_EQ(events->count("api-ban-lifted"), 1u);
  EXPECT_EQ(events->last("api-ban-lifted"), (nlohmann::json{{"timestamp", now_ms() / 1000}}));
  EXPECT_FALSE(state->is_banned.load());
  EXPECT_EQ(state->ban_lift_time.load(), 0);
  // The flag is already cleared, so this client finds no ban and reports no lifting; the event
  // comes from the client whose request ended the ban.
  EXPECT_EQ(request(*short_lived), "");
  EXPECT_EQ(events->count("api-ban-lifted"), 1u);
  EXPECT_EQ(other_events->count("api-ban-lifted"), 0u);
  EXPECT_EQ(exchange_calls(), calls + 2);
}

TEST_F(BanDetection, EndBetweenWholeSecondsIsRoundedUpSoNoRequestLeavesInsideTheBan) {
  advance(std::chrono::milliseconds(1000 - now_ms() % 1000));  // on a whole second
  const std::int64_t end = now_ms() + 10'900;                  // the exchange's end at .900
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(418, "IP banned until " + std::to_string(end)));
  ASSERT_NE(request(), "");
  // The end is at .900, so adding 100 ms reaches the next whole second: 10'900 becomes 11.
  EXPECT_EQ(state->ban_lift_time.load(), (end + 100) / 1000);
  const std::size_t calls = exchange_calls();
  // The condition is tested before the step, so the last of the 109 passes sends at the end
  // itself. Rounding down would have let requests out from 10'000 ms on, 900 ms too early.
  while (now_ms() < end) {
    advance(100ms);  // ..., end - 100, end: still inside
    EXPECT_NE(request(), "") << end - now_ms();
  }
  EXPECT_EQ(exchange_calls(), calls);
  advance(100ms);  // the next whole second
  EXPECT_EQ(request(), "");
  EXPECT_EQ(exchange_calls(), calls + 1);
}

TEST_F(BanDetection, ClientWithoutAHandleSendsItsBanEventsThroughTheProgramsHandle) {
  auto program = std::make_shared<RecordingAppHandle>();
  // The state's handle is the fallback for clients that have none of their own.
  state->set_app_handle(program);
  binance::BinanceClient short_lived(state);  // no handle of its own
  rt.block_on(short_lived.set_credentials(types::BinanceCredentials{kKey, kSecret, kSecret, std::nullopt}));

  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(429, "{}", "60"));
  ASSERT_NE(request(short_lived), "");
  EXPECT_EQ(program->names(),
            (std::vector<std::string>{"api-banned", "account-websocket-ban", "sync-ban-from-binance"}));
  EXPECT_NE(request(short_lived), "");  // the reminder too
  // One event comes from the ban answer and one from the refusal just above. The ban's own event
  // does not count as a reminder, so the first refusal still sends one.
  EXPECT_EQ(program->count("account-websocket-ban"), 2u);
  // A client with a handle of its own keeps using it.
  EXPECT_NE(request(), "");
  EXPECT_EQ(events->count("account-websocket-ban"), 1u);
  EXPECT_EQ(program->count("account-websocket-ban"), 2u);

  // One second more than the ban, because rounding up can move its end by almost a second.
  advance(61s);
  binance::BinanceClient next(state);
  // The ban check runs before the credentials are looked at, so even this request, which cannot be
  // signed, lifts the ban and reports it.
  EXPECT_EQ(request(next), "API credentials not set");
  EXPECT_EQ(program->count("api-ban-lifted"), 1u);
}

TEST_F(BanDetection, ForbiddenAnswerChangesNothing) {
  // A 403 is an error for the caller but no ban: no flag, no event, and the next request goes out
  // as usual.
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::waf_403_answer());
  EXPECT_NE(request(), "");
  EXPECT_FALSE(state->is_banned.load());
  EXPECT_EQ(state->ban_lift_time.load(), 0);
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(request(), "");
}

TEST_F(BanDetection, BanWithoutEndBecomesThreeHundredSecondsAtTheNextRequest) {
  // 999 ms gives no usable end, so the flag is set while the lift time stays at zero or below. The
  // next request has to settle on an end, or the ban would have none.
  binance::set_global_ban(*state, 999);
  EXPECT_TRUE(state->is_banned.load());
  EXPECT_LE(state->ban_lift_time.load(), 0);
  EXPECT_EQ(request(), "🚫 SYSTEM BANNED! Remaining time: 300 seconds. Request cancelled.");
  // The 300 seconds are written back to the state, so later requests count down to a fixed end
  // instead of starting again at 300.
  EXPECT_EQ(state->ban_lift_time.load(), now_ms() / 1000 + 300);
  EXPECT_EQ(events->last("account-websocket-ban").at("banUntil"), (now_ms() / 1000 + 300) * 1000);
  EXPECT_EQ(exchange_calls(), 0u);
}

TEST_F(BanDetection, LongMultiByteBodyIsLoggedCutOnACharacterBoundary) {
  // 1 + 3 * 200 bytes: byte 300 falls inside a character, so the cut steps back to 298.
  std::string body = "a";
  for (int i = 0; i < 200; ++i) body += "€";
  // Must exist before the request, since the line is written while the answer is handled.
  log::Capture capture;
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(429, body, "60"));
  ASSERT_NE(request(), "");
  std::string line;
  for (const auto& l : capture.lines())
    if (l.find("BAN DETECTED!") != std::string::npos) line = l;
  const std::string marker = "Status: 429 Too Many Requests, Error: ";
  const auto at = line.find(marker);
  // Stops here when the text is missing, because npos plus the marker's length would wrap round to
  // a meaningless offset.
  ASSERT_NE(at, std::string::npos) << line;
  const std::string logged = line.substr(at + marker.size());
  // The 300-byte cut of the line, then the logger's own bound on every argument (256 bytes, a
  // character boundary here) with the length of what it was handed.
  EXPECT_EQ(logged, body.substr(0, log::kMaxLoggedValue) + "…(301 bytes)");
  // The full text still travels in the event.
  EXPECT_EQ(events->last("api-banned").at("error"), body);
}

TEST(BanTexts, CutsAndSanitisedErrors) {
  std::string multi;
  for (int i = 0; i < 300; ++i) multi += "ğ";  // 600 bytes, 2 each
  // With 2-byte characters 300 is a boundary, so nothing is given up. The ellipsis comes on top of
  // the limit.
  EXPECT_EQ(binance::one_line_cut(multi, 300), multi.substr(0, 300) + "…");
  // CR and LF each become a space, so the pair leaves two. Text within the limit gets no ellipsis.
  EXPECT_EQ(binance::one_line_cut("a\r\nb", 300), "a  b");
  const std::string odd = "x" + multi;  // boundaries on odd offsets
  // Characters start at 1, 3, 5 and so on, so 500 falls inside one and the cut steps back to 499.
  EXPECT_EQ(binance::one_line_cut(odd, 500), odd.substr(0, 499) + "…");

  // The ends are trimmed before the cut at 500. With the two leading spaces still in place, the
  // result would hold two bytes less of the text.
  const std::string sanitized = binance::sanitize_api_error(502, "https://x/fapi", std::nullopt, "  " + odd + "\n");
  EXPECT_EQ(sanitized,
            "API request failed. status=502 Bad Gateway, url=https://x/fapi, body=" + odd.substr(0, 499) + "…");
  EXPECT_EQ(binance::sanitize_api_error(404, "u", std::string_view("l"), "{\"a\":\n1}"),
            "API request failed. status=404 Not Found, url=u, location=l, body={\"a\": 1}");
  // The newline before the markup does not hide the page, and the page's text is kept out of the
  // message.
  EXPECT_EQ(binance::sanitize_api_error(403, "u", std::nullopt, "\n<!DOCTYPE HTML><html>secret page</html>"),
            "Binance API HTML yanıtı (muhtemel redirect/engelleme). status=403 Forbidden, url=u");
  // This body has no markup, yet the error page address gets it the same treatment; here the
  // location is known and is added.
  EXPECT_EQ(binance::sanitize_api_error(302, "u", std::string_view("https://www.binance.com/errorpages/x"),
                                        "see /errorpages/x"),
            "Binance API HTML yanıtı (muhtemel redirect/engelleme). status=302 Found, url=u, "
            "location=https://www.binance.com/errorpages/x");
}

TEST(BanTexts, DatesOfBanEnds) {
  EXPECT_EQ(binance::utc_date_text(1'767'225'600'000), "2026-01-01 00:00:00");
  // A value in seconds is read as milliseconds: 1'700'000 s are 19 days and 16:13:20, hence
  // January 1970.
  EXPECT_EQ(binance::utc_date_text(1'700'000'000), "1970-01-20 16:13:20");
  // The extremes of the type must give a fixed text, not an overflow. The other function answers
  // the same situation with an empty string.
  EXPECT_EQ(binance::utc_date_text(std::numeric_limits<std::int64_t>::max()), "Invalid date");
  EXPECT_EQ(binance::rfc3339_text(1'767'225'600'250), "2026-01-01T00:00:00.250+00:00");
  EXPECT_EQ(binance::rfc3339_text(std::numeric_limits<std::int64_t>::min()), "");
}

// ---- the web part's mirror -------------------------------------------------------------------

class BanMirror : public BanFixture {
 protected:
  // nullopt stands for the web part's null. The call updates two places, the order manager's queue
  // and the shared state, and the tests below compare both.
  void mirror(std::optional<std::int64_t> value) {
    rt.block_on(binance::set_backend_ban_until(*manager, *state, value));
  }
  // Shares the fixture's events and clock, so the manager's events land in the same recording and
  // its times can be compared with the client's.
  std::shared_ptr<platform::AsyncCell<order_manager::OrderManager>> manager =
      std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(order_manager::OrderManager(events, clock));
};

TEST_F(BanMirror, NullMirrorDuringALiveNativeBanKeepsTheBanAndTheWeight) {
  advance(std::chrono::milliseconds(1000 - now_ms() % 1000));  // whole seconds: the end is not rounded
  fake.set_used_weight(1000);
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(429, "{}", "120"));
  ASSERT_NE(request(), "");
  const std::int64_t lift = state->ban_lift_time.load();
  ASSERT_TRUE(state->is_banned.load());
  ASSERT_GE(state->used_weight.load(), 1000u);

  // A null from the web part says nothing about a ban the exchange itself has declared, so it must
  // not open the way for requests early.
  mirror(std::nullopt);
  EXPECT_TRUE(state->is_banned.load());
  EXPECT_EQ(state->ban_lift_time.load(), lift);
  EXPECT_GE(state->used_weight.load(), 1000u);
  EXPECT_EQ(request(), "🚫 SYSTEM BANNED! Remaining time: 120 seconds. Request cancelled.");

  // Once the end has passed, the mirror's null frees the state and the weight.
  advance(121s);
  mirror(std::nullopt);
  EXPECT_FALSE(state->is_banned.load());
  EXPECT_EQ(state->ban_lift_time.load(), 0);
  // No request or weight read lies between the advance and this check, so it is the mirror call
  // that empties the weight.
  EXPECT_EQ(state->used_weight.load(), 0u);
}

TEST_F(BanMirror, NullMirrorWithoutABanLeavesTheWeight) {
  fake.set_used_weight(700);
  ASSERT_EQ(request(), "");
  const auto weight = state->used_weight.load();
  // The weight is freed together with an ended ban. Clearing it here would hide real usage from
  // the throttle.
  mirror(std::nullopt);
  EXPECT_EQ(state->used_weight.load(), weight);
}

TEST_F(BanMirror, ValueIsStoredInTheQueueAndBecomesTheProcessWideLiftTime) {
  const std::int64_t later = now_ms() + 600'000;
  mirror(later);
  EXPECT_EQ(rt.block_on(queue_ban_end(manager)), later);
  // The queue keeps the exact milliseconds, while the state gets the next whole second.
  EXPECT_EQ(state->ban_lift_time.load(), (later + 999) / 1000);
  EXPECT_TRUE(state->is_banned.load());
  EXPECT_EQ(events->last("ban-detected"), (nlohmann::json{{"bannedUntil", later}, {"timestamp", now_ms() / 1000}}));

  // An earlier end: the queue keeps its end, no event, and the live native end is not shortened.
  const std::int64_t earlier = now_ms() + 60'000;
  mirror(earlier);
  EXPECT_EQ(rt.block_on(queue_ban_end(manager)), later);
  EXPECT_EQ(events->count("ban-detected"), 1u);
  EXPECT_EQ(state->ban_lift_time.load(), (later + 999) / 1000);

  // Null clears the queue's end; the ban still running stays.
  mirror(std::nullopt);
  // The two places now differ on purpose: the queue has no end, but the process-wide ban runs on.
  EXPECT_EQ(rt.block_on(queue_ban_end(manager)), std::nullopt);
  EXPECT_TRUE(state->is_banned.load());
}

TEST_F(BanMirror, MirrorNeverShortensALiveNativeEnd) {
  fake.enqueue("GET", fakes::kFuturesTestSignedPath, answer(429, "{}", "600"));
  ASSERT_NE(request(), "");
  const std::int64_t native = state->ban_lift_time.load();
  struct Row {
    const char* name;
    std::int64_t ahead_ms;
    bool longer;
  };
  // The rows share one state, so the row that extends the ban has to come last. 599'000 ms rounds
  // to one second before the native end and must change nothing, while 900'000 ms replaces it.
  for (const Row& row :
       {Row{"stale, earlier", 60'000, false}, Row{"same second", 599'000, false}, Row{"later", 900'000, true}}) {
    SCOPED_TRACE(row.name);
    mirror(now_ms() + row.ahead_ms);
    EXPECT_TRUE(state->is_banned.load());
    EXPECT_EQ(state->ban_lift_time.load(), row.longer ? (now_ms() + row.ahead_ms + 999) / 1000 : native);
  }
}

}  // namespace
}  // namespace norvane::testing
