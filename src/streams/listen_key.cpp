/*
 * Creates, renews and closes the exchange's listen key with requests from one shared builder, and
 * keeps the stored key alive from a background task. In the error handling, status 0 means that no
 * HTTP answer came back, while another status brings the answer's reason and body into the text.
 * Starting the keep-alive reads the key from the client's listen_key slot and stores the task next
 * to that key in the keepalive_task slot. Start takes the two locks in that order and stop takes
 * only the second. The loop itself works on copies, so later changes to the slots reach it only as
 * a cancel.
 */
#include "streams/listen_key.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "exchange/exchange_state.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::streams {
namespace {

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using binance::SignedRequest;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Builds the request shape that create, renew and close share. key is null only for the create,
// when there is no listenKey to send yet. context.spot() decides both the endpoint and the
// signing, so the two cannot disagree within one request.
SignedRequest listen_key_request(const RequestContext& context, platform::HttpMethod method, const std::string* key) {
  SignedRequest request;
  request.method = method;
  request.endpoint = context.spot() ? "userDataStream" : "listenKey";
  if (key) request.params.emplace_back("listenKey", *key);
  request.time_source = binance::TimeSource::local_clock;
  request.send_recv_window = false;
  request.sign = !context.spot();
  request.read_weight = false;
  request.timestamp_retry = false;
  return request;
}

std::string answer_text(const ExchangeError& e) {
  return fmt::format("{} {}", platform::status_with_reason(e.status()), e.body());
}

}  // namespace

// Each round takes one lead byte and then its UTF-8 continuation bytes (bit pattern 10xxxxxx), so
// a character counts once whatever its length. "abcdefgh" becomes "abcd…", and an empty key gives
// only "…".
std::string short_key(std::string_view key) {
  std::size_t n = 0, chars = 0;
  // Cut at a character boundary even though valid keys are ASCII: a key from the page may not be.
  while (n < key.size() && chars < 4) {
    ++n;
    while (n < key.size() && (static_cast<unsigned char>(key[n]) & 0xC0) == 0x80) ++n;
    ++chars;
  }
  return std::string(key.substr(0, n)) + "…";
}

std::string hide_key(std::string text, std::string_view key) {
  // An empty search text matches at every position, so the loop below would go on inserting
  // without end.
  if (key.empty()) return text;
  const std::string shortened = short_key(key);
  // The search resumes behind the inserted text. Otherwise a key of up to four characters, which
  // its own short form contains, would be found again forever.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + shortened.size()))
    text.replace(at, key.size(), shortened);
  return text;
}

// The lambda takes unsigned char because std::isalnum is undefined for negative values; the 0x80
// test shuts out letters that a locale might add beyond ASCII.
bool valid_listen_key(std::string_view key) noexcept {
  if (key.empty() || key.size() > 128) return false;
  return std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
}

// Picks the message from status and lower-cased body, restriction first: a 429 whose body says "IP
// not allowed" gets the restriction text, not the ban text. The body test needs "ip" together with
// one of the four phrases, while status 403 is enough alone.
std::string create_failure_text(int status, std::string_view body) {
  const std::string detail = fmt::format("{} {}", platform::status_with_reason(status), body);
  const std::string b = lower(body);
  const bool ip_refused =
      b.find("ip") != std::string::npos &&
      (b.find("not allowed") != std::string::npos || b.find("not whitelisted") != std::string::npos ||
       b.find("cannot access") != std::string::npos || b.find("restricted") != std::string::npos);
  if (status == 403 || ip_refused)
    return "⚠️ BINANCE IP KISITLAMASI!\n\nMevcut IP adresiniz Binance API ayarlarında yetkilendirilmemiş.\n\n"
           "ÇÖZÜM:\n1. binance.com → API Management\n2. API Key ayarlarını aç\n"
           "3. IP Kısıtlamasını kaldır (Unrestrict) YA DA\n4. Yeni IP adresinizi whitelist'e ekle\n\nHata detayı: " +
           detail;
  if (status == 418 || status == 429)
    return "🚫 BINANCE IP BAN!\n\nIP adresiniz Binance tarafından yasaklandı.\n"
           "Çok fazla istek veya kural ihlali tespit edildi.\n\nÇÖZÜM:\n"
           "- Bir süre bekleyin (genellikle 2-10 dakika)\n- Farklı bir ağ/VPN kullanın\n"
           "- Binance destek ile iletişime geçin\n\nHata detayı: " +
           detail;
  return fmt::format("{}: {}", kCreateFailedText, detail);
}

// On a failure answer the page first gets the plain status and body as an event; the thrown error
// then carries the longer text from create_failure_text.
Task<std::string> create_listen_key(BinanceClient client, RequestContext context) {
  binance::SignedAnswer answer;
  // co_await is not allowed inside a catch handler, so the error is copied out here and handled
  // after the try block.
  std::optional<ExchangeError> refused;
  try {
    answer = co_await client.send_signed(context, listen_key_request(context, platform::HttpMethod::post, nullptr));
  } catch (const ExchangeError& e) {
    // Guard refusal or missing keys keep their own text; a transport failure gets ours.
    if (e.status() == 0 && e.cause().empty()) throw;
    if (e.status() == 0) throw e.with_text(kCreateFailedText);
    refused = e;
  }
  if (refused) {
    const ExchangeError& e = *refused;
    logger().error("❌ Listen key oluşturma hatası: {} - {}", e.status(), e.body());
    const auto now = client.state()->clock->epoch_ms();
    const auto app = co_await client.get_app_handle();
    dispatch::emit_quietly(app, "listen-key-error",
                           nlohmann::json{{"error", answer_text(e)}, {"status", e.status()}, {"timestamp", now}});
    const std::string text = create_failure_text(e.status(), e.body());
    logger().error("{}", text);
    throw e.with_text(text);
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(answer.body);
  } catch (const nlohmann::json::exception& e) {
    throw ExchangeError("Failed to parse listen key response", e.what(), binance::Reached::maybe);
  }
  // is_object is asked first because looking up a name in an array or a number throws nlohmann's
  // own exception instead of the ExchangeError below.
  if (!body.is_object() || !body.contains("listenKey") || !body["listenKey"].is_string())
    throw ExchangeError("listenKey not found in response");
  std::string key = body["listenKey"].get<std::string>();
  const auto app = co_await client.get_app_handle();
  dispatch::emit_quietly(app, "listen-key-created",
                         nlohmann::json{{"listenKey", key}, {"timestamp", client.state()->clock->epoch_ms()}});
  co_return key;
}

// Returns nothing on success. An error without status and cause passes through unchanged, one with
// a cause gets the fixed text, and a failure answer gets that text plus status and body.
Task<void> keepalive_listen_key(BinanceClient client, RequestContext context, std::string key) {
  try {
    co_await client.send_signed(context, listen_key_request(context, platform::HttpMethod::put, &key));
  } catch (const ExchangeError& e) {
    if (e.status() == 0) {
      if (e.cause().empty()) throw;
      throw e.with_text(kKeepaliveFailedText);
    }
    throw e.with_text(fmt::format("{}: {}", kKeepaliveFailedText, answer_text(e)));
  }
}

Task<void> close_listen_key(BinanceClient client, RequestContext context, std::string key) {
  auto request = listen_key_request(context, platform::HttpMethod::del, &key);
  // Only the close clears this flag; the create and the renewal keep the request's default. The
  // error mapping below is the same as for the renewal.
  request.watch_bans = false;
  try {
    co_await client.send_signed(context, std::move(request));
  } catch (const ExchangeError& e) {
    if (e.status() == 0) {
      if (e.cause().empty()) throw;
      throw e.with_text(kCloseFailedText);
    }
    throw e.with_text(fmt::format("{}: {}", kCloseFailedText, answer_text(e)));
  }
}

// ---- the keep-alive --------------------------------------------------------------------------

namespace {

// The remaining ban of the request queue, locked only for the question.
Task<std::optional<std::int64_t>> queue_ban_remaining(const std::shared_ptr<ManagerCell>& manager) {
  // Without a manager there is nobody to ask, and the loop takes the empty answer as no ban.
  if (!manager) co_return std::nullopt;
  auto guard = co_await manager->lock();
  co_return co_await guard->get_ban_remaining_ms();
}

// Nested awaitables share the cancellation state of the task that awaits them, so this answers for
// the calling loop.
Task<bool> cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

Task<void> keepalive_loop(BinanceClient shared, std::shared_ptr<dispatch::AppHandle> app, std::string key,
                          types::BinanceCredentials credentials, std::string market_type,
                          std::shared_ptr<ManagerCell> manager) {
  // A private client on the process-wide state: the shared client's keys may change meanwhile.
  BinanceClient own(shared.state());
  co_await own.set_credentials(credentials);
  co_await own.set_market_type(market_type);
  // The moves come last because the two setters above still read these parameters.
  const RequestContext context{std::move(credentials), std::move(market_type)};
  logger().info("✅ Listen key keepalive task başlatıldı (her {} saniyede bir)", kKeepalivePeriod.count());
  platform::Interval timer(kKeepalivePeriod, shared.state()->clock);
  std::uint32_t failures = 0;
  for (;;) {
    co_await timer.tick();
    const auto banned = co_await queue_ban_remaining(manager);
    // A banned tick leaves the failure count as it is, neither raised nor reset. With 125000 ms
    // left the log shows 2 minutes and 5 seconds.
    if (banned && *banned > 0) {
      logger().warn("🚫 BAN AKTİF: Keepalive atlanıyor ({}dk {}sn kaldı)", *banned / 60000, (*banned % 60000) / 1000);
      continue;
    }
    // Declared outside the try so that the code after the handler can use it, where co_await is
    // allowed again. The key is masked before the text reaches a log line or an event.
    std::string error;
    try {
      co_await keepalive_listen_key(own, context, key);
      failures = 0;
      continue;
    } catch (const ExchangeError& e) {
      error = hide_key(e.what(), key);
    }
    // Ended while the request was out: a stopped task reports nothing.
    if (co_await cancelled()) co_return;
    ++failures;
    logger().warn("⚠️ Listen key keepalive başarısız (ilk deneme): {}", error);
    // The first and second failure in a row only log; the third also emits both events. An
    // unbroken series of failures therefore reports at the third, the sixth and so on.
    if (failures < kKeepaliveFailureLimit) continue;
    logger().error("🚨 Listen key keepalive {} kez başarısız oldu, frontend'e bildiriliyor...", failures);
    dispatch::emit_quietly(app, "listen-key-error", nlohmann::json{{"error", error}});
    dispatch::emit_quietly(app, "listen-key-keepalive-error",
                           nlohmann::json{{"error", error}, {"consecutive_failures", failures}});
    logger().warn("⚠️ Keepalive task devam ediyor, frontend reconnect bekleniyor...");
    failures = 0;
  }
}

}  // namespace

Task<void> start_listen_key_keepalive(BinanceClient client, std::shared_ptr<ManagerCell> manager,
                                      RequestContext context, std::shared_ptr<dispatch::AppHandle> app) {
  auto& cells = client.cells();
  // The key stays locked until the keep-alive slot agrees with it, so a start for an older key
  // cannot overtake the start for the key stored after it.
  auto key = co_await cells.listen_key.lock();
  if (!key->has_value()) co_return;
  auto slot = co_await cells.keepalive_task.lock();
  // A running task for the same key is left alone. One that has finished falls through and is
  // replaced, even for an unchanged key.
  if (slot->has_value() && (*slot)->second == **key && !(*slot)->first.finished()) co_return;
  if (slot->has_value()) (*slot)->first.cancel();
  auto ex = co_await boost::asio::this_coro::executor;
  // The task receives its own copy of the key, so both locks can go when this function returns
  // while the loop runs on.
  auto task =
      platform::spawn_with_handle(ex, keepalive_loop(client, std::move(app), **key, std::move(context.credentials),
                                                     std::move(context.market_type), std::move(manager)));
  *slot = std::make_pair(std::move(task), **key);
}

Task<void> stop_listen_key_keepalive(BinanceClient client, std::optional<std::string> only_key) {
  auto slot = co_await client.cells().keepalive_task.lock();
  if (!slot->has_value()) co_return;
  // The comparison happens under the slot's lock, so a caller ending an old key cannot stop a
  // keep-alive that already belongs to a newer one.
  if (only_key && (*slot)->second != *only_key) co_return;
  (*slot)->first.cancel();
  slot->reset();
}

}  // namespace norvane::streams
