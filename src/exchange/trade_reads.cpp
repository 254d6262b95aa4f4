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

// Identical pages (keys, market, query) share one request (TradePageShare); only the read that
// sends goes through send_signed's guard, permit and weight reading.
Task<std::vector<UserTrade>> fetch_page(BinanceClient& client, const RequestContext& context, const std::string& symbol,
                                        std::uint32_t page_size, const char* cursor_key,
                                        std::optional<std::uint64_t> cursor, bool heavy) {
  SignedRequest request = page_request(context, symbol, page_size, cursor_key, cursor, heavy);
  const std::string market = context.spot() ? "spot" : "futures";
  std::string key =
      trade_page_key(context.credentials.apiKey, market, request.endpoint + "?" + build_query(request.params));
  const auto& state = client.state();
  TradePageShare::Fetch send = [&client, &context, &symbol, &request]() {
    return send_page(client, context, symbol, request);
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

std::uint64_t corrected_now(const BinanceClient& client) {
  const std::int64_t now = client.get_timestamp_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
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
    std::optional<std::uint64_t> next_end;
    for (std::uint32_t w = 0; w < windows; ++w) {
      if (w > 0) co_await platform::sleep_for(kLookBackPause, state_->clock);
      std::uint64_t end = 0;
      if (next_end) end = *next_end;
      else end = corrected_now(*this);
      std::vector<UserTrade> window = co_await fetch_user_trades_page(context, symbol, size, end);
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
