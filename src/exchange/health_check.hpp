#pragma once
// The exchange health check: can this machine reach the futures REST interface, and where does
// the road break if not. Four stages in order — name resolution, a TCP connection, a HEAD of the
// base address through the shared HTTP client, a GET of "/fapi/v1/time" — stopping at the first
// that fails.
//
// Contract:
// - Probes the host and port of the futures base setting (port 443 when the setting names none),
//   whatever the client's market type.
// - Answers the report {"details", "dnsOk", "error", "failedStage", "httpOk", "tcpOk", "tlsOk"}
//   (keys ascending); a failing stage is part of the report, not an error. The only error is the
//   ban refusal (ExchangeError with the ban text), thrown while the ban flag is set, before
//   anything is tested.
// - Limits (5 s, 10 s, 10 s, 15 s) run on the state's clock. Changes no state; runs may overlap.
#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"

namespace norvane::binance {

class BinanceClient;

[[nodiscard]] platform::Task<nlohmann::json> binance_http_health_check(BinanceClient& client);

}  // namespace norvane::binance
