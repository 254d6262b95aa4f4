#pragma once
// A dispatcher wired the way the program wires it — AppState, EventBus, a runtime of its own —
// for tests that call commands as a page would and wait for the answer.
//
// call() blocks the test thread until the command answers (the runtime's threads run async
// handlers) and fails the test, instead of hanging, when no answer comes within the guard
// limit. It must not be called for a command that ends the process.
#include <chrono>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "core/event_bus.hpp"
#include "platform/runtime.hpp"

namespace norvane::test {

class CommandHarness {
 public:
  explicit CommandHarness(core::AppState state = core::AppState::with_defaults(),
                          std::shared_ptr<shell::EventSink> sink = nullptr, std::size_t threads = 2);
  ~CommandHarness();

  [[nodiscard]] core::CommandDispatcher& dispatcher() { return dispatcher_; }
  [[nodiscard]] const std::shared_ptr<core::EventBus>& bus() const { return bus_; }
  [[nodiscard]] const std::shared_ptr<const core::AppState>& state() const { return state_; }
  [[nodiscard]] platform::Runtime& runtime() { return *runtime_; }

  shell::InvokeReply call(const std::string& name, json::Value args = json::Value::object(),
                          const std::string& window_label = "main");

  // Upper bound on waiting for one answer; a guard against hangs, not a timing assertion.
  static constexpr std::chrono::seconds kAnswerGuard{30};

 private:
  std::unique_ptr<platform::Runtime> runtime_;
  std::shared_ptr<const core::AppState> state_;
  std::shared_ptr<core::EventBus> bus_;
  core::CommandDispatcher dispatcher_;
};

}  // namespace norvane::test
