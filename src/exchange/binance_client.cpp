/*
 * Signs and sends requests to the exchange while pacing them by the used request weight and the
 * ban state. send_signed drives a call: it passes the guard, picks host, version and timestamp,
 * lets send_once build and send the query, and repeats once with server time if the timestamp was
 * refused. Each response can feed its weight header back into the shared ExchangeState, where the
 * next check_ban_status reads it to decide on a delay. Ban, weight and HTTP client live in that
 * shared state; credentials, market type, clock offset and handle belong to the client's own
 * cells.
 */
#include "exchange/binance_client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

std::int64_t local_ms(const ExchangeState& s) { return s.clock->epoch_ms(); }

// An integer that fits a signed 64-bit value; fractions and exponents are not integers.
std::optional<std::int64_t> server_time_of(const json::Value& j) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("serverTime");
  if (it == j.end()) return std::nullopt;
  // The unsigned case is tested first because is_number_integer is true for unsigned values as
  // well; a value above INT64_MAX would otherwise turn negative in the conversion.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A partly read body is dropped whole, so an error text shows either the full answer or only its
// status.
std::string body_or_empty(const platform::HttpResponse& r) { return r.body_complete() ? r.body : std::string(); }

}  // namespace

std::string request_failed_text(std::string_view body) { return fmt::format("API request failed: {}", body); }

// ---- signing -----------------------------------------------------------------------------

std::string create_signature(std::string_view query, std::string_view secret) {
  // The secret is the HMAC key and the query the message, so the two arguments change places here.
  return crypto::hmac_sha256_hex(secret, query);
}

// Keeps the given order and repeated names, encoding both sides: {symbol, BTCUSDT}, {limit, 5}
// becomes symbol=BTCUSDT&limit=5. The signature covers exactly this text, so it must be sent
// unchanged.
std::string build_query(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += platform::percent_encode(name);
    out += '=';
    out += platform::percent_encode(value);
  }
  return out;
}

// ---- construction and accessors ----------------------------------------------------------------

BinanceClient::BinanceClient(std::shared_ptr<ExchangeState> state)
    : state_(std::move(state)), cells_(std::make_shared<Cells>(state_->clock->steady_now())) {}

// Clients made here share the process-wide state, and with it bans and weight, but each starts
// with its own cells and therefore without credentials from another client.
BinanceClient BinanceClient::create() {
  BinanceClient client(global_exchange_state());
  logger().info("✅ BinanceClient created with optimized HTTP client (connection pool enabled)");
  return client;
}

Task<std::string> BinanceClient::get_market_type() const { co_return co_await cells_->market_type.get(); }

Task<void> BinanceClient::set_market_type(std::string market_type) {
  co_await cells_->market_type.set(std::move(market_type));
}

Task<std::string> BinanceClient::get_base_url() const {
  // Only the exact text "spot" selects spot; any other market type gets the futures endpoint, and
  // get_api_version follows the same rule.
  const bool spot = co_await get_market_type() == "spot";
  co_return spot ? state_->endpoints.spot : state_->endpoints.futures;
}

Task<std::string> BinanceClient::get_api_version() const {
  const bool spot = co_await get_market_type() == "spot";
  co_return spot ? kSpotVersion : kFuturesVersion;
}

Task<std::optional<types::BinanceCredentials>> BinanceClient::get_credentials() const {
  co_return co_await cells_->credentials.get();
}

Task<void> BinanceClient::set_credentials(types::BinanceCredentials credentials) {
  // Throws before anything is registered or stored, so a rejected set leaves the earlier
  // credentials in use.
  if (auto problem = types::credentials_problem(credentials)) throw ExchangeError("Invalid credentials: " + *problem);
  // Registered before anything could log them.
  log::add_secret(credentials.apiKey);
  log::add_secret(credentials.secretKey);
  log::add_secret(credentials.apiSecret);
  co_await cells_->credentials.set(std::move(credentials));
}

Task<std::shared_ptr<platform::HttpClient>> BinanceClient::get_http_client() const {
  {
    auto checked = co_await cells_->pool_checked_at.lock();
    const auto now = state_->clock->steady_now();
    // The hour only decides when the log line appears and the interval restarts; the same shared
    // HTTP client is returned either way.
    if (now - *checked > std::chrono::seconds(3600)) {
      logger().info("🧹 Connection pool cleanup: Periyodik temizlik yapılıyor...");
      *checked = now;
    }
  }
  co_return state_->http_client;
}

Task<void> BinanceClient::set_app_handle(std::shared_ptr<dispatch::AppHandle> handle) {
  auto lock = co_await cells_->app_handle_mutex.lock();
  cells_->app_handle = std::move(handle);
}

Task<std::shared_ptr<dispatch::AppHandle>> BinanceClient::get_app_handle() const {
  auto lock = co_await cells_->app_handle_mutex.lock();
  co_return cells_->app_handle;
}

Task<std::shared_ptr<dispatch::AppHandle>> BinanceClient::ban_event_handle() const {
  auto own = co_await get_app_handle();
  co_return own ? own : state_->app_handle();
}

Task<void> BinanceClient::set_email_service(std::shared_ptr<mail::EmailService> service) {
  co_await cells_->email_service.set(std::move(service));
}

Task<void> BinanceClient::set_user_email(std::string email) { co_await cells_->user_email.set(std::move(email)); }

Task<void> BinanceClient::set_ip_addresses(std::string old_ip, std::string new_ip) {
  co_await cells_->old_ip.set(std::move(old_ip));
  co_await cells_->new_ip.set(std::move(new_ip));
}

// ---- server time -------------------------------------------------------------------------------

std::int64_t BinanceClient::get_timestamp_ms() const {
  // The offset is local minus server time, hence the subtraction: local 10500 against server 10000
  // gives 500, and a later local 12500 becomes 12000. Before the first sync the result depends on
  // the cell's initial offset.
  return local_ms(*state_) - cells_->server_time_offset_ms.load();
}

Task<std::int64_t> BinanceClient::get_futures_server_time() const {
  // Reads the flag directly instead of going through check_ban_status: it throws at once, waits
  // for no weight and never lifts a ban itself.
  if (state_->is_banned.load()) throw ExchangeError(ban_refusal_text(state_->ban_remaining_seconds()));
  platform::HttpResponse r;
  try {
    r = co_await state_->http_client->get(state_->endpoints.futures + "/fapi/v1/time");
  } catch (const std::exception& e) {
    throw ExchangeError("Failed to get futures server time", e.what(), Reached::maybe);
  }
  if (!r.ok()) {
    const std::string body = body_or_empty(r);
    throw ExchangeError::from_answer(fmt::format("Server time request failed: {} {}", r.status, body), r.status, body,
                                     &r.headers);
  }
  json::Value j;
  try {
    j = json::parse(r.text());
  } catch (const std::exception& e) {
    throw ExchangeError("Failed to parse server time json", e.what(), Reached::maybe);
  }
  const auto server_time = server_time_of(j);
  if (!server_time) throw ExchangeError("serverTime missing", {}, Reached::maybe);
  const std::int64_t now_ms = local_ms(*state_);
  const std::uint64_t now_s = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms / 1000);
  const std::uint64_t last = state_->last_server_time_log.load();
  // The first test keeps the unsigned difference from wrapping when the clock has been set back.
  // The stamp lives in the shared state, so the clients together log about once per five minutes.
  if (now_s > last && now_s - last > 300) {
    logger().warn("Sunucu zamanı alındı: {}", *server_time);
    state_->last_server_time_log.store(now_s);
  }
  co_return *server_time;
}

Task<std::int64_t> BinanceClient::get_spot_server_time() const {
  // Has no ban check of its own, unlike the futures variant; send_signed reaches it after its
  // guard when the request asks for one.
  auto http = co_await get_http_client();
  platform::HttpResponse r;
  try {
    r = co_await http->get(state_->endpoints.spot + "/api/v3/time");
  } catch (const std::exception& e) {
    throw ExchangeError("Failed to get spot server time", e.what(), Reached::maybe);
  }
  if (!r.ok()) {
    const std::string body = body_or_empty(r);
    throw ExchangeError::from_answer(fmt::format("Spot server time error: {} {}", r.status, body), r.status, body,
                                     &r.headers);
  }
  json::Value j;
  try {
    j = json::parse(r.text());
  } catch (const std::exception& e) {
    throw ExchangeError("Failed to parse spot server time", e.what(), Reached::maybe);
  }
  const auto server_time = server_time_of(j);
  if (!server_time) throw ExchangeError("Invalid spot server time response", {}, Reached::maybe);
  co_return *server_time;
}

Task<std::int64_t> BinanceClient::sync_server_time_offset() {
  const std::int64_t server_time = co_await get_futures_server_time();
  // Local time is taken after the answer has arrived, so the return trip ends up in the offset.
  // With equal clocks and 80 ms on the way back the offset is 80, and later timestamps run 80 ms
  // behind the server, not ahead of it. If the read throws, the old offset stays.
  cells_->server_time_offset_ms.exchange(local_ms(*state_) - server_time);
  co_return server_time;
}

// ---- the signing recipe -------------------------------------------------------------------

Task<std::int64_t> BinanceClient::fresh_timestamp(const SignedRequest& request, bool spot) {
  // The spot margin is subtracted for the two clocks read locally; a time fetched from the server
  // is used as it came. A failed fetch falls back to local time unless the request forbids it, and
  // only an ExchangeError is caught.
  switch (request.time_source) {
    case TimeSource::offset_clock:
      co_return get_timestamp_ms() - (spot ? request.spot_time_margin_ms : 0);
    case TimeSource::local_clock:
      co_return local_ms(*state_) - (spot ? request.spot_time_margin_ms : 0);
    case TimeSource::synced_offset:
      try {
        co_return co_await sync_server_time_offset();
      } catch (const ExchangeError&) {
        logger().warn("⚠️ Sunucu zamanı alınamadı, yerel zaman kullanılıyor");
        co_return local_ms(*state_);
      }
    case TimeSource::market_server_time:
      try {
        co_return spot ? co_await get_spot_server_time() : co_await get_futures_server_time();
      } catch (const ExchangeError&) {
        // For callers that would rather fail than sign with a local time; the original error goes
        // on unchanged.
        if (request.fail_on_clock_error) throw;
        logger().warn("⚠️ Sunucu zamanı alınamadı, yerel zaman kullanılıyor");
        co_return local_ms(*state_) - request.fallback_margin_ms;
      }
  }
  co_return local_ms(*state_);
}

Task<platform::HttpResponse> BinanceClient::send_once(const SignedRequest& request, std::int64_t timestamp,
                                                      const std::string& url_prefix,
                                                      const types::BinanceCredentials& credentials,
                                                      const std::string& send_failed) {
  // Works on a copy, so the retry starts from the same parameters and does not carry a second
  // timestamp.
  QueryParams params = request.params;
  if (request.sign) {
    params.emplace_back("timestamp", std::to_string(timestamp));
    if (request.send_recv_window) params.emplace_back("recvWindow", std::to_string(request.recv_window));
  }
  params.insert(params.end(), request.trailing_params.begin(), request.trailing_params.end());
  // Sorting comes after all parameters are in and before signing, because the signature depends on
  // their order. A stable sort keeps repeated names in the order given.
  if (request.sorted_query)
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string query = build_query(params);
  platform::HttpRequest http;
  http.method = request.method;
  // The signature goes after the query it covers and is never part of the signed text, so not even
  // a sorted query moves it from the end.
  if (request.sign) http.url = url_prefix + query + "&signature=" + create_signature(query, credentials.secretKey);
  else http.url = query.empty() ? url_prefix.substr(0, url_prefix.size() - 1) : url_prefix + query;
  // Logs the URL without the signature, also for signed requests.
  if (!request.url_log_label.empty()) logger().warn("🎯🎯🎯 {}: Final URL={}", request.url_log_label, url_prefix + query);
  http.headers.add("X-MBX-APIKEY", credentials.apiKey);
  http.body_read_timeout = request.body_limit;
  auto client = co_await get_http_client();
  platform::HttpResponse r;
  try {
    r = co_await client->send(std::move(http));
  } catch (const platform::HttpError& e) {
    throw ExchangeError(send_failed, e.what(), reached_of(e));
  }
  // Runs before the status is looked at, so refused answers update the weight as well.
  if (request.read_weight) update_weight_from_headers(r.headers);
  co_return r;
}

Task<SignedAnswer> BinanceClient::send_signed(const RequestContext& context, SignedRequest request) {
  std::optional<platform::Semaphore::Permit> permit;
  // Taken before the guard, so a ban that begins while this request queues is still noticed. The
  // permit lives until the coroutine ends and thus also covers the guard's delays and the retry.
  if (request.heavy) permit.emplace(co_await state_->api_semaphore.acquire());
  if (request.guard) co_await check_ban_status();

  if (!context.usable()) throw ExchangeError("API credentials not set");
  const types::BinanceCredentials* credentials = &context.credentials;

  const bool spot = context.spot();
  const bool spot_host = request.host == Host::spot || (request.host == Host::by_market && spot);
  const std::string base = spot_host ? state_->endpoints.spot : state_->endpoints.futures;
  // The default version follows the context's market, not the chosen host. A futures context with
  // Host::spot gets the spot address with the futures version unless the request names its own.
  const std::string version = request.api_version.value_or(spot ? kSpotVersion : kFuturesVersion);
  // 0 stands for "not given" and becomes 10000 on spot and 5000 on futures.
  if (request.recv_window == 0) request.recv_window = spot ? 10000 : 5000;
  const std::string url_prefix = base + "/" + version + "/" + request.endpoint + "?";
  std::int64_t timestamp = 0;
  // A fixed timestamp serves the first attempt only; a retry signs with the server's time.
  if (request.timestamp) timestamp = *request.timestamp;
  else timestamp = co_await fresh_timestamp(request, spot);
  platform::HttpResponse r = co_await send_once(request, timestamp, url_prefix, *credentials,
                                                request.send_failed_text.value_or(kSendFailedText));

  auto read_body = [&](const platform::HttpResponse& answer) -> std::string {
    // An incomplete body is an error only when the status is good, as the result would be lost.
    // For a failed status an empty text is enough, so the ban handler still gets its status and
    // headers.
    if (answer.body_complete()) return answer.body;
    logger().error("❌ Response text read timeout (5s)");
    if (answer.ok()) throw ExchangeError::from_answer(kBodyTimeoutText, answer.status, {}, &answer.headers);
    return {};
  };
  auto failure_of = [&](const platform::HttpResponse& answer, const std::string& body) {
    const std::string text = request.refusal_text ? fmt::format("{}: {} {}", *request.refusal_text,
                                                                platform::status_with_reason(answer.status), body)
                                                  : request_failed_text(body);
    return ExchangeError::from_answer(text, answer.status, body, &answer.headers);
  };

  std::string body = read_body(r);
  if (r.ok()) co_return SignedAnswer{r.status, std::move(r.headers), std::move(body)};

  auto ban = state_->ban_handler();
  // Comes before the throw, so the ban is recorded by the time the caller sees the failure.
  if (request.watch_bans && ban) co_await ban->handle_ban_error(*this, r.status, body, &r.headers);
  // Goes on to the retry only when the request allows one and the timestamp was the reason for
  // refusal. A timestamp_refused predicate replaces the standard test instead of adding to it.
  if (auto failure = failure_of(r, body);
      !request.timestamp_retry ||
      !(request.timestamp_refused ? request.timestamp_refused(body) : failure.timestamp_rejected()))
    throw failure;

  if (!request.retry_warning.empty()) logger().warn("{}", request.retry_warning);
  std::int64_t server_time = 0;
  // An error while fetching the time leaves from here and takes the place of the first failure.
  // The time is signed as it is, without margins; only sync_offset also stores a new offset for
  // later requests.
  switch (request.retry_clock) {
    case RetryClock::sync_offset:
      server_time = co_await sync_server_time_offset();
      break;
    case RetryClock::futures_server_time:
      server_time = co_await get_futures_server_time();
      break;
    case RetryClock::market_server_time:
      if (spot) server_time = co_await get_spot_server_time();
      else server_time = co_await get_futures_server_time();
      break;
  }
  // The second answer counts towards the weight only if the first did and the request wants it for
  // retries too.
  request.read_weight = request.read_weight && request.retry_reads_weight;
  // The one and only repeat: the guard is not run again, and another timestamp refusal ends in the
  // throw below.
  r = co_await send_once(request, server_time, url_prefix, *credentials,
                         request.retry_send_failed_text.value_or(kSendRetryFailedText));
  body = read_body(r);
  if (r.ok()) co_return SignedAnswer{r.status, std::move(r.headers), std::move(body)};
  if (request.watch_bans && ban) co_await ban->handle_ban_error(*this, r.status, body, &r.headers);
  throw failure_of(r, body);
}

// ---- request weight ---------------------------------------------------------------------------

void BinanceClient::update_used_weight(std::uint64_t weight) const {
  state_->used_weight.store(weight);
  {
    std::lock_guard lock(state_->last_weight_update_mutex);
    state_->last_weight_update = state_->clock->steady_now();
  }
  // The same limit at which check_ban_status starts to hold requests back; exactly 1800 is still
  // quiet.
  if (weight <= 1800) return;
  logger().warn("⚠️ HIGH API WEIGHT USAGE: {} / 2400", weight);
  std::shared_ptr<dispatch::AppHandle> handle;
  // This is no coroutine and cannot wait for the async mutex, so it takes the handle only if the
  // mutex is free and otherwise leaves it empty. A weight of 1920 reports 80 percent.
  if (auto lock = cells_->app_handle_mutex.try_lock()) handle = cells_->app_handle;
  dispatch::emit_quietly(
      handle, "api-weight-warning",
      {{"weight", weight}, {"limit", 2400}, {"percent", static_cast<double>(weight) / 2400.0 * 100.0}});
}

void BinanceClient::update_weight_from_headers(const platform::Headers& headers) const {
  auto value = headers.get("x-mbx-used-weight-1m");
  if (!value) value = headers.get("x-mbx-used-weight");
  if (!value || value->empty()) return;
  std::string_view text = *value;
  // A value with bytes outside printable ASCII and tab is read as "0", which sets the weight to 0;
  // a printable value that is not a number leaves the stored weight alone.
  for (unsigned char c : text) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) {
      text = "0";
      break;
    }
  }
  std::size_t i = text[0] == '+' ? 1 : 0;
  if (i == text.size()) return;
  std::uint64_t weight = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying: weight * 10 + d fits exactly when weight is at most (UINT64_MAX -
    // d) / 10. A number too large is ignored like any unreadable one.
    if (weight > (UINT64_MAX - d) / 10) return;
    weight = weight * 10 + d;
  }
  update_used_weight(weight);
}

std::uint64_t BinanceClient::get_used_weight() const {
  // Never waits: when another thread holds the lock, the stored weight is returned without decay,
  // which errs on the high side.
  std::unique_lock lock(state_->last_weight_update_mutex, std::try_to_lock);
  const std::uint64_t weight = state_->used_weight.load();
  if (!lock.owns_lock()) return weight;
  const auto now = state_->clock->steady_now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - state_->last_weight_update).count();
  // After a full minute without an update the stored weight is really reset, and the time stamp
  // restarts with it.
  if (s >= 60) {
    state_->used_weight.store(0);
    state_->last_weight_update = now;
    return 0;
  }
  if (s <= 0 || weight == 0) return weight;
  // Falls in a straight line to 0 over 60 s: 2000 after 15 s gives 45 * 2000 / 60 = 1500. The
  // stored weight is not changed, so repeated calls do not decay it twice.
  const double decayed = static_cast<double>(60 - s) * static_cast<double>(weight) / 60.0;
  return decayed <= 0 ? 0 : static_cast<std::uint64_t>(decayed);
}

Task<void> BinanceClient::check_ban_status() {
  const auto& clock = state_->clock;
  const auto start = clock->steady_now();
  std::uint64_t w = get_used_weight();
  // Waits in 2 s steps for the decay, for about 30 s at most. A weight of 2000 falls to 1800 six
  // seconds after its update and then passes; a fresh 4800 is still at 2400 after 30 s and is
  // rejected. Answers to other requests can raise the weight again meanwhile.
  while (w > 1800) {
    if (clock->steady_now() - start > std::chrono::seconds(30)) {
      const std::string text =
          fmt::format("🛑 API Weight Critical ({}/2400) for over 30s. Request rejected for safety.", w);
      logger().warn("{}", text);
      {
        auto lock = co_await cells_->app_handle_mutex.lock();
        dispatch::emit_quietly(cells_->app_handle, "api-weight-warning",
                               {{"level", "critical"},
                                {"message", "API Weight Critical. Paused temporarily for rate decay."},
                                {"weight", w}});
      }
      throw ExchangeError(text);
    }
    logger().warn("⏳ API Weight High ({}/2400). Waiting for weight decay (2s)...", w);
    co_await platform::sleep_for(std::chrono::seconds(2), clock);
    w = get_used_weight();
  }
  // Graded pacing below the hard limit: 1601 to 1800 costs 1 s, 1401 to 1600 half a second, 1201
  // to 1400 a fifth. A request that has just left the loop above can still pay the first of these.
  if (w > 1600) {
    logger().warn("⚠️ API Weight Elevated ({}/2400). Throttling 1000ms...", w);
    co_await platform::sleep_for(std::chrono::seconds(1), clock);
  } else if (w > 1400) {
    co_await platform::sleep_for(std::chrono::milliseconds(500), clock);
  } else if (w > 1200) {
    co_await platform::sleep_for(std::chrono::milliseconds(200), clock);
  }
  // The ban check comes last, so a ban recorded during the delays above still stops this request.
  // Without an installed handler this step is skipped.
  auto ban = state_->ban_handler();
  if (ban) co_await ban->check(*this);
}

}  // namespace norvane::binance
