/*
 * Reads the system clocks, runs one-shot wake-ups on a single io_context thread, and holds the
 * process default clock. call_at puts an entry in the map and posts its wait to that thread;
 * whichever of the timer handler and cancel erases the entry first decides whether the wake-up
 * runs.
 */
#include "platform/clock.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace norvane::platform {

std::int64_t Clock::epoch_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
}

// ---- SystemClock ----------------------------------------------------------------------------

struct SystemClock::Impl {
  struct Entry {
    Entry(boost::asio::io_context& io, steady_time deadline, std::function<void()> w)
        : timer(io, deadline), wake(std::move(w)) {}
    boost::asio::steady_timer timer;
    std::function<void()> wake;
  };

  boost::asio::io_context io;
  // Without this guard io.run() would return as soon as no timer was pending, and later wake-ups
  // would never run.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::mutex mutex;
  TimerId next_id = 1;
  std::unordered_map<TimerId, std::shared_ptr<Entry>> timers;
  // Declared last, so the queue, mutex and map exist before the thread starts using them.
  std::thread thread{[this] { io.run(); }};

  // Stopping abandons wake-ups still pending; the join must finish before the members the thread
  // uses are destroyed.
  ~Impl() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>()) {}
SystemClock::~SystemClock() = default;

Clock::system_time SystemClock::system_now() const { return std::chrono::system_clock::now(); }
Clock::steady_time SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

Clock::TimerId SystemClock::call_at(steady_time deadline, std::function<void()> wake) {
  auto* impl = impl_.get();
  std::shared_ptr<Impl::Entry> entry;
  TimerId id = 0;
  {
    std::lock_guard lock(impl->mutex);
    id = impl->next_id++;
    entry = std::make_shared<Impl::Entry>(impl->io, deadline, std::move(wake));
    impl->timers.emplace(id, entry);
  }
  // Timer objects are only touched on the timer thread.
  boost::asio::post(impl->io, [impl, id, entry] {
    // The handler holds the entry, so the timer outlives its removal from the map.
    entry->timer.async_wait([impl, id, entry](const boost::system::error_code& ec) {
      if (ec) return;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->timers.erase(id) == 0) return;  // cancelled meanwhile
      }
      // Called outside the lock, so the wake-up may itself use call_at or cancel.
      entry->wake();
    });
  });
  return id;
}

bool SystemClock::cancel(TimerId id) {
  std::shared_ptr<Impl::Entry> entry;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return false;
    entry = std::move(it->second);
    impl_->timers.erase(it);
  }
  // The erase above has already settled the outcome; this only ends the wait early.
  boost::asio::post(impl_->io, [entry] { entry->timer.cancel(); });
  return true;
}

// ---- process default ------------------------------------------------------------------------

namespace {
std::mutex& default_mutex() {
  static auto* m = new std::mutex;  // never destroyed: tasks may read the clock during exit
  return *m;
}
std::shared_ptr<Clock>& default_slot() {
  static auto* slot = new std::shared_ptr<Clock>;
  return *slot;
}
}  // namespace

std::shared_ptr<Clock> default_clock() {
  std::lock_guard lock(default_mutex());
  auto& slot = default_slot();
  if (!slot) slot = std::make_shared<SystemClock>();
  return slot;
}

std::shared_ptr<Clock> set_default_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(default_mutex());
  auto& slot = default_slot();
  auto previous = std::move(slot);
  slot = std::move(clock);
  if (!slot) slot = std::make_shared<SystemClock>();
  // Null when no default clock had been created before this call.
  return previous;
}

}  // namespace norvane::platform
