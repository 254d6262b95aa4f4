#pragma once
// RecordingAppHandle: an application handle for tests. Records every emitted event (in order,
// with the target window for emit_to), delivers emit() to native listeners like the event bus,
// and can be told to fail its emits. wait_for blocks the test thread until enough events of a
// name arrived (for detached tasks on runtime threads; a real-time limit, not a timed test).
// Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/app_handle.hpp"

namespace norvane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::optional<std::string> window;  // set for emit_to
};

class RecordingAppHandle final : public dispatch::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) override;
  dispatch::ListenerId listen(const std::string& event, dispatch::EventListener listener) override;
  void unlisten(dispatch::ListenerId id) override;

  // Further emits throw std::runtime_error("emit refused") and are not recorded.
  void fail_emits(bool fail);

  [[nodiscard]] std::vector<RecordedEvent> events() const;
  [[nodiscard]] std::vector<RecordedEvent> events(const std::string& name) const;
  [[nodiscard]] std::size_t count(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> names() const;
  // The payload of the last event of that name; throws when there is none.
  [[nodiscard]] nlohmann::json last(const std::string& name) const;
  [[nodiscard]] bool wait_for(const std::string& name, std::size_t n,
                              std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::map<dispatch::ListenerId, std::pair<std::string, dispatch::EventListener>> listeners_;
  dispatch::ListenerId next_id_ = 1;
  bool fail_ = false;
};

}  // namespace norvane::testing
