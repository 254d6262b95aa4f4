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
// - A page whose request went out while an account stream of its API key and market was up
//   (stream_up .. stream_down) is kept kHeardReuseWindow instead, counted from its answer: every
//   fill of that account and market is then heard and forgets its symbol, so the page stays the
//   exchange's answer however long its request waited for its turn.
// - forget_symbol: a fill of the symbol was heard; no page of it read before is answered any
//   more (a read under way still answers those that joined it, but is not kept). forget_account:
//   the same for every page of one API key and market (its account stream was lost or came back:
//   fills may have gone by unheard); other keys and markets keep theirs.
// - A read whose own task was cancelled, or whose frame went away unfinished, answers its joined
//   readers nothing: each of them reads again (one of them sends).
// - Only the fetch of the read that sends reaches the exchange, so the guard, the permit and the
//   weight reading of send_signed see every real request and no joined or reused one.
//
// Why 60 s while heard: the page's callers (the freshness timer, the trading page's refresh, the
// bulk statistics) ask for the same newest page of every traded symbol several times a minute,
// at 5 weight each; kept for a minute, ten symbols stay well inside the exchange's weight limit.
// A stream that stops answering is reconnected (which forgets every page) within minutes.
//
// Why 5 s otherwise: long enough to join the reads of one refresh (the repeated first pages came seconds
// apart), short enough that nothing is kept across the page's own trade-read cycles. A fill heard
// on the account stream forgets its symbol before the fill's events reach the page, so the page's
// read after a fill always goes out; a fill the stream did not carry is at most 5 s late. Pages of
// older history are kept no longer: one rule for every page.
//
// Quiet spans: a futures page by end time that answered no fill tells that its symbol had no fill
// in its window; the part of it older than kQuietMargin before the request went out is the past,
// which the exchange does not rewrite. Such spans are kept per API key, market and symbol
// (note_quiet) and a later window wholly inside them is answered empty without a request
// (quiet). A fill heard of the symbol forgets its spans, as it forgets its pages.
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
  static constexpr std::chrono::seconds kHeardReuseWindow{60};
  static constexpr std::int64_t kQuietMarginMs = 60'000;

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
  void forget_account(std::string_view api_key, std::string_view market);
  // An account stream of `api_key` on `market` ("futures" / "spot") connected / ended. Each
  // forgets every page of that key and market (fills may have gone by unheard); calls pair up
  // per stream.
  void stream_up(std::string_view api_key, std::string_view market);
  void stream_down(std::string_view api_key, std::string_view market);
  [[nodiscard]] Counts counts() const;

  // Spans in exchange milliseconds, both ends included; `owner` is trade_page_key(api key,
  // market, "") and `symbol` any case. note_quiet keeps [from, to] (nothing when to < from).
  void note_quiet(const std::string& owner, std::string_view symbol, std::int64_t from, std::int64_t to);
  [[nodiscard]] bool quiet(const std::string& owner, std::string_view symbol, std::int64_t from, std::int64_t to) const;

 private:
  struct Flight;
  struct Settler;
  struct Entry {
    std::string symbol;              // upper case
    std::shared_ptr<Flight> flight;  // set while its request is under way
    std::shared_ptr<const Page> page;
    platform::Clock::steady_time sent_at;
    bool heard = false;  // sent while a stream of its key and market was up
  };
  [[nodiscard]] bool heard_locked(const std::string& key) const;
  void forget_owner_locked(const std::string& owner);
  // Ends the read under way of `key`: keeps `page` when it is set and the entry is still this
  // read's, and wakes every reader that joined it.
  void settle(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const Page> page,
              std::exception_ptr error, bool abandoned, platform::Clock::steady_time answered_at);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, int> streams_;  // trade_page_key prefix -> streams up
  struct Span {
    std::int64_t from;
    std::int64_t to;
  };
  struct QuietSymbol {
    std::string symbol;       // upper case
    std::vector<Span> spans;  // sorted, apart from each other
  };
  std::unordered_map<std::string, QuietSymbol> quiet_;  // owner + symbol -> its spans
  Counts counts_;
};

// The key of a trade page: API key, market and the page's query, each on its own line.
[[nodiscard]] std::string trade_page_key(std::string_view api_key, std::string_view market, std::string_view query);

}  // namespace norvane::binance
