/*
 * Keeps wall time, steady time and an ordered map of timers under one mutex. call_at either stores
 * a wake-up or, when its deadline has been reached, runs it at once; advance moves the time and
 * runs what became due. Changes to the map signal the condition variable that wait_for_pending
 * sleeps on.
 */
#include "support/platform/manual_clock.hpp"

#include <vector>

namespace norvane::platform {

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
  // Runs on the caller's thread with the mutex released, so wake may use the clock. This id was
  // never stored, so cancel answers false for it.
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
    // The map's first key is the earliest deadline. With timers 10s and 30s ahead, advance(10s)
    // takes only the first, as a deadline equal to the new time counts as due.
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

}  // namespace norvane::platform
