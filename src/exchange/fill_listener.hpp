#pragma once
// The order-fill listener: hears "backend-order-filled" (the account stream's raw order object)
// and hands each fill to OrderManager::handle_order_update, which logs it and sends the web part
// its "order-flow-log" line. It takes no trading action and changes no state.
//
// Contract:
// - The payload is the order object as JSON text (a string to parse) or as an already parsed
//   JSON value. Text that is not JSON is logged ("⚠️ Failed to parse backend-order-filled
//   payload", target norvane) and dropped without locking the manager.
// - The callback only starts one detached task per event (on its own strand of executor) and
//   returns; the tasks lock the manager's cell one at a time.
// - Thread-safety: the callback may run on any thread.
#include <memory>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.hpp"
#include "exchange/order_manager.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::order_manager {

using ManagerCell = platform::AsyncCell<OrderManager>;

// One event: parse, then lock the manager and handle the fill.
platform::Task<void> handle_fill_event(std::shared_ptr<ManagerCell> manager, nlohmann::json payload);

// Subscribes the listener; answers the listener id for unlisten.
dispatch::ListenerId subscribe_fill_listener(dispatch::AppHandle& events, std::shared_ptr<ManagerCell> manager,
                                             platform::Executor executor);

}  // namespace norvane::order_manager
