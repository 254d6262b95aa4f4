#pragma once
// TradePageShare: one exchange request for identical trade-history pages. The bulk statistics,
// the merged read and the from-id walk of one refresh ask for the same pages of the same symbol
// within seconds of each other (the newest page of a symbol above all); each such page costs
// request weight at the exchange.
//
// Contract:
// - A read names its page by a key: the API key, the market and the page's whole query (symbol,
//   limit, fromId / startTime / endTime), so different keys, markets or windows never share.
// - While a read of a key is under way, every further read of that key joins it: it sends
//   nothing and gets the same page, or the same error.
// - A page read successfully answers further reads of its key for kReuseWindow from the moment
//   its request went out. An error is never kept: the next read sends again.
// - forget_symbol: a fill of the symbol was heard; no page of it read before is answered any
//   more (a read under way still answers those that joined it, but is not kept). forget_all:
//   the same for every symbol (the account stream was lost or came back: fills may have gone by
//   unheard).
// - A read whose own task was cancelled, or whose frame went away unfinished, answers its joined
//   readers nothing: each of them reads again (one of them sends).
// - Only the fetch of the read that sends reaches the exchange, so the guard, the permit and the
//   weight reading of send_signed see every real request and no joined or reused one.
//
// Why 5 s: long enough to join the reads of one refresh (the repeated first pages came seconds
// apart), short enough that nothing is kept across the page's own trade-read cycles. A fill heard
// on the account stream forgets its symbol before the fill's events reach the page, so the page's
// read after a fill always goes out; a fill the stream did not carry is at most 5 s late. Pages of
// older history are kept no longer: one rule for every page.
//
// Thread-safety: every member may be called from any task on any thread.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchange/types.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::binance {

class TradePageShare {
 public:
  using Page = std::vector<types::UserTrade>;
  using Fetch = std::function<platform::Task<Page>()>;

  static constexpr std::chrono::seconds kReuseWindow{5};

  // How often reads sent, joined a read under way, or reused a kept page.
  struct Counts {
    std::uint64_t sent = 0;
    std::uint64_t joined = 0;
    std::uint64_t reused = 0;
  };

  // The page of `key`, shared as the contract says; `symbol` is the page's symbol (for
  // forget_symbol, any case); `fetch` sends the request when this read is the one to send.
  [[nodiscard]] platform::Task<Page> read(std::shared_ptr<platform::Clock> clock, std::string key, std::string symbol,
                                          Fetch fetch);

  void forget_symbol(std::string_view symbol);
  void forget_all();
  [[nodiscard]] Counts counts() const;

 private:
  struct Flight;
  struct Settler;
  struct Entry {
    std::string symbol;              // upper case
    std::shared_ptr<Flight> flight;  // set while its request is under way
    std::shared_ptr<const Page> page;
    platform::Clock::steady_time sent_at;
  };
  // Ends the read under way of `key`: keeps `page` when it is set and the entry is still this
  // read's, and wakes every reader that joined it.
  void settle(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const Page> page,
              std::exception_ptr error, bool abandoned);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  Counts counts_;
};

// The key of a trade page: API key, market and the page's query, each on its own line.
[[nodiscard]] std::string trade_page_key(std::string_view api_key, std::string_view market, std::string_view query);

}  // namespace norvane::binance
