/*
 * Turns "backend-order-filled" events into locked calls on the order manager. The subscription's
 * callback starts a separate coroutine per event, which brings the payload to one parsed JSON
 * value before it waits for the manager's lock.
 */
#include "exchange/fill_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "platform/json.hpp"
#include "platform/log.hpp"

namespace norvane::order_manager {

platform::Task<void> handle_fill_event(std::shared_ptr<ManagerCell> manager, nlohmann::json payload) {
  nlohmann::json order;
  if (payload.is_string()) {
    try {
      order = json::parse(payload.get_ref<const std::string&>());
    } catch (const std::exception&) {
      log::root_logger().warn("⚠️ Failed to parse backend-order-filled payload");
      co_return;
    }
  } else {
    order = std::move(payload);
  }
  // The guard lives until the coroutine ends, so the manager stays locked while the handler is
  // suspended.
  auto guard = co_await manager->lock();
  co_await guard->handle_order_update(std::move(order));
}

dispatch::ListenerId subscribe_fill_listener(dispatch::AppHandle& events, std::shared_ptr<ManagerCell> manager,
                                             platform::Executor executor) {
  return events.listen("backend-order-filled", [manager = std::move(manager), executor](const nlohmann::json& payload) {
    // handle_fill_event takes the payload by value, so the coroutine owns a copy that outlives the
    // callback's reference.
    boost::asio::co_spawn(boost::asio::make_strand(executor), handle_fill_event(manager, payload),
                          [](std::exception_ptr e) {
                            if (e) platform::detail::report_detached_failure(e);
                          });
  });
}

}  // namespace norvane::order_manager
