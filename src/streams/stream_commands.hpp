#pragma once
// The exchange-stream commands: connect_binance_websocket {symbols, interval?} and
// disconnect_binance_websocket {}, both on the long-lived exchange client of the application state;
// connect_mini_ticker_stream {marketType} ("futures" or "spot") and disconnect_mini_ticker_stream {}
// on the same client, the whole-market mini-ticker stream beside the market stream
// (mini_ticker_stream.hpp);
// create_binance_listen_key {userCode}, keepalive_binance_listen_key and close_binance_listen_key
// {userCode, listenKey} on a temporary client with the user's keys, always on futures;
// connect_account_websocket {userCode} (answers null at once, the stream reports through events)
// and stop_account_websocket {} on the long-lived client (account_stream.hpp).
// User keys come through the key source (session check, then one vault look-up): a refused
// session answers its own text, a failed vault "Failed to load credentials: {}", a user without
// keys "API credentials not set" (the listen-key commands) or "API key bilgisi yok" (connect).
// A listen key that does not match ^[A-Za-z0-9]{1,128}$ is refused before any request.
// A refused stream request (symbol, interval or count) answers its StreamRequestError text.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::streams {

void register_streams_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::streams
