#pragma once
// The running program's key source for the trading commands, and the prologue every command of
// the trading and order subsystems shares: the shared client, the call's keys from its key
// source, and the call's own RequestContext.
#include <memory>
#include <optional>
#include <string>

#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/request_context.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::trading {

[[nodiscard]] KeySource program_key_source(const dispatch::AppState& state);

// The long-lived exchange client of the call's state; CommandError "Binance client is not
// available" without one.
[[nodiscard]] std::shared_ptr<binance::BinanceClient> shared_client(const dispatch::CommandContext& ctx);

// What a key look-up gave: the keys (none when none are stored), or the vault's failure text.
struct LoadedKeys {
  std::optional<types::BinanceCredentials> keys;
  std::optional<std::string> vault_error;
};

// One look-up through the call's key source: the user's keys (the session check, then the vault)
// or, without a user, the single stored legacy set, and that only while a session is stored (no
// session reads as no stored set, so the command answers its missing-keys text). A refused
// session check is the command's answer and passes through as dispatch::CommandError; a missing
// source or state counts as a failed vault ("credential vault is not available").
[[nodiscard]] platform::Task<LoadedKeys> load_keys(const KeySourceFactory& factory, const dispatch::CommandContext& ctx,
                                                   std::optional<std::string> user);

// What a command answers when it cannot get its keys.
struct KeyTexts {
  std::string vault_failed;  // the vault failed: this, then ": " and the vault's error
  bool vault_cause = true;   // false: vault_failed alone
  std::string missing;       // no keys stored
};

// load_keys, then the keys or dispatch::CommandError with the command's texts.
[[nodiscard]] platform::Task<types::BinanceCredentials> command_keys(const KeySourceFactory& factory,
                                                                     const dispatch::CommandContext& ctx,
                                                                     std::optional<std::string> user, KeyTexts texts);

// Installs the keys on the shared client (and the market, when install_market and a market is
// given), as the older commands expect, and answers the call's own context: the keys on market,
// or without one on the market the shared client holds at this moment.
[[nodiscard]] platform::Task<binance::RequestContext> installed_context(binance::BinanceClient& shared,
                                                                        types::BinanceCredentials keys,
                                                                        std::optional<std::string> market,
                                                                        bool install_market);

}  // namespace norvane::trading
