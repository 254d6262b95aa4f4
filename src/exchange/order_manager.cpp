/*
 * Parks merged-trades reads in a queue and runs them one at a time from a detached coroutine that
 * wakes on a fixed tick. Callers and that coroutine meet in the shared Fields, where each guarded
 * value has its own AsyncCell, so state may change between two separate locks. A tick passes the
 * ban check, the clean-up after a ban, the cool-down and the limiter, in that order, before it
 * takes the front request. Ban ends arrive from callers or from the text of a failed read and go
 * out as "ban-detected" events. Queueing just stores a request; start_queue_processor has to be
 * called for it to run.
 */
#include "exchange/order_manager.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <limits>
#include <regex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_state.hpp"
#include "exchange/request_context.hpp"
#include "platform/log.hpp"

namespace norvane::order_manager {
namespace {

using platform::Task;

// Slept before each pass, so the time a read takes adds to the gap before the next request.
constexpr auto kTick = std::chrono::milliseconds(500);
constexpr std::int64_t kCooldownMs = 15'000;
// Compared with >=, so a gap of 30000 ms stays silent and one of 30001 ms logs.
constexpr std::int64_t kBanLogEveryMs = 30'001;

const log::Logger& logger() {
  static const log::Logger l("norvane::order_manager");
  return l;
}

// A subtraction can overflow upwards only when b is negative and downwards only when b is
// positive, so the sign of b picks the limit: 5 minus the smallest int64 answers the largest. Ban
// ends come from callers and from parsed text, so extreme values can reach the callers of this
// function.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// The queue's deferred read runs with the keys and market type the shared client holds when it
// starts; without keys it fails like any read without credentials.
class ClientTradesReader final : public MergedTradesReader {
 public:
  explicit ClientTradesReader(std::shared_ptr<binance::BinanceClient> client) : client_(std::move(client)) {}
  Task<void> get_merged_user_trades(std::string symbol, std::optional<std::uint32_t> limit, bool deep) override {
    const binance::RequestContext context = co_await binance::snapshot_context(*client_);
    auto trades = co_await client_->get_merged_user_trades(context, std::move(symbol), limit, deep);
    (void)trades;
  }

 private:
  std::shared_ptr<binance::BinanceClient> client_;
};

}  // namespace

// Owned jointly by the manager and the processor coroutine, so the state outlives a manager that
// is destroyed first. A new cell that is held together with others needs a place in the one lock
// order, or two tasks can end up waiting for each other.
struct OrderManager::Fields {
  explicit Fields(std::shared_ptr<dispatch::AppHandle> handle) : app_handle(std::move(handle)) {}
  platform::AsyncCell<std::shared_ptr<dispatch::AppHandle>> app_handle;
  platform::AsyncCell<RateLimitTracker> rate_limiter;
  platform::AsyncCell<std::optional<std::int64_t>> ban_until;
  platform::AsyncCell<std::optional<std::int64_t>> cooldown_until;
  platform::AsyncCell<std::deque<QueuedRequest>> request_queue;
  platform::AsyncCell<bool> processor_started{false};
  platform::AsyncCell<std::optional<std::int64_t>> last_ban_log;
  // Atomic because it is incremented before the queue's lock is taken.
  std::atomic<std::uint64_t> sequence{0};  // numbers the request identifiers
};

namespace {

// Payload builders live outside the coroutines: GCC 12 miscompiles braced initializer lists
// inside coroutine bodies.
nlohmann::json request_payload(const QueuedRequest& r) { return {{"id", r.id}, {"symbol", r.symbol}}; }
nlohmann::json failed_payload(const QueuedRequest& r, const std::string& error) {
  return {{"id", r.id}, {"symbol", r.symbol}, {"error", error}};
}
nlohmann::json ban_detected_payload(std::int64_t until, std::int64_t timestamp) {
  return {{"bannedUntil", until}, {"timestamp", timestamp}};
}
// An end at or before now gives a null remainingMs instead of zero or a negative number. Both
// branches are wrapped in json because the conditional needs one common type.
nlohmann::json synced_ban_payload(std::int64_t until, std::int64_t now, std::int64_t remaining) {
  return {{"bannedUntil", until},
          {"timestamp", now},
          {"remainingMs", remaining > 0 ? nlohmann::json(remaining) : nlohmann::json(nullptr)}};
}
nlohmann::json flow_log_payload(const std::string& message) { return {{"level", "info"}, {"message", message}}; }

// The guard lives until the emit has returned, so a concurrent set_app_handle cannot swap the
// handle halfway through.
Task<void> emit_with_handle(OrderManager::Fields& f, const std::string& event, const nlohmann::json& payload) {
  auto handle = co_await f.app_handle.lock();
  dispatch::emit_quietly(*handle, event, payload);
}

// The end a failed request's text names, when it names one ("banned until <digits>").
std::optional<std::int64_t> ban_end_in_failure(const std::string& text) {
  // These substrings merely spare ordinary failures the regex. A text that holds "418" but no
  // "banned until <digits>" passes here and still ends in nullopt.
  if (text.find("banned until") == std::string::npos && text.find("BAN") == std::string::npos &&
      text.find("418") == std::string::npos)
    return std::nullopt;
  static const std::regex pattern("banned until (\\d+)");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return std::nullopt;
  const std::string digits = m[1].str();
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A run of digits too long for int64 makes from_chars report an error, so it counts as no end at
  // all rather than as a truncated one.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The shared pointers are taken by value so that they live in the coroutine frame; references
// would dangle once start_queue_processor has returned.
Task<void> run_processor(std::shared_ptr<OrderManager::Fields> f, std::shared_ptr<MergedTradesReader> reader,
                         std::shared_ptr<platform::Clock> clock) {
  // Carries the fact of a ban from tick to tick, so that the first tick after it runs the clean-up
  // once.
  bool was_banned = false;
  for (;;) {
    // Sleeping at the top means that each continue below also waits a full tick, so no path can
    // spin.
    co_await platform::sleep_for(kTick, clock);
    const std::int64_t now = clock->epoch_ms();

    // The result is copied out and the cell released at once, so callers can change the ban while
    // the rest of the tick runs.
    bool ban_in_force = false;
    {
      auto ban = co_await f->ban_until.lock();
      ban_in_force = ban->has_value() && now < **ban;
    }

    if (ban_in_force) {
      was_banned = true;
      bool due = false;
      {
        auto last = co_await f->last_ban_log.lock();
        due = !last->has_value() || saturating_sub(now, **last) >= kBanLogEveryMs;
      }
      if (due) {
        {
          auto last = co_await f->last_ban_log.lock();
          *last = now;
        }
        std::int64_t remaining = 0;
        {
          auto ban = co_await f->ban_until.lock();
          remaining = ban->has_value() ? saturating_sub(**ban, now) : 0;
        }
        // The operators apply left to right: 95500 ms gives 1 minute, then 95500 % 60000 = 35500,
        // and / 1000 = 35 seconds.
        if (remaining >= 1)
          logger().warn("🚫 BAN AKTİF: Request queue duraklatıldı ({}dk {}sn kaldı)", remaining / 60'000,
                        remaining % 60'000 / 1000);
      }
      continue;
    }

    // Reached on the first tick that finds the ban over. Requests that waited through it are
    // dropped without a completed or failed event.
    if (was_banned) {
      was_banned = false;
      std::size_t dropped = 0;
      {
        auto queue = co_await f->request_queue.lock();
        dropped = queue->size();
        queue->clear();
      }
      if (dropped > 0)
        logger().warn("🧹 Ban sona erdi: {} eski queued request temizlendi (execute edilmedi)", dropped);
      {
        // Counted from the tick that noticed the end, not from the ban end itself: noticed at
        // 1000200, the cool-down lasts until 1015200.
        auto cooldown = co_await f->cooldown_until.lock();
        *cooldown = now + kCooldownMs;
        logger().warn("⏳ Post-ban cooldown başlatıldı: 15 saniye (weight temizliği için)");
      }
      continue;
    }

    {
      auto cooldown = co_await f->cooldown_until.lock();
      // The end itself counts as over, since a difference of 0 passes. The old value stays stored
      // and is harmless once it lies behind now.
      if (cooldown->has_value() && saturating_sub(**cooldown, now) > 0) {
        const std::int64_t seconds = saturating_sub(**cooldown, now) / 1000;
        if (seconds % 30 == 0) logger().info("⏳ Post-ban cooldown: {}sn kaldı", seconds);
        continue;
      }
    }

    {
      auto limiter = co_await f->rate_limiter.lock();
      if (!limiter->can_make_request(now)) continue;
    }

    std::optional<QueuedRequest> request;
    {
      auto queue = co_await f->request_queue.lock();
      if (!queue->empty()) {
        // Taken out under the lock but run after its release, so callers can queue during the
        // read. The running request no longer counts as waiting, so the same symbol may be queued
        // again meanwhile.
        request = std::move(queue->front());
        queue->pop_front();
      }
    }
    if (!request) continue;

    logger().info("📤 Processing queued request: {} for {}", request->id, request->symbol);
    // Keeps the failure text for use after the handlers, because co_await is not allowed inside a
    // catch block.
    std::optional<std::string> failure;
    try {
      co_await reader->get_merged_user_trades(request->symbol, request->limit, false);
    } catch (const boost::system::system_error& e) {
      // An aborted operation means cancellation, so it leaves the loop instead of counting as a
      // failed request. This handler must stand before the std::exception one, which would also
      // catch a system_error.
      if (e.code() == boost::asio::error::operation_aborted) throw;
      failure = e.what();
    } catch (const std::exception& e) {
      failure = e.what();
    }

    if (!failure) {
      logger().info("✅ Queued request completed: {}", request->id);
      co_await emit_with_handle(*f, "queue-request-completed", request_payload(*request));
      continue;
    }

    logger().error("❌ Queued request failed: {} - {}", request->id, *failure);
    if (const auto end = ban_end_in_failure(*failure)) {
      auto ban = co_await f->ban_until.lock();
      *ban = *end;
      // Set here as well, so the clean-up and cool-down follow even when the ban end passes before
      // the next tick looks.
      was_banned = true;
      logger().warn("🚫 Ban re-detected from queued request: {}", request->id);
      {
        // Counts this warning as the latest ban line, so the periodic one waits a full interval
        // instead of following on the next tick.
        auto last = co_await f->last_ban_log.lock();
        *last = clock->epoch_ms();
      }
      // Taken last, while ban_until is still held, as the lock order asks. Both guards end with
      // this block, before emit_with_handle locks the handle cell again.
      auto handle = co_await f->app_handle.lock();
      dispatch::emit_quietly(*handle, "ban-detected", ban_detected_payload(*end, clock->epoch_ms() / 1000));
    }
    co_await emit_with_handle(*f, "queue-request-failed", failed_payload(*request, *failure));
  }
}

nlohmann::json stats_payload(std::size_t size, std::size_t remaining, std::optional<std::int64_t> ban) {
  return {{"queueSize", size},
          {"remainingRequests", remaining},
          {"banRemaining", ban ? nlohmann::json(*ban) : nlohmann::json(nullptr)}};
}

// A double as read from a decimal text; 0 when absent, of another type or not a number.
double decimal_member(const nlohmann::json& order, const char* key) {
  // Zero doubles as the failure value: handle_order_update refuses it, so a missing member and an
  // unreadable one end the same way.
  const auto it = order.find(key);
  if (it == order.end() || !it->is_string()) return 0;
  std::string_view text = it->get_ref<const std::string&>();
  // from_chars does not accept a leading plus sign, so "+1.5" is read from "1.5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "1.5x" gives 0 and not 1.5.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return v;
}

std::string text_member(const nlohmann::json& order, const char* key) {
  const auto it = order.find(key);
  if (it == order.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

bool is_queue_symbol(std::string_view symbol) noexcept {
  if (symbol.empty() || symbol.size() > 32) return false;
  // Explicit ranges keep the answer independent of the locale, unlike isalnum.
  return std::all_of(symbol.begin(), symbol.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool RateLimitTracker::can_make_request(std::int64_t now_ms) {
  // With now at 100000 and the default window, an entry at 40000 is dropped and one at 40001
  // stays.
  std::erase_if(request_times, [&](std::int64_t t) { return saturating_sub(now_ms, t) >= window_ms; });
  // A refusal is not recorded, so repeated refused calls do not lengthen the wait.
  if (request_times.size() >= max_requests) return false;
  request_times.push_back(now_ms);
  return true;
}

std::shared_ptr<MergedTradesReader> client_trades_reader(std::shared_ptr<binance::BinanceClient> client) {
  return std::make_shared<ClientTradesReader>(std::move(client));
}

// Fixed notation without a precision gives the shortest digits that read back: 0.00001 stays
// "0.00001" and 42000.0 becomes "42000". The buffer is large because the extremes of double need
// over 300 characters this way.
std::string shortest_decimal(double value) {
  char buffer[512];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, ptr);
}

// ---- the manager ----------------------------------------------------------------------------

OrderManager::OrderManager(std::shared_ptr<dispatch::AppHandle> handle, std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), fields_(std::make_shared<Fields>(std::move(handle))) {}

Task<void> OrderManager::set_app_handle(std::shared_ptr<dispatch::AppHandle> handle) {
  co_await fields_->app_handle.set(std::move(handle));
}

Task<void> OrderManager::start_queue_processor(std::shared_ptr<binance::BinanceClient> client) {
  co_await start_queue_processor(client_trades_reader(std::move(client)));
}

Task<void> OrderManager::start_queue_processor(std::shared_ptr<MergedTradesReader> reader) {
  {
    // Test and set happen under one lock, so two concurrent starts cannot both launch a processor.
    auto started = co_await fields_->processor_started.lock();
    if (*started) {
      logger().info("🔄 Queue processor already active");
      co_return;
    }
    *started = true;
  }
  auto ex = co_await boost::asio::this_coro::executor;
  // The processor gets a strand of its own on the caller's executor and runs on after this call
  // returns.
  boost::asio::co_spawn(boost::asio::make_strand(ex), run_processor(fields_, std::move(reader), clock_),
                        [](std::exception_ptr e) {
                          // Nobody awaits the detached coroutine, so an exception that ends it
                          // would otherwise vanish unnoticed.
                          if (e) platform::detail::report_detached_failure(e);
                        });
}

Task<bool> OrderManager::processor_started() const { co_return co_await fields_->processor_started.get(); }

Task<std::string> OrderManager::queue_merged_trades_request(std::string symbol, std::optional<std::uint32_t> limit) {
  if (!is_queue_symbol(symbol)) throw std::invalid_argument("Invalid symbol: expected 1 to 32 ASCII letters or digits");
  // Callers ask for any count; the read takes 1 to 500, so the count is brought into that range.
  if (limit) limit = std::clamp(*limit, kMinMergedLimit, kMaxMergedLimit);
  std::string id = fmt::format("merged_trades_{}_{}", clock_->epoch_ms(), ++fields_->sequence);
  auto queue = co_await fields_->request_queue.lock();
  // The comparison is case-sensitive, so "btcusdt" and "BTCUSDT" can wait side by side.
  const bool waiting =
      std::any_of(queue->begin(), queue->end(), [&](const QueuedRequest& r) { return r.symbol == symbol; });
  // The identifier returned here belongs to no queue entry; later events carry that of the request
  // already waiting.
  if (waiting) {
    logger().warn("🛑 Request already queued for {}, skipping (deduplication)", symbol);
    co_return id;
  }
  // Tested after the duplicate check, so a repeated symbol still gets its answer when the queue is
  // full.
  if (queue->size() >= kMaxWaitingRequests)
    throw std::length_error(fmt::format("Request queue is full ({} requests waiting)", kMaxWaitingRequests));
  queue->push_back(QueuedRequest{id, symbol, limit});
  logger().info("📥 Request queued: {} for {} (queue size: {})", id, symbol, queue->size());
  co_return id;
}

Task<nlohmann::json> OrderManager::get_queue_stats() const {
  // Held to the end of the function, so the cells locked below must come after request_queue in
  // the lock order.
  auto queue = co_await fields_->request_queue.lock();
  const std::size_t size = queue->size();
  std::size_t remaining = 0;
  {
    auto limiter = co_await fields_->rate_limiter.lock();
    // The sizes are unsigned, so subtracting at or above the maximum would wrap to a huge number;
    // 0 is answered instead.
    remaining = limiter->request_times.size() >= limiter->max_requests
                    ? 0
                    : limiter->max_requests - limiter->request_times.size();
  }
  // This value also covers the cool-down, so banRemaining can be set although the ban itself has
  // ended.
  const auto ban = co_await get_ban_remaining_ms();
  co_return stats_payload(size, remaining, ban);
}

// The later of the two ends decides: with now at 1000, a ban end of 4000 and a cool-down end of
// 9000, the answer is 8000.
Task<std::optional<std::int64_t>> OrderManager::get_ban_remaining_ms() const {
  const std::int64_t now = clock_->epoch_ms();
  std::int64_t r = 0;
  {
    auto ban = co_await fields_->ban_until.lock();
    if (ban->has_value() && **ban > now) r = std::max(r, saturating_sub(**ban, now));
  }
  {
    auto cooldown = co_await fields_->cooldown_until.lock();
    if (cooldown->has_value() && **cooldown > now) r = std::max(r, saturating_sub(**cooldown, now));
  }
  if (r > 0) co_return r;
  co_return std::nullopt;
}

// Looks at the ban alone; a caller that must also wait out the cool-down needs
// get_ban_remaining_ms. Clearing the end does not cancel the processor's clean-up, which goes by
// its own was_banned.
Task<bool> OrderManager::is_banned() {
  {
    auto ban = co_await fields_->ban_until.lock();
    if (!ban->has_value()) co_return false;
    if (**ban > clock_->epoch_ms()) co_return true;
  }
  auto ban = co_await fields_->ban_until.lock();
  *ban = std::nullopt;
  logger().info("✅ Ban süresi doldu, temizlendi");
  co_return false;
}

Task<void> OrderManager::sync_ban_from_binance(std::int64_t ban_until_ms) {
  const std::int64_t now = clock_->epoch_ms();
  {
    auto ban = co_await fields_->ban_until.lock();
    // With now at 5000, a stored 9000 keeps out an incoming 8000, while a stored 4000 has passed
    // and gives way to whatever comes in.
    const bool take = !ban->has_value() || ban_until_ms > **ban || **ban <= now;
    if (!take) co_return;
  }
  auto ban = co_await fields_->ban_until.lock();
  *ban = ban_until_ms;
  {
    auto handle = co_await fields_->app_handle.lock();
    const std::int64_t remaining = saturating_sub(ban_until_ms, now);
    dispatch::emit_quietly(*handle, "ban-detected", synced_ban_payload(ban_until_ms, now, remaining));
  }
  logger().warn("🚫 Ban synced from BinanceClient: {} ({})", ban_until_ms, binance::utc_date_text(ban_until_ms));
}

Task<void> OrderManager::set_ban_until(std::optional<std::int64_t> ban_until_ms) {
  auto ban = co_await fields_->ban_until.lock();
  if (!ban_until_ms) {
    *ban = std::nullopt;
    logger().info("✅ Backend ban timestamp temizlendi");
    co_return;
  }
  // An equal end is skipped too, so a web part that echoes an announced end back triggers no
  // further event.
  if (ban->has_value() && *ban_until_ms <= **ban) {
    logger().info("⏭️ Ban timestamp güncelleme atlandı - mevcut ban daha uzun veya aynı");
    co_return;
  }
  *ban = *ban_until_ms;
  logger().warn("🚫 Ban timestamp kaydedildi: {} ({})", *ban_until_ms, binance::utc_date_text(*ban_until_ms));
  auto handle = co_await fields_->app_handle.lock();
  // Guards the log line as well, which would otherwise report a delivery with no handle stored.
  if (*handle) {
    dispatch::emit_quietly(*handle, "ban-detected", ban_detected_payload(*ban_until_ms, clock_->epoch_ms() / 1000));
    logger().info("✅ Ban durumu frontend'e bildirildi");
  }
}

Task<void> OrderManager::handle_order_update(nlohmann::json order) {
  const auto status = order.is_object() ? order.find("X") : order.end();
  // The type is tested before get, which throws on a value that is not a string.
  if (!order.is_object() || status == order.end() || !status->is_string() || status->get<std::string>() != "FILLED")
    co_return;
  const std::string symbol = text_member(order, "s");
  const std::string side = text_member(order, "S");
  const double price = decimal_member(order, "L");
  const double quantity = decimal_member(order, "z");
  // Also refuses NaN: a comparison with NaN is false.
  if (symbol.empty() || side.empty() || !(price > 0) || !(quantity > 0)) {
    logger().warn("⚠️ Invalid filled order data, skipping");
    co_return;
  }
  const std::string price_text = shortest_decimal(price);
  logger().info("✅ FILLED ORDER tespit edildi: {} {} @ {} (qty: {})", symbol, side, price_text,
                shortest_decimal(quantity));
  {
    auto handle = co_await fields_->app_handle.lock();
    dispatch::emit_quietly(*handle, "order-flow-log",
                           flow_log_payload(fmt::format("FILLED: {} {} @ {}", symbol, side, price_text)));
  }
  logger().info("ℹ️ Backend order handling devre dışı - Frontend kuyruk sistemi aktif");
}

Task<std::optional<std::int64_t>> OrderManager::ban_until() const { co_return co_await fields_->ban_until.get(); }

Task<std::optional<std::int64_t>> OrderManager::cooldown_until() const {
  co_return co_await fields_->cooldown_until.get();
}

}  // namespace norvane::order_manager
