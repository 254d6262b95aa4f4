#pragma once
// FakeExchange: the exchange's REST interface (futures and spot) on 127.0.0.1, for tests and
// for end-to-end runs through the fake_exchange program.
//
// Contract:
// - Endpoints live in a registry (method + path, security, weight, mandatory parameters,
//   handler); add_endpoint() adds or replaces one. Built in: GET /fapi/v1/time, /api/v3/time,
//   /fapi/v1/ping, /api/v3/ping (public), the account reads of accounts() (signed), and
//   the signed test paths kFuturesTestSignedPath / kSpotTestSignedPath for any method, which
//   echo the verified parameters.
// - Market data (public): GET /fapi/v1/exchangeInfo and /api/v3/exchangeInfo built from the
//   market's symbol list (or a raw body set with set_exchange_info_body), GET .../ticker/24hr
//   (one symbol with `symbol`, else every symbol of the market) and GET .../klines, both read
//   from the price simulation, which is moved to the server clock before every read.
// - Key-only and signed endpoints check `X-MBX-APIKEY` against the known keys; signed ones then
//   check `timestamp` and `recvWindow` against this fake's server clock and the HMAC-SHA256
//   signature over the query string as sent (plus the body, if any) without the `signature`
//   pair, answering the exchange's own statuses and error bodies (see the error constants).
// - Every answer that is sent carries `X-MBX-USED-WEIGHT-1M`: the weight counted in the current
//   clock minute (fixed windows, like the exchange), the request's own weight included. A
//   scripted answer that already has the header keeps its value.
// - Scripted answers (enqueue) for a method + path come before the registry, so a test can
//   answer 429/418, an HTML 403, a delay or a dropped connection where it wants.
// - Every request is recorded by server(). Beside it the fake keeps what it answered: the status
//   and the first kAnswerBodyKeep bytes of the body, for every answer that goes out (scripted ones
//   included; a dropped connection has none). All members are thread-safe. Handlers run on a
//   server thread; they must not block for long.
// - The websocket side (streams()) takes every upgrade request on the same port.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback_server.hpp"
#include "exchange/fake_streams.hpp"
#include "exchange/market_sim.hpp"

namespace norvane::fakes {

class AccountBook;

enum class Market { futures, spot };

// NONE, key only (USER_STREAM, MARKET_DATA), signed (TRADE, USER_DATA).
enum class Security { none, api_key, signed_request };

inline constexpr const char* kFuturesTestSignedPath = "/fapi/v1/norvaneTest";
inline constexpr const char* kSpotTestSignedPath = "/api/v3/norvaneTest";

// The exchange's texts, used exactly.
inline constexpr const char* kMsgInvalidSignature = "Signature for this request is not valid.";
inline constexpr const char* kMsgOutsideRecvWindow = "Timestamp for this request is outside of the recvWindow.";
inline constexpr const char* kMsgAheadOfServer = "Timestamp for this request was 1000ms ahead of the server's time.";
inline constexpr const char* kMsgInvalidApiKey = "Invalid API-key, IP, or permissions for action.";
inline constexpr const char* kMsgApiKeyFormat = "API-key format invalid.";
inline constexpr const char* kMsgRecvWindowTooLarge = "recvWindow must be less than 60000.";

struct ExchangeCall {
  const Request& request;
  Market market;
  std::string api_key;  // empty on public endpoints
  // Query pairs then form-body pairs, percent-decoded, without `signature`.
  std::vector<std::pair<std::string, std::string>> params;
  std::int64_t server_time_ms = 0;

  [[nodiscard]] std::optional<std::string> param(std::string_view name) const;
};

using ExchangeHandler = std::function<Response(const ExchangeCall&)>;

// One symbol of a market's exchange information, and where its simulated price starts.
struct SymbolSpec {
  std::string symbol;
  double start_price = 100;
  std::string tick_size = "0.01";   // PRICE_FILTER tickSize
  std::string step_size = "0.001";  // LOT_SIZE stepSize (and minQty)
  bool price_filter = true;         // false: the symbol has no PRICE_FILTER
  bool lot_size = true;             // false: the symbol has no LOT_SIZE
  bool numeric_tick = false;        // tickSize written as a JSON number instead of text
  std::string status = "TRADING";   // the symbol's trading status in the exchange information
  // The price band around the symbol's price (futures PERCENT_PRICE around the mark price, spot
  // PERCENT_PRICE_BY_SIDE around the average price, the same multipliers for both sides). Wider
  // than most listed symbols have, so tests can rest orders well away from the price.
  std::string band_up = "1.5000";
  std::string band_down = "0.5000";
};

// The symbols a fresh fake lists on each market, with filter values of the real exchange.
[[nodiscard]] std::vector<SymbolSpec> default_symbols(Market market);

struct Endpoint {
  std::string method;
  std::string path;
  Security security = Security::none;
  unsigned weight = 1;
  std::vector<std::string> required;  // checked after the signature; -1102 when one is missing or empty
  ExchangeHandler handler;
};

[[nodiscard]] Market market_of_path(std::string_view path);

// {"code":<code>,"msg":<msg>} with the given HTTP status.
[[nodiscard]] Response exchange_error(unsigned status, int code, std::string_view msg);

// The exchange's text for a symbol its market does not list (code -1121).
inline constexpr const char* kInvalidSymbolText = "Invalid symbol.";
// 400 with -1121 "Invalid symbol.".
[[nodiscard]] Response invalid_symbol();
// 429 -1003 "Too many requests ..." (futures) / "Too much request weight used ..." (spot), with Retry-After.
[[nodiscard]] Response rate_limited_answer(Market market, unsigned retry_after_s, unsigned limit = 0);
// 418 -1003 "... IP banned until <until_ms>. ..." with Retry-After.
[[nodiscard]] Response banned_answer(Market market, std::int64_t until_ms, unsigned retry_after_s);
// The web firewall's HTML 403 page.
[[nodiscard]] Response waf_403_answer();

// What the fake answered one recorded request: its status, the start of its body and the
// `X-MBX-USED-WEIGHT-1M` value it sent (0 when the answer had none that reads as a number).
inline constexpr std::size_t kAnswerBodyKeep = 4096;
struct RecordedAnswer {
  unsigned status = 0;
  std::string body;  // the first kAnswerBodyKeep bytes
  std::uint64_t used_weight = 0;
};

class FakeExchange {
 public:
  explicit FakeExchange(unsigned short port = 0, std::size_t threads = 1);
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  void stop();
  [[nodiscard]] unsigned short port() const;
  [[nodiscard]] std::string base_url() const;
  // Raw scripting, recording and the upgrade hook.
  [[nodiscard]] LoopbackServer& server();
  // The accounts behind the signed reads (account_book.hpp).
  [[nodiscard]] AccountBook& accounts();
  [[nodiscard]] FakeStreams& streams();

  void add_endpoint(Endpoint endpoint);
  void add_api_key(std::string api_key, std::string secret);
  void remove_api_key(const std::string& api_key);

  // Server clock: system clock + offset, unless frozen at a value (then advance_time moves it).
  void set_time_offset_ms(std::int64_t offset_ms);
  void freeze_time(std::int64_t server_ms);
  void advance_time(std::int64_t ms);
  void unfreeze_time();
  [[nodiscard]] std::int64_t now_ms() const;

  // Weight of the current minute window (the next answer adds its own weight to it).
  void set_used_weight(std::uint64_t weight);
  [[nodiscard]] std::uint64_t used_weight() const;

  // Market data. add_symbol adds or replaces a symbol on one market and (re)starts its price
  // path at start_price now; remove_symbol takes it off that market's lists.
  void add_symbol(Market market, SymbolSpec spec);
  void remove_symbol(Market market, const std::string& symbol);
  // Answer exactly this body (status 200) for the market's exchange information; nullopt goes back
  // to the generated document.
  void set_exchange_info_body(Market market, std::optional<std::string> body);
  // The listed symbol's spec on the market (its grids), nullopt when it is not listed.
  [[nodiscard]] std::optional<SymbolSpec> symbol_spec(Market market, const std::string& symbol) const;
  // The price simulation the REST answers (and streams) read; its seed is fixed per fake.
  [[nodiscard]] MarketSim& market_sim();

  void enqueue(std::string method, std::string path, Response response);
  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::vector<Request> requests(std::string_view method, std::string_view path) const;
  // The answer to the recorded request with this sequence number; nullopt while it is still being
  // answered, when its connection was dropped, or once the log was cleared.
  [[nodiscard]] std::optional<RecordedAnswer> answer_to(std::uint64_t sequence) const;
  // Clears the request log and the answers kept with it.
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::fakes
