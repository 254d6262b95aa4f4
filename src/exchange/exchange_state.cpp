#include "exchange/exchange_state.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::binance {
namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// Refuses while the ban flag is set; the ban keeper's handler adds detection, lifting and events.
class FlagOnlyBanHandler final : public BanHandler {
 public:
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

}  // namespace

std::string ban_refusal_text(std::int64_t remaining_seconds) {
  return fmt::format("🚫 SYSTEM BANNED! Remaining time: {} seconds. Request cancelled.", remaining_seconds);
}

RestEndpoints RestEndpoints::from_env() {
  const auto settings = settings::Endpoints::from_env();
  RestEndpoints e;
  e.futures = settings.futures_rest.str();
  e.spot = settings.spot_rest.str();
  e.ca_bundle = settings.ca_bundle.value_or("");
  return e;
}

void ExchangeState::set_ban_handler(std::shared_ptr<BanHandler> handler) {
  std::lock_guard lock(ban_handler_mutex_);
  ban_handler_ = std::move(handler);
}

std::shared_ptr<BanHandler> ExchangeState::ban_handler() const {
  std::lock_guard lock(ban_handler_mutex_);
  return ban_handler_;
}

std::int64_t ExchangeState::ban_remaining_seconds() const {
  const std::int64_t lift = ban_lift_time.load();
  const std::int64_t now_s = clock->epoch_ms() / 1000;
  return (lift > 0 && lift > now_s) ? lift - now_s : 300;
}

void apply_proxy_setting(platform::HttpConfig& config, const char* value) {
  if (value == nullptr || blank(value)) return;
  auto proxy = platform::parse_proxy(value);
  if (!proxy) {
    logger().error("❌ Geçersiz proxy adresi: {}", platform::redact_credentials(value));
    return;
  }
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

std::shared_ptr<ExchangeState> make_exchange_state(std::shared_ptr<platform::Clock> clock, RestEndpoints endpoints) {
  auto state = std::make_shared<ExchangeState>();
  state->clock = std::move(clock);
  state->endpoints = std::move(endpoints);
  try {
    state->http_client = platform::HttpClient::create(exchange_http_config(state->endpoints));
  } catch (const std::exception& e) {
    logger().error("Failed to create global optimized HTTP client, using default: {}", e.what());
    platform::HttpConfig fallback;
    fallback.follow_redirects = true;
    fallback.ca_bundle = state->endpoints.ca_bundle;
    state->http_client = platform::HttpClient::create(fallback);
  }
  state->last_weight_update = state->clock->steady_now();
  state->set_ban_handler(std::make_shared<FlagOnlyBanHandler>(*state));
  return state;
}

std::shared_ptr<ExchangeState> global_exchange_state() {
  static const std::shared_ptr<ExchangeState> state =
      make_exchange_state(platform::default_clock(), RestEndpoints::from_env());
  return state;
}

}  // namespace norvane::binance
