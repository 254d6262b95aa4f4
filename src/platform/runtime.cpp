/*
 * Runs coroutines on a pool of io_context threads and gives them cancellation and clock-driven
 * waits. A spawned task gets its own strand, and its TaskHandle shares a State with the completion
 * handler, through which cancel reaches the task and finished sees its end. The sleeps all lead to
 * the last sleep_until, where a clock callback and a cancellation compete to resume the waiting
 * coroutine once.
 */
#include "platform/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "platform/log.hpp"
#include "platform/sync.hpp"

namespace norvane::platform {

namespace {

// Set for as long as a pool thread is inside run(), which lets block_on refuse to wait there.
thread_local const Runtime* current_runtime = nullptr;

std::string describe_limit(Clock::duration limit) {
  // The cast drops fractions: 1500 microseconds read as "1 ms".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return "timed out after " + std::to_string(ms) + " ms";
}

}  // namespace

TimeoutError::TimeoutError(Clock::duration limit) : std::runtime_error(describe_limit(limit)), limit_(limit) {}

namespace detail {

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, so
// callers test it first.
void report_detached_failure(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return;  // cancelled on purpose
    log::root_logger().error("❌ Background task failed: {}", e.what());
  } catch (const std::exception& e) {
    log::root_logger().error("❌ Background task failed: {}", e.what());
  } catch (...) {
    log::root_logger().error("❌ Background task failed with an unknown error");
  }
}

}  // namespace detail

void TaskHandle::cancel() const {
  if (!state_ || state_->done) return;
  auto state = state_;
  // A cancellation signal may only be emitted on the task's own strand.
  boost::asio::post(state->strand, [state] {
    // Checked again because the task may finish between the post and this step. The captured copy
    // of state keeps the signal alive even if the handle is gone.
    if (!state->done) state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const noexcept { return state_ && state_->done; }

// One thread tells Asio so: work posted from that thread then queues without a lock hand-off
// or a wake-up of the reactor. (threads == 0 means a pool of at least two.)
Runtime::Runtime(std::size_t threads) : io_(threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT) {
  // hardware_concurrency may answer 0 when it is unknown; max covers that too.
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  // Without this guard run() would return as soon as the queue was empty, so it must exist before
  // the first thread starts.
  work_.emplace(io_.get_executor());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      current_runtime = this;
      io_.run();
      current_runtime = nullptr;
    });
  }
}

Runtime::~Runtime() { stop(); }

bool Runtime::in_runtime_thread() const noexcept { return current_runtime == this; }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    // A thread cannot join itself. After a first stop the joined threads are no longer joinable,
    // which makes a second call harmless.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

TaskHandle spawn_with_handle(const Executor& ex, Task<void> task) {
  // Every executor of the program belongs to a Runtime, whose context is an io_context.
  auto& io = static_cast<boost::asio::io_context&>(boost::asio::query(ex, boost::asio::execution::context));
  auto state = std::make_shared<TaskHandle::State>(boost::asio::make_strand(io));
  // The handler holds state, so the signal and strand outlive the task even when every TaskHandle
  // is dropped.
  boost::asio::co_spawn(state->strand, std::move(task),
                        boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                          state->done = true;
                          if (e) detail::report_detached_failure(e);
                        }));
  return TaskHandle{state};
}

TaskHandle Runtime::spawn_with_handle(Task<void> task) {
  return platform::spawn_with_handle(executor(), std::move(task));
}

Runtime& default_runtime() {
  static Runtime runtime;
  return runtime;
}

Task<void> sleep_for(Clock::duration d) { return sleep_for(d, default_clock()); }

Task<void> sleep_for(Clock::duration d, std::shared_ptr<Clock> clock) {
  // This is not a coroutine, so the deadline counts from the call and not from the later co_await.
  auto deadline = clock->steady_now() + d;
  return sleep_until(deadline, std::move(clock));
}

Task<void> sleep_until(Clock::steady_time deadline) { return sleep_until(deadline, default_clock()); }

Task<void> sleep_until(Clock::steady_time deadline, std::shared_ptr<Clock> clock) {
  struct Op {
    std::mutex mutex;
    std::optional<detail::WaitHandler> handler;
    Clock::TimerId id = 0;

    void finish(boost::system::error_code ec) {
      std::optional<detail::WaitHandler> h;
      {
        std::lock_guard lock(mutex);
        if (!handler) return;
        // Whoever comes first takes the handler and the loser finds it empty, so the coroutine
        // resumes once. The resume happens after the lock is released.
        h.swap(handler);
      }
      detail::resume(std::move(*h), ec);
    }
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&](auto handler) {
        auto op = std::make_shared<Op>();
        // Read before the handler is moved into op.
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        op->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([op, clock](boost::asio::cancellation_type) {
            Clock::TimerId id = 0;
            {
              std::lock_guard lock(op->mutex);
              id = op->id;
            }
            clock->cancel(id);
            op->finish(boost::asio::error::operation_aborted);
          });
        }
        auto id = clock->call_at(deadline, [op] { op->finish({}); });
        // The callback may run on another thread before the id is stored; op is shared, so the
        // late store is still valid.
        std::lock_guard lock(op->mutex);
        op->id = id;
      },
      boost::asio::use_awaitable);
}

Interval::Interval(Clock::duration period, std::shared_ptr<Clock> clock) : period_(period), clock_(std::move(clock)) {}

Task<void> Interval::tick() {
  if (!next_) {
    next_ = clock_->steady_now() + period_;
    co_return;
  }
  // With period 10 and a first tick at 100, next_ is 110. A task that returns at 135 gets the
  // ticks for 110, 120 and 130 at once and then waits for 140. A cancelled wait throws here, so
  // next_ keeps its value and that tick is not lost.
  co_await sleep_until(*next_, clock_);
  *next_ += period_;
}

}  // namespace norvane::platform
