#pragma once
// Asynchronous coordination for runtime tasks: AsyncMutex, AsyncCell<T> (a value behind an
// AsyncMutex), Semaphore with RAII permits, channels (bounded or unbounded, closable), and
// Wakeup (one task waiting for whichever of several sources is ready first).
//
// Contract:
// - Waiting never blocks a thread: a task that cannot proceed is queued and suspended, and is
//   resumed on its own executor when it can. Waiters are served first come, first served.
// - Every wait honours Asio cancellation (with_timeout, TaskHandle::cancel): a cancelled wait
//   takes nothing and ends with boost::system::system_error(operation_aborted).
// - Permits and locks release themselves when destroyed; they may be released on any thread.
// - Channels: make_channel<T>(capacity) answers a (Sender, Receiver) pair; capacity 0 means
//   unbounded. Senders are copyable; when the last copy is gone, or close() is called on either
//   end, the channel is closed: sends fail with ChannelClosed, and the receiver still gets the
//   queued items, then std::nullopt. The receiver is single and move-only; destroying it closes
//   the channel.
//
// Thread-safety: all members may be called from any thread. The objects themselves (a Semaphore,
// an AsyncMutex, a channel end) must outlive no waiter: waits hold the shared state alive, so
// destroying the object while a task waits is safe, but that task then waits until cancelled.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"

namespace norvane::platform {

namespace detail {

// A suspended task's completion handler, type-erased. resume() hands it back to the task's own
// executor (never inline), clearing its cancellation slot first.
class WaitHandler {
  struct Base {
    virtual ~Base() = default;
    virtual void resume(boost::system::error_code ec) = 0;
    virtual void resume_here(boost::system::error_code ec) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H&& h) : handler(std::move(h)) {}
    void resume(boost::system::error_code ec) override {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, [h = std::move(handler), ec]() mutable { finish(std::move(h), ec); });
    }
    void resume_here(boost::system::error_code ec) override {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::dispatch(ex, [h = std::move(handler), ec]() mutable { finish(std::move(h), ec); });
    }
    static void finish(H&& h, boost::system::error_code ec) {
      auto slot = boost::asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    }
    H handler;
  };

 public:
  WaitHandler() = default;
  // The requires clause leaves copies and moves to the special members (clang-tidy 14 misses it).
  template <class H>
  requires(!std::is_same_v<std::decay_t<H>, WaitHandler>)
      // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
      explicit WaitHandler(H&& h)
      : impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(h))) {}
  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void resume(boost::system::error_code ec) {
    if (auto impl = std::move(impl_)) impl->resume(ec);
  }
  // Like resume(), but runs the task at once when the caller is already on its executor. Only for
  // a plain completion handler: resuming a task from inside another task's step nests the two.
  void resume_here(boost::system::error_code ec) {
    if (auto impl = std::move(impl_)) impl->resume_here(ec);
  }

 private:
  std::unique_ptr<Base> impl_;
};

struct Waiter {
  // Called with the owner's mutex held; takes what the waiter waits for and answers true, or
  // answers false and takes nothing.
  std::function<bool()> attempt;
  WaitHandler handler;
  bool queued = true;
};

// A FIFO of suspended tasks. Every member must be called with the owner's mutex held.
class WaitList {
 public:
  [[nodiscard]] bool empty() const noexcept { return waiters_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return waiters_.size(); }
  void push(std::shared_ptr<Waiter> w) { waiters_.push_back(std::move(w)); }
  bool remove(const std::shared_ptr<Waiter>& w);
  // Satisfies waiters from the front until one cannot be; answers their handlers, which the
  // caller completes after unlocking.
  std::vector<WaitHandler> satisfy();

 private:
  std::list<std::shared_ptr<Waiter>> waiters_;
};

inline void resume(WaitHandler handler, boost::system::error_code ec = {}) { handler.resume(ec); }
// Resumes each handler on its own executor.
void complete(std::vector<WaitHandler>& handlers, boost::system::error_code ec = {});

// Waits until attempt() succeeds: tried at once when nobody is queued ahead, else whenever the
// owner calls satisfy(). keep holds the owner's state alive while the wait is pending.
Task<void> wait_until(std::shared_ptr<void> keep, std::mutex& mutex, WaitList& list, std::function<bool()> attempt);

}  // namespace detail

class Semaphore {
  struct State {
    std::mutex mutex;
    std::size_t available = 0;
    detail::WaitList waiters;
  };

 public:
  // One held permit; releases it when destroyed. Move-only.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release() noexcept;
    [[nodiscard]] bool held() const noexcept { return state_ != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits);
  Task<Permit> acquire();
  [[nodiscard]] std::optional<Permit> try_acquire();
  [[nodiscard]] std::size_t available() const;
  // Tasks queued for a permit.
  [[nodiscard]] std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

// Mutual exclusion between tasks; the lock is held while the returned Lock lives.
class AsyncMutex {
 public:
  using Lock = Semaphore::Permit;
  AsyncMutex() : sem_(1) {}
  Task<Lock> lock() { return sem_.acquire(); }
  [[nodiscard]] std::optional<Lock> try_lock() { return sem_.try_acquire(); }
  [[nodiscard]] bool locked() const { return sem_.available() == 0; }

 private:
  Semaphore sem_;
};

// A value only reachable through an AsyncMutex. The guard gives access while it lives.
template <class T>
class AsyncCell {
 public:
  class Guard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class AsyncCell;
    Guard(AsyncMutex::Lock lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Lock lock_;
    T* value_;
  };

  AsyncCell() = default;
  explicit AsyncCell(T value) : value_(std::move(value)) {}
  AsyncCell(const AsyncCell&) = delete;
  AsyncCell& operator=(const AsyncCell&) = delete;

  Task<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
  // Copies the value under the lock.
  Task<T> get() {
    auto guard = co_await lock();
    co_return *guard;
  }
  // Replaces the value under the lock.
  Task<void> set(T value) {
    auto guard = co_await lock();
    *guard = std::move(value);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

// A wake-up call for one waiting task, shared by copies: notify() resumes the task waiting in
// wait(), or, when none waits, makes the next wait() complete at once. Notifications before a
// wait count as one. A task waits on several sources at once by having each notify the same
// Wakeup, then looking at every source when it wakes; nothing is taken from a source by the wait.
class Wakeup {
  struct State {
    std::mutex mutex;
    bool notified = false;
    detail::WaitHandler waiter;
  };

 public:
  Wakeup() : state_(std::make_shared<State>()) {}

  // From any thread; the waiting task is resumed through its executor's queue.
  void notify() { take_or_mark().resume({}); }
  // From a plain completion handler running on the waiting task's executor (never from inside a
  // task): the task runs before this returns, sparing a trip through the scheduler.
  void notify_here() { take_or_mark().resume_here({}); }

  // One waiter at a time. A cancelled wait ends with operation_aborted and leaves a later
  // notification for the next wait.
  Task<void> wait() {
    const auto s = state_;  // the wait holds the state, whatever becomes of this handle
    {
      std::lock_guard lock(s->mutex);
      if (std::exchange(s->notified, false)) co_return;
    }
    // The initiation captures by reference: g++ 12 destroys an owning temporary of a co_await
    // expression twice.
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [&](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          detail::WaitHandler h(std::move(handler));
          {
            std::lock_guard lock(s->mutex);
            if (!std::exchange(s->notified, false)) {
              s->waiter = std::move(h);
              if (slot.is_connected()) {
                slot.assign([s](boost::asio::cancellation_type) {
                  detail::WaitHandler cancelled;
                  {
                    std::lock_guard guard(s->mutex);
                    cancelled = std::move(s->waiter);
                  }
                  cancelled.resume(boost::asio::error::operation_aborted);
                });
              }
              return;
            }
          }
          h.resume({});
        },
        boost::asio::use_awaitable);
  }

 private:
  detail::WaitHandler take_or_mark() {
    std::lock_guard lock(state_->mutex);
    if (!state_->waiter) state_->notified = true;
    return std::move(state_->waiter);
  }

  std::shared_ptr<State> state_;
};

class ChannelClosed : public std::runtime_error {
 public:
  ChannelClosed() : std::runtime_error("channel closed") {}
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  bool closed = false;
  std::size_t senders = 0;
  WaitList send_waiters;
  WaitList receive_waiters;
  std::optional<Wakeup> watcher;

  [[nodiscard]] bool has_room() const noexcept { return capacity == 0 || items.size() < capacity; }

  // Runs both queues until neither can move: a receive frees room for a sender, a send feeds
  // the receiver.
  void kick() {
    std::vector<WaitHandler> ready;
    std::optional<Wakeup> wake;
    {
      std::lock_guard lock(mutex);
      for (;;) {
        auto r = receive_waiters.satisfy();
        auto s = send_waiters.satisfy();
        if (r.empty() && s.empty()) break;
        for (auto& h : r) ready.push_back(std::move(h));
        for (auto& h : s) ready.push_back(std::move(h));
      }
      if (watcher && (!items.empty() || closed)) wake = watcher;
    }
    complete(ready);
    if (wake) wake->notify();
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    kick();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Waits for room, then queues value. Throws ChannelClosed when the channel is or becomes
  // closed before the value is queued (the value is then dropped).
  Task<void> send(T value) {
    auto s = require();
    bool sent = false;
    co_await detail::wait_until(s, s->mutex, s->send_waiters, [&s = *s, &value, &sent] {
      if (s.closed) return true;
      if (!s.has_room()) return false;
      s.items.push_back(std::move(value));
      sent = true;
      return true;
    });
    if (!sent) throw ChannelClosed();
    s->kick();
  }

  // Queues value when there is room now; answers false (value untouched) when full or closed.
  [[nodiscard]] bool try_send(T& value) {
    auto s = require();
    {
      std::lock_guard lock(s->mutex);
      if (s->closed || !s->has_room() || !s->send_waiters.empty()) return false;
      s->items.push_back(std::move(value));
    }
    s->kick();
    return true;
  }
  [[nodiscard]] bool try_send(T&& value) { return try_send(value); }

  void close() {
    if (state_) state_->close();
  }
  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

  std::shared_ptr<detail::ChannelState<T>> require() const {
    if (!state_) throw ChannelClosed();
    return state_;
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->close();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item; std::nullopt once the channel is closed and drained.
  Task<std::optional<T>> receive() {
    if (!state_) co_return std::nullopt;
    auto s = state_;
    std::optional<T> out;
    co_await detail::wait_until(s, s->mutex, s->receive_waiters, [&s = *s, &out] {
      if (!s.items.empty()) {
        out.emplace(std::move(s.items.front()));
        s.items.pop_front();
        return true;
      }
      return s.closed;
    });
    if (out) s->kick();
    co_return out;
  }

  // An item when one is queued now.
  [[nodiscard]] std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::optional<T> out;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return std::nullopt;
      out.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    state_->kick();
    return out;
  }

  // w is notified whenever an item is queued or the channel closes (and at once when either
  // already holds), until set_wakeup(std::nullopt).
  void set_wakeup(std::optional<Wakeup> w) {
    if (!state_) {
      if (w) w->notify();
      return;
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->watcher = std::move(w);
    }
    state_->kick();
  }

  void close() {
    if (state_) state_->close();
  }
  // True when the channel is closed and nothing is left to receive (receive() would answer nullopt).
  [[nodiscard]] bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed && state_->items.empty();
  }
  [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0: unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace norvane::platform
