/*
 * Turns the dispatcher's callback-style answer into a blocking return: the reply callback fulfils
 * a promise whose future the test thread waits on.
 */
#include "support/command_harness.hpp"

#include <future>

#include <gtest/gtest.h>

namespace norvane::test {

CommandHarness::CommandHarness(dispatch::AppState state, std::shared_ptr<shell::EventSink> sink, std::size_t threads)
    : runtime_(std::make_unique<platform::Runtime>(threads)),
      state_(std::make_shared<const dispatch::AppState>(std::move(state))),
      bus_(std::make_shared<dispatch::EventBus>(std::move(sink))),
      dispatcher_(state_, bus_, runtime_->executor()) {}

// Stops the runtime while the dispatcher and bus still exist; runtime_ is declared first, so it is
// destroyed last.
CommandHarness::~CommandHarness() { runtime_->stop(); }

shell::InvokeReply CommandHarness::call(const std::string& name, json::Value args, const std::string& window_label) {
  // The callback shares ownership of the promise, so a reply arriving after the guard limit still
  // has one to set.
  auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
  auto future = promise->get_future();
  dispatcher_.invoke(window_label, name, std::move(args),
                     [promise](shell::InvokeReply reply) { promise->set_value(std::move(reply)); });
  if (future.wait_for(kAnswerGuard) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " did not answer";
    return shell::InvokeReply::failure("no answer");
  }
  return future.get();
}

}  // namespace norvane::test
