#include "platform/clock.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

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
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::mutex mutex;
  TimerId next_id = 1;
  std::unordered_map<TimerId, std::shared_ptr<Entry>> timers;
  std::thread thread{[this] { io.run(); }};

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
    entry->timer.async_wait([impl, id, entry](const boost::system::error_code& ec) {
      if (ec) return;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->timers.erase(id) == 0) return;  // cancelled meanwhile
      }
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
  boost::asio::post(impl_->io, [entry] { entry->timer.cancel(); });
  return true;
}

// ---- ManualClock ------------------------------------------------------------------------------

ManualClock::ManualClock(system_time start) : system_now_(start), steady_now_(steady_time{std::chrono::hours{1}}) {}

Clock::system_time ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_now_;
}

Clock::steady_time ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_now_;
}

Clock::TimerId ManualClock::call_at(steady_time deadline, std::function<void()> wake) {
  TimerId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (deadline > steady_now_) {
      timers_.emplace(std::make_pair(deadline, id), std::move(wake));
      changed_.notify_all();
      return id;
    }
  }
  wake();
  return id;
}

bool ManualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      changed_.notify_all();
      return true;
    }
  }
  return false;
}

void ManualClock::advance(duration d) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    steady_now_ += d;
    system_now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    while (!timers_.empty() && timers_.begin()->first.first <= steady_now_) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    changed_.notify_all();
  }
  for (auto& wake : due) wake();
}

void ManualClock::set_system_time(system_time t) {
  std::lock_guard lock(mutex_);
  system_now_ = t;
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool ManualClock::wait_for_pending(std::size_t n, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_limit, [&] { return timers_.size() >= n; });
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
  return previous;
}

}  // namespace norvane::platform
