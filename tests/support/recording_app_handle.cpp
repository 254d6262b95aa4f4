/*
 * Records events in one list under a mutex and wakes waiting tests after each one. emit also calls
 * the native listeners registered for that name, while emit_to only records. The queries work on
 * the same list and hand out copies, so a result stays unchanged while further events arrive.
 */
#include "support/recording_app_handle.hpp"

#include <stdexcept>

namespace norvane::testing {

void RecordingAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  std::vector<dispatch::EventListener> targets;
  {
    std::lock_guard lock(mutex_);
    if (fail_) throw std::runtime_error("emit refused");
    events_.push_back(RecordedEvent{event, payload, std::nullopt});
    // Listeners are copied here and called after the lock is released, so one may call back into
    // this handle. One that is unlistened in between still gets this event.
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) targets.push_back(entry.second);
  }
  // Waiters are woken before the listeners run, so wait_for can return while a listener is still
  // working.
  changed_.notify_all();
  for (const auto& listener : targets) listener(payload);
}

void RecordingAppHandle::emit_to(const std::string& window_label, const std::string& event,
                                 const nlohmann::json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (fail_) throw std::runtime_error("emit refused");
    events_.push_back(RecordedEvent{event, payload, window_label});
  }
  changed_.notify_all();
}

dispatch::ListenerId RecordingAppHandle::listen(const std::string& event, dispatch::EventListener listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

void RecordingAppHandle::unlisten(dispatch::ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void RecordingAppHandle::fail_emits(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingAppHandle::events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

// Takes no lock itself: events(name) locks the mutex, which is not recursive. last() relies on the
// same.
std::size_t RecordingAppHandle::count(const std::string& name) const { return events(name).size(); }

std::vector<std::string> RecordingAppHandle::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

nlohmann::json RecordingAppHandle::last(const std::string& name) const {
  const auto all = events(name);
  if (all.empty()) throw std::runtime_error("no event " + name);
  return all.back().payload;
}

bool RecordingAppHandle::wait_for(const std::string& name, std::size_t n, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  // Counts from the start or the last clear(), not from this call: with two such events already
  // recorded, n = 2 returns at once and n = 3 waits for one more.
  return changed_.wait_for(lock, real_limit, [&] {
    std::size_t c = 0;
    for (const auto& e : events_)
      if (e.name == name) ++c;
    return c >= n;
  });
}

// Drops the recorded events only; listeners and the fail setting stay.
void RecordingAppHandle::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace norvane::testing
