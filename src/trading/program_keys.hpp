#pragma once
// The running program's key source for the trading commands.
#include "core/app_state.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::trading {

[[nodiscard]] KeySource program_key_source(const core::AppState& state);

}  // namespace norvane::trading
