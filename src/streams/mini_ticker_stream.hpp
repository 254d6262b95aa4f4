#pragma once
// The exchange's whole-market mini-ticker stream ("!miniTicker@arr") on the long-lived exchange
// client, beside the market stream and independent of it: the assets panel of the VDS dashboard
// follows every symbol's last price through it, while the market stream keeps to the symbols the
// program trades.
//
// Contract:
// - One mini-ticker stream runs per client: connect_mini_ticker_stream stops the running one
//   first; neither call touches the market stream or the account stream.
// - The stream is the raw one of the market type's market address ("{market ws}/ws/!miniTicker@arr"),
//   run by the market stream's connection run and task (pings, silence limit, back-off, stop),
//   without their connection events: the market stream's state on the page follows those.
// - Each frame that is an array of mini tickers becomes one "market-mini-tickers" event
//   {"marketType", "tickers": [{"symbol", "price"}]}: the entries whose "s" is a symbol of 1 to
//   32 letters or digits and whose "c" is a decimal text above 0, the price as the exchange wrote
//   it, at most kMaxMiniTickers of them; a frame with none emits nothing. A text that is not JSON
//   is logged and dropped by the run.
// Thread-safety: as the market stream's.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/app_handle.hpp"
#include "exchange/binance_client.hpp"
#include "platform/runtime.hpp"

namespace norvane::streams {

inline constexpr std::size_t kMaxMiniTickers = 4096;
inline constexpr std::string_view kMiniTickerEvent = "market-mini-tickers";

// The stream's address for a market type ("futures" or "spot").
[[nodiscard]] std::string mini_ticker_url(const binance::RestEndpoints& endpoints, std::string_view market_type);

// Decodes one frame and emits its event through app (nothing without one).
void handle_mini_ticker_frame(std::string_view text, std::string_view market_type,
                              const std::shared_ptr<dispatch::AppHandle>& app);

// Starts (or restarts) the stream on the market type; answers "Mini ticker stream started" once
// its task is spawned. The market type must already be checked.
platform::Task<std::string> connect_mini_ticker_stream(binance::BinanceClient client, std::string market_type);
// Hands "disconnect" to the running stream, if any, and empties its slot. Never fails.
platform::Task<void> disconnect_mini_ticker_stream(binance::BinanceClient client);

}  // namespace norvane::streams
