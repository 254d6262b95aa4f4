/*
 * Works out when an exchange ban ends, records that end and holds back guarded requests until
 * then. A refused answer enters at handle_ban_error, where parse_ban_end_ms tries three sources in
 * turn and falls back to five minutes; the end in whole seconds and the flag then go into the
 * ExchangeState, and events follow. Later requests enter at check, which reads that same pair and
 * lets them pass, lifts the ban, gives it an end or refuses. The command-side setters change the
 * pair under the same mutex. Each scope of that mutex closes before any co_await or emit, so no
 * coroutine is suspended while holding it.
 */
#include "exchange/ban_keeper.hpp"

#include <charconv>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/binance_client.hpp"
#include "platform/log.hpp"
#include "platform/time_format.hpp"

namespace norvane::binance {
namespace {

using platform::Task;

// The same five minutes as kNoEndBanSeconds, in the unit parse_ban_end_ms works in; changing one
// leaves the other as it is.
constexpr std::int64_t kDefaultBanMs = 300'000;
// Only picks the log level in body_ban_end: an end further ahead is logged as a warning and still
// accepted.
constexpr std::int64_t kPlausibleAheadMs = 259'200'000;  // 72 hours
constexpr std::int64_t kNoEndBanSeconds = 300;
constexpr auto kReminderEvery = std::chrono::seconds(30);
// Bound for ends that ban_end_problem judges; ends parsed from an exchange answer are not held to
// it.
constexpr std::int64_t kMaxBanAheadMs = 7LL * 24 * 3600 * 1000;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Serialises the writers of the ban state; see the header.
std::mutex& ban_write_mutex() {
  static std::mutex m;
  return m;
}

// An overflowing sum sticks at the limit on the side of b, since a sum can overflow upward only
// when b is positive. A huge waiting time thus becomes a very late end, not a wrapped one in the
// past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Overflow answers the maximum whatever the signs, which fits both callers here: they multiply a
// count of at least 1 by 1000.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::int64_t>::max();
  return r;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The run of ASCII digits at the start of text, read as a signed 64-bit integer.
std::optional<std::int64_t> leading_integer(std::string_view text, std::size_t* digits = nullptr) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  // Reported before the early returns, so a caller learns the length of the run even when there is
  // no value.
  if (digits) *digits = n;
  if (n == 0) return std::nullopt;
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, v);
  // A run too long for a signed 64-bit integer gives nothing rather than a clipped number.
  if (ec != std::errc() || ptr != text.data() + n) return std::nullopt;
  return v;
}

std::optional<std::int64_t> body_ban_end(std::string_view body, std::int64_t now) {
  static constexpr std::string_view kMarker = "banned until ";
  const auto at = body.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t digits = 0;
  auto value = leading_integer(body.substr(at + kMarker.size()), &digits);
  if (!value) return std::nullopt;
  std::int64_t v = *value;
  // The length of the digit run decides the unit: up to ten digits are seconds, longer runs
  // milliseconds. 1700000300 has ten digits and becomes 1700000300000; 1700000300000 has thirteen
  // and stays. Ten digits times 1000 cannot overflow 64 bits.
  if (digits <= 10) {
    logger().info("📅 Ban timestamp saniye formatında: {} → ms'e çevriliyor", v);
    v *= 1000;
  }
  // An end that has already passed cannot describe a running ban, so parse_ban_end_ms goes on to
  // its next rule.
  if (v <= now) return std::nullopt;
  if (v <= saturating_add(now, kPlausibleAheadMs)) {
    logger().info("✅ Binance ban bitiş zamanı (response body): {} ms → {}", v, rfc3339_text(v));
  } else {
    logger().warn("⚠️ Ban timestamp 72 saatin ötesinde ({}), kabul ediliyor", v);
  }
  return v;
}

std::optional<std::int64_t> remaining_time_end(std::string_view body, std::int64_t now) {
  static constexpr std::string_view kMarker = "Remaining time:";
  const auto at = body.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + kMarker.size());
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  const auto seconds = leading_integer(rest);
  if (!seconds || *seconds < 1) return std::nullopt;
  // With now at 1000000 ms, "Remaining time: 120" gives 1000000 + 120 * 1000 = 1120000.
  const std::int64_t end = saturating_add(now, saturating_mul(*seconds, 1000));
  logger().info("✅ Ban süresi 'Remaining time' formatından: {} saniye → bitiş: {}", *seconds, end);
  return end;
}

std::optional<std::int64_t> retry_after_end(const platform::Headers* headers, std::int64_t now) {
  if (headers == nullptr) return std::nullopt;
  const auto value = headers->get("Retry-After");
  if (!value) return std::nullopt;
  // One byte outside printable ASCII and tab voids the whole header, before any trimming.
  for (unsigned char c : *value)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::size_t sign = (!text.empty() && (text.front() == '+' || text.front() == '-')) ? 1 : 0;
  std::size_t digits = 0;
  const auto magnitude = leading_integer(text.substr(sign), &digits);
  // Sign and digits must cover the whole trimmed value. "30" and "+30" both mean 30 seconds, while
  // "30s" or an HTTP date leave characters over and count as no header.
  if (!magnitude || sign + digits != text.size()) return std::nullopt;
  if (sign == 1 && text.front() == '-') return std::nullopt;
  if (*magnitude < 1) return std::nullopt;
  const std::int64_t end = saturating_add(now, saturating_mul(*magnitude, 1000));
  logger().info("✅ Ban süresi Retry-After header'ından: {} saniye → bitiş: {}", *magnitude, end);
  return end;
}

// Payload builders live outside the coroutines: GCC 12 miscompiles braced initializer lists
// inside coroutine bodies.
nlohmann::json api_banned_payload(int status, const std::string& error, std::int64_t end_s, std::int64_t end,
                                  std::int64_t duration) {
  // liftTime is in seconds and liftTimeMs in milliseconds; a listener must not mix the two.
  return {{"status", status}, {"error", error}, {"liftTime", end_s}, {"liftTimeMs", end}, {"durationSec", duration}};
}
nlohmann::json ws_ban_payload(std::int64_t end, std::int64_t now, std::int64_t duration) {
  return {{"banUntil", end}, {"timestampMs", now}, {"durationSec", duration}};
}
nlohmann::json sync_ban_payload(std::int64_t end, std::int64_t now) {
  return {{"banUntil", end}, {"timestampMs", now}, {"unit", "ms"}};
}
nlohmann::json active_ban_payload(std::int64_t lift_s, std::int64_t now_s) {
  // Built from whole seconds, so both times are multiples of 1000, unlike ws_ban_payload, which
  // passes its milliseconds on unchanged.
  return {{"banUntil", lift_s * 1000}, {"timestampMs", now_s * 1000}, {"reason", "active_ban_check"}};
}
nlohmann::json lifted_payload(std::int64_t now_s) { return {{"timestamp", now_s}}; }

}  // namespace

// ---- text helpers ------------------------------------------------------------------------------

std::string one_line_cut(std::string_view text, std::size_t max_bytes) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (line.size() <= max_bytes) return line;
  // line[cut] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: "aé" is three bytes, and with max_bytes 2 the cut moves from 2 to
  // 1 and leaves "a".
  std::size_t cut = max_bytes;
  // Step back over continuation bytes so the cut lands on the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  // The mark comes on top of max_bytes, three more bytes in UTF-8, so a buffer of exactly
  // max_bytes would be too small.
  line += "…";
  return line;
}

std::string utc_date_text(std::int64_t ms) { return platform::format_date_time_ms(ms).value_or("Invalid date"); }

std::string rfc3339_text(std::int64_t ms) {
  return platform::format_rfc3339_ms(ms, platform::Fraction::millis, platform::Offset::plus_zero).value_or("");
}

std::string sanitize_api_error(int status, std::string_view url, std::optional<std::string_view> location,
                               std::string_view body) {
  std::string_view trimmed = body;
  while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
  // The lowered copy serves the HTML search only; the snippet below is cut from the trimmed text
  // with its case kept.
  std::string lower(trimmed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool html = lower.find("<!doctype html") != std::string::npos || lower.find("<html") != std::string::npos ||
                    lower.find("binance</title>") != std::string::npos ||
                    lower.find("/errorpages/") != std::string::npos;
  const std::string status_text = status_with_reason(status);
  if (html) {
    if (location)
      return fmt::format("Binance API HTML yanıtı (muhtemel redirect/engelleme). status={}, url={}, location={}",
                         status_text, url, *location);
    return fmt::format("Binance API HTML yanıtı (muhtemel redirect/engelleme). status={}, url={}", status_text, url);
  }
  const std::string snippet = one_line_cut(trimmed, 500);
  if (location)
    return fmt::format("API request failed. status={}, url={}, location={}, body={}", status_text, url, *location,
                       snippet);
  return fmt::format("API request failed. status={}, url={}, body={}", status_text, url, snippet);
}

// ---- ban state ---------------------------------------------------------------------------------

std::int64_t parse_ban_end_ms(std::string_view body, const platform::Headers* headers, std::int64_t now_ms) {
  // The order is the precedence: an absolute end in the body beats a relative one, and the header
  // counts only when the body gave nothing usable.
  if (auto end = body_ban_end(body, now_ms)) return *end;
  if (auto end = remaining_time_end(body, now_ms)) return *end;
  if (auto end = retry_after_end(headers, now_ms)) return *end;
  logger().warn("⚠️ Ban bitiş zamanı bulunamadı, varsayılan 300sn (5dk) uygulanıyor");
  return saturating_add(now_ms, kDefaultBanMs);
}

void set_global_ban(ExchangeState& state, std::int64_t until_ms) {
  // Below one whole second there is no end to keep: a ban without an end (see the header).
  std::int64_t lift = until_ms < 1000 ? 0 : ban_end_seconds(until_ms);
  {
    // Reading the live end and storing the result share one lock, so a ban detected in between
    // cannot be overwritten from an outdated comparison. At 1000 s with a live end of 2000 s, a
    // request for 1500 s stores 2000 again.
    std::lock_guard lock(ban_write_mutex());
    const std::int64_t live = state.ban_lift_time.load();
    const std::int64_t now_s = state.clock->epoch_ms() / 1000;
    // A mirror that has not yet heard of a longer native ban must not cut it short.
    if (state.is_banned.load() && live > now_s && live > lift) lift = live;
    state.ban_lift_time.exchange(lift);
    state.is_banned.exchange(true);
  }
  logger().warn("🚫 Global ban set by command until {} (seconds)", lift);
}

std::optional<std::string> ban_end_problem(std::int64_t until_ms, std::int64_t now_ms) {
  if (until_ms < 0) return std::string("banUntil must be a time in milliseconds since the epoch, not negative");
  // An end in the past passes, and so does one exactly 604800000 ms ahead; the first comparison
  // also keeps the subtraction to ends that lie ahead.
  if (until_ms > now_ms && until_ms - now_ms > kMaxBanAheadMs)
    return std::string("banUntil lies more than 7 days ahead");
  return std::nullopt;
}

void clear_global_ban(ExchangeState& state) {
  {
    std::lock_guard lock(ban_write_mutex());
    state.is_banned.exchange(false);
    state.ban_lift_time.exchange(0);
    // The weight goes too, because BinanceClient::check_ban_status delays or rejects requests on a
    // high weight even when no ban is set.
    state.used_weight.exchange(0);
  }
  logger().info("✅ Global ban cleared by command");
}

bool clear_global_ban_if_expired(ExchangeState& state) {
  {
    std::lock_guard lock(ban_write_mutex());
    if (!state.is_banned.load()) return false;
    const std::int64_t lift = state.ban_lift_time.load();
    const std::int64_t now_s = state.clock->epoch_ms() / 1000;
    // A lift time of 0 is a ban without an end and falls through to be cleared, as does one equal
    // to the current second.
    if (lift > 0 && lift > now_s) {
      logger().info("⏭️ Global ban korunuyor: bitiş {} (saniye), kalan {}sn", lift, lift - now_s);
      return false;
    }
    state.is_banned.exchange(false);
    state.ban_lift_time.exchange(0);
    state.used_weight.exchange(0);
  }
  logger().info("✅ Global ban cleared by command");
  return true;
}

void install_ban_keeper(ExchangeState& state) { state.set_ban_handler(std::make_shared<BanKeeper>()); }

Task<void> BanKeeper::handle_ban_error(BinanceClient& client, int status, const std::string& body,
                                       const platform::Headers* headers) {
  if (status != 429 && status != 418) co_return;
  ExchangeState& state = *client.state();
  logger().error("🚫 BAN DETECTED! Status: {}, Error: {}", status_with_reason(status), one_line_cut(body, 300));

  const std::int64_t now = state.clock->epoch_ms();
  const std::int64_t end = parse_ban_end_ms(body, headers, now);
  const std::int64_t end_s = ban_end_seconds(end);
  // Rounded down, while end_s is rounded up: an end 90500 ms ahead gives a duration of 90, yet the
  // stored second is never before the real end.
  const std::int64_t duration = (end - now) / 1000;
  logger().warn("🔒 BAN: Bitiş zamanı {}ms / {}s | Kalan: {}sn", end, end_s, duration);
  {
    // The end named by this answer replaces the stored one without the comparison that
    // set_global_ban makes.
    std::lock_guard lock(ban_write_mutex());
    state.ban_lift_time.exchange(end_s);
    state.is_banned.exchange(true);
  }

  // State is complete before this first suspension, so other requests are already refused while
  // the handle is being fetched.
  const auto handle = co_await client.ban_event_handle();
  dispatch::emit_quietly(handle, "api-banned", api_banned_payload(status, body, end_s, end, duration));
  dispatch::emit_quietly(handle, "account-websocket-ban", ws_ban_payload(end, now, duration));
  dispatch::emit_quietly(handle, "sync-ban-from-binance", sync_ban_payload(end, now));
}

Task<void> BanKeeper::check(BinanceClient& client) {
  ExchangeState& state = *client.state();
  // Lock-free way out for the usual case. A set flag is read again under the lock, since another
  // request may lift the ban in between.
  if (!state.is_banned.load()) co_return;
  const std::int64_t now = state.clock->epoch_ms() / 1000;

  enum class Outcome { proceed, lifted, no_end, banned } outcome = Outcome::banned;
  std::int64_t lift = 0;
  {
    std::lock_guard lock(ban_write_mutex());
    lift = state.ban_lift_time.load();
    if (!state.is_banned.load()) {
      outcome = Outcome::proceed;  // lifted by another request meanwhile
    } else if (lift <= 0) {
      // Storing an end makes the ban finite: later requests find a positive lift time and take the
      // banned or, after 300 s, the lifted path.
      lift = now + kNoEndBanSeconds;
      state.ban_lift_time.exchange(lift);
      outcome = Outcome::no_end;
    } else if (lift <= now) {
      // The flag falls before the end is erased, so the state never stands as a ban without an
      // end. The used weight is left alone here.
      state.is_banned.exchange(false);
      state.ban_lift_time.exchange(0);
      outcome = Outcome::lifted;
    }
  }

  switch (outcome) {
    case Outcome::proceed:
      co_return;
    case Outcome::lifted: {
      logger().info("✅ Ban period expired, system returning to normal.");
      dispatch::emit_quietly(co_await client.ban_event_handle(), "api-ban-lifted", lifted_payload(now));
      co_return;
    }
    case Outcome::no_end: {
      dispatch::emit_quietly(co_await client.ban_event_handle(), "account-websocket-ban",
                             active_ban_payload(lift, now));
      throw ExchangeError(ban_refusal_text(kNoEndBanSeconds));
    }
    case Outcome::banned:
      break;
  }

  // At least 1, because a lift time at or before now was handled as lifted above.
  const std::string text = ban_refusal_text(lift - now);
  bool due = false;
  {
    // Test and stamp happen under one lock, so of several requests refused together only one
    // claims the reminder. The first refusal finds no stamp and sends at once; 29 s later nothing
    // is sent, at 30 s the next one is.
    auto last = co_await client.cells().last_ban_notice.lock();
    const auto steady = state.clock->steady_now();
    due = !last->has_value() || steady - **last >= kReminderEvery;
    if (due) *last = steady;
  }
  if (due) {
    dispatch::emit_quietly(co_await client.ban_event_handle(), "account-websocket-ban", active_ban_payload(lift, now));
  }
  throw ExchangeError(text);
}

}  // namespace norvane::binance
