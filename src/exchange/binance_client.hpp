#pragma once
// BinanceClient: the native part's one road to the exchange's REST interfaces, and the holder of
// what the exchange calls share: credentials, market type ("futures" or "spot", selecting base
// address and API version), the application handle for events, the e-mail service, the stream
// state and small caches, plus handles to the process-wide ExchangeState.
//
// Contract:
// - A copy of a client shares every cell with the original (background tasks take copies).
// - Accessors are asynchronous, take exactly one cell's lock and never fail.
// - Signed requests go through send_signed() (the one signing recipe: guard, the command's
//   RequestContext (keys and market), timestamp and recvWindow, percent-encoded query, HMAC signature, X-MBX-APIKEY
//   header, weight reading, ban hand-over, one retry on a rejected timestamp). Failures are ExchangeError whose fields
//   (status, exchange code and message, Retry-After, request_sent) say what happened and whose texts never carry the
//   API key or secret.
// - Time (timestamps, the throttle's waits, the weight decay) comes from the state's clock.
// Thread-safety: every member may be called from any task on any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "exchange/account_reads.hpp"
#include "exchange/exchange_state.hpp"
#include "exchange/request_context.hpp"
#include "exchange/symbol_rules.hpp"
#include "exchange/trade_reads.hpp"
#include "exchange/types.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::mail {
class EmailService;
}

namespace norvane::binance {

// HMAC-SHA256 of query under secret, 64 lower-case hex digits.
[[nodiscard]] std::string create_signature(std::string_view query, std::string_view secret);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined by "&" in the given order, each name and value percent-encoded.
[[nodiscard]] std::string build_query(const QueryParams& params);

// Where a signed request takes its timestamp.
enum class TimeSource {
  offset_clock,        // get_timestamp_ms (the local clock corrected by the client's offset)
  local_clock,         // the local clock as it is
  synced_offset,       // sync_server_time_offset's server time; the local clock when that fails
  market_server_time,  // futures or spot server time by market type; see fail_on_clock_error
};

// Which REST host a request goes to.
enum class Host {
  by_market,  // the spot host when the context's market is "spot", else the futures host
  futures,
  spot,
};

// Which fresh clock a rejected timestamp is retried with.
enum class RetryClock {
  sync_offset,          // sync_server_time_offset's server time
  futures_server_time,  // the futures server time, also on spot
  market_server_time,   // the spot server time when the context's market is "spot", else the futures one
};

// One signed exchange request. The defaults suit an operation that asks for nothing special.
struct SignedRequest {
  platform::HttpMethod method = platform::HttpMethod::get;
  std::string endpoint;                    // "openOrders", "order", "positionRisk" ...
  std::optional<std::string> api_version;  // "fapi/v2"; default: "api/v3" on spot, else "fapi/v1"
  Host host = Host::by_market;
  QueryParams params;           // before timestamp and recvWindow, in this order
  QueryParams trailing_params;  // after timestamp and recvWindow
  // 0: 10000 when the market type is "spot", else 5000.
  int recv_window = 0;
  TimeSource time_source = TimeSource::offset_clock;
  std::int64_t spot_time_margin_ms = 0;  // subtracted from an offset- or local-clock timestamp on spot
  std::int64_t fallback_margin_ms = 0;   // subtracted from the local clock standing in for a server time
  bool fail_on_clock_error = false;      // market_server_time: fail instead of using the local clock
  bool heavy = false;                    // holds one of the API semaphore's 4 permits
  bool guard = true;                     // runs check_ban_status first
  bool watch_bans = true;                // failure answers go to the ban handler
  std::optional<std::chrono::milliseconds> body_limit = std::chrono::seconds(5);
  RetryClock retry_clock = RetryClock::sync_offset;
  // Non-empty: the signed URL is logged at Warn as "🎯🎯🎯 <label>: Final URL=<url>", its
  // signature left out (the whole URL would be a replayable signed request).
  std::string url_log_label;
  // The query sorted by name (byte order) with "timestamp" and "recvWindow" in their places,
  // instead of the two appended after params.
  bool sorted_query = false;
  // false: a rejected timestamp fails like any other answer (the caller retries itself).
  bool timestamp_retry = true;
  // Set: which failure bodies count as a rejected timestamp, instead of ExchangeError::timestamp_rejected.
  bool (*timestamp_refused)(std::string_view body) = nullptr;
  // Non-empty: logged at Warn just before the timestamp retry.
  std::string retry_warning;
  // false: the retry's answer does not update the used weight.
  bool retry_reads_weight = true;
  // The text of the retry's transport failure, instead of kSendRetryFailedText.
  std::optional<std::string> retry_send_failed_text;
  // Set: a failure answer fails with "<refusal_text>: <status with reason phrase> <body>" instead
  // of request_failed_text(body). A server time that cannot be read for the retry keeps its own error.
  std::optional<std::string> refusal_text;
  // false: the answer's used-weight header is not read.
  bool read_weight = true;
  // Set: the timestamp sent, instead of one from time_source.
  std::optional<std::int64_t> timestamp;
  // The text of a transport failure, instead of kSendFailedText.
  std::optional<std::string> send_failed_text;
  // false: no recvWindow pair (the listen-key calls).
  bool send_recv_window = true;
  // false: a key-only request, neither timestamp nor signature (the spot listen-key calls).
  bool sign = true;
};

// Texts of send_signed's failures. An operation with texts of its own catches the ExchangeError
// and raises ExchangeError::with_text, built from the fields (status, body, exchange code).
inline constexpr const char* kSendFailedText = "Failed to send request";
inline constexpr const char* kSendRetryFailedText = "Failed to send request (retry)";
inline constexpr const char* kBodyTimeoutText = "Response text read timeout";
// "API request failed: <body>"
[[nodiscard]] std::string request_failed_text(std::string_view body);

// A success answer (status 200 to 299) of a signed request.
struct SignedAnswer {
  int status = 0;
  platform::Headers headers;
  std::string body;
};

// The running account stream task: its handle, the channel that closes when it has ended, and
// the keys and market its listen keys belong to.
struct AccountTaskSlot {
  platform::TaskHandle task;
  platform::Receiver<int> ended;
  RequestContext context;
};

class BinanceClient {
 public:
  // The futures REST host and version unless the market type is exactly "spot".
  static constexpr const char* kFuturesVersion = "fapi/v1";
  static constexpr const char* kSpotVersion = "api/v3";

  // A client on the process-wide state; logs its creation.
  [[nodiscard]] static BinanceClient create();
  // A client on the given state (tests, tools).
  explicit BinanceClient(std::shared_ptr<ExchangeState> state);

  [[nodiscard]] platform::Task<std::string> get_base_url() const;
  [[nodiscard]] platform::Task<std::string> get_api_version() const;
  [[nodiscard]] platform::Task<std::string> get_market_type() const;
  platform::Task<void> set_market_type(std::string market_type);
  [[nodiscard]] platform::Task<std::optional<types::BinanceCredentials>> get_credentials() const;
  // Refuses (ExchangeError naming the field, never its value; the stored ones stay) credentials
  // that types::credentials_problem finds unusable.
  platform::Task<void> set_credentials(types::BinanceCredentials credentials);
  // The process-wide client, after the hourly pool check.
  [[nodiscard]] platform::Task<std::shared_ptr<platform::HttpClient>> get_http_client() const;
  platform::Task<void> set_app_handle(std::shared_ptr<dispatch::AppHandle> handle);
  platform::Task<void> set_email_service(std::shared_ptr<mail::EmailService> service);
  platform::Task<void> set_user_email(std::string email);
  platform::Task<void> set_ip_addresses(std::string old_ip, std::string new_ip);

  // ---- signing and server time --------------------------------------------------------------
  [[nodiscard]] std::string create_signature(std::string_view query, std::string_view secret) const {
    return binance::create_signature(query, secret);
  }
  // Local clock in ms minus the server-time offset.
  [[nodiscard]] std::int64_t get_timestamp_ms() const;
  [[nodiscard]] platform::Task<std::int64_t> get_futures_server_time() const;
  [[nodiscard]] platform::Task<std::int64_t> get_spot_server_time() const;
  // Fetches the futures clock, stores local minus server as the offset, answers the server time.
  platform::Task<std::int64_t> sync_server_time_offset();
  [[nodiscard]] std::int64_t server_time_offset_ms() const { return cells_->server_time_offset_ms.load(); }

  // ---- account reads (account_reads.cpp) ----------------------------------------------------
  // Each reads with the context's keys on the context's market and throws ExchangeError with the
  // operation's own text. See account_reads.hpp for what each answers.
  [[nodiscard]] platform::Task<std::vector<types::FuturesOrder>> get_futures_orders(const RequestContext& context,
                                                                                    std::optional<std::string> symbol);
  [[nodiscard]] platform::Task<types::FuturesOrder> get_futures_order(const RequestContext& context, std::string symbol,
                                                                      std::uint64_t order_id);
  [[nodiscard]] platform::Task<bool> get_futures_position_mode(const RequestContext& context);
  platform::Task<void> set_futures_position_mode(const RequestContext& context, bool dual);
  [[nodiscard]] platform::Task<std::vector<types::FuturesSymbolPosition>> get_futures_positions(
      const RequestContext& context);
  [[nodiscard]] platform::Task<nlohmann::json> get_spot_account(const RequestContext& context);
  [[nodiscard]] platform::Task<types::FuturesAccountBalanceSummary> get_futures_account_balance_summary(
      const RequestContext& context);
  [[nodiscard]] platform::Task<WalletOverview> get_user_wallet_balances_summary(const RequestContext& context);

  // ---- trade history (trade_reads.cpp) -------------------------------------------------------
  // The context's market picks the endpoint; the symbol is sent as given. See trade_reads.hpp.
  [[nodiscard]] platform::Task<std::vector<types::UserTrade>> fetch_user_trades_page(
      const RequestContext& context, std::string symbol, std::uint32_t page_size,
      std::optional<std::uint64_t> end_time);
  [[nodiscard]] platform::Task<std::vector<types::UserTrade>> fetch_user_trades_page_from_id(
      const RequestContext& context, std::string symbol, std::uint32_t page_size, std::optional<std::uint64_t> from_id);
  // page_size: 1000 when absent, else clamped to 1..1000; page_budget: 5000 when absent, else at least 1.
  [[nodiscard]] platform::Task<std::vector<types::UserTrade>> get_user_trades_all_from_id(
      const RequestContext& context, std::string symbol, std::optional<std::uint64_t> start_id,
      std::optional<std::uint32_t> page_size, std::optional<std::uint32_t> page_budget, bool deep);
  [[nodiscard]] platform::Task<std::vector<types::MergedTrade>> get_merged_user_trades(
      const RequestContext& context, std::string symbol, std::optional<std::uint32_t> limit, bool deep);

  // ---- order history (order_history.cpp) ------------------------------------------------------
  // The newest FILLED orders of the symbol (all symbols when empty) on the context's market,
  // newest first. See order_history.hpp.
  [[nodiscard]] platform::Task<std::vector<types::FuturesOrder>> get_futures_order_history(
      const RequestContext& context, std::string symbol, std::optional<std::uint32_t> limit);

  // The signing recipe with the context's keys on the context's market; answers the success
  // answer or throws ExchangeError. Never reads the client's credential or market-type cells.
  platform::Task<SignedAnswer> send_signed(const RequestContext& context, SignedRequest request);

  // ---- request weight -------------------------------------------------------------------------
  // The decayed estimate of the used weight.
  [[nodiscard]] std::uint64_t get_used_weight() const;
  void update_used_weight(std::uint64_t weight) const;
  void update_weight_from_headers(const platform::Headers& headers) const;
  // Weight phase then ban phase; throws ExchangeError with the refusal text.
  platform::Task<void> check_ban_status();

  // ---- exchange information, symbol rules, tickers (exchange_info.cpp) ---------------------
  // The exchange-information document of the client's market, from the process-wide cache while
  // it is younger than one hour. The ban and weight guard runs first, also for a cached document.
  // Failures: the guard's text, "Failed to fetch exchange info", "Exchange info API request
  // failed: {status} {body}" (the ban handler has seen the answer), "Failed to parse exchange
  // info response".
  [[nodiscard]] platform::Task<json::Value> get_exchange_info();
  // The same on the given market type instead of the client's (a command's own market).
  [[nodiscard]] platform::Task<json::Value> exchange_info_on(std::string market_type);
  // Tick and step size of the symbol (exact text, case kept) on the client's market, cached per
  // (market, symbol) until exit; a cached symbol needs no request and passes no guard. Missing or
  // unreadable filters give 0.01 and 0.001. Failures: those of get_exchange_info, "Symbol {}
  // not found in exchange info" (nothing cached).
  [[nodiscard]] platform::Task<AssetPrecision> get_asset_precision(std::string symbol);
  [[nodiscard]] platform::Task<AssetPrecision> asset_precision_on(std::string market_type, std::string symbol);
  // The public 24-hour statistics of one symbol on the client's market ("USDTTRY" always on
  // spot), also put into this client's ticker cache. The symbol must be 1 to 32 letters or
  // digits ("Invalid symbol"). Failures: the guard's text, "Failed to Fetch ticker", "Ticker
  // API request failed: {status} {body}", "Failed to parse ticker response".
  [[nodiscard]] platform::Task<types::MarketTicker> get_ticker(std::string symbol);

  [[nodiscard]] const std::shared_ptr<ExchangeState>& state() const noexcept { return state_; }
  // The handle set with set_app_handle.
  [[nodiscard]] platform::Task<std::shared_ptr<dispatch::AppHandle>> get_app_handle() const;
  // Where this client's ban events go: its own handle, else the program's (ExchangeState::app_handle).
  [[nodiscard]] platform::Task<std::shared_ptr<dispatch::AppHandle>> ban_event_handle() const;

  // Per-client cells. Fields used by other subsystems (streams, order entry, positions) live
  // here with their initial values; only this client's own operations are implemented here.
  struct Cells {
    explicit Cells(platform::Clock::steady_time now) : pool_checked_at(now) {}
    platform::AsyncCell<std::optional<types::BinanceCredentials>> credentials;
    platform::AsyncCell<std::optional<platform::Sender<std::string>>> market_ws_sender;
    platform::AsyncCell<std::optional<platform::Sender<std::string>>> account_ws_sender;
    // The account stream (streams/account_stream.hpp): the key of the current stream, the one
    // keep-alive task and the key it renews, the running task's end signal (its channel closes
    // when the task has ended) and the stop generation (a task runs while it holds the current one).
    platform::AsyncCell<std::optional<std::pair<platform::TaskHandle, std::string>>> keepalive_task;
    platform::AsyncCell<std::optional<std::string>> listen_key;
    platform::AsyncCell<std::optional<AccountTaskSlot>> account_ws_task;
    std::atomic<std::uint64_t> account_generation{0};
    platform::AsyncCell<std::map<std::string, types::MarketTicker>> ticker_cache;
    platform::AsyncCell<std::map<std::string, std::map<std::string, std::vector<types::KlineData>>>> klines;
    std::atomic<bool> market_ws_running{false};
    // A mutex beside the value rather than an AsyncCell: the weight warning must try it without waiting.
    platform::AsyncMutex app_handle_mutex;
    std::shared_ptr<dispatch::AppHandle> app_handle;
    std::atomic<std::int64_t> server_time_offset_ms{0};
    platform::AsyncCell<std::map<std::string, std::pair<std::int64_t, double>>> recent_orders;
    platform::AsyncCell<platform::Clock::steady_time> pool_checked_at;
    platform::AsyncCell<std::shared_ptr<mail::EmailService>> email_service;
    platform::AsyncCell<std::optional<std::string>> old_ip;
    platform::AsyncCell<std::optional<std::string>> new_ip;
    platform::AsyncCell<std::optional<std::string>> user_email;
    platform::AsyncCell<std::string> market_type{std::string("futures")};
    std::atomic<std::uint64_t> ws_connection_counter{0};
    platform::AsyncCell<
        std::optional<std::tuple<std::string, std::vector<types::FuturesSymbolPosition>, platform::Clock::steady_time>>>
        positions_cache;
    platform::AsyncCell<std::optional<platform::Clock::steady_time>> last_ban_notice;
  };
  [[nodiscard]] Cells& cells() const noexcept { return *cells_; }

 private:
  platform::Task<platform::HttpResponse> send_once(const SignedRequest& request, std::int64_t timestamp,
                                                   const std::string& url_prefix,
                                                   const types::BinanceCredentials& credentials,
                                                   const std::string& send_failed);
  platform::Task<std::int64_t> fresh_timestamp(const SignedRequest& request, bool spot);

  std::shared_ptr<ExchangeState> state_;
  std::shared_ptr<Cells> cells_;
};

}  // namespace norvane::binance
