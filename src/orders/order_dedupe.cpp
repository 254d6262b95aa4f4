#include "orders/order_dedupe.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::orders {

std::optional<OrderDedupe::Ticket> OrderDedupe::begin(const std::string& key, double price, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  std::optional<std::pair<std::int64_t, double>> before;
  if (it != entries_.end()) {
    const Entry& e = it->second;
    const double ratio = std::abs(price - e.price) / std::max(std::abs(e.price), 1e-12);
    if (now_ms - e.time_ms < kWindowMs && e.price != 0 && ratio < kPriceBand) return std::nullopt;
    before = e.pending ? e.before : std::optional<std::pair<std::int64_t, double>>({e.time_ms, e.price});
  }
  const std::uint64_t id = next_id_++;
  entries_[key] = Entry{now_ms, price, true, id, before};
  return Ticket{key, id};
}

void OrderDedupe::commit(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(ticket.key);
  if (it == entries_.end() || it->second.id != ticket.id) return;
  it->second.pending = false;
  it->second.before.reset();
}

void OrderDedupe::abandon(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(ticket.key);
  if (it == entries_.end() || it->second.id != ticket.id) return;
  if (auto before = it->second.before) {
    it->second = Entry{before->first, before->second, false, 0, std::nullopt};
  } else {
    entries_.erase(it);
  }
}

std::optional<OrderDedupe::Entry> OrderDedupe::entry(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace norvane::orders
