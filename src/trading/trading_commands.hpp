#pragma once
// The trading subsystem's exchange reads as commands: get_futures_orders, get_futures_order,
// get_futures_position_mode, set_futures_position_mode, debug_position_mode,
// get_futures_positions and get_futures_account_balance_summary.
//
// Contract:
// - Every command builds one binance::RequestContext when it starts (its user's keys, and the
//   market type it was given or, for the position-mode change and check and an order read
//   without one, the shared client's at that moment; the position-mode read is always on futures)
//   and runs all its requests with it, so commands of different users and markets may run at the
//   same time without borrowing each other's keys or market.
// - The open-order, positions and balance commands read through a client of their own on the
//   process-wide exchange state (no per-client cache or clock offset outlives the call); the
//   order and position-mode commands use the shared client and leave the loaded keys set on it.
// - A marketType, when given, is "futures" or "spot" (binance::market_type_arg): anything else is
//   refused as an argument error before any key is read.
// - debug_position_mode signs with the single stored set only while a session is stored (the key
//   source's has_session); without one it answers "Failed to load credentials" and sends nothing.
// - userCode goes through the key source (the session check, then one vault look-up); a symbol
//   must be 1 to 32 ASCII letters or digits (refused as an argument error naming the key, never
//   echoing the value) and reaches the query only percent-encoded.
// - Errors are the commands' own texts, with the client error's own message inserted; no text
//   carries a key or secret.
#include <functional>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "exchange/types.hpp"
#include "platform/runtime.hpp"

namespace norvane::trading {

// Where the commands get the keys they sign with.
struct KeySource {
  // The session check for user_code, then one vault look-up: the user's keys, or nullopt when the
  // user has none. Throws dispatch::CommandError when the session check refuses (its text is the
  // answer) and any other exception for a failed vault.
  std::function<platform::Task<std::optional<types::BinanceCredentials>>(std::string user_code)> user_keys;
  // The single stored credential set of the older commands; nullopt when none is stored.
  std::function<platform::Task<std::optional<types::BinanceCredentials>>()> legacy_keys;
  // Whether a live session is stored (an expired one is refreshed first). The single set signs
  // only while one is: without a session (or without this check) a command that asks for it gets
  // no keys and sends nothing.
  std::function<platform::Task<bool>()> has_session;
};

// The program's key source for a call's state.
using KeySourceFactory = std::function<KeySource(const dispatch::AppState&)>;

void register_trading_commands(dispatch::CommandDispatcher& dispatcher, KeySourceFactory keys);

}  // namespace norvane::trading
