#pragma once
// Injectable time source for everything in the native part that waits or reads the time.
//
// Contract:
// - `Clock` answers wall time (system_now), monotonic time (steady_now) and milliseconds since
//   the Unix epoch, and schedules one-shot wake-ups on the steady time line (call_at).
// - `SystemClock` is real time; its wake-ups run on one internal timer thread.
// - `ManualClock` only moves when a test calls advance(); advance() runs the wake-up of every
//   sleeper whose deadline has been reached, in deadline order (ties in scheduling order),
//   before it returns. Wake-ups of the runtime's sleeps only post the waiting coroutine back to
//   its executor, so nothing heavy runs inside advance().
// - The process default clock (default_clock) is a SystemClock until a test installs another
//   one with set_default_clock or ScopedDefaultClock. Sleeps, intervals and time-outs of the
//   runtime use the default clock unless handed one explicitly; a wait keeps the clock it
//   started on alive, so swapping the default mid-wait is safe.
//
// Thread-safety: every member of every clock may be called from any thread. A wake-up function
// must not call back into the same clock's advance().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace norvane::platform {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using steady_time = std::chrono::steady_clock::time_point;
  using system_time = std::chrono::system_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  [[nodiscard]] virtual system_time system_now() const = 0;
  [[nodiscard]] virtual steady_time steady_now() const = 0;
  // Milliseconds since the Unix epoch of system_now().
  [[nodiscard]] std::int64_t epoch_ms() const;

  // Runs `wake` once steady_now() has reached `deadline` (at once, from another thread, when it
  // already has). Returns an id for cancel().
  virtual TimerId call_at(steady_time deadline, std::function<void()> wake) = 0;
  // Drops a pending wake-up. Returns false when it already ran, is running, or is unknown;
  // after a true answer the wake-up never runs.
  virtual bool cancel(TimerId id) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  [[nodiscard]] system_time system_now() const override;
  [[nodiscard]] steady_time steady_now() const override;
  TimerId call_at(steady_time deadline, std::function<void()> wake) override;
  bool cancel(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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

// The process default clock; never null.
[[nodiscard]] std::shared_ptr<Clock> default_clock();
// Replaces the process default clock (nullptr restores a SystemClock). Returns the previous one.
std::shared_ptr<Clock> set_default_clock(std::shared_ptr<Clock> clock);

// Installs a clock as the process default for the lifetime of the object (tests).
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
