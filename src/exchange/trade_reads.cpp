#include "exchange/trade_reads.hpp"

#include "exchange/order_history.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "exchange/binance_client.hpp"
#include "exchange/trade_pages.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using platform::Task;
using types::MergedTrade;
using types::UserTrade;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

constexpr std::uint32_t kMergedPageBudget = 4;
constexpr std::uint32_t kMergedDeepPageBudget = 52;
constexpr std::uint32_t kLookBackWindows = 4;
constexpr std::uint32_t kDeepLookBackWindows = 26;
constexpr std::chrono::milliseconds kMergedPagePause{50};
constexpr std::chrono::milliseconds kForwardPagePause{300};
constexpr std::chrono::milliseconds kLookBackPause{150};

double decimal(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(v)) return 0;
  return v;
}

std::uint32_t clamp_page(std::uint32_t size) { return std::clamp<std::uint32_t>(size, 1, kTradePageMax); }

// Built outside the coroutines: g++ 12 miscompiles braced initialiser lists inside them.
SignedRequest page_request(const RequestContext& context, const std::string& symbol, std::uint32_t page_size,
                           const char* cursor_key, std::optional<std::uint64_t> cursor, bool heavy) {
  SignedRequest r;
  r.endpoint = context.spot() ? "myTrades" : "userTrades";
  r.params.emplace_back("symbol", symbol);
  r.params.emplace_back("limit", std::to_string(clamp_page(page_size)));
  if (cursor) r.params.emplace_back(cursor_key, std::to_string(*cursor));
  r.recv_window = 5000;
  r.heavy = heavy;
  r.body_limit = std::chrono::seconds(10);
  r.retry_clock = RetryClock::sync_offset;
  r.retry_reads_weight = false;
  return r;
}

std::vector<UserTrade> read_page(const std::string& symbol, const std::string& body) {
  try {
    return json::read<std::vector<UserTrade>>(body);
  } catch (const json::Error& e) {
    logger().error("❌ JSON Parse Error for {}: {}", symbol, e.what());
    logger().error("❌ Response text: {}", body);
    throw ExchangeError(std::string("Failed to parse response JSON: ") + e.what(), e.what(), Reached::maybe);
  }
}

Task<std::vector<UserTrade>> send_page(BinanceClient& client, const RequestContext& context, const std::string& symbol,
                                       SignedRequest request) {
  const SignedAnswer answer = co_await client.send_signed(context, std::move(request));
  co_return read_page(symbol, answer.body);
}

std::uint64_t corrected_now(const BinanceClient& client) {
  const std::int64_t now = client.get_timestamp_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// The window a futures page by end time covers, both ends included: the week up to its end.
struct Window {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
Window week_before(std::int64_t end) {
  const auto week = static_cast<std::int64_t>(kLookBackWindowMs);
  return {end < week ? 0 : end - week, end};
}

// A page of older history gives way to the engine's requests: while the used weight is at or
// above kOlderPagesWeightCeiling it waits for the weight to decay, in steps of a second, at most
// kOlderPagesMaxWait. (The guard of send_signed starts slowing every request only above 1200.)
constexpr std::uint64_t kOlderPagesWeightCeiling = 900;
constexpr std::chrono::seconds kOlderPagesMaxWait{60};

Task<void> give_way(BinanceClient& client) {
  for (std::chrono::seconds waited{0};
       waited < kOlderPagesMaxWait && client.get_used_weight() >= kOlderPagesWeightCeiling; ++waited) {
    co_await platform::sleep_for(std::chrono::seconds(1), client.state()->clock);
  }
}

// Sends the page; an empty futures page by end time notes its window's settled past as quiet
// (trade_pages.hpp). The newest page notes nothing: its window starts a week before the
// exchange's own now, which this side knows only roughly.
Task<std::vector<UserTrade>> send_noting(BinanceClient& client, const RequestContext& context,
                                         const std::string& symbol, const SignedRequest& request,
                                         const std::string& owner, std::optional<Window> window) {
  if (window) co_await give_way(client);
  const auto sent_at = static_cast<std::int64_t>(corrected_now(client));
  std::vector<UserTrade> page = co_await send_page(client, context, symbol, request);
  if (page.empty() && sent_at > 0 && window) {
    client.state()->trade_pages.note_quiet(owner, symbol, window->from,
                                           std::min(window->to, sent_at - TradePageShare::kQuietMarginMs));
  }
  co_return page;
}

// Whether the futures page ending at `end` would be answered from quiet spans (no request, so
// no pause before it either).
bool known_quiet(const BinanceClient& client, const RequestContext& context, const std::string& symbol,
                 std::uint64_t end) {
  if (context.spot()) return false;
  const Window w = week_before(static_cast<std::int64_t>(end));
  return client.state()->trade_pages.quiet(trade_page_key(context.credentials.apiKey, "futures", ""), symbol, w.from,
                                           w.to);
}

// Identical pages (keys, market, query) share one request (TradePageShare); only the read that
// sends goes through send_signed's guard, permit and weight reading. A futures page by end time
// whose whole window is known quiet answers empty without a request.
Task<std::vector<UserTrade>> fetch_page(BinanceClient& client, const RequestContext& context, const std::string& symbol,
                                        std::uint32_t page_size, const char* cursor_key,
                                        std::optional<std::uint64_t> cursor, bool heavy) {
  SignedRequest request = page_request(context, symbol, page_size, cursor_key, cursor, heavy);
  const std::string market = context.spot() ? "spot" : "futures";
  const std::string owner = trade_page_key(context.credentials.apiKey, market, "");
  const bool by_time = !context.spot() && std::string_view(cursor_key) == "endTime";
  std::optional<Window> window;
  if (by_time && cursor) window = week_before(static_cast<std::int64_t>(*cursor));
  if (window && known_quiet(client, context, symbol, *cursor)) co_return std::vector<UserTrade>{};
  const auto& state = client.state();
  std::string key =
      trade_page_key(context.credentials.apiKey, market, request.endpoint + "?" + build_query(request.params));
  TradePageShare::Fetch send = [&client, &context, &symbol, &request, &owner, window]() {
    return send_noting(client, context, symbol, request, owner, window);
  };
  co_return co_await state->trade_pages.read(state->clock, std::move(key), symbol, std::move(send));
}

std::uint64_t oldest_time(const std::vector<UserTrade>& page) {
  std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& f : page) oldest = std::min(oldest, f.time);
  return oldest;
}

// The page walk's rule (next_page_end) for a page whose oldest fill, above 0, is at `oldest`.
std::uint64_t next_end_after(std::uint64_t oldest, bool full, std::optional<std::uint64_t> current_end) {
  std::optional<std::int64_t> end;
  if (current_end) end = static_cast<std::int64_t>(*current_end);
  const auto next = next_page_end(static_cast<std::int64_t>(oldest), full, end);
  return next ? static_cast<std::uint64_t>(*next) : oldest - 1;
}

std::uint64_t window_start(std::uint64_t end) { return end < kLookBackWindowMs ? 0 : end - kLookBackWindowMs; }

// The walk back in time from now, window by window, of a symbol whose history from id 0 read empty.
Task<std::vector<UserTrade>> walk_back(BinanceClient& client, const RequestContext& context, const std::string& symbol,
                                       std::uint32_t size, std::uint32_t windows) {
  std::vector<UserTrade> fills;
  std::optional<std::uint64_t> next_end;
  for (std::uint32_t w = 0; w < windows; ++w) {
    std::uint64_t end = 0;
    if (next_end) end = *next_end;
    else end = corrected_now(client);
    if (w > 0 && !known_quiet(client, context, symbol, end))
      co_await platform::sleep_for(kLookBackPause, client.state()->clock);
    std::vector<UserTrade> window = co_await client.fetch_user_trades_page(context, symbol, size, end);
    if (window.empty()) {
      next_end = window_start(end);
      continue;
    }
    const std::uint64_t oldest = oldest_time(window);
    const bool full = window.size() >= size;
    fills.insert(fills.end(), std::make_move_iterator(window.begin()), std::make_move_iterator(window.end()));
    if (oldest == 0) break;
    next_end = next_end_after(oldest, full, end);
  }
  co_return fills;
}

// The share key's query of a walk back: its own endpoint name, so it never meets a page's key.
std::string walk_back_query(const RequestContext& context, const std::string& symbol, std::uint32_t size,
                            std::uint32_t windows) {
  std::string q = context.spot() ? "myTrades" : "userTrades";
  q += "#walk-back?symbol=" + symbol + "&limit=" + std::to_string(size) + "&windows=" + std::to_string(windows);
  return q;
}

}  // namespace

std::vector<MergedTrade> merge_user_trades(const std::vector<UserTrade>& fills) {
  std::vector<MergedTrade> merged;
  std::vector<bool> all_maker;
  std::unordered_map<std::uint64_t, std::size_t> index;
  index.reserve(fills.size());
  for (const auto& f : fills) {
    const double qty = decimal(f.qty);
    const double quote = qty * decimal(f.price);
    auto [it, fresh] = index.try_emplace(f.orderId, merged.size());
    if (fresh) {
      MergedTrade m;
      m.symbol = f.symbol;
      m.order_id = f.orderId;
      m.side = f.get_side();
      m.commission_asset = f.commissionAsset;
      m.time = f.time;
      if (f.is_buyer) m.is_buyer = *f.is_buyer;
      else m.is_buyer = f.side && types::UserTrade{.side = f.side}.get_side() == "BUY";
      m.position_side = f.position_side;
      merged.push_back(std::move(m));
      all_maker.push_back(true);
    }
    auto& m = merged[it->second];
    m.quantity += qty;
    m.quote_qty += quote;
    m.commission += decimal(f.commission);
    m.time = std::max(m.time, f.time);
    ++m.trade_count;
    if (f.is_maker != true) all_maker[it->second] = false;
  }
  for (std::size_t i = 0; i < merged.size(); ++i) {
    auto& m = merged[i];
    m.price = m.quantity > 0 ? m.quote_qty / m.quantity : 0;
    m.is_maker = all_maker[i];
  }
  return merged;
}

Task<std::vector<UserTrade>> BinanceClient::fetch_user_trades_page(const RequestContext& context, std::string symbol,
                                                                   std::uint32_t page_size,
                                                                   std::optional<std::uint64_t> end_time) {
  co_return co_await fetch_page(*this, context, symbol, page_size, "endTime", end_time, true);
}

Task<std::vector<UserTrade>> BinanceClient::fetch_user_trades_page_from_id(const RequestContext& context,
                                                                           std::string symbol, std::uint32_t page_size,
                                                                           std::optional<std::uint64_t> from_id) {
  co_return co_await fetch_page(*this, context, symbol, page_size, "fromId", from_id, false);
}

Task<std::vector<MergedTrade>> BinanceClient::get_merged_user_trades(const RequestContext& context, std::string symbol,
                                                                     std::optional<std::uint32_t> limit, bool deep) {
  const std::uint32_t target = limit ? std::clamp<std::uint32_t>(*limit, 1, kMergedTradesMax) : kMergedTradesDefault;
  const std::uint32_t budget = deep ? kMergedDeepPageBudget : kMergedPageBudget;
  std::uint32_t pages = 0;
  std::uint32_t after_target = 0;
  std::unordered_set<std::uint64_t> order_ids;
  std::unordered_set<std::uint64_t> trade_ids;
  std::optional<std::uint64_t> next_end;
  std::vector<UserTrade> fills;
  while (pages < budget) {
    ++pages;
    std::vector<UserTrade> page = co_await fetch_user_trades_page(context, symbol, kTradePageMax, next_end);
    if (!page.empty()) {
      const std::uint64_t oldest = oldest_time(page);
      const bool full = page.size() >= kTradePageMax;
      for (auto& f : page) {
        if (!trade_ids.insert(f.id).second) continue;
        order_ids.insert(f.orderId);
        fills.push_back(std::move(f));
      }
      if (order_ids.size() >= target && ++after_target > 1) break;
      if (oldest == 0) break;
      const std::uint64_t end = next_end_after(oldest, full, next_end);
      if (next_end == end) break;
      next_end = end;
    } else {
      if (pages >= budget) break;
      std::uint64_t base = 0;
      if (next_end) base = *next_end;
      else base = corrected_now(*this);
      next_end = window_start(base);
    }
    if (!next_end || !known_quiet(*this, context, symbol, *next_end))
      co_await platform::sleep_for(kMergedPagePause, state_->clock);
  }

  std::vector<MergedTrade> merged = merge_user_trades(fills);
  std::stable_sort(merged.begin(), merged.end(),
                   [](const MergedTrade& a, const MergedTrade& b) { return a.time > b.time; });
  if (merged.size() > target) merged.resize(target);
  co_return merged;
}

Task<std::vector<UserTrade>> BinanceClient::get_user_trades_all_from_id(
    const RequestContext& context, std::string symbol, std::optional<std::uint64_t> start_id,
    std::optional<std::uint32_t> page_size, std::optional<std::uint32_t> page_budget, bool deep) {
  co_await check_ban_status();
  const std::uint32_t size = page_size ? clamp_page(*page_size) : kTradePageMax;
  const std::uint32_t budget = page_budget ? std::max<std::uint32_t>(*page_budget, 1) : kAllFromIdPageBudget;
  const std::uint32_t windows = deep ? kDeepLookBackWindows : kLookBackWindows;
  std::uint64_t cursor = start_id.value_or(0);
  std::vector<UserTrade> fills;

  std::vector<UserTrade> page = co_await fetch_user_trades_page_from_id(context, symbol, size, cursor);
  if (page.empty() && cursor == 0) {
    // The walk's windows end at the clock's now, so no two walks share a page: the walk as a
    // whole is shared and kept like a page (an empty history stays empty until a fill is heard).
    const std::string market = context.spot() ? "spot" : "futures";
    std::string key =
        trade_page_key(context.credentials.apiKey, market, walk_back_query(context, symbol, size, windows));
    TradePageShare::Fetch walk = [this, &context, &symbol, size, windows]() {
      return walk_back(*this, context, symbol, size, windows);
    };
    fills = co_await state_->trade_pages.read(state_->clock, std::move(key), symbol, std::move(walk));
  } else {
    std::uint32_t count = 0;
    while (!page.empty()) {
      ++count;
      std::uint64_t highest = 0;
      for (const auto& f : page) highest = std::max(highest, f.id);
      const bool short_page = page.size() < size;
      fills.insert(fills.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      // Nothing at or above the cursor: the exchange has nothing newer. A short page ending at
      // the cursor is the last one; a full one (page size 1) may have more behind it.
      if (highest < cursor || (highest == cursor && short_page)) break;
      if (highest == std::numeric_limits<std::uint64_t>::max()) break;
      cursor = highest + 1;
      if (count >= budget) break;
      co_await platform::sleep_for(kForwardPagePause, state_->clock);
      page = co_await fetch_user_trades_page_from_id(context, symbol, size, cursor);
    }
  }

  std::stable_sort(fills.begin(), fills.end(), [](const UserTrade& a, const UserTrade& b) { return a.id < b.id; });
  // A trade read twice (an end-time page re-read at its millisecond) is kept once.
  fills.erase(
      std::unique(fills.begin(), fills.end(), [](const UserTrade& a, const UserTrade& b) { return a.id == b.id; }),
      fills.end());
  co_return fills;
}

}  // namespace norvane::binance
