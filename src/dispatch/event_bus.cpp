/*
 * Fans a named event out to the pages, through a replaceable sink, and to native listeners on the
 * calling thread. One mutex guards the sink, the listener list and the id counter, but it is held
 * only to copy or change them, so deliveries run unlocked. emit tries the pages first and then
 * calls notify; an event from a page goes straight to notify and is not sent back through the
 * sink.
 */
#include "dispatch/event_bus.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace norvane::dispatch {

EventBus::EventBus(std::shared_ptr<shell::EventSink> sink) : sink_(std::move(sink)) {}

void EventBus::set_sink(std::shared_ptr<shell::EventSink> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// Returns a counted copy, which keeps a sink alive through a delivery even if set_sink replaces it
// meanwhile.
std::shared_ptr<shell::EventSink> EventBus::sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

void EventBus::emit(const std::string& event, const nlohmann::json& payload) {
  if (auto s = sink()) {
    try {
      s->emit_all(event, payload);
    } catch (...) {
      // A page that cannot be reached must not keep the native listeners from the event.
    }
  }
  notify(event, payload);
}

void EventBus::emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) {
  if (auto s = sink()) {
    try {
      s->emit_to(window_label, event, payload);
    } catch (...) {
      // Same as emit: the emitter is never failed by delivery.
    }
  }
}

void EventBus::deliver_from_page(const std::string& event, const nlohmann::json& payload) { notify(event, payload); }

ListenerId EventBus::listen(const std::string& event, EventListener listener) {
  auto fn = std::make_shared<const EventListener>(std::move(listener));
  // The id is taken and the entry appended under one lock hold; entries out of id order would
  // break the binary search in unlisten.
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back(Listener{id, event, std::move(fn)});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  const auto it = std::lower_bound(listeners_.begin(), listeners_.end(), id,
                                   [](const Listener& l, ListenerId v) { return l.id < v; });
  if (it != listeners_.end() && it->id == id) listeners_.erase(it);
}

std::size_t EventBus::listener_count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.event == event; }));
}

void EventBus::notify(const std::string& event, const nlohmann::json& payload) {
  // Copying shared pointers lets a listener unlisten itself or others during delivery without
  // deadlocking on the mutex or destroying a function still to be called.
  std::vector<std::shared_ptr<const EventListener>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
      if (l.event == event) targets.push_back(l.fn);
  }
  for (const auto& fn : targets) {
    // One faulty listener must not cost the others the event (a ban sync among them).
    try {
      if (*fn) (*fn)(payload);
    } catch (const std::exception& e) {
      log::root_logger().warn("⚠️ Event listener for {} failed: {}", event, e.what());
    } catch (...) {
      log::root_logger().warn("⚠️ Event listener for {} failed", event);
    }
  }
}

}  // namespace norvane::dispatch
