#pragma once
// The exchange's combined market stream on the one long-lived exchange client: the start and stop
// work behind connect_binance_websocket / disconnect_binance_websocket, the market stream task
// that runs connection after connection with its back-off, one connection run, the frame
// decoder, and the stream endpoints by market type and stream kind (the account stream takes its
// endpoint from get_ws_url too).
//
// Contract:
// - One market stream runs per client: connect_websocket stops the running one first. Every
//   event of one start carries the same "connectionId" (the client's ws_connection_counter after
//   its increment); a new start takes the next one.
// - A run (websocket_connection_loop) opens the socket, pings right after the handshake and every
//   30 s, gives up after more than 90 s without a text frame or pong at a ping tick, decodes
//   every text frame and ends in exactly one Outcome. A handshake has 15 s; a "disconnect" on the
//   control channel ends the run at once, also while the handshake is in progress.
// - The task (websocket_task_with_retry) waits 1, 2, 4, 8, 16 s and then 30 s between runs, for
//   ever, until "disconnect" arrives (one "ws-disconnected" with reason "manual") or its control
//   channel has lost its sender (no event).
// - Events go through the application handle copied at the start; without one, nothing is
//   emitted and the ticker cache still fills.
// - Time (waits, silence, ticks, ticker timestamps) comes from the client's exchange-state clock.
// - Stream requests are checked before anything happens: symbols match ^[A-Za-z0-9]{1,32}$ (at
//   most kMaxSymbols of them), the interval is one of the exchange's kline intervals.
// Thread-safety: every function may be called from any task; the stream state lives in the
// client's cells behind their async mutexes.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/types.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::streams {

using TickerCache = platform::AsyncCell<std::map<std::string, types::MarketTicker>>;
// The receiving end of a stream task's control channel, shared by the task and its runs.
using ControlReceiver = std::shared_ptr<platform::AsyncCell<platform::Receiver<std::string>>>;

inline constexpr std::size_t kControlCapacity = 100;
inline constexpr std::chrono::seconds kPingPeriod{30};
inline constexpr std::chrono::seconds kSilenceLimit{90};
inline constexpr std::chrono::seconds kHandshakeLimit{15};
inline constexpr std::size_t kMaxSymbols = 500;  // two streams each within the exchange's 1024 per connection
inline constexpr std::string_view kDefaultInterval = "15m";

// A refused stream request (bad symbol, interval or count); what() names the offending value.
class StreamRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class Outcome { failure, reconnect, stop };

struct RunOutcome {
  Outcome kind = Outcome::stop;
  std::string error;  // failure only
};

// Throws StreamRequestError for a request that must not reach the exchange.
void check_stream_request(const std::vector<std::string>& symbols, std::string_view interval);
[[nodiscard]] bool is_kline_interval(std::string_view interval) noexcept;

// "<sym>@ticker" for each symbol, then "<sym>@kline_<interval>" for each, then "!accountUpdate"
// when with_account; symbols lower-cased, in the order given.
[[nodiscard]] std::vector<std::string> stream_names(const std::vector<std::string>& symbols, std::string_view interval,
                                                    bool with_account);

// The wait before attempt n + 1 (n >= 1): 1, 2, 4, 8, 16, then 30 s.
[[nodiscard]] std::chrono::milliseconds reconnect_wait(std::uint32_t n) noexcept;

// The base URL of a stream kind ("market", "public", "private") for the client's market type.
[[nodiscard]] platform::Task<std::string> get_ws_url(const binance::BinanceClient& client, std::string_view kind);
// The same for a given market type.
[[nodiscard]] std::string ws_base_url(const binance::RestEndpoints& endpoints, std::string_view market_type,
                                      std::string_view kind);

// Decodes one text frame of the combined stream; throws std::runtime_error("Failed to parse
// WebSocket message") when the text is not JSON. Other frames succeed, doing nothing.
platform::Task<void> handle_websocket_message(std::string_view text, TickerCache& ticker_cache,
                                              const std::shared_ptr<dispatch::AppHandle>& app,
                                              const platform::Clock& clock);

// One connection run. client supplies the ticker cache, the clock and the CA bundle.
platform::Task<RunOutcome> websocket_connection_loop(binance::BinanceClient client, std::string url,
                                                     ControlReceiver control, std::shared_ptr<dispatch::AppHandle> app,
                                                     std::uint64_t connection_id, std::string source);

// The market stream task: runs until told to stop.
platform::Task<void> websocket_task_with_retry(binance::BinanceClient client, std::string url, ControlReceiver control,
                                               std::shared_ptr<dispatch::AppHandle> app, std::uint64_t connection_id,
                                               std::string source);

// Starts (or restarts) the stream; answers "WebSocket connected successfully" once the task is
// spawned. Throws StreamRequestError before touching anything for a refused request.
platform::Task<std::string> connect_websocket(binance::BinanceClient client, std::vector<std::string> symbols,
                                              std::optional<std::string> interval);
// The runtime every stream task (market and account) runs on: one thread of its own, created on
// first use and stopped at process exit. Tasks spawned onto it hold no reference to it.
platform::Runtime& stream_runtime();

// Hands "disconnect" to the running task, if any, and empties the slot. Never fails.
platform::Task<void> disconnect_websocket(binance::BinanceClient client);

}  // namespace norvane::streams
