/*
 * Builds the state that the exchange clients share and defines the error type their operations
 * throw. global_exchange_state reads the endpoints from the environment and calls
 * make_exchange_state, which creates the HTTP client on the REST thread and installs a ban handler
 * that does no more than check the flag. Failed answers become ExchangeError values whose fields
 * let callers decide without reading the text. The ban handler and the application handle can be
 * swapped at run time, each under its own mutex.
 */
#include "exchange/exchange_state.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::binance {
namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// True for the empty text as well, so a proxy variable set to nothing counts as unset.
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// Refuses while the ban flag is set; the ban keeper's handler adds detection, lifting and events.
class FlagOnlyBanHandler final : public BanHandler {
 public:
  // Keeps a plain reference because the state owns the handler: a shared_ptr back to the state
  // would form a cycle and neither would be freed. The handler must not be used after its state is
  // gone.
  explicit FlagOnlyBanHandler(ExchangeState& state) : state_(state) {}
  platform::Task<void> check(BinanceClient&) override {
    if (state_.is_banned.load()) throw ExchangeError(ban_refusal_text(state_.ban_remaining_seconds()));
    co_return;
  }
  platform::Task<void> handle_ban_error(BinanceClient&, int, const std::string&, const platform::Headers*) override {
    co_return;
  }

 private:
  ExchangeState& state_;
};

// Only a whole, non-negative number counts: " 30 " gives 30, while "1.5", "-5", an HTTP date or a
// number too large for 64 bits gives nothing.
std::optional<std::chrono::seconds> retry_after_seconds(const platform::Headers* headers) {
  if (headers == nullptr) return std::nullopt;
  const auto value = headers->get("Retry-After");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::int64_t seconds = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // pointer has to be compared too; without that, "1.5" would be read as 1.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

ExchangeError ExchangeError::from_answer(const std::string& text, int status, std::string_view body,
                                         const platform::Headers* headers) {
  // An answer arrived, so the request must count as possibly carried out, whatever the status
  // says.
  ExchangeError e(text, {}, Reached::maybe);
  e.status_ = status;
  e.body_ = std::string(body);
  e.retry_after_ = retry_after_seconds(headers);
  // Status, body and Retry-After are already stored at this point, so they survive a body that is
  // not JSON.
  try {
    const json::Value answer = json::parse(body);
    if (answer.is_object()) {
      const json::ObjectReader reader(answer, json::kRoot);
      e.code_ = reader.optional<std::int64_t>("code");
      e.message_ = reader.value_or<std::string>("msg", {});
    }
  } catch (const json::Error&) {
    // Not the exchange's error form (an HTML page, a proxy's text): no code, no message.
  }
  return e;
}

ExchangeError ExchangeError::with_text(const std::string& text) const {
  ExchangeError e(*this);
  // Assigns only the base class part, which holds the what() text; the code, status, body and
  // reached mark copied above stay as they were.
  static_cast<std::runtime_error&>(e) = std::runtime_error(text);
  return e;
}

bool ExchangeError::timestamp_rejected() const noexcept {
  static constexpr std::string_view kMarker = "Timestamp for this request is outside of the recvWindow";
  // An absent code compares unequal to -1021, so the message then decides. Only the parsed "msg"
  // is searched, not the raw body.
  return code_ == -1021 || message_.find(kMarker) != std::string::npos;
}

// Kinds not listed, such as any added later, fall to maybe, the answer that keeps callers from
// repeating a request that may have arrived.
Reached reached_of(const platform::HttpError& error) noexcept {
  switch (error.kind()) {
    case platform::HttpErrorKind::connect:
    case platform::HttpErrorKind::proxy:
    case platform::HttpErrorKind::tls:
    case platform::HttpErrorKind::invalid_request:
    case platform::HttpErrorKind::address_refused:
      return Reached::no;
    default:
      return Reached::maybe;
  }
}

// Dividing first avoids the overflow that adding 999 beforehand could cause near the largest
// value. A negative remainder adds nothing.
std::int64_t ban_end_seconds(std::int64_t end_ms) noexcept {
  // Division truncates toward zero; one more second for a positive remainder rounds up.
  return end_ms / 1000 + (end_ms % 1000 > 0 ? 1 : 0);
}

void ExchangeState::set_app_handle(std::shared_ptr<dispatch::AppHandle> handle) {
  std::lock_guard lock(app_handle_mutex_);
  app_handle_ = std::move(handle);
}

// Hands out a shared_ptr copy made under the lock, so the caller's handle stays alive even if
// another thread replaces it straight afterwards.
std::shared_ptr<dispatch::AppHandle> ExchangeState::app_handle() const {
  std::lock_guard lock(app_handle_mutex_);
  return app_handle_;
}

std::string ban_refusal_text(std::int64_t remaining_seconds) {
  return fmt::format("🚫 SYSTEM BANNED! Remaining time: {} seconds. Request cancelled.", remaining_seconds);
}

RestEndpoints RestEndpoints::from_env() {
  const auto settings = settings::Endpoints::from_env();
  RestEndpoints e;
  e.futures = settings.futures_rest.str();
  e.spot = settings.spot_rest.str();
  e.ca_bundle = settings.ca_bundle.value_or("");
  e.futures_ws = settings.futures_ws.str();
  e.spot_ws = settings.spot_ws.str();
  return e;
}

void ExchangeState::set_ban_handler(std::shared_ptr<BanHandler> handler) {
  std::lock_guard lock(ban_handler_mutex_);
  ban_handler_ = std::move(handler);
}

// Returns an owning copy: a check still running on the old handler can finish after
// set_ban_handler has installed a new one, and the mutex is not held while the handler works.
std::shared_ptr<BanHandler> ExchangeState::ban_handler() const {
  std::lock_guard lock(ban_handler_mutex_);
  return ban_handler_;
}

std::int64_t ExchangeState::ban_remaining_seconds() const {
  // Loaded once, so the comparison and the subtraction see the same value even if another thread
  // moves the lift time. With a lift at 1000 and the clock at 940500 ms, the result is 1000 - 940
  // = 60; at 1000 or later it is 300.
  const std::int64_t lift = ban_lift_time.load();
  const std::int64_t now_s = clock->epoch_ms() / 1000;
  return (lift > 0 && lift > now_s) ? lift - now_s : 300;
}

// Each early return leaves config untouched, so a bad address does not stop the client from being
// built.
void apply_proxy_setting(platform::HttpConfig& config, const char* value) {
  if (value == nullptr || blank(value)) return;
  auto proxy = platform::parse_proxy(value);
  if (!proxy) {
    logger().error("❌ Geçersiz proxy adresi: {}", platform::redact_credentials(value));
    return;
  }
  // Has to come before the move below, which empties proxy.
  logger().info("🌐 Proxy altyapısı aktif: {}", proxy->display());
  config.proxy_mode = platform::ProxyMode::explicit_;
  config.proxy = std::move(proxy);
}

platform::HttpConfig exchange_http_config(const RestEndpoints& endpoints) {
  platform::HttpConfig c;
  c.request_timeout = std::chrono::seconds(30);
  c.connect_timeout = std::chrono::seconds(10);
  c.idle_timeout = std::chrono::seconds(90);
  c.max_idle_per_host = 10;
  c.tcp_keepalive = std::chrono::seconds(60);
  c.tcp_nodelay = true;
  c.follow_redirects = false;
  c.cookie_store = false;
  c.ca_bundle = endpoints.ca_bundle;
  apply_proxy_setting(c, std::getenv("NORVANE_PROXY"));
  return c;
}

platform::Runtime& rest_runtime() {
  // First used while global_exchange_state is still building its state, so this runtime is
  // finished earlier and, at exit, destroyed after that static has let go of the state.
  static platform::Runtime runtime{1};
  return runtime;
}

std::shared_ptr<ExchangeState> make_exchange_state(std::shared_ptr<platform::Clock> clock, RestEndpoints endpoints) {
  auto state = std::make_shared<ExchangeState>();
  // The clock and endpoints must be set first, as the client settings and the weight time stamp
  // below read them.
  state->clock = std::move(clock);
  state->endpoints = std::move(endpoints);
  try {
    state->http_client =
        platform::HttpClient::create(exchange_http_config(state->endpoints), rest_runtime().executor());
  } catch (const std::exception& e) {
    logger().error("Failed to create global optimized HTTP client, using default: {}", e.what());
    platform::HttpConfig fallback;
    fallback.follow_redirects = true;
    fallback.ca_bundle = state->endpoints.ca_bundle;
    // Outside the try block: if this client cannot be created either, the exception reaches the
    // caller and no state is returned.
    state->http_client = platform::HttpClient::create(fallback, rest_runtime().executor());
  }
  state->last_weight_update = state->clock->steady_now();
  state->set_ban_handler(std::make_shared<FlagOnlyBanHandler>(*state));
  return state;
}

std::shared_ptr<ExchangeState> global_exchange_state() {
  // Initialisation of a local static runs once, with concurrent first callers waiting for it. If
  // it throws, for instance over an invalid endpoint variable, the next call tries again.
  static const std::shared_ptr<ExchangeState> state =
      make_exchange_state(platform::default_clock(), RestEndpoints::from_env());
  return state;
}

}  // namespace norvane::binance
