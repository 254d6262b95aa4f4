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

#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"
#include "platform/runtime.hpp"

namespace norvane::test {

class CommandHarness {
 public:
  explicit CommandHarness(dispatch::AppState state = dispatch::AppState::with_defaults(),
                          std::shared_ptr<shell::EventSink> sink = nullptr, std::size_t threads = 2);
  ~CommandHarness();

  [[nodiscard]] dispatch::CommandDispatcher& dispatcher() { return dispatcher_; }
  [[nodiscard]] const std::shared_ptr<dispatch::EventBus>& bus() const { return bus_; }
  [[nodiscard]] const std::shared_ptr<const dispatch::AppState>& state() const { return state_; }
  [[nodiscard]] platform::Runtime& runtime() { return *runtime_; }

  shell::InvokeReply call(const std::string& name, json::Value args = json::Value::object(),
                          const std::string& window_label = "main");

  // Upper bound on waiting for one answer; a guard against hangs, not a timing assertion.
  static constexpr std::chrono::seconds kAnswerGuard{30};

 private:
  std::unique_ptr<platform::Runtime> runtime_;
  std::shared_ptr<const dispatch::AppState> state_;
  std::shared_ptr<dispatch::EventBus> bus_;
  dispatch::CommandDispatcher dispatcher_;
};

}  // namespace norvane::test
