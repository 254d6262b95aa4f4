#pragma once
// The account stream's listen key: create, renew and close it, for the shared client (which
// holds the application handle, so the create's events reach the page) and for the commands.
//
// Contract:
// - Each call runs the client's ban and weight guard first and then sends one request through
//   send_signed: on futures signed over "timestamp" (and "listenKey" before it) on the local
//   clock, no recvWindow; on spot (market type exactly "spot") key-only, unsigned. No weight is
//   read and no rejected timestamp is retried.
// - The client and context are taken by value: a coroutine must not outlive what it refers to.
// - Failures are ExchangeError with the texts below; texts carry the status with its reason
//   phrase and the answer's body, never the keys. The listen key itself is a credential: it is
//   never logged in full (short_key) and is refused by the commands unless it matches
//   ^[A-Za-z0-9]{1,128}$.
// - create_listen_key emits "listen-key-created" {listenKey, timestamp} on success and
//   "listen-key-error" {error, status, timestamp} on a failure answer, through the client's
//   application handle when it holds one. The other calls emit nothing.
// - The keep-alive: one task per client, for the key in the client's listen_key slot. It renews
//   at once and then every kKeepalivePeriod on the exchange state's clock, skips (and does not
//   count) a tick while the request queue reports a ban, and after kKeepaliveFailureLimit
//   failures in a row emits "listen-key-error" {error} and "listen-key-keepalive-error" {error,
//   consecutive_failures} through the handle captured at its start, then counts from 0 again.
//   Starting it for another key ends the one before; stopping it ends it at its current wait, and
//   a task that was ended sends nothing more and emits nothing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::streams {

inline constexpr const char* kCreateFailedText = "Failed to create listen key";
inline constexpr const char* kKeepaliveFailedText = "Failed to keep alive listen key";
inline constexpr const char* kCloseFailedText = "Failed to close listen key";

// The first 4 characters and "…": how a listen key may appear in a log line or an error text.
[[nodiscard]] std::string short_key(std::string_view key);
// text with every occurrence of key replaced by short_key(key).
[[nodiscard]] std::string hide_key(std::string text, std::string_view key);
// ^[A-Za-z0-9]{1,128}$
[[nodiscard]] bool valid_listen_key(std::string_view key) noexcept;

// The error text a create failure answer gets: the IP-restriction message, the IP-ban message
// or "Failed to create listen key: <status reason> <body>".
[[nodiscard]] std::string create_failure_text(int status, std::string_view body);

platform::Task<std::string> create_listen_key(binance::BinanceClient client, binance::RequestContext context);
platform::Task<void> keepalive_listen_key(binance::BinanceClient client, binance::RequestContext context,
                                          std::string key);
platform::Task<void> close_listen_key(binance::BinanceClient client, binance::RequestContext context, std::string key);

using ManagerCell = platform::AsyncCell<order_manager::OrderManager>;

inline constexpr std::chrono::seconds kKeepalivePeriod{1200};
inline constexpr std::uint32_t kKeepaliveFailureLimit = 3;

// Starts the keep-alive of the key in the client's listen_key slot, renewing it with the given
// keys and market (those the key was created with) and reporting through app, unless the running
// one already renews that key (then nothing happens); a keep-alive of another key is ended first.
// Nothing starts without a key. manager may be null (no ban question).
platform::Task<void> start_listen_key_keepalive(binance::BinanceClient client, std::shared_ptr<ManagerCell> manager,
                                                binance::RequestContext context,
                                                std::shared_ptr<dispatch::AppHandle> app);
// Ends the client's keep-alive; with only_key, only when it renews that key.
platform::Task<void> stop_listen_key_keepalive(binance::BinanceClient client,
                                               std::optional<std::string> only_key = std::nullopt);

}  // namespace norvane::streams
