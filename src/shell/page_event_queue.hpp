#pragma once
// The events on their way to one window's page. Emitters on any thread push an event's message
// text (event_message); the GTK thread takes everything waiting as one batch and hands it to the
// page in one script run. At most kMaxBatchesWithPage batches are with the page (handed over,
// not yet run) at a time: while the page lags behind, what arrives waits here and leaves as one
// larger batch, and the bound holds the waiting events and those with the page together, so a
// page that stops keeping up cannot make the program's memory grow.
//
// Contract:
//  - push: any thread. Calls the schedule function (outside the queue's lock) when an event
//    arrives while no flush is asked for and a batch may go out: one flush for any number of
//    events, and a lone event is asked for at once.
//  - take_batch and batch_done: the flush and the page's completion of that batch, on the GTK
//    thread. batch_done asks for the next flush itself when events are waiting.
//  - Order: messages leave in the order they were pushed, batch after batch.
//  - Bound: waiting and with-the-page messages together hold at most max_bytes (their texts plus
//    kEntryCost each). An event past it is dropped, not queued; the page then sees its events in
//    order with a gap, never reordered. The first drop of a run and, when room is back, the number
//    dropped are logged.
//  - close: the window is gone; whatever waits is discarded and later pushes are ignored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge_protocol.hpp"

namespace norvane::shell {

class PageEventQueue {
 public:
  using Schedule = std::function<void()>;
  // About 25 s of a 2,000 events/s ticker burst; a page that far behind has stalled.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{16} << 20;
  static constexpr std::size_t kEntryCost = 64;
  // A page's answer to a run takes about a millisecond to come back while a burst brings an event
  // every half millisecond: with fewer batches allowed out, events of a page that keeps up would
  // wait for answers. A page 16 runs behind is lagging, and gets what waits as one batch.
  static constexpr int kMaxBatchesWithPage = 16;

  struct Batch {
    std::vector<EventText> messages;
    std::size_t cost = 0;  // handed back to batch_done
  };

  PageEventQueue(std::string window_label, Schedule schedule, std::size_t max_bytes = kDefaultMaxBytes);
  PageEventQueue(const PageEventQueue&) = delete;
  PageEventQueue& operator=(const PageEventQueue&) = delete;

  // False when the event was not queued (past the bound, or the window is gone).
  bool push(EventText message);
  // Everything waiting, in order, now with the page; empty when nothing waits or the page
  // already holds kMaxBatchesWithPage batches.
  [[nodiscard]] Batch take_batch();
  // The page has run the batch of that cost, or it could not be run.
  void batch_done(std::size_t cost);
  void close();

  [[nodiscard]] std::size_t waiting() const;

 private:
  [[nodiscard]] bool may_ask() const;  // under mutex_

  const std::string label_;
  const Schedule schedule_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<EventText> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::size_t bytes_with_page_ = 0;
  int batches_with_page_ = 0;
  bool flush_asked_ = false;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace norvane::shell
