#pragma once
// The application handle that native subsystems are given: named events to the web part
// (and to native listeners of the same names), plus access to the window shell.
// Every member is thread-safe.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane::dispatch {

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const nlohmann::json& payload)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // To every window's page and to every native listener of the name.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // To one window's page only ("main", "splash", ...).
  virtual void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) = 0;
  // Native listeners: events emitted natively or by the web part's emit.
  virtual ListenerId listen(const std::string& event, EventListener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;
};

// Emits when there is a handle and swallows any failure: for events that the emitter's own state
// and work do not depend on.
inline void emit_quietly(const std::shared_ptr<AppHandle>& handle, const std::string& event,
                         const nlohmann::json& payload) noexcept {
  if (!handle) return;
  try {
    handle->emit(event, payload);
  } catch (...) {
    // The caller's work does not depend on the event; a refused emit leaves nothing to undo.
  }
}

}  // namespace norvane::dispatch
