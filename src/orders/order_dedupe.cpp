/*
 * Keeps, for each key, a list of attempts under one mutex and judges a new order by time and price
 * against the newest. begin hands out a ticket that commit or abandon later settles; both look the
 * attempt up by id, because its position shifts as other attempts finish.
 */
#include "orders/order_dedupe.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::orders {

std::optional<OrderDedupe::Ticket> OrderDedupe::begin(const std::string& key, double price, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::vector<Entry>& attempts = entries_[key];
  if (!attempts.empty()) {
    const Entry& e = attempts.back();
    // After an entry at 100, a price of 100.29 gives 0.0029 and is a repeat, while 100.31 gives
    // 0.0031 and goes on.
    const double ratio = std::abs(price - e.price) / std::max(std::abs(e.price), 1e-12);
    if (now_ms - e.time_ms < kWindowMs && e.price != 0 && ratio < kPriceBand) return std::nullopt;
  }
  const std::uint64_t id = next_id_++;
  attempts.push_back(Entry{now_ms, price, true, id});
  return Ticket{key, id};
}

void OrderDedupe::commit(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(ticket.key);
  if (it == entries_.end()) return;
  auto& attempts = it->second;
  auto own = std::find_if(attempts.begin(), attempts.end(), [&](const Entry& e) { return e.id == ticket.id; });
  if (own == attempts.end()) return;
  own->pending = false;
  // Placed: it replaces every older attempt, placed or still in flight.
  attempts.erase(attempts.begin(), own);
}

void OrderDedupe::abandon(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(ticket.key);
  if (it == entries_.end()) return;
  auto& attempts = it->second;
  std::erase_if(attempts, [&](const Entry& e) { return e.id == ticket.id; });
  // Removing the emptied key keeps failed orders from piling up in the map.
  if (attempts.empty()) entries_.erase(it);
}

std::optional<OrderDedupe::Entry> OrderDedupe::entry(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

}  // namespace norvane::orders
