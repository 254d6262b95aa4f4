#pragma once
// The exchange state shared by every BinanceClient of the process: the pooled HTTP client, the ban
// flag and lift time, the used-weight counter with the time of its last update, the API semaphore,
// the bulk lock, the precision and exchange-information caches, the shared trade-history pages
// and the REST hosts.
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
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.hpp"
#include "exchange/symbol_rules.hpp"
#include "exchange/trade_pages.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::binance {

class BinanceClient;

// Whether a failed request may have reached the exchange.
enum class Reached {
  no,     // refused here (guard, credentials, input) or failed before anything left the machine
  maybe,  // it may have arrived: an answer came back, or the transport failed after sending began
};

// The failure of an exchange operation. what() is the operation's own text (shown to the trader);
// cause() is the underlying error (transport, parser), kept apart so a full rendering can read
// "text: cause". Callers decide what to do from the fields, never from the texts: the HTTP status,
// the exchange's own error code and message when its answer carried them, the answer's
// Retry-After, and whether the request may have reached the exchange (a request that may have
// arrived is never repeated blindly: an order could go out twice). No field or text ever carries
// an API key or secret.
class ExchangeError : public std::runtime_error {
 public:
  // Refused or failed before sending: nothing reached the exchange.
  explicit ExchangeError(const std::string& text) : std::runtime_error(text) {}
  // A failure with an underlying cause (transport, parse).
  ExchangeError(const std::string& text, std::string cause, Reached reached)
      : std::runtime_error(text), cause_(std::move(cause)), reached_(reached) {}

  // A failure answer (any status): reads {"code": <integer>, "msg": <text>} from a JSON body and
  // the Retry-After header (whole seconds) when they are there.
  [[nodiscard]] static ExchangeError from_answer(const std::string& text, int status, std::string_view body,
                                                 const platform::Headers* headers = nullptr);

  // The same failure under another text (an operation naming itself); every field is kept.
  [[nodiscard]] ExchangeError with_text(const std::string& text) const;

  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }
  // The HTTP status of the answer that failed the operation, 0 when none arrived.
  [[nodiscard]] int status() const noexcept { return status_; }
  // The exchange's error code ("code" of its error answer, e.g. -1021), when the answer had one.
  [[nodiscard]] std::optional<std::int64_t> code() const noexcept { return code_; }
  // The exchange's error message ("msg"), empty when the answer had none.
  [[nodiscard]] const std::string& exchange_message() const noexcept { return message_; }
  // The answer's body as received (empty when none arrived or it could not be read).
  [[nodiscard]] const std::string& body() const noexcept { return body_; }
  // The answer's Retry-After in whole seconds, when it carried a usable one.
  [[nodiscard]] std::optional<std::chrono::seconds> retry_after() const noexcept { return retry_after_; }
  [[nodiscard]] bool request_sent() const noexcept { return reached_ == Reached::maybe; }
  // The exchange refused the request's timestamp (code -1021, or its message says so).
  [[nodiscard]] bool timestamp_rejected() const noexcept;
  // "text: cause", or the text alone without a cause.
  [[nodiscard]] std::string full() const { return cause_.empty() ? what() : std::string(what()) + ": " + cause_; }

 private:
  std::string cause_;
  int status_ = 0;
  std::optional<std::int64_t> code_;
  std::string message_;
  std::string body_;
  std::optional<std::chrono::seconds> retry_after_;
  Reached reached_ = Reached::no;
};

// How a transport failure of a send counts: an error raised before the request could leave
// (connect, proxy, TLS handshake, malformed request) reached nothing; any other may have arrived.
[[nodiscard]] Reached reached_of(const platform::HttpError& error) noexcept;

// Scheme, host and port of the two REST interfaces and the two stream hosts, without a trailing
// slash.
struct RestEndpoints {
  std::string futures = "https://fapi.binance.com";
  std::string spot = "https://api.binance.com";
  std::string ca_bundle;  // empty: the system's trust store
  std::string futures_ws = "wss://fstream.binance.com";
  std::string spot_ws = "wss://stream.binance.com:9443";

  // NORVANE_FUTURES_REST_URL, NORVANE_SPOT_REST_URL, NORVANE_FUTURES_WS_URL, NORVANE_SPOT_WS_URL and
  // NORVANE_CA_BUNDLE, else the real hosts. Throws settings::Error naming the variable when one is
  // invalid.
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

// A ban end in milliseconds since the epoch as the lift time in seconds, rounded up (1000 -> 1,
// 1001 -> 2, 0 -> 0, -1500 -> -1).
[[nodiscard]] std::int64_t ban_end_seconds(std::int64_t end_ms) noexcept;

// "🚫 SYSTEM BANNED! Remaining time: {} seconds. Request cancelled."
[[nodiscard]] std::string ban_refusal_text(std::int64_t remaining_seconds);

struct ExchangeState {
  std::shared_ptr<platform::Clock> clock;
  RestEndpoints endpoints;
  std::shared_ptr<platform::HttpClient> http_client;

  std::atomic<bool> is_banned{false};
  // Seconds since the epoch, 0 = no end. An end given in milliseconds is rounded up to the next
  // whole second (ban_end_seconds), so no request leaves before the exchange's own end.
  std::atomic<std::int64_t> ban_lift_time{0};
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
  // The last known position mode per API key (hedge flag, when it was stored); an entry answers
  // for 300 s. Process-wide, so every client and command shares what one of them learned.
  platform::AsyncCell<std::map<std::string, std::pair<bool, platform::Clock::steady_time>>> position_modes;
  // Identical trade-history pages of every client and command: one request at a time, its answer
  // kept a few seconds (trade_pages.hpp).
  TradePageShare trade_pages;

  // Replaces the ban handler (start-up installs the ban keeper's).
  void set_ban_handler(std::shared_ptr<BanHandler> handler);
  [[nodiscard]] std::shared_ptr<BanHandler> ban_handler() const;

  // The program's application handle, set once at setup: ban events of a client that has no
  // handle of its own (the short-lived clients of single commands) go out through it, so the web
  // part and the request queue hear of every ban whichever client met it.
  void set_app_handle(std::shared_ptr<dispatch::AppHandle> handle);
  [[nodiscard]] std::shared_ptr<dispatch::AppHandle> app_handle() const;

  // Seconds until the ban lifts when the lift time is ahead, else 300.
  [[nodiscard]] std::int64_t ban_remaining_seconds() const;

 private:
  mutable std::mutex ban_handler_mutex_;
  std::shared_ptr<BanHandler> ban_handler_;
  mutable std::mutex app_handle_mutex_;
  std::shared_ptr<dispatch::AppHandle> app_handle_;
};

// The HTTP settings of the exchange's pooled client: 30 s request, 10 s connect, 90 s idle,
// 10 idle per host, TCP keep-alive 60 s, no-delay, no redirects, no cookies, and the proxy of
// NORVANE_PROXY (see proxy_from_env).
[[nodiscard]] platform::HttpConfig exchange_http_config(const RestEndpoints& endpoints);

// Applies NORVANE_PROXY to config: unset or blank leaves the system proxy handling; a valid
// http(s) address (scheme optional) routes everything through it; anything else is logged as
// invalid and ignored. Credentials in the value are never logged.
void apply_proxy_setting(platform::HttpConfig& config, const char* value);

// The one thread the exchange's REST transfers run on (made on first use). Tasks run there, like
// the order commands, send a request and read its answer without a thread hand-off; others reach
// it through the HTTP client, which resumes each caller on its own executor.
[[nodiscard]] platform::Runtime& rest_runtime();

// A state with its own HTTP client (built from exchange_http_config, a default client when that
// fails) running on rest_runtime(), the default ban handler and the weight time stamp at "now".
[[nodiscard]] std::shared_ptr<ExchangeState> make_exchange_state(std::shared_ptr<platform::Clock> clock,
                                                                 RestEndpoints endpoints);

// The process-wide state: endpoints from the environment, the process default clock.
[[nodiscard]] std::shared_ptr<ExchangeState> global_exchange_state();

}  // namespace norvane::binance
