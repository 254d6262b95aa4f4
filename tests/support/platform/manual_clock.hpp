#pragma once
// Test doubles of the platform's time source.
//
// - `ManualClock` only moves when a test calls advance(); advance() runs the wake-up of every
//   sleeper whose deadline has been reached, in deadline order (ties in scheduling order),
//   before it returns. Wake-ups of the runtime's sleeps only post the waiting coroutine back to
//   its executor, so nothing heavy runs inside advance().
// - `ScopedDefaultClock` installs a clock as the process default while it lives.
//
// Thread-safety: every member may be called from any thread. A wake-up function must not call
// back into the same clock's advance().
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/clock.hpp"

namespace norvane::platform {

class ManualClock final : public Clock {
 public:
  // Starts at the given wall time (default 2026-01-01T00:00:00Z) and an arbitrary steady origin.
  explicit ManualClock(system_time start = system_time{std::chrono::seconds{1767225600}});

  [[nodiscard]] system_time system_now() const override;
  [[nodiscard]] steady_time steady_now() const override;
  TimerId call_at(steady_time deadline, std::function<void()> wake) override;
  bool cancel(TimerId id) override;

  // Moves both time lines forward by d and runs every wake-up that became due.
  void advance(duration d);
  // Sets the wall time only (as a user changing the system clock would); steady time stays.
  void set_system_time(system_time t);

  // Number of wake-ups scheduled and not yet run or cancelled.
  [[nodiscard]] std::size_t pending() const;
  // Blocks the calling (test) thread until at least n wake-ups are pending, or until the real
  // time limit passes; answers whether n were reached. Lets a test advance only after the code
  // under test has gone to sleep.
  [[nodiscard]] bool wait_for_pending(std::size_t n,
                                      std::chrono::milliseconds real_limit = std::chrono::seconds{10}) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  system_time system_now_;
  steady_time steady_now_;
  TimerId next_id_ = 1;
  // (deadline, id) keeps deadline order with ties in scheduling order.
  std::map<std::pair<steady_time, TimerId>, std::function<void()>> timers_;
};

// Installs a clock as the process default for the lifetime of the object.
class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(std::shared_ptr<Clock> clock) : previous_(set_default_clock(std::move(clock))) {}
  ~ScopedDefaultClock() { set_default_clock(std::move(previous_)); }
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace norvane::platform
