// The listen-key keep-alive on a manual clock against the fake exchange: the first renewal at
// once and then every 1200 s, the failure count and its two events, ban ticks skipped, and that
// a stopped or replaced keep-alive sends nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "exchange/order_manager.hpp"
#include "streams/listen_key.hpp"
#include "streams/listen_key_fixture.hpp"

namespace norvane::streams::test {
namespace {

using namespace std::chrono_literals;

class KeepaliveTest : public ListenKeyFixture {
 public:
  KeepaliveTest() : ListenKeyFixture(2, "norvane::binance=info") {}

  std::shared_ptr<ManagerCell> manager = std::make_shared<ManagerCell>(order_manager::OrderManager(nullptr, clock));

  void TearDown() override {
    runtime.block_on(stop_listen_key_keepalive(client));
    ListenKeyFixture::TearDown();
  }

  // A fresh key at the fake, put into the client's slot, and its keep-alive started.
  std::string start_for_new_key() {
    const auto key = runtime.block_on(create_listen_key(client, context()));
    runtime.block_on(client.cells().listen_key.set(key));
    runtime.block_on(start_listen_key_keepalive(client, manager, context(), app));
    return key;
  }
  std::size_t puts() const { return fake.requests("PUT", "/fapi/v1/listenKey").size(); }
  // Waits (real time, a guard only) until the fake has seen n renewals and the task sleeps again.
  void expect_puts(std::size_t n) {
    for (int i = 0; i < 2000 && puts() < n; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(puts(), n);
    EXPECT_TRUE(clock->wait_for_pending(1));
  }
  void expect_skips(std::size_t n) {
    for (int i = 0; i < 2000 && skips() < n; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(skips(), n);
    EXPECT_TRUE(clock->wait_for_pending(1));
  }
  std::size_t skips() const { return logs.count("🚫 BAN AKTİF: Keepalive atlanıyor"); }
  // Moves the client's clock and the fake's server clock together.
  void advance(std::chrono::milliseconds d) {
    fake.advance_time(d.count());
    clock->advance(d);
  }
  void tick() { advance(kKeepalivePeriod); }
  void fail_next() { fake.enqueue("PUT", "/fapi/v1/listenKey", fakes::exchange_error(400, -1125, "gone")); }
};

TEST_F(KeepaliveTest, FirstRenewalAtOnceThenEveryPeriod) {
  const auto key = start_for_new_key();
  expect_puts(1);
  advance(kKeepalivePeriod - 1s);
  EXPECT_EQ(clock->pending(), 1u) << "no renewal before the period is over";
  EXPECT_EQ(puts(), 1u);
  advance(1s);
  expect_puts(2);
  EXPECT_EQ(keys.info(key)->keepalives, 2u);
  EXPECT_EQ(fake.requests("PUT", "/fapi/v1/listenKey")[1].query.rfind("listenKey=" + key + "&timestamp=", 0), 0u);
  // Starting again for the key already renewed changes nothing.
  runtime.block_on(start_listen_key_keepalive(client, manager, context(), app));
  EXPECT_TRUE(logs.contains("✅ Listen key keepalive task başlatıldı (her 1200 saniyede bir)"));
  EXPECT_EQ(clock->pending(), 1u);
  EXPECT_EQ(puts(), 2u);
}

TEST_F(KeepaliveTest, ThreeFailuresInARowReportOnceAndCountAgain) {
  // F (first tick) F S F F: the success resets the count, no events.
  fail_next();
  start_for_new_key();
  expect_puts(1);
  std::size_t sent = 1;
  for (const bool fails : {true, false, true, true}) {
    if (fails) fail_next();
    tick();
    expect_puts(++sent);
  }
  EXPECT_EQ(app->count("listen-key-error") + app->count("listen-key-keepalive-error"), 0u);
  // The third failure in a row reports: listen-key-error, then listen-key-keepalive-error.
  fail_next();
  tick();
  expect_puts(++sent);
  ASSERT_TRUE(app->wait_for("listen-key-keepalive-error", 1));
  const auto names = app->names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "listen-key-error");
  EXPECT_EQ(names[1], "listen-key-keepalive-error");
  const auto report = app->last("listen-key-keepalive-error");
  EXPECT_EQ(report.at("consecutive_failures"), 3);
  EXPECT_EQ(report.at("error"), app->last("listen-key-error").at("error"));
  EXPECT_EQ(app->last("listen-key-error").size(), 1u) << "the keep-alive's listen-key-error carries the error only";
  EXPECT_EQ(report.at("error").get<std::string>().rfind("Failed to keep alive listen key: 400 Bad Request {", 0), 0u);
  // Counting starts again: two more failures are quiet, the third reports.
  for (int i = 0; i < 2; ++i) {
    fail_next();
    tick();
    expect_puts(++sent);
  }
  EXPECT_EQ(app->count("listen-key-keepalive-error"), 1u);
  fail_next();
  tick();
  expect_puts(++sent);
  EXPECT_TRUE(app->wait_for("listen-key-keepalive-error", 2));
}

TEST_F(KeepaliveTest, TickDuringBanIsSkippedAndNotCounted) {
  // F F (ban: skipped) F: the skipped tick neither counts nor resets, so the third failure reports.
  fail_next();
  start_for_new_key();
  expect_puts(1);
  fail_next();
  tick();
  expect_puts(2);
  const auto end = clock->epoch_ms() + std::chrono::milliseconds(kKeepalivePeriod + 300s).count();
  runtime.block_on([this, end]() -> platform::Task<void> {
    auto m = co_await manager->lock();
    co_await m->set_ban_until(end);
  }());
  tick();
  expect_skips(1);
  EXPECT_EQ(puts(), 2u);
  EXPECT_EQ(app->count("listen-key-keepalive-error"), 0u);
  // The ban and its cool-down are over by the next tick.
  fail_next();
  tick();
  expect_puts(3);
  EXPECT_TRUE(app->wait_for("listen-key-keepalive-error", 1));
  EXPECT_EQ(app->last("listen-key-keepalive-error").at("consecutive_failures"), 3);
}

TEST_F(KeepaliveTest, StoppedOrReplacedKeepaliveSendsNothingMore) {
  const auto first = start_for_new_key();
  expect_puts(1);
  // A new key in the slot: its keep-alive renews at once and the first key's ends.
  const auto second = start_for_new_key();
  expect_puts(2);
  tick();
  expect_puts(3);
  EXPECT_EQ(keys.info(first)->keepalives, 1u);
  EXPECT_EQ(keys.info(second)->keepalives, 2u);
  // Stopped for another key: nothing happens.
  runtime.block_on(stop_listen_key_keepalive(client, first));
  tick();
  expect_puts(4);
  runtime.block_on(stop_listen_key_keepalive(client, second));
  for (int i = 0; i < 2000 && clock->pending() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock->pending(), 0u) << "the ended task no longer waits for a tick";
  tick();
  EXPECT_EQ(puts(), 4u);
}

}  // namespace
}  // namespace norvane::streams::test
