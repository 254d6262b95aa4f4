/*
 * Drives the queue of merged-trades requests on a manual clock and checks when it reads, pauses,
 * drops requests and reports. Each 500 ms tick lets the processor pass at most one waiting request
 * to a reader, whose outcome becomes a completed or a failed event. A ban end can come from a sync
 * call, from the web part's mirror or from a failure text, and it pauses reading. When it has
 * passed, waiting requests are dropped and a 15 s cool-down follows. The processor must be started
 * and asleep on the clock before time is advanced.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/order_manager.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/client_keys.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"
#include "support/rest_thread.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using order_manager::OrderManager;

// Answers queued outcomes in order (empty text: success) and records every call.
class ScriptedReader final : public order_manager::MergedTradesReader {
 public:
  // Outcomes are handed out in call order, not by symbol, so a request that is dropped unread
  // leaves its outcome to the next one read.
  void fail_next(std::string text) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(text));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::optional<std::uint32_t>> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  // The call is recorded before its outcome is thrown, so failed reads appear in calls() too. The
  // " deep" suffix makes a deep read visible: lists of bare symbols prove that the queue asked for
  // ordinary ones.
  platform::Task<void> get_merged_user_trades(std::string symbol, std::optional<std::uint32_t> limit,
                                              bool deep) override {
    std::string outcome;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(symbol + (deep ? " deep" : ""));
      limits_.push_back(limit);
      if (!outcomes_.empty()) {
        outcome = outcomes_.front();
        outcomes_.pop_front();
      }
    }
    if (!outcome.empty()) throw std::runtime_error(outcome);
    co_return;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> outcomes_;
  std::vector<std::string> calls_;
  std::vector<std::optional<std::uint32_t>> limits_;
};

class Queue : public ::testing::Test {
 protected:
  Queue() { log::configure("norvane=info"); }
  // Members are destroyed in reverse order, manager first and the runtime after reader and events.
  // Stopping the runtime here keeps the processor from running on objects that are already gone.
  ~Queue() override {
    norvane::testing::settle_rest_thread();
    rt.stop();
    log::configure("");
  }

  void start() {
    // Returns only when the processor sleeps on the clock. If time moved before that, its first
    // sleep would start late and tick() would no longer match one pass.
    rt.block_on(manager.start_queue_processor(std::static_pointer_cast<order_manager::MergedTradesReader>(reader)));
    ASSERT_TRUE(clock->wait_for_pending(1));
  }
  // One processor tick: its 500 ms pass, it runs, and it is asleep again.
  void tick() {
    clock->advance(500ms);
    ASSERT_TRUE(clock->wait_for_pending(1));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  std::string queue(const std::string& symbol) { return rt.block_on(manager.queue_merged_trades_request(symbol, 50)); }
  std::optional<std::int64_t> remaining() { return rt.block_on(manager.get_ban_remaining_ms()); }
  std::int64_t now() const { return clock->epoch_ms(); }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime rt{2};
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
  OrderManager manager{events, clock};
};

TEST_F(Queue, DuplicateSymbolIsRefusedWhileWaiting) {
  log::Capture capture;
  const std::string first = queue("BTCUSDT");
  clock->advance(1ms);
  const std::string second = queue("BTCUSDT");
  // The id holds the time of queueing and a counter. The clock has since moved 1 ms, hence now() -
  // 1.
  EXPECT_EQ(first, "merged_trades_" + std::to_string(now() - 1) + "_1");
  // A refused duplicate still gets an id of its own back, so the return value does not reveal the
  // refusal.
  EXPECT_NE(first, second);
  EXPECT_TRUE(capture.contains("🛑 Request already queued for BTCUSDT, skipping (deduplication)"));
  queue("btcusdt");
  // Symbols are compared with their case, so "btcusdt" is a second entry while the repeated
  // "BTCUSDT" is not.
  EXPECT_EQ(rt.block_on(manager.get_queue_stats()).at("queueSize"), 2);

  start();
  tick();
  EXPECT_EQ(reader->calls(), (std::vector<std::string>{"BTCUSDT"}));
  // Taken out of the queue: the symbol may be queued again.
  queue("BTCUSDT");
  tick();
  tick();
  // First in, first out: the symbol queued again goes behind the one already waiting.
  EXPECT_EQ(reader->calls(), (std::vector<std::string>{"BTCUSDT", "btcusdt", "BTCUSDT"}));
  ASSERT_TRUE(events->wait_for("queue-request-completed", 3));
  EXPECT_EQ(events->events("queue-request-completed")[0].payload,
            (nlohmann::json{{"id", first}, {"symbol", "BTCUSDT"}}));
}

TEST_F(Queue, LimitsOutsideOneTo500AreClampedNotRefused) {
  // 0 is raised to 1, while 501 and 4,000,000,000 are lowered to 500. An absent limit is passed on
  // as absent and not replaced by a number.
  const struct {
    std::optional<std::uint32_t> given;
    std::optional<std::uint32_t> read;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {500, 500}, {501, 500}, {4'000'000'000U, 500}, {std::nullopt, std::nullopt}};
  // Numbered symbols keep the requests from being refused as duplicates.
  int n = 0;
  for (const auto& c : cases)
    (void)rt.block_on(manager.queue_merged_trades_request("S" + std::to_string(n++), c.given));
  start();
  // One request is read per tick, so seven cases need seven ticks.
  ticks(static_cast<int>(std::size(cases)));
  const auto limits = reader->limits();
  ASSERT_EQ(limits.size(), std::size(cases));
  for (std::size_t i = 0; i < limits.size(); ++i) EXPECT_EQ(limits[i], cases[i].read) << i;
}

TEST_F(Queue, BanPausesThenDropsWaitingRequestsAndCoolsDown) {
  start();
  // The extra 500 ms are used up by the first tick, which leaves 125,400 ms, shown as 2 minutes 5
  // seconds.
  rt.block_on(manager.sync_ban_from_binance(now() + 125'400 + 500));
  for (const char* s : {"A", "B", "C"}) queue(s);

  log::Capture capture;
  tick();  // 125,400 ms left at this tick
  EXPECT_TRUE(capture.contains("🚫 BAN AKTİF: Request queue duraklatıldı (2dk 5sn kaldı)"));
  ticks(60);  // 30,000 ms later: not yet due
  EXPECT_EQ(capture.count("BAN AKTİF"), 1u);
  tick();  // 30,500 ms after the first line
  EXPECT_EQ(capture.count("BAN AKTİF"), 2u);
  EXPECT_TRUE(reader->calls().empty());
  EXPECT_EQ(*remaining(), 125'400 - 30'500);

  // 94,900 ms are left and 190 ticks make 95,000, so the end passes during the very last tick.
  // That tick drops the three requests and starts the cool-down.
  ticks(190);  // the ban end passes
  EXPECT_TRUE(capture.contains("🧹 Ban sona erdi: 3 eski queued request temizlendi (execute edilmedi)"));
  EXPECT_TRUE(capture.contains("⏳ Post-ban cooldown başlatıldı: 15 saniye (weight temizliği için)"));
  EXPECT_EQ(rt.block_on(manager.get_queue_stats()).at("queueSize"), 0);
  const auto during = remaining();
  ASSERT_TRUE(during.has_value());
  EXPECT_LE(*during, 15'000);
  EXPECT_GT(*during, 14'000);

  queue("D");
  // 29 ticks are 14,500 ms of the 15,000, so 500 ms remain, which the log shows as 0 whole
  // seconds.
  ticks(29);
  EXPECT_TRUE(reader->calls().empty());
  EXPECT_EQ(*remaining(), 500);
  const std::size_t cooldown_lines = capture.count("⏳ Post-ban cooldown: 0sn kaldı");
  EXPECT_GE(cooldown_lines, 1u);
  EXPECT_LE(cooldown_lines, 2u);
  // Only the last second of the cool-down is logged.
  EXPECT_EQ(capture.count("⏳ Post-ban cooldown: "), cooldown_lines);

  // The thirtieth tick ends the cool-down and reads D at once. D was queued after the ban had
  // ended, so unlike A, B and C it is kept.
  tick();
  EXPECT_EQ(remaining(), std::nullopt);
  EXPECT_EQ(reader->calls(), (std::vector<std::string>{"D"}));
  EXPECT_TRUE(events->events("queue-request-failed").empty());
}

TEST_F(Queue, FailureNamingABanEndReDetectsTheBan) {
  start();
  const std::int64_t until = now() + 60'000;
  reader->fail_next("API request failed: {\"code\":-1003,\"msg\":\"Way too many requests; IP banned until " +
                    std::to_string(until) + ". Please use the websocket.\"}");
  // Meant for C: B is dropped without being read, so this outcome is still waiting when C's turn
  // comes.
  reader->fail_next(binance::ban_refusal_text(42));
  queue("A");
  queue("B");
  tick();
  ASSERT_TRUE(events->wait_for("queue-request-failed", 1));
  EXPECT_EQ(rt.block_on(manager.ban_until()), until);
  // This event gives its timestamp in seconds, although the ban end is in milliseconds.
  EXPECT_EQ(events->last("ban-detected"), (nlohmann::json{{"bannedUntil", until}, {"timestamp", now() / 1000}}));
  // The ban is announced before the failure that revealed it.
  EXPECT_EQ(events->names(), (std::vector<std::string>{"ban-detected", "queue-request-failed"}));

  // Paused from the next tick on: B waits, and is dropped when the ban ends.
  ticks(10);
  EXPECT_EQ(reader->calls(), (std::vector<std::string>{"A"}));
  // Removing the end counts as the ban being over, so the next tick drops B and starts the
  // cool-down just as an elapsed end would.
  rt.block_on(manager.set_ban_until(std::nullopt));  // the web part's mirror clears the end
  tick();
  EXPECT_EQ(rt.block_on(manager.get_queue_stats()).at("queueSize"), 0);
  EXPECT_TRUE(remaining().has_value());

  // The client's own ban refusal says BAN but names no end: only the failure event.
  ticks(30);
  queue("C");
  tick();
  ASSERT_TRUE(events->wait_for("queue-request-failed", 2));
  EXPECT_EQ(events->count("ban-detected"), 1u);
  // The id is copied from the event itself because C's was not kept; the comparison still fixes
  // the other two values and rules out extra fields.
  EXPECT_EQ(events->last("queue-request-failed"), (nlohmann::json{{"id", events->last("queue-request-failed").at("id")},
                                                                  {"symbol", "C"},
                                                                  {"error", binance::ban_refusal_text(42)}}));
}

TEST_F(Queue, PastBanEndInAFailureEndsTheBanAtTheNextTick) {
  start();
  // The number is stored as it stands and taken as milliseconds, which puts it in January 1970,
  // long past.
  reader->fail_next("IP banned until 1700000000 (seconds)");
  queue("A");
  queue("B");
  tick();
  EXPECT_EQ(rt.block_on(manager.ban_until()), 1'700'000'000);
  log::Capture capture;
  tick();
  EXPECT_TRUE(capture.contains("🧹 Ban sona erdi: 1 eski queued request temizlendi (execute edilmedi)"));
  EXPECT_TRUE(remaining().has_value());
}

TEST_F(Queue, SyncBanFromBinanceTakeOver) {
  const std::int64_t t = now();
  struct Row {
    const char* name;
    std::optional<std::int64_t> stored;
    std::int64_t offered;
    bool taken;
  };
  // A stored end that is still in force gives way only to a later one, not to an equal one. Once
  // it has passed, any offer is taken here, even t - 500, which is earlier than the stored t - 1.
  const std::vector<Row> rows = {
      {"none stored", std::nullopt, t + 10'000, true},
      {"later than the stored end", t + 10'000, t + 20'000, true},
      {"earlier than a stored end in force", t + 20'000, t + 5'000, false},
      {"equal to a stored end in force", t + 20'000, t + 20'000, false},
      {"stored end has passed", t - 1, t - 500, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OrderManager m(events, clock);
    if (row.stored) rt.block_on(m.set_ban_until(row.stored));
    // set_ban_until raises the same event, so the recorder is emptied before the call under test.
    events->clear();
    log::Capture capture;
    rt.block_on(m.sync_ban_from_binance(row.offered));
    EXPECT_EQ(rt.block_on(m.ban_until()), row.taken ? row.offered : *row.stored);
    EXPECT_EQ(events->count("ban-detected"), row.taken ? 1u : 0u);
    EXPECT_EQ(capture.contains("🚫 Ban synced from BinanceClient: " + std::to_string(row.offered)), row.taken);
    if (row.taken) {
      // For an end already in the past the field is null, not a negative number. The timestamp in
      // this event is in milliseconds, unlike the one set_ban_until sends.
      const auto remaining_ms = row.offered - t;
      EXPECT_EQ(events->last("ban-detected"),
                (nlohmann::json{{"bannedUntil", row.offered},
                                {"timestamp", t},
                                {"remainingMs", remaining_ms > 0 ? nlohmann::json(remaining_ms) : nlohmann::json()}}));
    }
  }
}

TEST_F(Queue, MirrorAndBanTest) {
  const std::int64_t end = now() + 5'000;
  rt.block_on(manager.set_ban_until(end));
  EXPECT_EQ(events->last("ban-detected"), (nlohmann::json{{"bannedUntil", end}, {"timestamp", now() / 1000}}));
  log::Capture capture;
  rt.block_on(manager.set_ban_until(end));
  EXPECT_TRUE(capture.contains("⏭️ Ban timestamp güncelleme atlandı - mevcut ban daha uzun veya aynı"));
  EXPECT_EQ(events->count("ban-detected"), 1u);

  EXPECT_TRUE(rt.block_on(manager.is_banned()));
  // The clock now stands exactly on the ban end, and that moment already counts as free.
  clock->advance(5s);
  EXPECT_FALSE(rt.block_on(manager.is_banned()));
  // The first query cleared the stored end, so the second has nothing to clear and the log line
  // appears once.
  EXPECT_FALSE(rt.block_on(manager.is_banned()));
  EXPECT_EQ(capture.count("✅ Ban süresi doldu, temizlendi"), 1u);
  EXPECT_EQ(rt.block_on(manager.ban_until()), std::nullopt);
}

TEST_F(Queue, StatsOfAnIdleQueue) {
  EXPECT_EQ(rt.block_on(manager.get_queue_stats()),
            (nlohmann::json{{"queueSize", 0}, {"remainingRequests", 800}, {"banRemaining", nullptr}}));
  EXPECT_EQ(json::dump(rt.block_on(manager.get_queue_stats())),
            R"({"banRemaining":null,"queueSize":0,"remainingRequests":800})");
}

TEST(RateLimit, WindowSlides) {
  order_manager::RateLimitTracker tracker;
  tracker.max_requests = 3;
  EXPECT_TRUE(tracker.can_make_request(1000));
  EXPECT_TRUE(tracker.can_make_request(2000));
  EXPECT_TRUE(tracker.can_make_request(3000));
  // At 60,999 the first request is 59,999 ms old and still counts. The refused attempt is not
  // recorded, so the list keeps its three entries.
  EXPECT_FALSE(tracker.can_make_request(60'999));
  EXPECT_EQ(tracker.request_times.size(), 3u);
  EXPECT_TRUE(tracker.can_make_request(61'000));  // the first is 60,000 ms old
  // The expired time is removed before the new one is appended, so the list does not outgrow the
  // limit.
  EXPECT_EQ(tracker.request_times, (std::vector<std::int64_t>{2000, 3000, 61'000}));
}

TEST_F(Queue, SecondStartIsRefused) {
  start();
  log::Capture capture;
  rt.block_on(manager.start_queue_processor(std::static_pointer_cast<order_manager::MergedTradesReader>(reader)));
  EXPECT_TRUE(capture.contains("🔄 Queue processor already active"));
  // One pending sleep means one processor loop; a second loop would double the pace of reading.
  EXPECT_EQ(clock->pending(), 1u);
}

// The whole road: the queue's reader calls the fake exchange through a client whose state has the
// ban keeper; a 418 pauses the queue and the client alike.
class ExchangeReader final : public order_manager::MergedTradesReader {
 public:
  explicit ExchangeReader(std::shared_ptr<binance::BinanceClient> c) : client(std::move(c)) {}
  // The limit and the depth are ignored, since only the outcome matters here. An error from the
  // client leaves this coroutine unchanged and reaches the queue as the failure text.
  platform::Task<void> get_merged_user_trades(std::string symbol, std::optional<std::uint32_t>, bool) override {
    binance::SignedRequest r;
    r.endpoint = "userTrades";
    r.params = {{"symbol", symbol}};
    (void)co_await test::send_with_client_keys(*client, std::move(r));
  }
  std::shared_ptr<binance::BinanceClient> client;
};

TEST_F(Queue, BanAnswerFromTheExchangePausesTheQueue) {
  fakes::FakeExchange fake;
  fake.add_api_key("k", "s");
  fake.freeze_time(now());
  fake.add_endpoint(fakes::Endpoint{
      "GET", "/fapi/v1/userTrades", fakes::Security::signed_request, 5, {"symbol"}, [](const fakes::ExchangeCall&) {
        return fakes::Response::json(200, "[]");
      }});
  binance::RestEndpoints endpoints;
  endpoints.futures = fake.base_url();
  endpoints.spot = fake.base_url();
  auto state = binance::make_exchange_state(clock, endpoints);
  // Must be in place before the request: the keeper is what marks the client's state as banned
  // when the 418 arrives.
  binance::install_ban_keeper(*state);
  auto client = std::make_shared<binance::BinanceClient>(state);
  rt.block_on(client->set_credentials(types::BinanceCredentials{"k", "s", "s", std::nullopt}));

  const std::int64_t until = now() + 120'000;
  // Only the first request gets the ban; a second one would be answered with an empty list, so a
  // queue that failed to pause would show up in the request count.
  fake.enqueue("GET", "/fapi/v1/userTrades", fakes::banned_answer(fakes::Market::futures, until, 120));
  rt.block_on(manager.start_queue_processor(std::make_shared<ExchangeReader>(client)));
  ASSERT_TRUE(clock->wait_for_pending(1));
  queue("BTCUSDT");
  queue("ETHUSDT");
  tick();
  ASSERT_TRUE(events->wait_for("queue-request-failed", 1));
  // Both sides learn of the ban from one answer: the queue reads the end out of the failure text,
  // the client's state is set by the keeper.
  EXPECT_EQ(rt.block_on(manager.ban_until()), until);
  EXPECT_TRUE(state->is_banned.load());
  ticks(4);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/userTrades").size(), 1u);
  // ETHUSDT is still waiting after four more ticks; it would be dropped only once the ban ends.
  EXPECT_EQ(rt.block_on(manager.get_queue_stats()).at("queueSize"), 1);
}

}  // namespace
}  // namespace norvane::testing
