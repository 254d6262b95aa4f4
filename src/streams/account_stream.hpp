#pragma once
// The exchange's account (user-data) stream on the one long-lived exchange client: the connect
// and stop work behind connect_account_websocket / stop_account_websocket, the account task with
// its listen keys, ban wait and back-off, and one connection run.
//
// Contract:
// - One account task per client. Every connect and every stop moves the client's stop generation
//   on (account_generation); a task runs while it holds the current one, so a stop, or a newer
//   connect, ends it at its next step, and a connection delivers no frame after that. A connect
//   also ends the running task (cancelled, its connection closed) and waits for its end before
//   starting its own, so two streams never deliver the same fill; the ended task's key is closed
//   (unless a stop closed it already) before the new task creates its own.
// - The task uses the keys and market type copied at its connect for every listen key and URL,
//   whatever other commands install on the shared client later.
// - Per cycle: a ban whose lift time lies ahead is waited out (lift − now + 2 s, no request); a
//   passed one is lifted by the listen-key call's own guard ("api-ban-lifted"); a fresh listen
//   key is created (a failure backs off and retries) and stored, which (re)starts the key's
//   keep-alive; the connection runs; then "account-ws-disconnected" {reason "error_reconnecting",
//   attempt} and the back-off wait: 1, 2, 4, 8, 16, then 30 s (retry_count is never reset).
// - A connection pings at once and every 30 s; no frame and no pong for more than 90 s at a ping
//   tick ends it with "account-ws-disconnected" {reason "timeout"}. Every text frame goes to the
//   decoder (account_events.hpp) in arrival order.
// - Shared trade pages (exchange/trade_pages.hpp): a fill the decoder tells forgets its symbol's
//   pages before the fill's events go out; a connection's start and its end forget every page.
// - The listen key is never logged or put into an error text in full (short_key); the
//   "account-ws-connected" url carries it for the page.
// - Time (waits, pings, silence) comes from the client's exchange-state clock.
// Thread-safety: every function may be called from any task.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/app_handle.hpp"
#include "exchange/binance_client.hpp"
#include "platform/runtime.hpp"
#include "streams/listen_key.hpp"

namespace norvane::streams {

inline constexpr std::chrono::seconds kAccountPingPeriod{30};
inline constexpr std::chrono::seconds kAccountSilenceLimit{90};
inline constexpr std::chrono::milliseconds kAccountSettle{100};

// The wait after a cycle with this retry_count: 1 s at 0, else min(2^min(n, 5), 30) s.
[[nodiscard]] std::chrono::seconds account_backoff(std::uint32_t retry_count) noexcept;

// Moves the stop generation on (ending whatever runs) and answers the new one, which the connect
// started next must carry.
std::uint64_t next_account_generation(const binance::BinanceClient& client) noexcept;

// The connect task: puts the keys and the handle on the shared client, ends the running task and
// starts the account task with generation (nothing starts when a stop or newer connect came
// meanwhile), then the keep-alive start. A failure emits "account-ws-error" {error, timestamp,
// errorType "connection_failed"} and "account-ws-disconnected" {reason "connection_error",
// error} through app. Never throws.
platform::Task<void> run_account_connect(binance::BinanceClient client, std::shared_ptr<dispatch::AppHandle> app,
                                         types::BinanceCredentials credentials, std::shared_ptr<ManagerCell> manager,
                                         std::uint64_t generation);

// The stop: a new generation, "disconnect" to the running task, the key taken from the slot, its
// keep-alive ended and the key closed at the exchange (a failure is logged). Never throws.
platform::Task<void> disconnect_account_websocket(binance::BinanceClient client);

}  // namespace norvane::streams
