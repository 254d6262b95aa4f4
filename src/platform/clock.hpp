#pragma once
// Injectable time source for everything in the native part that waits or reads the time.
//
// Contract:
// - `Clock` answers wall time (system_now), monotonic time (steady_now) and milliseconds since
//   the Unix epoch, and schedules one-shot wake-ups on the steady time line (call_at).
// - `SystemClock` is real time; its wake-ups run on one internal timer thread.
// - Tests drive time with the ManualClock of the test-support library (support/platform/).
// - The process default clock (default_clock) is a SystemClock until a test installs another
//   one with set_default_clock. Sleeps, intervals and time-outs of the runtime use the default
//   clock unless handed one explicitly; a wait keeps the clock it started on alive, so swapping
//   the default mid-wait is safe.
//
// Thread-safety: every member of every clock may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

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

// The process default clock; never null.
[[nodiscard]] std::shared_ptr<Clock> default_clock();
// Replaces the process default clock (nullptr restores a SystemClock). Returns the previous one.
std::shared_ptr<Clock> set_default_clock(std::shared_ptr<Clock> clock);

}  // namespace norvane::platform
