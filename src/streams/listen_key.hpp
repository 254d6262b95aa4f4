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
#include <string>
#include <string_view>

#include "exchange/binance_client.hpp"
#include "exchange/request_context.hpp"
#include "platform/runtime.hpp"

namespace norvane::streams {

inline constexpr const char* kCreateFailedText = "Failed to create listen key";
inline constexpr const char* kKeepaliveFailedText = "Failed to keep alive listen key";
inline constexpr const char* kCloseFailedText = "Failed to close listen key";

// The first 4 characters and "…": how a listen key may appear in a log line or an error text.
[[nodiscard]] std::string short_key(std::string_view key);
// ^[A-Za-z0-9]{1,128}$
[[nodiscard]] bool valid_listen_key(std::string_view key) noexcept;

// The error text a create failure answer gets: the IP-restriction message, the IP-ban message
// or "Failed to create listen key: <status reason> <body>".
[[nodiscard]] std::string create_failure_text(int status, std::string_view body);

platform::Task<std::string> create_listen_key(binance::BinanceClient client, binance::RequestContext context);
platform::Task<void> keepalive_listen_key(binance::BinanceClient client, binance::RequestContext context,
                                          std::string key);
platform::Task<void> close_listen_key(binance::BinanceClient client, binance::RequestContext context, std::string key);

}  // namespace norvane::streams
