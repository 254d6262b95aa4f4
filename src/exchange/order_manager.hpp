#pragma once
// OrderManager: the native request queue and the second keeper of the exchange ban.
//
// It holds a first-in, first-out queue of deferred merged-trades requests that one background
// processor runs, at most one per 500 ms tick, behind a sliding-window limiter of 800 admissions
// per 60 s; its own view of the ban end with a 15 s cool-down after a ban ends; and the
// application handle through which it emits "queue-request-completed", "queue-request-failed",
// "ban-detected" and "order-flow-log". Other subsystems ask get_ban_remaining_ms / is_banned
// before they call the exchange and refuse while a ban or the cool-down is in force.
//
// Contract:
// - One manager per process, kept in AppState behind an AsyncCell; callers lock that cell around
//   each operation. Every field is a shared handle to a value behind its own AsyncCell, so the
//   processor works on the same state without ever taking the outer lock. Field locks are taken
//   in the order request_queue, rate_limiter, ban_until, cooldown_until, last_ban_log,
//   app_handle (app_handle always last).
// - The manager never touches the exchange client's process-wide ban flag; ban ends reach it
//   through sync_ban_from_binance, set_ban_until and its reading of failed queued requests.
// - Only queueing fails (a refused request). Emits are skipped while no handle is stored; a failing emit is dropped.
// - Times are the injected clock's: wall time in ms since the epoch, and its sleeps for ticks.
// - The processor, once started, runs until the process ends (it has no stop).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::binance {
class BinanceClient;
}

namespace norvane::order_manager {

// Rules of a queued request: the symbol is 1 to 32 ASCII letters or digits, the limit (when
// given) is clamped to 1 to 500 as the merged-trades read takes it, and at most
// kMaxWaitingRequests wait.
inline constexpr std::uint32_t kMinMergedLimit = 1;
inline constexpr std::uint32_t kMaxMergedLimit = 500;
inline constexpr std::size_t kMaxWaitingRequests = 100;
[[nodiscard]] bool is_queue_symbol(std::string_view symbol) noexcept;

// One deferred merged-trades request.
struct QueuedRequest {
  // "merged_trades_<queueing time in ms>_<sequence>": the symbol stays out of the identifier,
  // which travels in answers, events and log lines.
  std::string id;
  std::string symbol;
  std::optional<std::uint32_t> limit;
};

// Sliding log of admissions. Not synchronised: the manager keeps it behind a lock.
struct RateLimitTracker {
  std::vector<std::int64_t> request_times;  // ms since the epoch, in admission order
  std::int64_t window_ms = 60'000;
  std::size_t max_requests = 800;

  // Drops entries window_ms old or older (later-than-now entries stay), then admits and records
  // now when fewer than max_requests remain.
  [[nodiscard]] bool can_make_request(std::int64_t now_ms);
};

// The merged-trades read the processor runs. Only success and the failure's text matter; the
// trades themselves are dropped. Implementations throw std::exception on failure.
class MergedTradesReader {
 public:
  virtual ~MergedTradesReader() = default;
  virtual platform::Task<void> get_merged_user_trades(std::string symbol, std::optional<std::uint32_t> limit,
                                                      bool deep) = 0;
};

// The reader over the long-lived exchange client: its merged-trades read with the keys and market
// type the client holds when the read starts.
[[nodiscard]] std::shared_ptr<MergedTradesReader> client_trades_reader(std::shared_ptr<binance::BinanceClient> client);

// "FILLED: {} {} @ {}" and the fill log lines format numbers this way: the shortest decimal text
// that reads back as the same double, never an exponent, no trailing ".0".
[[nodiscard]] std::string shortest_decimal(double value);

class OrderManager {
 public:
  explicit OrderManager(std::shared_ptr<dispatch::AppHandle> handle = nullptr,
                        std::shared_ptr<platform::Clock> clock = platform::default_clock());

  // Stores the handle, replacing any earlier one.
  platform::Task<void> set_app_handle(std::shared_ptr<dispatch::AppHandle> handle);

  // Starts the processor once per manager; a second call logs and changes nothing.
  platform::Task<void> start_queue_processor(std::shared_ptr<binance::BinanceClient> client);
  platform::Task<void> start_queue_processor(std::shared_ptr<MergedTradesReader> reader);
  [[nodiscard]] platform::Task<bool> processor_started() const;

  // Appends a request unless one for the same symbol (byte-equal) is waiting; answers the fresh
  // identifier either way. Throws std::invalid_argument for a symbol outside the rules
  // above and std::length_error when kMaxWaitingRequests are waiting; the texts never hold the
  // symbol.
  platform::Task<std::string> queue_merged_trades_request(std::string symbol, std::optional<std::uint32_t> limit);
  // {"banRemaining", "queueSize", "remainingRequests"}.
  [[nodiscard]] platform::Task<nlohmann::json> get_queue_stats() const;
  // Time until both the ban and the cool-down are over; none when neither is in force.
  [[nodiscard]] platform::Task<std::optional<std::int64_t>> get_ban_remaining_ms() const;
  // Whether the ban end lies ahead; clears an end that has passed.
  platform::Task<bool> is_banned();
  // Takes over a ban end found by the exchange client (ms, unchanged) when none is stored, it is
  // later, or the stored one has passed; emits "ban-detected" with remainingMs.
  platform::Task<void> sync_ban_from_binance(std::int64_t ban_until_ms);
  // The web part's mirror: a later end is stored and announced; none clears the end.
  platform::Task<void> set_ban_until(std::optional<std::int64_t> ban_until_ms);
  // Logs a completely filled order and sends its "order-flow-log" line; no trading action.
  platform::Task<void> handle_order_update(nlohmann::json order);

  // The stored ban end and cool-down end (for the ban gate's diagnostics and tests).
  [[nodiscard]] platform::Task<std::optional<std::int64_t>> ban_until() const;
  [[nodiscard]] platform::Task<std::optional<std::int64_t>> cooldown_until() const;

  [[nodiscard]] const std::shared_ptr<platform::Clock>& clock() const noexcept { return clock_; }

  struct Fields;

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<Fields> fields_;
};

}  // namespace norvane::order_manager
