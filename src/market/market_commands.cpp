/*
 * Answers the dispatcher's market-data commands: tickers, price lists, candles, exchange time,
 * symbol precisions and a connection test. register_market_commands binds the names to coroutine
 * handlers, which read their arguments from the CommandContext and reach the exchange client
 * through client_of. An ExchangeError is caught, its text kept in a local string, and a
 * CommandError thrown after the catch block. The reads made here through public_get await
 * check_ban_status first. Two caches outlive a call: ticker_cache, written and used as a fallback
 * by the all-tickers command, and precision_cache, filled by the preload.
 */
#include "market/market_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/public_read.hpp"
#include "exchange/request_context.hpp"
#include "market/url_commands.hpp"
#include "platform/decimal.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::market {
namespace {

using binance::BinanceClient;
using binance::ExchangeError;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

// Environment variable that replaces the default address of the third connection probe.
constexpr const char* kProbeSetting = "NORVANE_CONNECTIVITY_PROBE_URL";
// Limit for one probe, not for the whole test: three probes run one after another, so a test in
// which all of them time out takes about 15 s. The timeout warning spells out "5s" and has to
// change together with this value.
constexpr auto kProbeLimit = std::chrono::seconds(5);

const log::Logger& logger() { return log::root_logger(); }

// Returns a reference to the client held by ctx.state. Handlers take ctx by value, so their
// coroutine frame keeps it for the whole call, across every co_await.
BinanceClient& client_of(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw CommandError("Binance client is not available");
  return *ctx.state->binance_client;
}

// Reads the clock of the client's state and not the system clock directly, so an injected clock
// also governs the timestamps on tickers.
std::string now_text(const BinanceClient& client) {
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(client.state()->clock->system_now().time_since_epoch());
  return types::format_utc_timestamp(now.count());
}

// symbol -> ticker of every object with a text symbol; later objects win; a value that is not an
// array gives an empty map.
std::map<std::string, types::MarketTicker> read_ticker_map(const json::Value& value, const std::string& timestamp) {
  std::map<std::string, types::MarketTicker> out;
  if (!value.is_array()) return out;
  for (const auto& object : value) {
    if (!object.is_object()) continue;
    auto it = object.find("symbol");
    // Objects without a usable symbol are skipped one by one; a bad entry does not fail the whole
    // list.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    std::string symbol = it->get<std::string>();
    out[symbol] = binance::read_ticker(object, symbol, timestamp, true);
  }
  return out;
}

// The map iterates in ascending symbol order, so the object is filled that way whatever order the
// exchange used: BNBUSDT comes before BTCUSDT.
json::Ordered ticker_map_json(const std::map<std::string, types::MarketTicker>& map) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [symbol, ticker] : map) out[symbol] = json::to_ordered(ticker);
  return out;
}

// One whole-market 24-hour read: guard, GET, weight, ban hand-over, parse.
Task<std::map<std::string, types::MarketTicker>> fetch_all_tickers(BinanceClient& client, std::string url,
                                                                   binance::PublicReadTexts texts) {
  // Awaited before the GET, so when it throws no request leaves.
  co_await client.check_ban_status();
  const json::Value value = co_await binance::public_get(client, std::move(url), texts);
  // The time is read once after the answer has arrived; every ticker of one read carries the same
  // timestamp.
  co_return read_ticker_map(value, now_text(client));
}

// ---- tickers ------------------------------------------------------------------------------------

Task<json::Ordered> single_ticker(BinanceClient& client, std::string symbol, const char* failure) {
  // Holds the text beyond the catch block, where the CommandError is built as "<failure>:
  // <error>". Other exception types pass through unchanged.
  std::string error;
  try {
    co_return json::to_ordered(co_await client.get_ticker(std::move(symbol)));
  } catch (const ExchangeError& e) {
    error = e.what();
  }
  throw CommandError(fmt::format("{}: {}", failure, error));
}

Task<json::Ordered> get_futures_ticker_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  co_return co_await single_ticker(client_of(ctx), std::move(symbol), "Failed to get futures ticker");
}

Task<json::Ordered> get_binance_ticker_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  const auto market_type = binance::market_type_arg(ctx.args);
  // A separate client over the same shared state, so the market is set on this object and not on
  // the one every command shares. It lives in this coroutine's frame, and single_ticker takes it
  // by reference; the task must therefore be awaited here and not returned unawaited.
  BinanceClient client(client_of(ctx).state());
  if (market_type) {
    // For this one symbol a given market is logged and ignored; the new client keeps the market it
    // was constructed with. The comparison is exact, so another spelling or case does not match.
    if (symbol == "USDTTRY") {
      logger().warn("🎯🎯🎯 get_binance_ticker: USDTTRY için market type göz ardı edildi (her zaman Spot)");
    } else {
      co_await client.set_market_type(*market_type);
      logger().warn("🎯🎯🎯 get_binance_ticker: Market type set edildi: {}", *market_type);
    }
  }
  co_return co_await single_ticker(client, std::move(symbol), "Failed to get ticker");
}

Task<json::Ordered> get_binance_futures_ticker_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  const auto market_type = binance::market_type_arg(ctx.args);
  BinanceClient client(client_of(ctx).state());
  // Unlike get_binance_ticker there is no exception for USDTTRY here: a given market is applied to
  // any symbol. Without one, the new client keeps its initial market.
  if (market_type) co_await client.set_market_type(*market_type);
  co_return co_await single_ticker(client, std::move(symbol), "Failed to get futures ticker");
}

Task<json::Ordered> get_all_binance_tickers_cmd(CommandContext ctx) {
  BinanceClient& client = client_of(ctx);
  std::string failure;
  try {
    const std::string market_type = co_await client.get_market_type();
    // The spot address is built from the configured endpoint. For any other market the base
    // address and API version are asked of the client.
    std::string url = client.state()->endpoints.spot + "/" + BinanceClient::kSpotVersion + "/ticker/24hr";
    if (market_type != "spot") {
      // Each co_await in a statement of its own: g++ 12 mishandles them inside larger expressions.
      const std::string base = co_await client.get_base_url();
      const std::string version = co_await client.get_api_version();
      url = base + "/" + version + "/ticker/24hr";
    }
    auto fetched =
        co_await fetch_all_tickers(client, url,
                                   {"Failed to fetch all tickers from REST", "All tickers API request failed",
                                    "Failed to parse all tickers response"});
    {
      // The lock covers only the merge; the request is already over and the conversion to JSON
      // comes after the block. Entries are overwritten by symbol and never removed, so a symbol
      // absent from this answer keeps its earlier ticker.
      auto cache = co_await client.cells().ticker_cache.lock();
      for (const auto& [symbol, ticker] : fetched) (*cache)[symbol] = ticker;
    }
    co_return ticker_map_json(fetched);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  logger().error("Failed to fetch all tickers via REST, falling back to cache: {}", failure);
  // A failed read is answered from the cache and not reported as a command error. The result may
  // hold tickers of different ages, each with its own timestamp, and an empty cache gives an empty
  // object.
  co_return ticker_map_json(co_await client.cells().ticker_cache.get());
}

Task<json::Ordered> get_all_futures_tickers_cmd(CommandContext ctx) {
  // Always the futures market, whatever market the shared client is on. This read neither fills
  // ticker_cache nor falls back to it, so a failure reaches the caller as an error.
  BinanceClient& client = client_of(ctx);
  std::string failure;
  try {
    auto fetched =
        co_await fetch_all_tickers(client, client.state()->endpoints.futures + "/fapi/v1/ticker/24hr",
                                   {"Failed to fetch futures tickers from REST", "Futures tickers API request failed",
                                    "Failed to parse futures tickers response"});
    co_return ticker_map_json(fetched);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  throw CommandError("Failed to get futures tickers: " + failure);
}

// The light price list of one market: every symbol's last price and nothing else.
Task<json::Ordered> get_ticker_prices_cmd(CommandContext ctx) {
  const std::string market_type = binance::required_market_type_arg(ctx.args);
  BinanceClient& client = client_of(ctx);
  const auto& endpoints = client.state()->endpoints;
  // Only "spot" selects the spot address; every other accepted market type reads the futures list.
  const std::string url =
      market_type == "spot" ? endpoints.spot + "/api/v3/ticker/price" : endpoints.futures + "/fapi/v1/ticker/price";
  std::string failure;
  try {
    co_await client.check_ban_status();
    const json::Value rows =
        co_await binance::public_get(client, url,
                                     {"Failed to fetch ticker prices from REST", "Ticker prices API request failed",
                                      "Failed to parse ticker prices response"});
    json::Ordered out = json::Ordered::array();
    // An answer that is valid JSON but not an array gives an empty list, not an error.
    if (rows.is_array())
      for (const auto& row : rows) {
        if (!row.is_object()) continue;
        const auto symbol = row.find("symbol");
        const auto price = row.find("price");
        // Prices have to be text and are passed on as received. No conversion to a number takes
        // place, so digits and trailing zeros survive: "0.00001000" stays as it is.
        if (symbol == row.end() || price == row.end() || !symbol->is_string() || !price->is_string()) continue;
        if (symbol->get_ref<const std::string&>().empty()) continue;
        out.push_back(json::Ordered{{"symbol", symbol->get_ref<const std::string&>()},
                                    {"price", price->get_ref<const std::string&>()}});
      }
    co_return out;
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  throw CommandError("Failed to get ticker prices: " + failure);
}

// ---- klines and exchange time -------------------------------------------------------------------

// Futures candles unless `spot` is set: then the spot market's, from its own address.
Task<json::Ordered> fetch_klines(BinanceClient& client, std::string symbol, std::string interval, std::uint32_t limit,
                                 bool spot) {
  // Checked first, so an invalid symbol fails before the ban check and never gets into the request
  // address.
  if (!binance::is_valid_symbol(symbol)) throw ExchangeError(binance::kInvalidSymbol);
  co_await client.check_ban_status();
  const auto& endpoints = client.state()->endpoints;
  const std::string url =
      (spot ? endpoints.spot + "/api/v3/klines?" : endpoints.futures + "/fapi/v1/klines?") +
      binance::build_query({{"symbol", symbol}, {"interval", interval}, {"limit", std::to_string(limit)}});
  // Transport and parse failures read as the underlying error alone.
  const json::Value rows = co_await binance::public_get(client, url, {nullptr, "Klines API request failed", nullptr});
  // The shape of every row is checked before the first one is converted, so a single row that is
  // not an array fails the whole call and no partial list is returned.
  if (!rows.is_array()) throw ExchangeError(fmt::format("expected an array of rows, found {}", json::kind_name(rows)));
  for (const auto& row : rows)
    if (!row.is_array()) throw ExchangeError(fmt::format("expected a row array, found {}", json::kind_name(row)));
  json::Ordered out = json::Ordered::array();
  // A row that is an array but yields no candle is left out silently, so the result can be shorter
  // than the requested limit.
  for (const auto& row : rows)
    if (auto k = types::kline_from_rest_row(symbol, row, client.state()->clock->epoch_ms()))
      out.push_back(json::to_ordered(*k));
  co_return out;
}

Task<json::Ordered> get_binance_klines_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  auto interval = ctx.args.required<std::string>("interval");
  // Refused as an argument error before any exchange call, with the command and argument named in
  // the text.
  if (!binance::is_kline_interval(interval))
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, "interval", "expected one of the exchange's kline intervals"));
  // A limit outside the range is moved to the nearer bound and not refused; 0, for example,
  // becomes kMinKlineLimit.
  const auto limit =
      std::clamp(ctx.args.required<std::uint32_t>("limit"), binance::kMinKlineLimit, binance::kMaxKlineLimit);
  // Without a market the candles are the futures market's, whatever the shared client is on.
  const bool spot = binance::market_type_arg(ctx.args) == std::optional<std::string>(binance::kSpotMarket);
  std::string failure;
  try {
    co_return co_await fetch_klines(client_of(ctx), std::move(symbol), std::move(interval), limit, spot);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  throw CommandError("Failed to get klines: " + failure);
}

Task<json::Value> get_server_time_cmd(CommandContext ctx) {
  const auto& endpoints = client_of(ctx).state()->endpoints;
  // Builds a fresh HTTP client for each call, without a proxy and with a 10 s limit, keeping only
  // the configured CA bundle and futures address. The request goes out directly, without the ban
  // check of the other reads.
  platform::HttpConfig config;
  config.request_timeout = std::chrono::seconds(10);
  config.proxy_mode = platform::ProxyMode::none;
  config.ca_bundle = endpoints.ca_bundle;
  std::shared_ptr<platform::HttpClient> http;
  try {
    http = platform::HttpClient::create(config);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("Failed to build HTTP client: {}", e.what()));
  }
  platform::HttpResponse r;
  std::string failure;
  try {
    r = co_await http->get(endpoints.futures + "/fapi/v1/time");
  } catch (const platform::HttpError& e) {
    failure = e.what();
  }
  // An empty text means the request went through. Transport and parse failures get different
  // prefixes, so the caller can tell them apart.
  if (!failure.empty()) throw CommandError(fmt::format("Request error: {}", failure));
  try {
    co_return json::parse(r.text());
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("JSON parse error: {}", e.what()));
  }
}

Task<json::Value> get_binance_server_time_cmd(CommandContext ctx) {
  std::string failure;
  try {
    // Goes through the exchange client, unlike get_server_time, and returns the bare value it
    // gives instead of the exchange's JSON object.
    co_return json::Value(co_await client_of(ctx).get_futures_server_time());
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  throw CommandError("Failed to get Binance server time: " + failure);
}

// ---- symbol precisions --------------------------------------------------------------------------

json::Value precision_json(const binance::AssetPrecision& p) { return json::Value::array({p.tick_size, p.step_size}); }

Task<json::Value> get_asset_precision_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  std::string failure;
  try {
    // The answer is a two-element array, tick size first and step size second; callers depend on
    // the position because there are no keys.
    co_return precision_json(co_await client_of(ctx).get_asset_precision(std::move(symbol)));
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  // The exchange text is passed on without a prefix, as in exchange_info_or_fail below.
  throw CommandError(failure);
}

// The exchange-information read of the shared client on `market` (none: the market it holds
// now), its failure being the command's error.
Task<json::Value> exchange_info_or_fail(BinanceClient& client, std::optional<std::string> market = std::nullopt) {
  std::string failure;
  try {
    // With a market given, the read is tied to it and does not depend on what the shared client
    // holds by the time the request runs.
    if (market) co_return co_await client.exchange_info_on(*market);
    co_return co_await client.get_exchange_info();
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  throw CommandError(failure);
}

Task<json::Value> preload_asset_precisions_cmd(CommandContext ctx) {
  const auto symbols = ctx.args.required<std::vector<std::string>>("symbols");
  // An empty list ends here, before any request. The command's result is null in any case; its
  // effect is the filled precision_cache.
  if (symbols.empty()) co_return json::Value(nullptr);
  logger().info("🚀 {} asset için precision preload başlatılıyor...", symbols.size());
  BinanceClient& client = client_of(ctx);
  // One market for the whole call: a switch of the shared client while the document is read
  // must not store one market's tick and step under the other's key.
  const std::string market = binance::market_key(co_await client.get_market_type());
  // Has to stay alive and unchanged until the cache is filled: the entries map below stores
  // pointers into it, not copies.
  const json::Value document = co_await exchange_info_or_fail(client, market);
  // First entry per symbol text, built before the cache is locked.
  std::unordered_map<std::string, const json::Value*> entries;
  if (auto it = document.find("symbols"); document.is_object() && it != document.end() && it->is_array()) {
    for (const auto& e : *it) {
      auto s = e.is_object() ? e.find("symbol") : e.end();
      // emplace leaves an existing key alone, which is what makes the first entry win.
      if (e.is_object() && s != e.end() && s->is_string()) entries.emplace(s->get<std::string>(), &e);
    }
  }
  std::size_t loaded = 0;
  {
    // Nothing is awaited while the lock is held; the document was read and indexed beforehand, so
    // other users of the cache wait only for this loop.
    auto cache = co_await client.state()->precision_cache.lock();
    for (const auto& symbol : symbols) {
      // Known precisions are neither replaced nor counted. For the symbols A, A, B with nothing
      // cached and only A in the document, the first A is stored, the second is found in the cache
      // and B has no entry, so the log reads 1/3.
      if (cache->contains({market, symbol})) continue;
      auto it = entries.find(symbol);
      if (it == entries.end()) continue;
      cache->emplace(std::pair{market, symbol}, binance::read_asset_precision(*it->second));
      ++loaded;
    }
  }
  logger().info("✅ Precision preload tamamlandı: {}/{} asset", loaded, symbols.size());
  co_return json::Value(nullptr);
}

Task<json::Value> get_all_asset_precisions_cmd(CommandContext ctx) {
  // Uses the market the shared client holds at this moment. The result is built from the document
  // alone; precision_cache is neither read nor filled here.
  const json::Value document = co_await exchange_info_or_fail(client_of(ctx));
  json::Value out = json::Value::object();
  if (auto it = document.find("symbols"); document.is_object() && it != document.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto s = e.find("symbol");
      if (s == e.end() || !s->is_string()) continue;
      // Assignment by key makes the last entry win for a repeated symbol, while the preload keeps
      // the first.
      out[s->get<std::string>()] = precision_json(binance::read_asset_precision(e));
    }
  }
  co_return out;
}

// ---- connection test ----------------------------------------------------------------------------

Task<json::Value> test_binance_connection_cmd(CommandContext ctx, ProbeUrlSource probe_url) {
  BinanceClient& client = client_of(ctx);
  const auto& state = *client.state();
  // During a ban the test answers true without sending anything, so it adds no requests to an
  // exchange that has already refused them.
  if (state.is_banned.load()) {
    const std::int64_t lift = state.ban_lift_time.load();
    // ban_lift_time is in seconds and the clock in milliseconds: a lift at 1700000120 and a clock
    // of 1700000000500 leave 120 s. The log shows 300 when no lift time is set or it has already
    // passed. The figure is for the log only; is_banned alone decides the answer.
    const std::int64_t left = lift - state.clock->epoch_ms() / 1000;
    logger().warn("🚫 test_connection blocked: ban is active ({}s remaining)", lift <= 0 || left <= 0 ? 300 : left);
    co_return json::Value(true);
  }
  auto http = co_await client.get_http_client();
  std::string third;
  // Logged for the third probe when the source returns an empty address without throwing.
  std::string third_error = "no address";
  try {
    // A source that throws costs only the third probe: its address stays empty, the error text is
    // kept for the log, and the two exchange probes still run.
    third = probe_url();
  } catch (const std::exception& e) {
    third_error = e.what();
  }
  const std::string probes[] = {state.endpoints.futures + "/fapi/v1/ping", state.endpoints.spot + "/api/v3/ping",
                                third};
  // The probes run in order and the first 2xx answer ends the test, so later addresses are
  // contacted only when earlier ones fail.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t position = i + 1;
    if (probes[i].empty()) {
      logger().warn("⚠️ Endpoint {} başarısız: {}", position, third_error);
      continue;
    }
    // Built anew in each round because send takes the request by move.
    platform::HttpRequest request;
    request.url = probes[i];
    std::optional<int> status;
    std::string failure;
    bool timed_out = false;
    try {
      // The limit is measured on the state's clock, the same one the ban arithmetic uses.
      status = (co_await platform::with_timeout(kProbeLimit, http->send(std::move(request)), state.clock)).status;
    } catch (const platform::TimeoutError&) {
      timed_out = true;
    } catch (const platform::HttpError& e) {
      // A timeout can come from two places, the limit above or the HTTP client itself; both end in
      // the same log line.
      if (e.kind() == platform::HttpErrorKind::timeout) timed_out = true;
      failure = e.what();
    }
    // An answer outside 2xx does not count as a connection. It leaves status set, so neither
    // warning below is logged and the next address is tried.
    if (status && *status >= 200 && *status < 300) {
      logger().info("✅ Internet bağlantısı OK (endpoint {})", position);
      co_return json::Value(true);
    }
    if (timed_out) logger().warn("⚠️ Endpoint {} timeout (5s)", position);
    else if (!status) logger().warn("⚠️ Endpoint {} başarısız: {}", position, failure);
  }
  logger().error("❌ Tüm endpoint'ler başarısız - internet yok");
  // No connection is a regular result, false, and not a command error.
  co_return json::Value(false);
}

}  // namespace

std::string connectivity_probe_from_env() {
  const char* value = std::getenv(kProbeSetting);
  // Unset and empty are treated alike. Any other value goes through parse_base_url, and an
  // exception from there leaves this function; the connection test catches it if this is its
  // source.
  if (value == nullptr || *value == '\0') return kDefaultConnectivityProbe;
  return settings::parse_base_url(kProbeSetting, value, settings::UrlKind::Http).str();
}

// The names are what callers invoke, so renaming one breaks them. Handlers returning json::Ordered
// are registered with add_async_ordered, those returning json::Value with add_async.
void register_market_commands(dispatch::CommandDispatcher& dispatcher, ProbeUrlSource probe_url) {
  dispatcher.add_async_ordered("get_futures_ticker", get_futures_ticker_cmd);
  dispatcher.add_async_ordered("get_binance_ticker", get_binance_ticker_cmd);
  dispatcher.add_async_ordered("get_binance_futures_ticker", get_binance_futures_ticker_cmd);
  dispatcher.add_async_ordered("get_all_binance_tickers", get_all_binance_tickers_cmd);
  dispatcher.add_async_ordered("get_all_futures_tickers", get_all_futures_tickers_cmd);
  dispatcher.add_async_ordered("get_ticker_prices", get_ticker_prices_cmd);
  dispatcher.add_async_ordered("get_binance_klines", get_binance_klines_cmd);
  dispatcher.add_async("get_server_time", get_server_time_cmd);
  dispatcher.add_async("get_binance_server_time", get_binance_server_time_cmd);
  dispatcher.add_async("get_asset_precision", get_asset_precision_cmd);
  dispatcher.add_async("preload_asset_precisions", preload_asset_precisions_cmd);
  dispatcher.add_async("get_all_asset_precisions", get_all_asset_precisions_cmd);
  // The lambda is no coroutine itself: it passes probe_url by value, so the task owns a copy and
  // does not depend on the lambda while suspended. The source is called on every test, not once at
  // registration.
  dispatcher.add_async("test_binance_connection", [probe_url = std::move(probe_url)](CommandContext ctx) {
    return test_binance_connection_cmd(std::move(ctx), probe_url);
  });
  register_url_commands(dispatcher);
}

}  // namespace norvane::market
