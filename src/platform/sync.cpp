/*
 * Implements the queue of suspended tasks and the counting semaphore built on it. A wait either
 * succeeds at once under the owner's mutex or leaves a Waiter in the owner's list; whoever frees
 * something later calls satisfy() under that mutex, unlocks, and then completes the collected
 * handlers. The queued flag, guarded by the same mutex, settles whether satisfaction or
 * cancellation gets a handler.
 */
#include "platform/sync.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace norvane::platform {
namespace detail {

void complete(std::vector<WaitHandler>& handlers, boost::system::error_code ec) {
  for (auto& h : handlers) resume(std::move(h), ec);
  handlers.clear();
}

bool WaitList::remove(const std::shared_ptr<Waiter>& w) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (*it == w) {
      waiters_.erase(it);
      w->queued = false;
      return true;
    }
  }
  return false;
}

std::vector<WaitHandler> WaitList::satisfy() {
  std::vector<WaitHandler> ready;
  // attempt() already takes the resource when it answers true, so that waiter must leave the
  // queue. The first refusal ends the loop: with 2 permits and 3 waiters, two leave and the third
  // stays in front.
  while (!waiters_.empty() && waiters_.front()->attempt()) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    w->queued = false;
    ready.push_back(std::move(w->handler));
  }
  return ready;
}

Task<void> wait_until(std::shared_ptr<void> keep, std::mutex& mutex, WaitList& list, std::function<bool()> attempt) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        WaitHandler h(std::move(handler));
        std::unique_lock lock(mutex);
        // A newcomer may not overtake queued tasks. Trying and queueing under one lock means no
        // release can slip in between and go unnoticed.
        if (list.empty() && attempt()) {
          lock.unlock();
          resume(std::move(h));
          return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->attempt = std::move(attempt);
        waiter->handler = std::move(h);
        list.push(waiter);
        if (slot.is_connected()) {
          std::weak_ptr<Waiter> weak = waiter;
          slot.assign([keep, &mutex, &list, weak](boost::asio::cancellation_type) {
            WaitHandler cancelled;
            {
              std::lock_guard guard(mutex);
              auto w = weak.lock();
              // Satisfied first: the handler is already on its way, so the cancellation does
              // nothing.
              if (!w || !w->queued) return;
              list.remove(w);
              cancelled = std::move(w->handler);
            }
            resume(std::move(cancelled), boost::asio::error::operation_aborted);
          });
        }
      },
      boost::asio::use_awaitable);
}

}  // namespace detail

void Semaphore::Permit::release() noexcept {
  if (!state_) return;
  // Emptying state_ first makes a second release a no-op, and the local pointer keeps the mutex
  // alive until after the unlock.
  auto state = std::exchange(state_, nullptr);
  std::vector<detail::WaitHandler> ready;
  {
    std::lock_guard lock(state->mutex);
    ++state->available;
    // Hands the permit to the front waiter under the same lock, before try_acquire can see it.
    ready = state->waiters.satisfy();
  }
  detail::complete(ready);
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) { state_->available = permits; }

Task<Semaphore::Permit> Semaphore::acquire() {
  // A free permit with nobody queued is taken without suspending: a post per uncontended lock
  // is a thread wake-up, and the exchange calls take a dozen locks each.
  if (auto permit = try_acquire()) co_return std::move(*permit);
  auto s = state_;
  co_await detail::wait_until(s, s->mutex, s->waiters, [&st = *s] {
    if (st.available == 0) return false;
    --st.available;
    return true;
  });
  // The attempt has already lowered available; this only wraps the permit.
  co_return Permit(s);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace norvane::platform
