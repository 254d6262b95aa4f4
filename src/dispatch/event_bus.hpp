#pragma once
// EventBus: the application handle's event half. A named event emitted natively goes to the
// pages (through the window shell's EventSink) and to the native listeners of that name; an
// event a page emits reaches the native listeners through deliver_from_page, which the shell's
// bridge calls.
//
// Contract:
//  - Thread-safe: emit, listen and unlisten may be called from any thread, also from inside a
//    listener. Listeners run on the emitting thread, in the order they were added, outside the
//    bus's lock.
//  - A listener that throws is skipped over; the others still get the event, and the emitter
//    sees no error.
//  - unlisten(id) stops deliveries that begin after it returns; a delivery already under way on
//    another thread may still reach the listener once. Unknown ids are ignored.
//  - emit_to reaches one window's page only; native listeners hear emit and page emits.
//  - Without a sink (before the shell is up, or in tests) page delivery is skipped.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "shell/ipc.hpp"

namespace norvane::dispatch {

class EventBus final : public AppHandle {
 public:
  explicit EventBus(std::shared_ptr<shell::EventSink> sink = nullptr);

  // Attaches (or replaces) the shell's sink once the windows exist.
  void set_sink(std::shared_ptr<shell::EventSink> sink);

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) override;
  ListenerId listen(const std::string& event, EventListener listener) override;
  void unlisten(ListenerId id) override;

  // An event a page emitted: native listeners only (the shell forwards it to the pages itself).
  void deliver_from_page(const std::string& event, const nlohmann::json& payload);

  [[nodiscard]] std::size_t listener_count(const std::string& event) const;

 private:
  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<const EventListener> fn;
  };
  void notify(const std::string& event, const nlohmann::json& payload);
  [[nodiscard]] std::shared_ptr<shell::EventSink> sink() const;

  mutable std::mutex mutex_;
  std::shared_ptr<shell::EventSink> sink_;
  std::vector<Listener> listeners_;  // ascending id
  ListenerId next_id_ = 1;
};

}  // namespace norvane::dispatch
