#pragma once
// Test teardown: a runtime must outlive every copy of its executors. The exchange client's REST
// thread hands each answer to the awaiting task's executor and drops its own copy of that
// executor just after; a test that destroys its runtime as soon as the answer arrives waits here
// first, so that the REST thread has finished the handler it was running.
#include "exchange/exchange_state.hpp"
#include "platform/runtime.hpp"

namespace norvane::testing {

inline void settle_rest_thread() {
  binance::rest_runtime().block_on([]() -> platform::Task<void> { co_return; }());
}

}  // namespace norvane::testing
