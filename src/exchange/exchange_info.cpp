/*
 * Turns the exchange's JSON into price and quantity grids and tickers, and runs the client reads
 * that fetch it. A precision lookup tries the precision cache, then exchange_info_on, which tries
 * its own hourly cache before going to the network; the document then passes through
 * find_symbol_entry, read_asset_precision and usable_precision before the grid is cached and
 * returned. The parsing helpers keep no state and turn bad input into a default, while the client
 * operations throw ExchangeError for a bad symbol or an unusable grid. Cache cells are locked only
 * for a lookup or a store, not across a request.
 */
#include "exchange/exchange_info.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "exchange/public_read.hpp"
#include "platform/decimal.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Whole seconds an entry may have lived and still be used: younger than one hour.
constexpr std::int64_t kExchangeInfoMaxAgeSeconds = 3599;

// Takes nullptr so that a member() lookup can be passed straight in. Only JSON text counts: "0.10"
// gives 0.1, while the bare number 0.10 gives nothing. The finiteness test keeps an infinity or
// NaN out of the grids and prices built from the result.
std::optional<double> decimal_text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto parsed = platform::parse_decimal(v->get_ref<const std::string&>());
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return parsed;
}

// The pointer leads into object itself, so it is valid only while that document is alive and
// unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> filter_value(const json::Value& entry, std::string_view type, std::string_view key) {
  const json::Value* filters = member(entry, "filters");
  if (filters == nullptr || !filters->is_array()) return std::nullopt;
  for (const auto& f : *filters) {
    const json::Value* t = member(f, "filterType");
    // The first filter of the type decides, even when its value is unusable: the empty result is
    // returned at once and the loop does not go on to a later filter of the same type.
    if (t != nullptr && t->is_string() && t->get_ref<const std::string&>() == type) return decimal_text(member(f, key));
  }
  return std::nullopt;
}

// 10^-n for the first of the keys that holds a whole number n from 0 to kMaxStepDecimals; 0 when
// none does.
double grid_from_digits(const json::Value& entry, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const json::Value* v = member(entry, key);
    if (v == nullptr || !v->is_number_integer()) continue;
    const auto digits = v->get<std::int64_t>();
    // An unusable count moves on to the next key instead of ending the search. The bound also
    // protects the table index below, because the digits come from the network.
    if (digits < 0 || digits > kMaxStepDecimals) continue;
    // Written out as literals so that each grid is the double nearest to its decimal, with no
    // rounding from repeated division; 2 digits give 0.01. The table must grow with
    // kMaxStepDecimals: entries left out would be 0, which callers read as no grid.
    static constexpr std::array<double, kMaxStepDecimals + 1> kGrids = {1,    0.1,  0.01, 0.001, 1e-4,
                                                                        1e-5, 1e-6, 1e-7, 1e-8};
    return kGrids[static_cast<std::size_t>(digits)];
  }
  return 0;
}

}  // namespace

// Any text other than "spot", the empty one included, counts as futures. exchange_info_on picks
// the host from this key too, so a cache entry and the address it came from agree.
std::string market_key(std::string_view market_type) { return market_type == "spot" ? "spot" : "futures"; }

// Compares plain character ranges, so the result does not depend on the locale. Characters with a
// meaning in a URL, such as '&' or '/', are refused, and so is a 33rd character.
bool is_valid_symbol(std::string_view symbol) noexcept {
  if (symbol.empty() || symbol.size() > 32) return false;
  for (char c : symbol)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool is_kline_interval(std::string_view interval) noexcept {
  static constexpr std::array<std::string_view, 16> kIntervals = {"1s", "1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                                  "4h", "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
  return std::find(kIntervals.begin(), kIntervals.end(), interval) != kIntervals.end();
}

// The result points into document, so the caller has to keep the document alive while using the
// entry. Elements that are not objects, or whose "symbol" is not text, are passed over.
const json::Value* find_symbol_entry(const json::Value& document, std::string_view symbol) {
  const json::Value* symbols = member(document, "symbols");
  if (symbols == nullptr || !symbols->is_array()) return nullptr;
  for (const auto& e : *symbols) {
    const json::Value* s = member(e, "symbol");
    if (s != nullptr && s->is_string() && s->get_ref<const std::string&>() == symbol) return &e;
  }
  return nullptr;
}

// p starts with the type's defaults, and a filter that cannot be read leaves them in place; so the
// digit counts are consulted only after an explicit zero. For example, tickSize "0.00" with
// pricePrecision 2 gives 0.01, whereas a missing PRICE_FILTER keeps the default whatever
// pricePrecision says. A negative value passes through unchanged and is left for usable_precision
// to refuse.
AssetPrecision read_asset_precision(const json::Value& entry) {
  AssetPrecision p;
  if (auto tick = filter_value(entry, "PRICE_FILTER", "tickSize")) p.tick_size = *tick;
  if (auto step = filter_value(entry, "LOT_SIZE", "stepSize")) p.step_size = *step;
  // A grid of "0" is the exchange's word for a filter that is switched off: the symbol's digit
  // counts say how fine its prices and quantities may be written.
  if (p.tick_size == 0) p.tick_size = grid_from_digits(entry, {"pricePrecision", "quotePrecision"});
  if (p.step_size == 0) p.step_size = grid_from_digits(entry, {"quantityPrecision", "baseAssetPrecision"});
  return p;
}

bool usable_precision(const AssetPrecision& p) noexcept {
  return std::isfinite(p.tick_size) && p.tick_size > 0 && std::isfinite(p.step_size) && p.step_size > 0;
}

// Meant for a precision that usable_precision has refused: whenever the tick size is fine, the
// text blames the step size without testing it. When both are unusable, only the tick size is
// named.
std::string unusable_precision_text(std::string_view symbol, const AssetPrecision& p) {
  const bool price = !(std::isfinite(p.tick_size) && p.tick_size > 0);
  return fmt::format("Symbol {} has no usable {} grid in exchange info ({} {}); it is not traded", symbol,
                     price ? "price" : "quantity", price ? "tick size" : "step size",
                     platform::shortest_decimal(price ? p.tick_size : p.step_size));
}

types::MarketTicker read_ticker(const json::Value& object, std::string symbol, std::string timestamp,
                                bool numbers_too) {
  // Every failure ends as 0, so a reader of the ticker cannot tell a missing member from a real
  // zero. With numbers_too false, "lastPrice": "42.5" gives 42.5 and "lastPrice": 42.5 gives 0.
  auto number = [&](std::string_view key) -> double {
    const json::Value* v = member(object, key);
    if (v == nullptr) return 0;
    if (numbers_too && v->is_number()) return v->get<double>();
    return decimal_text(v).value_or(0);
  };
  types::MarketTicker t;
  t.symbol = std::move(symbol);
  t.price = number("lastPrice");
  t.priceChange = number("priceChange");
  t.priceChangePercent = number("priceChangePercent");
  t.volume = number("volume");
  t.timestamp = std::move(timestamp);
  // The change is carried under two pairs of names; both are filled from the same reading so that
  // they cannot differ.
  t.change = t.priceChange;
  t.changePercent = t.priceChangePercent;
  t.high = number("highPrice");
  t.low = number("lowPrice");
  return t;
}

// ---- exchange-client operations ----------------------------------------------------------------

Task<json::Value> BinanceClient::get_exchange_info() {
  std::string market_type = co_await get_market_type();
  co_return co_await exchange_info_on(std::move(market_type));
}

// The ban check comes before the cache lookup, so a refused caller gets no document even when a
// fresh copy is held. Callers that miss at the same moment each fetch, and the last one to store
// wins.
Task<json::Value> BinanceClient::exchange_info_on(std::string market_type) {
  co_await check_ban_status();
  const std::string market = market_key(market_type);
  {
    // The inner block ends the lock before the download starts; holding it longer would make
    // callers for the other market wait for this one's network answer.
    auto cache = co_await state_->exchange_info_cache.lock();
    auto it = cache->find(market);
    if (it != cache->end()) {
      // The cast drops fractions of a second: an age of 3599.9 s counts as 3599 and is still
      // served, and 3600 s is fetched again. The steady clock keeps changes of the system time
      // from stretching or cutting the hour.
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(state_->clock->steady_now() - it->second.second);
      if (age.count() <= kExchangeInfoMaxAgeSeconds) co_return it->second.first;
    }
  }
  logger().info("🔄 Exchange info cache güncelleniyor...");
  const bool spot = market == "spot";
  const std::string url = (spot ? state_->endpoints.spot : state_->endpoints.futures) + "/" +
                          (spot ? kSpotVersion : kFuturesVersion) + "/exchangeInfo";
  const json::Value document = co_await public_get(
      *this, url,
      {"Failed to fetch exchange info", "Exchange info API request failed", "Failed to parse exchange info response"});
  {
    // The time is taken after the answer has arrived, so the entry's age does not include the
    // download.
    auto cache = co_await state_->exchange_info_cache.lock();
    (*cache)[market] = {document, state_->clock->steady_now()};
  }
  logger().info("✅ Exchange info cache güncellendi (1 saat geçerli) - Market: {}", market_type);
  co_return document;
}

Task<AssetPrecision> BinanceClient::get_asset_precision(std::string symbol) {
  // The market type is read once and handed on, so the cache key and the document belong to the
  // same market even if the client's setting changes during the waits.
  std::string market_type = co_await get_market_type();
  co_return co_await asset_precision_on(std::move(market_type), std::move(symbol));
}

Task<AssetPrecision> BinanceClient::asset_precision_on(std::string market_type, std::string symbol) {
  // The symbol is named in the not-found text: only a symbol's own characters may come back.
  if (!is_valid_symbol(symbol)) throw ExchangeError(kInvalidSymbol);
  const std::string market = market_key(market_type);
  {
    // A usable hit returns here without the ban check, because nothing is sent; only a miss
    // reaches it, through exchange_info_on.
    auto cache = co_await state_->precision_cache.lock();
    auto it = cache->find({market, symbol});
    // The precision preload stores what it reads, usable or not: an unusable grid is refused here.
    if (it != cache->end() && usable_precision(it->second)) co_return it->second;
  }
  const json::Value document = co_await exchange_info_on(market_type);
  // entry points into the local document, which therefore has to stay in scope until the precision
  // has been read.
  const json::Value* entry = find_symbol_entry(document, symbol);
  if (entry == nullptr) throw ExchangeError(fmt::format("Symbol {} not found in exchange info", symbol));
  const AssetPrecision precision = read_asset_precision(*entry);
  if (!usable_precision(precision)) {
    const std::string text = unusable_precision_text(symbol, precision);
    logger().error("❌ {}", text);
    // A refused grid is not written to the cache, so the next call reads the symbol again, from
    // the exchange information held for the hour if it is still fresh.
    throw ExchangeError(text);
  }
  {
    auto cache = co_await state_->precision_cache.lock();
    (*cache)[{market, symbol}] = precision;
  }
  logger().info("📊 {} precision kuralları cache'lendi - Tick size: {}, Step size: {}", symbol,
                platform::shortest_decimal(precision.tick_size), platform::shortest_decimal(precision.step_size));
  co_return precision;
}

Task<types::MarketTicker> BinanceClient::get_ticker(std::string symbol) {
  if (!is_valid_symbol(symbol)) throw ExchangeError(kInvalidSymbol);
  co_await check_ban_status();
  // This one pair is read from the spot host whatever market type the client is set to; the type
  // is not even asked for.
  const bool usdttry = symbol == "USDTTRY";
  // Not a conditional expression: g++ 12 mishandles co_await inside one.
  std::string market_type = "spot";
  if (!usdttry) market_type = co_await get_market_type();
  const bool spot = market_type == "spot";
  const std::string base = spot ? state_->endpoints.spot : state_->endpoints.futures;
  const std::string version = spot ? kSpotVersion : kFuturesVersion;
  logger().warn("🎯🎯🎯 get_ticker: symbol={}, effective_market_type={}, base_url={}, api_version={}", symbol, market_type,
                base, version);
  const std::string url = base + "/" + version + "/ticker/24hr?" + build_query({{"symbol", symbol}});
  logger().warn("🎯🎯🎯 get_ticker: Final URL={}", url);
  const json::Value object = co_await public_get(
      *this, url, {"Failed to Fetch ticker", "Ticker API request failed", "Failed to parse ticker response"});
  // The ticker carries this machine's wall-clock time after the answer came, not a time from the
  // exchange.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(state_->clock->system_now().time_since_epoch());
  types::MarketTicker ticker = read_ticker(object, symbol, types::format_utc_timestamp(now.count()), false);
  {
    // Stored for other readers: this operation does not consult the cache and sends a request on
    // every call that passes the checks.
    auto cache = co_await cells_->ticker_cache.lock();
    (*cache)[symbol] = ticker;
  }
  co_return ticker;
}

}  // namespace norvane::binance
