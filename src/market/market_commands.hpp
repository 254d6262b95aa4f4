#pragma once
// The market-data commands of the web part: 24-hour tickers (one symbol or a whole market),
// klines, the exchange's time, symbol precisions and the connection test; with them the browser
// and URL-fetch commands of url_commands.hpp, with the platform's launcher and limits.
//
// Contract:
// - Every command reads public market data and needs no keys. The ticker map, klines,
//   precisions, exchange time and connection test run on the shared exchange client of AppState;
//   get_binance_ticker and get_binance_futures_ticker on a short-lived client of their own (same
//   process-wide state, so the same ban, weight and caches).
// - Symbols that go into a query must be 1 to 32 letters or digits; every query value is
//   percent-encoded by the one query builder. A marketType, where a command takes one, is
//   "futures" or "spot" (binance::market_type_arg). The kline read asks only for one of the
//   exchange's kline intervals (refused otherwise, before any request) and clamps its limit to
//   1..1500, the futures read's page bounds.
// - get_ticker_prices {marketType} reads the market's light price list (last price of every
//   symbol, no 24-hour figures) through the ban guard: [{"symbol", "price"}], the price as the
//   exchange wrote it, entries without a text symbol or price left out.
// - Errors are the texts of each command ("Failed to get klines: {cause}", ...), the cause being
//   the failing step's own outermost text.
// Register once at start-up, before the first call (CommandDispatcher::add_async rules apply).
#include <functional>
#include <string>

#include "dispatch/dispatcher.hpp"

namespace norvane::market {

// The public web site probed last by test_binance_connection, read at each call:
// NORVANE_CONNECTIVITY_PROBE_URL (http or https), else kDefaultConnectivityProbe.
using ProbeUrlSource = std::function<std::string()>;
inline constexpr const char* kDefaultConnectivityProbe = "https://www.google.com";
[[nodiscard]] std::string connectivity_probe_from_env();

void register_market_commands(dispatch::CommandDispatcher& dispatcher,
                              ProbeUrlSource probe_url = connectivity_probe_from_env);

}  // namespace norvane::market
