// Runtime, clock-driven waits and task coordination. Time only moves through a ManualClock.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

// Starts a task on the runtime and hands its outcome to the test thread.
template <class T>
std::future<T> start(Runtime& rt, Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  rt.spawn([](Task<T> t, std::shared_ptr<std::promise<T>> p) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p->set_value();
      } else {
        p->set_value(co_await std::move(t));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  }(std::move(task), promise));
  return future;
}

Task<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

class RuntimeTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ScopedDefaultClock scoped{clock};
  Runtime rt{4};
};

TEST_F(RuntimeTest, SleepEndsExactlyWhenTheClockReachesTheDeadline) {
  auto done = start(rt, []() -> Task<int> {
    co_await sleep_for(5s);
    co_return 7;
  }());
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(4999ms);
  EXPECT_EQ(clock->pending(), 1u);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(done.get(), 7);
}

TEST_F(RuntimeTest, AdvanceWakesEverySleeperThatIsDueAndNoOther) {
  std::vector<std::future<void>> short_ones;
  for (int i = 0; i < 3; ++i) short_ones.push_back(start(rt, sleep_for(1s)));
  auto long_one = start(rt, sleep_for(10s));
  ASSERT_TRUE(clock->wait_for_pending(4));
  clock->advance(2s);
  for (auto& f : short_ones) f.get();
  EXPECT_EQ(clock->pending(), 1u);
  EXPECT_EQ(long_one.wait_for(0s), std::future_status::timeout);
  clock->advance(8s);
  long_one.get();
}

TEST_F(RuntimeTest, ClockReportsWallTimeAndEpochMilliseconds) {
  ManualClock c(std::chrono::system_clock::time_point{std::chrono::milliseconds{1'700'000'000'123}});
  EXPECT_EQ(c.epoch_ms(), 1'700'000'000'123);
  auto steady = c.steady_now();
  c.advance(1500ms);
  EXPECT_EQ(c.epoch_ms(), 1'700'000'001'623);
  EXPECT_EQ(c.steady_now() - steady, 1500ms);
}

TEST_F(RuntimeTest, WithTimeoutThrowsNamingTheLimitAndCancelsTheTask) {
  auto inner_cancelled = std::make_shared<std::atomic<bool>>(false);
  auto result = start(rt, with_timeout(3s, [](std::shared_ptr<std::atomic<bool>> flag) -> Task<int> {
                        try {
                          co_await sleep_for(10s);
                        } catch (const boost::system::system_error&) {
                          *flag = true;
                          throw;
                        }
                        co_return 1;
                      }(inner_cancelled)));
  ASSERT_TRUE(clock->wait_for_pending(2));
  clock->advance(3s);
  try {
    result.get();
    FAIL() << "expected a time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "timed out after 3000 ms");
    EXPECT_EQ(e.limit(), 3s);
  }
  EXPECT_TRUE(*inner_cancelled);
  EXPECT_EQ(clock->pending(), 0u) << "the task's sleep must be withdrawn from the clock";
}

TEST_F(RuntimeTest, WithTimeoutPassesValuesAndFailuresThroughWithoutWaitingForTheLimit) {
  auto value = start(rt, with_timeout(3s, []() -> Task<std::string> {
                       co_await sleep_for(1s);
                       co_return "ok";
                     }()));
  ASSERT_TRUE(clock->wait_for_pending(2));
  clock->advance(1s);
  EXPECT_EQ(value.get(), "ok");

  // A task failing at once must not be held back until the limit.
  auto failure = start(rt, with_timeout(3s, []() -> Task<void> {
                         co_await yield();
                         throw std::runtime_error("boom");
                       }()));
  EXPECT_THROW(failure.get(), std::runtime_error);
  EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(RuntimeTest, IntervalTicksAtOnceThenOncePerPeriodAndCatchesUpMissedTicks) {
  auto [tx, rx] = make_channel<int>();
  rt.spawn([](Sender<int> out) -> Task<void> {
    Interval every(1s);
    for (int i = 0; i < 5; ++i) {
      co_await every.tick();
      co_await out.send(i);
    }
  }(tx));
  tx = Sender<int>{};
  auto receive = [&] { return rt.block_on(rx.receive()); };
  EXPECT_EQ(receive(), 0);
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  clock->advance(1s);
  EXPECT_EQ(receive(), 1);
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(3s);  // three periods passed: three ticks, no drift
  EXPECT_EQ(receive(), 2);
  EXPECT_EQ(receive(), 3);
  EXPECT_EQ(receive(), 4);
  EXPECT_EQ(receive(), std::nullopt) << "the task ended and dropped the last sender";
}

TEST_F(RuntimeTest, BlockOnReturnsRethrowsAndRefusesRuntimeThreads) {
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 42; }()), 42);
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
    co_await yield();
    throw std::invalid_argument("bad");
  }()),
               std::invalid_argument);
  auto from_inside = start(rt, [](Runtime& r) -> Task<bool> {
    try {
      r.block_on([]() -> Task<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }(rt));
  EXPECT_TRUE(from_inside.get());
}

TEST_F(RuntimeTest, TaskHandleCancelStopsASleepingTask) {
  auto stopped = std::make_shared<std::promise<bool>>();
  auto handle = rt.spawn_with_handle([](std::shared_ptr<std::promise<bool>> p) -> Task<void> {
    try {
      co_await sleep_for(1h);
      p->set_value(false);
    } catch (const boost::system::system_error&) {
      p->set_value(true);
      throw;
    }
  }(stopped));
  ASSERT_TRUE(clock->wait_for_pending(1));
  handle.cancel();
  EXPECT_TRUE(stopped->get_future().get());
  EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(RuntimeTest, AsyncMutexKeepsTasksOutOfEachOthersCriticalSection) {
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  int counter = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 16; ++i) {
    done.push_back(start(rt, [](AsyncMutex& m, std::atomic<int>& in, std::atomic<bool>& bad, int& n) -> Task<void> {
      for (int k = 0; k < 20; ++k) {
        auto lock = co_await m.lock();
        if (++in != 1) bad = true;
        int seen = n;
        co_await yield();  // other tasks run meanwhile, on other threads too
        n = seen + 1;
        --in;
      }
    }(mutex, inside, overlap, counter)));
  }
  for (auto& f : done) f.get();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 16 * 20);
  EXPECT_FALSE(mutex.locked());
}

TEST_F(RuntimeTest, AsyncCellGivesLockedAccessToItsValue) {
  AsyncCell<std::string> cell{"futures"};
  EXPECT_EQ(rt.block_on(cell.get()), "futures");
  rt.block_on(cell.set("spot"));
  EXPECT_EQ(rt.block_on(cell.get()), "spot");
}

TEST_F(RuntimeTest, SemaphoreHandsOutAtMostItsPermitsInArrivalOrder) {
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire());
  EXPECT_EQ(sem.available(), 0u);

  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 2; ++i) {
    rt.spawn([](Semaphore& s, Sender<int> out, int id) -> Task<void> {
      auto permit = co_await s.acquire();
      co_await out.send(id);
      co_await sleep_for(1s);
    }(sem, tx, i));
    while (sem.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();  // known queue order
  }
  tx = Sender<int>{};
  a->release();
  EXPECT_EQ(rt.block_on(rx.receive()), 0);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  b.reset();
  EXPECT_EQ(rt.block_on(rx.receive()), 1);
  ASSERT_TRUE(clock->wait_for_pending(2));
  clock->advance(1s);
  EXPECT_EQ(rt.block_on(rx.receive()), std::nullopt);
  EXPECT_EQ(sem.available(), 2u) << "permits come back when their holders end";
}

TEST_F(RuntimeTest, CancelledSemaphoreWaitTakesNoPermit) {
  Semaphore sem(1);
  auto held = sem.try_acquire();
  auto waited = start(rt, with_timeout(1s, [](Semaphore& s) -> Task<void> { auto p = co_await s.acquire(); }(sem)));
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(1s);
  EXPECT_THROW(waited.get(), TimeoutError);
  held.reset();
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_TRUE(sem.try_acquire());
}

TEST_F(RuntimeTest, BoundedChannelMakesSendersWaitForRoom) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2)) << "full";
  auto sent = start(rt, tx.send(2));
  rt.block_on(yield());
  EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(rt.block_on(rx.receive()), 1);
  sent.get();
  EXPECT_EQ(rt.block_on(rx.receive()), 2);
}

TEST_F(RuntimeTest, ClosedChannelDrainsThenEndsAndRefusesSends) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_TRUE(tx.try_send("b"));
  auto waiting_receiver_channel = make_channel<int>();
  auto pending = start(rt, waiting_receiver_channel.second.receive());

  tx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_THROW(rt.block_on(tx.send("c")), ChannelClosed);
  EXPECT_EQ(rt.block_on(rx.receive()), "a");
  EXPECT_EQ(rt.block_on(rx.receive()), "b");
  EXPECT_EQ(rt.block_on(rx.receive()), std::nullopt);

  // A receiver already waiting is woken by the close.
  waiting_receiver_channel.first.close();
  EXPECT_EQ(pending.get(), std::nullopt);
}

TEST_F(RuntimeTest, DroppingTheReceiverFailsWaitingSenders) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  auto blocked = start(rt, tx.send(2));
  rt.block_on(yield());
  { auto gone = std::move(rx); }
  EXPECT_THROW(blocked.get(), ChannelClosed);
}

}  // namespace
}  // namespace norvane::platform
