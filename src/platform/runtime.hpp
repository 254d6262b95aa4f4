#pragma once
// The native part's async runtime: a pool of threads running C++20 coroutines on Boost.Asio.
//
// Contract:
// - `Task<T>` is the coroutine type of every asynchronous operation (boost::asio::awaitable).
// - `Runtime` owns an io_context run by N threads. spawn() starts a task detached, each on a
//   strand of its own (a task's steps never run on two threads at once); a task that fails is
//   logged and otherwise ignored. spawn_with_handle() also answers a TaskHandle that can cancel
//   the task. block_on() runs a task and waits for its result from a thread that is NOT one of
//   the runtime's (it throws std::logic_error on a runtime thread, where waiting could
//   deadlock the pool); the task's exception is rethrown to the waiting thread.
// - sleep_for / sleep_until / Interval / with_timeout measure time with a Clock (the process
//   default clock unless one is given), so tests drive them with a ManualClock.
// - Every wait offered here and in sync.hpp honours Asio cancellation: a cancelled wait ends
//   with boost::system::system_error(operation_aborted). with_timeout uses that to stop the
//   losing task, and it completes only once that task has stopped.
// - with_timeout throws TimeoutError, whose text names the limit ("timed out after 3000 ms").
// - Start tasks through Runtime (spawn, spawn_with_handle, block_on): each then runs on a strand,
//   which Asio's cancellation needs. A task co_spawn'ed by hand onto the bare pool executor
//   must not be cancelled or use with_timeout.
//
// Thread-safety: Runtime members may be called from any thread. Destroying a Runtime stops it
// and joins its threads; it must not be destroyed from one of its own threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

namespace norvane::platform {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// The limit of with_timeout ran out before the task finished.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(Clock::duration limit);
  [[nodiscard]] Clock::duration limit() const noexcept { return limit_; }

 private:
  Clock::duration limit_;
};

namespace detail {
void report_detached_failure(std::exception_ptr error) noexcept;
}  // namespace detail

// Cancels a task started with spawn_with_handle; copies share the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop: its current or next wait ends with operation_aborted. No-op once the
  // task has finished or when the handle is empty.
  void cancel() const;
  [[nodiscard]] bool finished() const noexcept;
  [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }

  struct State {
    explicit State(boost::asio::strand<boost::asio::io_context::executor_type> s) : strand(std::move(s)) {}
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> done{false};
  };
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  // threads == 0 picks the hardware concurrency, at least 2.
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] boost::asio::io_context& context() noexcept { return io_; }
  [[nodiscard]] std::size_t thread_count() const noexcept { return threads_.size(); }
  // True on one of this runtime's threads.
  [[nodiscard]] bool in_runtime_thread() const noexcept;
  // Stops the threads; tasks not yet finished never resume. Idempotent.
  void stop();

  template <class T>
  void spawn(Task<T> task) {
    boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task), [](std::exception_ptr e, auto&&...) {
      if (e) detail::report_detached_failure(e);
    });
  }

  TaskHandle spawn_with_handle(Task<void> task);

  template <class T>
  T block_on(Task<T> task) {
    if (in_runtime_thread()) throw std::logic_error("block_on called from a runtime thread");
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task), [promise](std::exception_ptr e) {
        if (e) promise->set_exception(e);
        else promise->set_value();
      });
    } else {
      boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task), [promise](std::exception_ptr e, T value) {
        if (e) promise->set_exception(e);
        else promise->set_value(std::move(value));
      });
    }
    return future.get();
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Runtime::spawn_with_handle for a task that starts another from inside the runtime: the new task
// runs on a strand of its own on the io_context behind ex (every executor of the runtime has one).
TaskHandle spawn_with_handle(const Executor& ex, Task<void> task);

// The process-wide runtime, created on first use with the default thread count.
[[nodiscard]] Runtime& default_runtime();

// Suspends the calling task until the clock has moved d (or reached deadline).
Task<void> sleep_for(Clock::duration d);
Task<void> sleep_for(Clock::duration d, std::shared_ptr<Clock> clock);
Task<void> sleep_until(Clock::steady_time deadline);
Task<void> sleep_until(Clock::steady_time deadline, std::shared_ptr<Clock> clock);

// Periodic ticks: the first tick() completes at once, tick k at start + k * period. Ticks
// missed while the owner was busy complete at once, one per missed period, so a task catches
// up instead of drifting. Not for concurrent use by two tasks.
class Interval {
 public:
  explicit Interval(Clock::duration period, std::shared_ptr<Clock> clock = default_clock());
  Task<void> tick();
  [[nodiscard]] Clock::duration period() const noexcept { return period_; }

 private:
  Clock::duration period_;
  std::shared_ptr<Clock> clock_;
  std::optional<Clock::steady_time> next_;
};

// Runs task and gives up after limit: throws TimeoutError and cancels the task (waiting for it to
// stop). A task that finishes first returns its value or rethrows its exception.
template <class T>
Task<T> with_timeout(Clock::duration limit, Task<T> task, std::shared_ptr<Clock> clock = default_clock()) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto race = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(task), asio::deferred),
                                                      asio::co_spawn(ex, sleep_for(limit, clock), asio::deferred));
  // The sleep's own error is only its cancellation once the task has won.
  const auto settle = [limit](const auto& order, const std::exception_ptr& task_error) {
    if (order[0] != 0) throw TimeoutError(limit);
    if (task_error) std::rethrow_exception(task_error);
  };
  if constexpr (std::is_void_v<T>) {
    auto [order, task_error, sleep_error] =
        co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    settle(order, task_error);
  } else {
    auto [order, task_error, value, sleep_error] =
        co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    settle(order, task_error);
    co_return std::move(value);
  }
}

}  // namespace norvane::platform
