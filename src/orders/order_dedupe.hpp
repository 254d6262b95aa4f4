#pragma once
// The smart limit order command's repeat filter: an order of the same key (symbol and direction)
// within 3 s of an earlier one, at a price within 0.3 % of it, is dropped.
//
// Only an order that was placed, or is being placed right now, counts as the earlier one: begin()
// records an attempt pending for its flight, commit() keeps it once the exchange accepted the
// order, abandon() drops it when the placement failed. So a repeat of a failed order is placed,
// and a true concurrent repeat of an order still in flight is dropped. A failure that may have
// reached the exchange (its answer lost) is committed, not abandoned, by the caller.
//
// Contract:
// - begin(key, price, now_ms): true when the order is a repeat (nothing recorded); otherwise it
//   records the attempt and answers false with a ticket for commit/abandon. Repeat, against the
//   key's newest attempt still standing (placed or in flight): now - t < 3000 ms (signed: a clock
//   that went back counts as within), its price p != 0 and |price - p| / max(|p|, 1e-12) < 0.003.
//   The window runs from the first recorded attempt.
// - Per key the newest placed attempt and every later one in flight are kept: a newer attempt
//   replaces a placed one only once it is placed itself, so an overlapping attempt that fails
//   leaves the placed one standing, whichever of the two finished first. commit/abandon of a
//   ticket no longer kept (an older attempt a newer placed one replaced) do nothing.
// Thread-safety: one short blocking lock around each call; no call waits on anything else.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // The attempt the next repeat check compares with, for tests and diagnostics.
  struct Entry {
    std::int64_t time_ms = 0;
    double price = 0;
    bool pending = false;
    std::uint64_t id = 0;
  };
  [[nodiscard]] std::optional<Entry> entry(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  // Oldest first: at most one placed attempt, then those in flight.
  std::map<std::string, std::vector<Entry>> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace norvane::orders
