/*
 * Passes messages to the page in three steps: push appends, take_batch empties the list and counts
 * the batch as out, and batch_done gives its cost back. flush_asked_ is set under the lock by the
 * call that will run schedule_ and cleared by take_batch, so requests do not pile up. Each
 * non-empty batch needs one batch_done with its cost, or its room stays taken.
 */
#include "shell/page_event_queue.hpp"

#include <utility>

#include "platform/log.hpp"

namespace norvane::shell {

PageEventQueue::PageEventQueue(std::string window_label, Schedule schedule, std::size_t max_bytes)
    : label_(std::move(window_label)), schedule_(std::move(schedule)), max_bytes_(max_bytes) {}

bool PageEventQueue::may_ask() const {
  return !flush_asked_ && !closed_ && !waiting_.empty() && batches_with_page_ < kMaxBatchesWithPage;
}

bool PageEventQueue::push(EventText message) {
  if (!message) return false;
  const std::size_t cost = message->size() + kEntryCost;
  bool ask = false;
  bool queued = false;
  bool first_drop = false;
  std::uint64_t recovered = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // With a bound of 200, two 36-byte messages cost 100 each and just fit; a third is dropped,
    // even if both are already with the page.
    if (waiting_bytes_ + bytes_with_page_ + cost > max_bytes_) {
      first_drop = dropped_++ == 0;
    } else {
      queued = true;
      recovered = std::exchange(dropped_, 0);
      waiting_.push_back(std::move(message));
      waiting_bytes_ += cost;
      ask = may_ask();
      if (ask) flush_asked_ = true;
    }
  }
  if (first_drop) log::root_logger().warn("events to window {} dropped: its page does not keep up", label_);
  if (recovered > 0) {
    log::root_logger().warn("{} events to window {} were dropped while its page did not keep up", recovered, label_);
  }
  if (ask) schedule_();
  return queued;
}

PageEventQueue::Batch PageEventQueue::take_batch() {
  std::lock_guard lock(mutex_);
  // Cleared before the early return too, or a flush that takes nothing would block later requests.
  flush_asked_ = false;
  if (waiting_.empty() || batches_with_page_ >= kMaxBatchesWithPage) return {};
  ++batches_with_page_;
  bytes_with_page_ += waiting_bytes_;
  return Batch{std::exchange(waiting_, {}), std::exchange(waiting_bytes_, 0)};
}

void PageEventQueue::batch_done(std::size_t cost) {
  bool ask = false;
  {
    std::lock_guard lock(mutex_);
    if (batches_with_page_ > 0) --batches_with_page_;
    // Clamped, since an unsigned subtraction below zero would wrap to a huge count.
    bytes_with_page_ -= std::min(cost, bytes_with_page_);
    ask = may_ask();
    if (ask) flush_asked_ = true;
  }
  if (ask) schedule_();
}

void PageEventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  waiting_.clear();
  waiting_bytes_ = 0;
}

std::size_t PageEventQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace norvane::shell
