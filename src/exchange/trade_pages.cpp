/*
 * Keeps one map entry per page key, which is either a request under way or a page already
 * answered. A read takes one of three paths under the mutex: copy the kept page, wait on the
 * entry's flight, or create the flight and send. The sender later publishes its result through
 * settle, which updates entry and flight together and then wakes the waiters. The forget and
 * stream calls only drop entries, so a request under way finishes for its own readers without
 * being kept. The mutex is never held across a co_await.
 */
#include "exchange/trade_pages.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/sync.hpp"

namespace norvane::binance {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A read under way; every field is guarded by the share's mutex.
struct TradePageShare::Flight {
  bool settled = false;
  // The sending read stopped without an answer (cancelled, or its task went away): the readers
  // that joined it read again.
  bool abandoned = false;
  // Set only on success; an abandoned flight has neither page nor error, so readers check
  // abandoned first.
  std::shared_ptr<const Page> page;
  std::exception_ptr error;
  // One per joined reader; closing it wakes that reader.
  std::vector<platform::Sender<int>> waiters;
};

// Settles the sending read's flight exactly once, as abandoned unless told otherwise.
struct TradePageShare::Settler {
  TradePageShare& share;
  std::string key;
  std::shared_ptr<Flight> flight;
  bool done = false;

  void finish(std::shared_ptr<const Page> page, std::exception_ptr error, bool abandoned,
              platform::Clock::steady_time answered_at = {}) {
    // Set before settling so the destructor does not settle the flight a second time.
    done = true;
    share.settle(key, flight, std::move(page), std::move(error), abandoned, answered_at);
  }
  Settler(TradePageShare& s, std::string k, std::shared_ptr<Flight> f)
      : share(s), key(std::move(k)), flight(std::move(f)) {}
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;
  // Also runs when the coroutine frame is destroyed while suspended in the fetch; without it the
  // joined readers would stay waiting.
  ~Settler() {
    if (!done) share.settle(key, flight, nullptr, nullptr, true, {});
  }
};

// An empty query leaves the text ending in a newline, which makes it a prefix of each key of that
// account and market and of no longer market name.
std::string trade_page_key(std::string_view api_key, std::string_view market, std::string_view query) {
  std::string key;
  key.reserve(api_key.size() + market.size() + query.size() + 2);
  key.append(api_key).append("\n").append(market).append("\n").append(query);
  return key;
}

void TradePageShare::settle(const std::string& key, const std::shared_ptr<Flight>& flight,
                            std::shared_ptr<const Page> page, std::exception_ptr error, bool abandoned,
                            platform::Clock::steady_time answered_at) {
  std::vector<platform::Sender<int>> waiters;
  {
    std::lock_guard lock(mutex_);
    flight->settled = true;
    flight->abandoned = abandoned;
    flight->page = page;
    flight->error = std::move(error);
    // Taken out under the lock and closed after it, since a woken reader locks the same mutex at
    // once.
    waiters.swap(flight->waiters);
    auto it = entries_.find(key);
    // Forgotten while under way (a fill, the stream's change): the answer is not kept.
    if (it != entries_.end() && it->second.flight == flight) {
      if (page) {
        it->second.flight.reset();
        it->second.page = std::move(page);
        // Heard, the page stays the exchange's answer until a fill forgets it, however long the
        // request waited for its turn: its window counts from the answer.
        if (it->second.heard) it->second.sent_at = answered_at;
      } else {
        // An error or abandoned read leaves no entry, so the next read of the key sends.
        entries_.erase(it);
      }
    }
  }
  for (auto& w : waiters) w.close();
}

platform::Task<TradePageShare::Page> TradePageShare::read(std::shared_ptr<platform::Clock> clock, std::string key,
                                                          std::string symbol, Fetch fetch) {
  const std::string symbol_key = upper(symbol);
  for (;;) {
    std::shared_ptr<const Page> kept;
    std::shared_ptr<Flight> joined;
    std::optional<platform::Receiver<int>> wake;
    std::shared_ptr<Flight> mine;
    {
      std::lock_guard lock(mutex_);
      const auto now = clock->steady_now();
      // Sweeps all keys, so an entry found below is still fresh. Unheard, a page sent at 0 s and
      // answered at 2 s is gone for a read at 5 s. Requests under way stay whatever their age, as
      // their readers depend on them.
      std::erase_if(entries_, [&now](const auto& e) {
        return !e.second.flight && now - e.second.sent_at >= (e.second.heard ? kHeardReuseWindow : kReuseWindow);
      });
      auto it = entries_.find(key);
      if (it == entries_.end()) {
        mine = std::make_shared<Flight>();
        // Inserted under the same lock as the lookup, so two readers cannot both become the
        // sender. The heard flag is fixed here; a stream coming up later drops the entry instead
        // of changing it.
        entries_.emplace(key, Entry{symbol_key, mine, nullptr, now, heard_locked(key)});
        ++counts_.sent;
      } else if (it->second.flight) {
        joined = it->second.flight;
        auto [sender, receiver] = platform::make_channel<int>(1);
        // Registered under the lock that settle takes, so the wake-up cannot slip in between
        // finding the flight and waiting on it.
        joined->waiters.push_back(std::move(sender));
        wake.emplace(std::move(receiver));
        ++counts_.joined;
      } else {
        kept = it->second.page;
        ++counts_.reused;
      }
    }
    if (kept) co_return *kept;

    if (wake) {
      (void)co_await wake->receive();
      std::shared_ptr<const Page> page;
      std::exception_ptr error;
      bool again = false;
      {
        std::lock_guard lock(mutex_);
        again = joined->abandoned || !joined->settled;
        page = joined->page;
        error = joined->error;
      }
      // The first reader back finds the entry gone and sends; the others join its new flight.
      if (again) continue;
      if (error) std::rethrow_exception(error);
      co_return *page;
    }

    Settler settler(*this, key, mine);
    Page page;
    std::exception_ptr error;
    bool cancelled = false;
    try {
      page = co_await fetch();
    } catch (const boost::system::system_error& e) {
      cancelled = e.code() == boost::asio::error::operation_aborted;
      error = std::current_exception();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      // This read's own cancellation is no answer for the others: they read again.
      if (cancelled) settler.finish(nullptr, nullptr, true);
      else settler.finish(nullptr, error, false);
      std::rethrow_exception(error);
    }
    settler.finish(std::make_shared<const Page>(page), nullptr, false, clock->steady_now());
    co_return page;
  }
}

// Entries under way go too: their flight lives on through the sender and its readers, while a new
// read of the key starts another flight. The old one then fails settle's pointer comparison and
// cannot overwrite the newer entry.
void TradePageShare::forget_symbol(std::string_view symbol) {
  const std::string symbol_key = upper(symbol);
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&symbol_key](const auto& e) { return e.second.symbol == symbol_key; });
  std::erase_if(quiet_, [&symbol_key](const auto& e) { return e.second.symbol == symbol_key; });
}

void TradePageShare::note_quiet(const std::string& owner, std::string_view symbol, std::int64_t from, std::int64_t to) {
  if (to < from) return;
  const std::string symbol_key = upper(symbol);
  std::lock_guard lock(mutex_);
  auto& entry = quiet_[owner + "\n" + symbol_key];
  entry.symbol = symbol_key;
  // Merged with every span it overlaps or touches (both ends are included).
  std::vector<Span> kept;
  kept.reserve(entry.spans.size() + 1);
  Span fresh{from, to};
  // One pass is enough because stored spans never touch each other. With [0,10] and [20,30]
  // stored, noting [11,19] grows to [0,19], then to [0,30].
  for (const Span& s : entry.spans) {
    const bool apart = s.to < fresh.from - 1 || s.from > fresh.to + 1;
    if (apart) {
      kept.push_back(s);
    } else {
      fresh.from = std::min(fresh.from, s.from);
      fresh.to = std::max(fresh.to, s.to);
    }
  }
  kept.push_back(fresh);
  std::sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  entry.spans = std::move(kept);
}

// Checking single spans suffices, as touching ones were merged: with [0,30] stored, [5,30] is
// quiet and [25,31] is not.
bool TradePageShare::quiet(const std::string& owner, std::string_view symbol, std::int64_t from,
                           std::int64_t to) const {
  std::lock_guard lock(mutex_);
  const auto it = quiet_.find(owner + "\n" + upper(symbol));
  if (it == quiet_.end()) return false;
  return std::any_of(it->second.spans.begin(), it->second.spans.end(),
                     [&](const Span& s) { return s.from <= from && to <= s.to; });
}

void TradePageShare::forget_account(std::string_view api_key, std::string_view market) {
  std::lock_guard lock(mutex_);
  forget_owner_locked(trade_page_key(api_key, market, ""));
}

// The caller holds the mutex. Quiet spans are left in place.
void TradePageShare::forget_owner_locked(const std::string& owner) {
  std::erase_if(entries_, [&owner](const auto& e) { return e.first.starts_with(owner); });
}

bool TradePageShare::heard_locked(const std::string& key) const {
  for (const auto& [prefix, count] : streams_) {
    if (count > 0 && key.starts_with(prefix)) return true;
  }
  return false;
}

void TradePageShare::stream_up(std::string_view api_key, std::string_view market) {
  const std::string owner = trade_page_key(api_key, market, "");
  std::lock_guard lock(mutex_);
  // Dropping and counting happen under one lock, so no page requested before the stream came up
  // can pass as heard.
  forget_owner_locked(owner);
  ++streams_[owner];
}

void TradePageShare::stream_down(std::string_view api_key, std::string_view market) {
  const std::string owner = trade_page_key(api_key, market, "");
  std::lock_guard lock(mutex_);
  // Pages go even when another stream of the owner remains; a count of 2 falls to 1 and new reads
  // still count as heard.
  forget_owner_locked(owner);
  const auto it = streams_.find(owner);
  if (it != streams_.end() && --it->second <= 0) streams_.erase(it);
}

TradePageShare::Counts TradePageShare::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace norvane::binance
