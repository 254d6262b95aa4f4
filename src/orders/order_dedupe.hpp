#pragma once
// The smart limit order command's repeat filter: an order of the same key (symbol and direction)
// within 3 s of an earlier one, at a price within 0.3 % of it, is dropped.
//
// Only an order that was placed, or is being placed right now, counts as the earlier one: begin()
// marks the entry pending for the flight, commit() keeps it once the exchange accepted the order,
// abandon() puts back what stood there before when the placement failed. So a repeat of a failed
// order is placed, and a true concurrent repeat of an order still in flight is dropped. A failure
// that may have reached the exchange (its answer lost) is committed, not abandoned, by the caller.
//
// Contract:
// - begin(key, price, now_ms): true when the order is a repeat (nothing recorded); otherwise it
//   records the attempt and answers false with a ticket for commit/abandon. Repeat: an entry with
//   now - t < 3000 ms (signed: a clock that went back counts as within), its price p != 0 and
//   |price - p| / max(|p|, 1e-12) < 0.003. The window runs from the first recorded attempt.
// - commit/abandon act only while the entry is still the ticket's own (a later attempt that
//   replaced it keeps its place).
// Thread-safety: one short blocking lock around each call; no call waits on anything else.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace norvane::orders {

class OrderDedupe {
 public:
  static constexpr std::int64_t kWindowMs = 3000;
  static constexpr double kPriceBand = 0.003;

  struct Ticket {
    std::string key;
    std::uint64_t id = 0;
  };

  // nullopt: a repeat, to be dropped.
  [[nodiscard]] std::optional<Ticket> begin(const std::string& key, double price, std::int64_t now_ms);
  void commit(const Ticket& ticket);
  void abandon(const Ticket& ticket);

  // Entries as (time, price, pending) for tests and diagnostics.
  struct Entry {
    std::int64_t time_ms = 0;
    double price = 0;
    bool pending = false;
    std::uint64_t id = 0;
    std::optional<std::pair<std::int64_t, double>> before;  // the placed entry it replaced
  };
  [[nodiscard]] std::optional<Entry> entry(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace norvane::orders
