#pragma once
// The exchange access commands: the long-lived client's credentials and market type, the request
// queue (start, feed, inspect, take over a client ban), the web part's ban mirror and the health
// check. register_exchange_commands adds them to the dispatcher; the functions below are the
// handlers' bodies for callers that hold the services directly.
//
// Contract: argument errors name the key and never echo the value: the dispatcher's, unusable
// credentials, a ban end that is negative or more than 7 days ahead (a ban end already passed is
// accepted and changes nothing), and a queued request outside the queue's rules. The handlers
// lock the manager's cell around each queue operation and never hold it while waiting for the
// exchange.
#include <cstdint>
#include <memory>
#include <optional>

#include "dispatch/dispatcher.hpp"
#include "exchange/exchange_state.hpp"
#include "exchange/order_manager.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::binance {

void register_exchange_commands(dispatch::CommandDispatcher& dispatcher);

// The web part's mirror of its ban end. A value is stored in the queue (when later) and becomes
// the process-wide lift time, unless a later native end is in force (the mirror never shortens
// a live ban). Null clears the queue's end; the process-wide ban is cleared (with the used weight)
// only when its lift time has passed or is not positive, so a mirror that has not yet heard of a
// fresh native ban cannot lift it. The command checks the value first (see above).
platform::Task<void> set_backend_ban_until(platform::AsyncCell<order_manager::OrderManager>& manager,
                                           ExchangeState& exchange, std::optional<std::int64_t> ban_until_ms);

// The health check command's body: the report, or CommandError "Binance HTTP health check failed: {}".
platform::Task<nlohmann::json> health_check_command(BinanceClient& client);

}  // namespace norvane::binance
