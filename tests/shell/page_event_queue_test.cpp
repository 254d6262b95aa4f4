// The per-window event queue between the emitters and the page: one flush asked for however many
// events arrive, a bounded number of batches with the page, order kept, and the bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_event_queue.hpp"

namespace norvane::shell {
namespace {

EventText text(const std::string& s) { return std::make_shared<const std::string>(s); }

// Copies the strings out so that tests compare content and order, not the shared pointers.
std::vector<std::string> texts(const PageEventQueue::Batch& batch) {
  std::vector<std::string> out;
  for (const auto& m : batch.messages) out.push_back(*m);
  return out;
}

// The callback only counts requests. Each test plays the flusher by calling take_batch and the
// page by calling batch_done, which makes the order of steps exact without any threads.
class PageEventQueueTest : public ::testing::Test {
 protected:
  int flushes_asked = 0;
  PageEventQueue queue{"main", [this] { ++flushes_asked; }};
};

TEST_F(PageEventQueueTest, ALoneEventAsksForAFlushAtOnce) {
  EXPECT_TRUE(queue.push(text("a")));
  EXPECT_EQ(flushes_asked, 1);
  const auto batch = queue.take_batch();
  EXPECT_EQ(texts(batch), std::vector<std::string>{"a"});
  // The batch carries its own cost, and the same figure has to be handed back when the page has
  // run it.
  queue.batch_done(batch.cost);
  EXPECT_EQ(flushes_asked, 1);  // nothing waits, nothing asked
}

TEST_F(PageEventQueueTest, ManyEventsBeforeTheFlushLeaveAsOneBatchInOrder) {
  std::vector<std::string> pushed;
  for (int i = 0; i < 500; ++i) {
    pushed.push_back(std::to_string(i));
    queue.push(text(pushed.back()));
  }
  // The first push asks for the flush; the other 499 find it still pending and stay silent.
  EXPECT_EQ(flushes_asked, 1);
  EXPECT_EQ(texts(queue.take_batch()), pushed);
  EXPECT_TRUE(queue.take_batch().messages.empty());
}

TEST_F(PageEventQueueTest, APageHoldingTheMostBatchesGetsTheNextOnlyWhenItRunsOne) {
  std::vector<PageEventQueue::Batch> with_page;
  // Each event is taken before the next push, so every push finds an empty queue and asks again.
  // No batch_done is called, so the loop ends with the page holding as many batches as it may.
  for (int i = 0; i < PageEventQueue::kMaxBatchesWithPage; ++i) {
    queue.push(text(std::to_string(i)));
    EXPECT_EQ(flushes_asked, i + 1) << "a batch may go out while the page runs the last one";
    with_page.push_back(queue.take_batch());
    ASSERT_EQ(with_page.back().messages.size(), 1u);
  }
  queue.push(text("w1"));
  queue.push(text("w2"));
  EXPECT_EQ(flushes_asked, PageEventQueue::kMaxBatchesWithPage);  // the page's completion asks
  EXPECT_TRUE(queue.take_batch().messages.empty()) << "one batch too many went to the page";
  // Finishing one batch frees a place, and because w1 and w2 are waiting this call itself asks for
  // the flush. Without that request they would sit there until another event came.
  queue.batch_done(with_page.front().cost);
  EXPECT_EQ(flushes_asked, PageEventQueue::kMaxBatchesWithPage + 1);
  EXPECT_EQ(texts(queue.take_batch()), (std::vector<std::string>{"w1", "w2"}));
}

// The bound counts cost, not events. Every text is 100 characters long (99 plus the tag) and adds
// kEntryCost, so a limit of 3 * cost is filled exactly by a, b and c, while d and e are refused.
TEST(PageEventQueue, PastTheBoundEventsAreDroppedAndLaterOnesStillComeInOrder) {
  int flushes_asked = 0;
  const std::string event(100, 'x');
  const std::size_t cost = event.size() + PageEventQueue::kEntryCost;
  auto ask = [&] { ++flushes_asked; };
  PageEventQueue queue("main", ask, 3 * cost);
  std::vector<bool> queued;
  for (const char* tag : {"a", "b", "c", "d", "e"}) queued.push_back(queue.push(text(event.substr(1) + tag)));
  EXPECT_EQ(queued, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(queue.waiting(), 3u);
  const auto first = queue.take_batch();
  ASSERT_EQ(first.messages.size(), 3u);
  EXPECT_EQ(first.messages.back()->back(), 'c');
  // Until the page has run it, the batch still counts against the bound.
  EXPECT_FALSE(queue.push(text(event.substr(1) + "f")));
  // Hands back the cost of all three events, so there is room for g. The refused d, e and f are
  // not kept for later: the next batch holds g alone.
  queue.batch_done(first.cost);
  EXPECT_TRUE(queue.push(text(event.substr(1) + "g")));
  const auto second = queue.take_batch();
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(second.messages.front()->back(), 'g');
}

// Closing discards the event already waiting as well as refusing new ones, and the refused push
// asks for no flush.
TEST_F(PageEventQueueTest, AClosedQueueDiscardsAndRefuses) {
  queue.push(text("a"));
  queue.close();
  EXPECT_FALSE(queue.push(text("b")));
  EXPECT_TRUE(queue.take_batch().messages.empty());
  EXPECT_EQ(flushes_asked, 1);
}

// Emitters on several threads, the flush on another: every event arrives once, and each
// emitter's events in its own order.
TEST(PageEventQueue, ConcurrentEmittersKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20'000;
  // The flush request does nothing because this thread polls take_batch in a loop. The queue has
  // its default bound, and the emitters assert that no push is refused.
  PageEventQueue queue("main", [] {});
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(queue.push(text(std::to_string(t) + ":" + std::to_string(i))));
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (received < kThreads * kEach) {
    const auto batch = queue.take_batch();
    for (const auto& m : batch.messages) {
      const auto colon = m->find(':');
      const int t = std::stoi(m->substr(0, colon));
      // next[t] is the number expected from emitter t. Events of different emitters may mix
      // freely, but a lost, repeated or swapped event of one emitter breaks its count.
      ASSERT_EQ(std::stoi(m->substr(colon + 1)), next[t]) << "emitter " << t;
      ++next[t];
      ++received;
    }
    queue.batch_done(batch.cost);
  }
  for (auto& e : emitters) e.join();
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace norvane::shell
