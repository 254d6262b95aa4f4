#pragma once
// The exchange state shared by every BinanceClient of the process: the pooled HTTP client, the ban
// flag and lift time, the used-weight counter with the time of its last update, the API semaphore,
// the bulk lock, the precision and exchange-information caches, and the REST hosts.
//
// Contract:
// - global_exchange_state() creates the process-wide state once (safe against concurrent first
//   uses) and keeps it until exit; every BinanceClient::create() shares it, so a ban or a weight
//   reading seen through one client holds for all. Tests build their own ExchangeState with
//   make_exchange_state() and hand it to BinanceClient's constructor.
// - All members are thread-safe: atomics, a blocking mutex held only around one time point, and
//   asynchronous cells.
// - The ban handler is the seam for ban detection and the ban phase of the request guard: the
//   default one only refuses while the ban flag is set; the ban keeper replaces it at start-up
//   with set_ban_handler().
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "exchange/symbol_rules.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::binance {

class BinanceClient;

// The failure of an exchange operation. what() is the operation's own text (shown to the trader);
// cause() is the underlying error (transport, parser), kept apart so a full rendering can read
// "text: cause". Neither ever carries an API key or secret.
class ExchangeError : public std::runtime_error {
 public:
  explicit ExchangeError(const std::string& text, std::string cause = {}, int status = 0)
      : std::runtime_error(text), cause_(std::move(cause)), status_(status) {}
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }
  // The HTTP status of the answer that failed the operation, 0 when none arrived.
  [[nodiscard]] int status() const noexcept { return status_; }
  // "text: cause", or the text alone without a cause.
  [[nodiscard]] std::string full() const { return cause_.empty() ? what() : std::string(what()) + ": " + cause_; }

 private:
  std::string cause_;
  int status_;
};

// Scheme, host and port of the two REST interfaces, without a trailing slash.
struct RestEndpoints {
  std::string futures = "https://fapi.binance.com";
  std::string spot = "https://api.binance.com";
  std::string ca_bundle;  // empty: the system's trust store

  // NORVANE_FUTURES_REST_URL, NORVANE_SPOT_REST_URL and NORVANE_CA_BUNDLE, else the real hosts.
  // Throws settings::Error naming the variable when one is invalid.
  [[nodiscard]] static RestEndpoints from_env();
};

// Ban detection and the ban phase of the request guard. Implementations must be thread-safe.
class BanHandler {
 public:
  virtual ~BanHandler() = default;
  // The ban phase of check_ban_status, after the weight phase has let the request through.
  // Throws ExchangeError with the refusal text to stop the request.
  virtual platform::Task<void> check(BinanceClient& client) = 0;
  // A failure answer of a call that watches for bans; acts on 418 and 429 only.
  virtual platform::Task<void> handle_ban_error(BinanceClient& client, int status, const std::string& body,
                                                const platform::Headers* headers) = 0;
};

// "🚫 SYSTEM BANNED! Remaining time: {} seconds. Request cancelled."
[[nodiscard]] std::string ban_refusal_text(std::int64_t remaining_seconds);

struct ExchangeState {
  std::shared_ptr<platform::Clock> clock;
  RestEndpoints endpoints;
  std::shared_ptr<platform::HttpClient> http_client;

  std::atomic<bool> is_banned{false};
  std::atomic<std::int64_t> ban_lift_time{0};  // seconds since the epoch, 0 = no end
  std::atomic<std::uint64_t> used_weight{0};
  std::mutex last_weight_update_mutex;  // blocking; held only to read or write the instant
  platform::Clock::steady_time last_weight_update;
  std::atomic<std::uint64_t> last_server_time_log{0};  // seconds since the epoch

  platform::Semaphore api_semaphore{4};
  platform::AsyncMutex bulk_lock;
  // (market, symbol) -> precision, market "futures" or "spot"; entries never expire.
  platform::AsyncCell<std::map<std::pair<std::string, std::string>, AssetPrecision>> precision_cache;
  // market -> exchange-information document with the instant it was stored.
  platform::AsyncCell<std::map<std::string, std::pair<nlohmann::json, platform::Clock::steady_time>>>
      exchange_info_cache;

  // Replaces the ban handler (start-up installs the ban keeper's).
  void set_ban_handler(std::shared_ptr<BanHandler> handler);
  [[nodiscard]] std::shared_ptr<BanHandler> ban_handler() const;

  // Seconds until the ban lifts when the lift time is ahead, else 300.
  [[nodiscard]] std::int64_t ban_remaining_seconds() const;

 private:
  mutable std::mutex ban_handler_mutex_;
  std::shared_ptr<BanHandler> ban_handler_;
};

// The HTTP settings of the exchange's pooled client: 30 s request, 10 s connect, 90 s idle,
// 10 idle per host, TCP keep-alive 60 s, no-delay, no redirects, no cookies, and the proxy of
// NORVANE_PROXY (see proxy_from_env).
[[nodiscard]] platform::HttpConfig exchange_http_config(const RestEndpoints& endpoints);

// Applies NORVANE_PROXY to config: unset or blank leaves the system proxy handling; a valid
// http(s) address (scheme optional) routes everything through it; anything else is logged as
// invalid and ignored. Credentials in the value are never logged.
void apply_proxy_setting(platform::HttpConfig& config, const char* value);

// A state with its own HTTP client (built from exchange_http_config, a default client when that
// fails), the default ban handler and the weight time stamp at "now".
[[nodiscard]] std::shared_ptr<ExchangeState> make_exchange_state(std::shared_ptr<platform::Clock> clock,
                                                                 RestEndpoints endpoints);

// The process-wide state: endpoints from the environment, the process default clock.
[[nodiscard]] std::shared_ptr<ExchangeState> global_exchange_state();

}  // namespace norvane::binance
