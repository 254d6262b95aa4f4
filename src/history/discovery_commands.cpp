/*
 * Finds the symbols an account has traded, by two routes. One lists the exchange's open symbols
 * and asks for a single fill of each, which is thorough but costs a request per candidate. The
 * other infers symbols from futures income records, open positions and spot balances with a
 * bounded number of reads. Both refuse during a ban before loading keys, then use a client of
 * their own built on the shared client's state, whose market type must be set before the reads for
 * that market. The first gives up on rate-limit errors, while the second returns whatever its
 * sources yielded.
 */
#include "history/discovery_commands.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/request_context.hpp"
#include "history/history_common.hpp"
#include "history/history_reads.hpp"
#include "history/read_commands.hpp"
#include "platform/log.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using dispatch::ArgumentError;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane");
  return l;
}

constexpr std::chrono::milliseconds kProbePause{30};
constexpr std::chrono::milliseconds kIncomePagePause{50};
// Upper bound per income type, so a long history cannot keep the command running.
constexpr int kIncomePages = 5;
constexpr std::size_t kMaxFilterText = 32;

// Only ASCII letters are raised and other bytes pass unchanged, whatever the locale: " btcusdt\n"
// becomes "BTCUSDT".
std::string trimmed_upper(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Keeps the case, for symbols that go back to the exchange as it listed them.
std::string trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Empty, or 1 to 32 ASCII letters or digits, after trimming and upper-casing.
std::optional<std::string> filter_text(const CommandContext& ctx, std::string_view key) {
  const auto value = ctx.args.optional<std::string>(key);
  // Missing and empty differ: a missing quoteSuffix lets the caller fall back to "USDT", while an
  // empty one stays empty and switches the filter off.
  if (!value) return std::nullopt;
  std::string t = trimmed_upper(*value);
  if (!t.empty() && (t.size() > kMaxFilterText || !binance::is_valid_symbol(t)))
    throw ArgumentError(dispatch::invalid_args_text(ctx.name, key, "expected at most 32 ASCII letters or digits"));
  return t;
}

std::set<std::string> skip_set(const CommandContext& ctx) {
  std::set<std::string> out;
  const auto list = ctx.args.optional<std::vector<std::string>>("skipSymbols");
  if (!list) return out;
  // The limit counts entries as sent, before blanks and duplicates are dropped. The message spells
  // the number out, so it must change together with kMaxReadSymbols.
  if (list->size() > kMaxReadSymbols)
    throw ArgumentError(dispatch::invalid_args_text(ctx.name, "skipSymbols", "expected at most 1000 symbols"));
  for (const auto& entry : *list) {
    std::string s = trimmed_upper(entry);
    // Blank entries are ignored rather than refused.
    if (s.empty()) continue;
    if (!binance::is_valid_symbol(s))
      throw ArgumentError(
          dispatch::invalid_args_text(ctx.name, "skipSymbols", "expected symbols of 1 to 32 ASCII letters or digits"));
    out.insert(std::move(s));
  }
  return out;
}

// Picks the symbols worth probing. An answer without a usable symbols array gives an empty list,
// not an error, and malformed entries are passed over one by one.
std::vector<std::string> candidates_of(const json::Value& info, const std::string& suffix,
                                       const std::string& contains) {
  std::vector<std::string> out;
  if (!info.is_object()) return out;
  const auto list = info.find("symbols");
  if (list == info.end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto status = entry.find("status");
    const auto name = entry.find("symbol");
    if (status == entry.end() || !status->is_string() || status->get_ref<const std::string&>() != "TRADING") continue;
    if (name == entry.end() || !name->is_string()) continue;
    std::string symbol = trimmed(name->get_ref<const std::string&>());
    if (symbol.empty()) continue;
    // Filters compare the upper-cased form, while the list keeps the exchange's spelling. With
    // suffix "USDT" and contains "BTC", BTCUSDT stays and ETHUSDT goes.
    const std::string up = trimmed_upper(symbol);
    if (!suffix.empty() && !up.ends_with(suffix)) continue;
    if (!contains.empty() && up.find(contains) == std::string::npos) continue;
    out.push_back(std::move(symbol));
  }
  // Sorting makes the probe order and the answer independent of the order in which the exchange
  // lists its symbols.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Binance answers 429 for too many requests and 418 for a banned address; further probes would
// only prolong either. The message is searched too, so an error that carries the code only in its
// text also stops the run.
bool stops_discovery(const ExchangeError& e) {
  const std::string text = e.what();
  return e.status() == 418 || e.status() == 429 || lower(text).find("banned") != std::string::npos ||
         text.find("429") != std::string::npos || text.find("418") != std::string::npos;
}

// ---- get_traded_symbols ----------------------------------------------------------------------

Task<json::Value> traded_symbols_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  std::string market = binance::required_market_type_arg(ctx.args);
  const std::string suffix = filter_text(ctx, "quoteSuffix").value_or("USDT");
  const std::string contains = filter_text(ctx, "symbolContains").value_or("");
  const std::set<std::string> skip = skip_set(ctx);
  auto shared = trading::shared_client(ctx);
  co_await refuse_during_ban(ctx);
  auto keys = co_await trading::command_keys(factory, ctx, user, kCommandKeyTexts);

  BinanceClient client(shared->state());
  co_await client.set_market_type(market);
  // The market text is moved here, so set_market_type has to use it first.
  const binance::RequestContext context = context_of(std::move(keys), std::move(market));
  std::optional<std::string> failure;
  json::Value info;
  try {
    info = co_await client.get_exchange_info();
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  if (failure) throw CommandError(*failure);

  const std::vector<std::string> candidates = candidates_of(info, suffix, contains);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& symbol = candidates[i];
    // A skipped symbol is reported as traded without a request or a pause. It appears only if it
    // is among the candidates, so one that fails the filters or is not trading is left out.
    if (skip.contains(trimmed_upper(symbol))) {
      found.push_back(symbol);
      continue;
    }
    std::optional<ExchangeError> probe_error;
    std::size_t fills = 0;
    try {
      // One fill is enough to prove that the symbol was traded.
      fills = (co_await user_trades(client, context, symbol, 1)).size();
    } catch (const ExchangeError& e) {
      probe_error = e;
    }
    // A rate limit or ban fails the whole command and drops what was found so far. Other errors
    // only leave this symbol out.
    if (probe_error && stops_discovery(*probe_error)) throw CommandError(probe_error->what());
    if (!probe_error && fills > 0) found.push_back(symbol);
    // There is no pause after the last candidate: three probed symbols make two pauses.
    if (i + 1 < candidates.size()) co_await platform::sleep_for(kProbePause, client.state()->clock);
  }
  co_return json::Value(found);
}

// ---- discover_traded_symbols -----------------------------------------------------------------

std::optional<std::int64_t> record_time(const json::Value& record) {
  const auto it = record.find("time");
  if (it == record.end()) return std::nullopt;
  // Unsigned values are handled first, so that one above the int64 maximum counts as missing
  // instead of turning negative in the cast. Text and fractional times count as missing too.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Reads an amount sent as JSON text. Anything else, a plain JSON number included, counts as 0, so
// a bad field cannot fail the command.
double decimal_field(const json::Value& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return 0;
  const auto& text = it->get_ref<const std::string&>();
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be consumed, so "1.5x" gives 0. from_chars also accepts "inf" and "nan",
  // which the isfinite test removes.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(v)) return 0;
  return v;
}

// Coins that are not paired with USDT below; USDT itself would give "USDTUSDT".
bool is_dollar_coin(const std::string& asset) {
  return asset == "USDT" || asset == "BUSD" || asset == "FDUSD" || asset == "LDUSDT";
}

// One income type's pages into `symbols`; a failed page ends it.
Task<void> income_symbols(BinanceClient& client, const binance::RequestContext& context, const char* income_type,
                          std::set<std::string>& symbols) {
  // Unset for the first page; each later page is bounded by the oldest record of the page before,
  // so the walk goes back in time.
  std::optional<std::uint64_t> end_time;
  for (int page_no = 0; page_no < kIncomePages; ++page_no) {
    // Built afresh on each round because the call below moves it away.
    IncomeQuery query;
    query.income_type = income_type;
    query.end_time = end_time;
    query.limit = kIncomePageMax;
    json::Value page;
    bool failed = false;
    try {
      page = co_await income_page(client, context, std::move(query));
    } catch (const ExchangeError&) {
      failed = true;
    }
    // Symbols gathered from earlier pages stay in the set.
    if (failed) co_return;
    std::optional<std::int64_t> oldest;
    for (const auto& record : page) {
      if (!record.is_object()) continue;
      const auto symbol = record.find("symbol");
      if (symbol != record.end() && symbol->is_string()) {
        std::string s = trimmed_upper(symbol->get_ref<const std::string&>());
        if (!s.empty()) symbols.insert(std::move(s));
      }
      // A record without a symbol still counts here, since its time decides where the next page
      // ends.
      if (const auto t = record_time(record)) oldest = oldest ? std::min(*oldest, *t) : *t;
    }
    // A short page is the last one, and without a readable time the bound cannot move. An oldest
    // time below 1 would make the next bound negative, which the unsigned cast would turn into a
    // huge number.
    if (page.size() < kIncomePageMax || !oldest || *oldest < 1) co_return;
    // One millisecond before the oldest record: 1700000000000 gives 1699999999999.
    end_time = static_cast<std::uint64_t>(*oldest - 1);
    co_await platform::sleep_for(kIncomePagePause, client.state()->clock);
  }
}

Task<json::Ordered> discover_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  auto shared = trading::shared_client(ctx);
  co_await refuse_during_ban(ctx);
  const trading::KeyTexts texts{"Failed to load credentials", true, "API credentials not found."};
  auto keys = co_await trading::command_keys(factory, ctx, user, texts);

  BinanceClient client(shared->state());
  // The keys are copied here because the spot context below needs them again; that later use may
  // move them.
  const binance::RequestContext futures = context_of(keys, std::string(binance::kFuturesMarket));
  std::set<std::string> futures_symbols;
  co_await client.set_market_type(std::string(binance::kFuturesMarket));
  // Both types feed one set, so repeats merge. Commission is charged on fills, so it also shows
  // symbols whose position was opened but never closed and has no realized profit yet.
  co_await income_symbols(client, futures, "REALIZED_PNL", futures_symbols);
  co_await income_symbols(client, futures, "COMMISSION", futures_symbols);
  std::vector<types::FuturesSymbolPosition> positions;
  try {
    positions = co_await client.get_futures_positions(futures);
  } catch (const ExchangeError&) {
    positions.clear();  // a failed positions read adds nothing
  }
  for (const auto& p : positions)
    if (std::abs(p.long_qty) + std::abs(p.short_qty) > 0) futures_symbols.insert(trimmed_upper(p.symbol));

  std::set<std::string> spot_symbols;
  co_await client.set_market_type(std::string(binance::kSpotMarket));
  const binance::RequestContext spot = context_of(std::move(keys), std::string(binance::kSpotMarket));
  std::optional<std::string> spot_failure;
  json::Value account;
  try {
    // On failure the account stays null, the balance loop is passed over and the futures symbols
    // are still returned.
    account = co_await client.get_spot_account(spot);
  } catch (const ExchangeError& e) {
    spot_failure = e.what();
  }
  if (spot_failure) logger().warn("discover_traded_symbols: spot account fetch warning: {}", *spot_failure);
  // find is called only on an object. In the other case end() merely fills the variable, which is
  // why is_object is tested again before the iterator is used.
  const auto balances = account.is_object() ? account.find("balances") : account.end();
  if (account.is_object() && balances != account.end() && balances->is_array()) {
    for (const auto& b : *balances) {
      if (!b.is_object()) continue;
      // Dust is ignored: free "0.00000001" with locked "0" sums to exactly 1e-8 and is passed
      // over.
      if (decimal_field(b, "free") + decimal_field(b, "locked") <= 1e-8) continue;
      const auto asset = b.find("asset");
      if (asset == b.end() || !asset->is_string()) continue;
      const std::string name = trimmed_upper(asset->get_ref<const std::string&>());
      if (name.empty() || is_dollar_coin(name)) continue;
      // A balance names a coin, not a pair, so the USDT pair is assumed: BTC becomes BTCUSDT. The
      // pair is not looked up on the exchange.
      std::string symbol = name + "USDT";
      if (binance::is_valid_symbol(symbol)) spot_symbols.insert(std::move(symbol));
    }
  }
  logger().info("🔍 discover_traded_symbols completed: {} futures, {} spot symbols discovered", futures_symbols.size(),
                spot_symbols.size());
  json::Ordered out = json::Ordered::object();
  // The sets are ordered and free of duplicates, so both arrays come out sorted and distinct.
  out["spot"] = std::vector<std::string>(spot_symbols.begin(), spot_symbols.end());
  out["futures"] = std::vector<std::string>(futures_symbols.begin(), futures_symbols.end());
  co_return out;
}

}  // namespace

// Each closure keeps its own copy of the key factory and only forwards to a coroutine that takes
// its parameters by value. The running task therefore owns what it needs and does not refer back
// to the closure.
void register_discovery_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async("get_traded_symbols",
                       [keys](CommandContext ctx) { return traded_symbols_cmd(keys, std::move(ctx)); });
  dispatcher.add_async_ordered("discover_traded_symbols",
                               [keys](CommandContext ctx) { return discover_cmd(keys, std::move(ctx)); });
}

}  // namespace norvane::history
