#pragma once
// The exchange-stream commands: connect_binance_websocket {symbols, interval?} and
// disconnect_binance_websocket {}, both on the long-lived exchange client of the application state.
// A refused stream request (symbol, interval or count) answers its StreamRequestError text; the
// commands have no other error of their own.
#include "core/dispatcher.hpp"

namespace norvane::streams {

void register_streams_commands(core::CommandDispatcher& dispatcher);

}  // namespace norvane::streams
