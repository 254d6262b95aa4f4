// Event delivery to pages (through the sink) and to native listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/event_bus.hpp"

namespace norvane::dispatch {
namespace {

struct SinkRecord {
  std::string target;  // "*" for every window
  std::string event;
  nlohmann::json payload;
  bool operator==(const SinkRecord&) const = default;
};

// Calls are recorded under a mutex because the concurrency test emits from four threads at once.
// The tests read records without the lock, after their emits have returned or their threads are
// joined.
class RecordingSink : public shell::EventSink {
 public:
  void emit_all(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    records.push_back({"*", event, payload});
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    records.push_back({label, event, payload});
  }
  std::mutex mutex;
  std::vector<SinkRecord> records;
};

class Bus : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  EventBus bus_{sink_};
  std::vector<std::string> heard_;
  // The name is captured by value because the listener outlives this call. heard_ has no lock, so
  // listeners made here belong in tests that emit from one thread.
  ListenerId listen_as(const std::string& event, const std::string& who) {
    return bus_.listen(event, [this, who](const nlohmann::json& p) { heard_.push_back(who + ":" + p.dump()); });
  }
};

TEST_F(Bus, RoutesEachKindOfEmit) {
  listen_as("api-banned", "native");
  bus_.emit("api-banned", {{"bannedUntil", 5}});
  bus_.emit_to("main", "api-banned", 1);
  bus_.deliver_from_page("api-banned", 2);
  bus_.emit("other-event", 3);

  // The native listener hears emit and the page's delivery but not emit_to, so 1 is missing here.
  // The sink sees both kinds of emit but not 2, which is not sent back to the pages.
  EXPECT_EQ(heard_, (std::vector<std::string>{"native:{\"bannedUntil\":5}", "native:2"}));
  EXPECT_EQ(sink_->records,
            (std::vector<SinkRecord>{
                {"*", "api-banned", {{"bannedUntil", 5}}}, {"main", "api-banned", 1}, {"*", "other-event", 3}}));
}

TEST_F(Bus, ListenersRunInOrderAndUnlistenStopsOne) {
  const auto a = listen_as("tick", "a");
  listen_as("tick", "b");
  bus_.emit("tick", 1);
  bus_.unlisten(a);
  // A repeated or unknown id must be ignored: b still hears 2 and remains the one listener
  // counted.
  bus_.unlisten(a);
  bus_.unlisten(9999);
  bus_.emit("tick", 2);
  EXPECT_EQ(heard_, (std::vector<std::string>{"a:1", "b:1", "b:2"}));
  EXPECT_EQ(bus_.listener_count("tick"), 1u);
}

TEST_F(Bus, AThrowingListenerDoesNotStopTheOthers) {
  bus_.listen("tick", [](const nlohmann::json&) { throw std::runtime_error("listener bug"); });
  // An int is no std::exception, so the bus needs a catch-all handler to survive this one.
  bus_.listen("tick", [](const nlohmann::json&) { throw 1; });
  listen_as("tick", "c");
  EXPECT_NO_THROW(bus_.emit("tick", 1));
  EXPECT_EQ(heard_, std::vector<std::string>{"c:1"});
}

TEST_F(Bus, ListenersMayUseTheBusFromInsideADelivery) {
  // Declared before listen because the lambda reads it by reference when the delivery runs. Both
  // calls in the listener re-enter the bus, which would hang if it held a plain mutex while
  // calling listeners.
  ListenerId self = 0;
  self = bus_.listen("once", [&](const nlohmann::json& p) {
    bus_.unlisten(self);
    bus_.emit("echo", p);
  });
  listen_as("echo", "echo");
  bus_.emit("once", 1);
  bus_.emit("once", 2);
  EXPECT_EQ(heard_, std::vector<std::string>{"echo:1"});
}

TEST(BusWithoutSink, StillReachesNativeListeners) {
  EventBus bus;
  int heard = 0;
  bus.listen("x", [&](const nlohmann::json&) { ++heard; });
  bus.emit("x", nullptr);
  // Goes to pages alone, and there is no sink, so the count stays at 1.
  bus.emit_to("main", "x", nullptr);
  EXPECT_EQ(heard, 1);
}

TEST(BusConcurrency, EmitsAndSubscriptionsFromManyThreads) {
  auto sink = std::make_shared<RecordingSink>();
  EventBus bus(sink);
  std::atomic<int> steady{0};
  bus.listen("e", [&](const nlohmann::json&) { steady++; });
  constexpr int kThreads = 4, kEmits = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEmits; ++i) {
        // Adds and removes a listener around the emit, so the list changes while other threads
        // deliver from it. The steady listener must still be called 4 * 500 = 2000 times.
        const auto id = bus.listen("e", [](const nlohmann::json&) {});
        bus.emit("e", i);
        bus.unlisten(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(steady.load(), kThreads * kEmits);
  EXPECT_EQ(sink->records.size(), static_cast<std::size_t>(kThreads * kEmits));
  EXPECT_EQ(bus.listener_count("e"), 1u);
}

}  // namespace
}  // namespace norvane::dispatch
