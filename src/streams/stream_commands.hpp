#pragma once
// The exchange-stream commands: connect_binance_websocket {symbols, interval?} and
// disconnect_binance_websocket {}, both on the long-lived exchange client of the application state;
// create_binance_listen_key {userCode}, keepalive_binance_listen_key and close_binance_listen_key
// {userCode, listenKey} on a temporary client with the user's keys from the vault, always on futures.
// A listen key that does not match ^[A-Za-z0-9]{1,128}$ is refused before any request.
// A refused stream request (symbol, interval or count) answers its StreamRequestError text; the
// commands have no other error of their own.
#include "core/dispatcher.hpp"

namespace norvane::streams {

void register_streams_commands(core::CommandDispatcher& dispatcher);

}  // namespace norvane::streams
