/*
 * Plays an exchange over a loopback HTTP server. Requests to paths registered with add_endpoint go
 * through Impl::handle, which splits the parameters, checks key, time window and signature, then
 * required parameters, and calls the endpoint's handler. A response filter adds the used weight
 * and keeps a copy of the answer by sequence number. Listings, keys, clock, weights and answers
 * sit in Impl under one mutex; functions named _locked expect the caller to hold it. Market data
 * comes from a simulation that is moved to the server clock before it is read.
 */
#include "exchange/fake_exchange.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/hmac.hpp"
#include "exchange/account_book.hpp"

namespace norvane::fakes {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Returns -1 for a character that is not a hex digit, which lets decode test and convert with the
// same function.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one name or value: "%41" gives 4 * 16 + 1 = 65, "A". An incomplete or non-hex
// escape such as "%4" or "%G1" stays as written, and "+" is not turned into a space.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits "a=1&b=2" into raw pairs; `signature` is taken out and returned separately, and the rest
// is rejoined exactly as it was sent, which is what the signature covers.
struct SplitQuery {
  // Kept undecoded, because the client signed the encoded text; decoding first would change the
  // bytes under the HMAC.
  std::string unsigned_part;
  std::optional<std::string> signature;
  // Decoded, in the order sent and with repeated names kept.
  Params params;
};

// For "a=1&signature=ff&b=2" the unsigned part is "a=1&b=2", the signature "ff", and params holds
// a and b. A second signature pair is treated as an ordinary parameter.
SplitQuery split_query(std::string_view text) {
  SplitQuery out;
  std::size_t start = 0;
  // start may equal the size after a trailing "&". That last, empty pair still runs once so that
  // "a=1&" keeps its "&" in the unsigned part, while params gets no entry for it.
  while (start <= text.size() && !text.empty()) {
    auto amp = text.find('&', start);
    std::string_view pair = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = pair.find('=');
    // Without "=" eq is npos, so the whole pair becomes the name and the value is empty.
    std::string name = decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : decode(pair.substr(eq + 1));
    if (name == "signature" && !out.signature) {
      out.signature = value;
    } else {
      if (!out.unsigned_part.empty()) out.unsigned_part.push_back('&');
      out.unsigned_part.append(pair);
      if (!pair.empty()) out.params.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// The first match wins, so with repeated names the earliest value counts.
std::optional<std::string> find_param(const Params& params, std::string_view name) {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

// Accepts a whole, non-negative decimal number. Empty text, "12x", "-5", "+5" and values beyond 64
// bits give nullopt, which callers turn into an error answer or a default.
std::optional<std::int64_t> parse_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// Shared by handle for parameters that are absent, empty or, for timestamp and recvWindow, not a
// number.
Response mandatory_missing(const std::string& name) {
  return exchange_error(400, -1102, "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.");
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::uint64_t kSimSeed = 20260101;

// Specs hold steps as text because the exchange info sends them as text; calculations need the
// number. Text that stod cannot read counts as 0.01 instead of throwing into a request.
double step_value(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    return 0.01;
  }
}

// Strips a trailing USDT: "BTCUSDT" gives "BTC". A symbol without that ending, or "USDT" alone,
// comes back whole.
std::string base_asset(const std::string& symbol) {
  return symbol.size() > 4 && symbol.ends_with("USDT") ? symbol.substr(0, symbol.size() - 4) : symbol;
}

// Counts decimals up to the last non-zero digit: "0.10" gives 1, "0.00100000" gives 3, and "1" and
// "1.00000000" give 0.
int decimals_of(const std::string& step) {
  auto point = step.find('.');
  if (point == std::string::npos) return 0;
  auto last = step.find_last_not_of('0');
  return last == std::string::npos || last <= point ? 0 : static_cast<int>(last - point);
}

// Builds one entry of the exchange info's symbol list. The spec's flags can leave out PRICE_FILTER
// or LOT_SIZE, so tests can show a client a listing without them; MARKET_LOT_SIZE is present
// regardless.
nlohmann::json symbol_entry(Market market, const SymbolSpec& spec) {
  nlohmann::json filters = nlohmann::json::array();
  if (spec.price_filter) {
    nlohmann::json f = {{"filterType", "PRICE_FILTER"}, {"minPrice", spec.tick_size}, {"maxPrice", "1000000"}};
    // With numeric_tick the tick goes out as the JSON number 0.1 instead of the string "0.10".
    if (spec.numeric_tick) f["tickSize"] = step_value(spec.tick_size);
    else f["tickSize"] = spec.tick_size;
    filters.push_back(f);
  }
  if (spec.lot_size)
    filters.push_back(
        {{"filterType", "LOT_SIZE"}, {"stepSize", spec.step_size}, {"minQty", spec.step_size}, {"maxQty", "1000000"}});
  filters.push_back({{"filterType", "MARKET_LOT_SIZE"},
                     {"stepSize", spec.step_size},
                     {"minQty", spec.step_size},
                     {"maxQty", "100000"}});
  // The price band has a different filter name and shape per market. Spot has separate bid and ask
  // multipliers, and both are filled from the same band_up and band_down.
  if (market == Market::futures)
    filters.push_back({{"filterType", "PERCENT_PRICE"},
                       {"multiplierUp", spec.band_up},
                       {"multiplierDown", spec.band_down},
                       {"multiplierDecimal", "4"}});
  else
    filters.push_back({{"filterType", "PERCENT_PRICE_BY_SIDE"},
                       {"bidMultiplierUp", spec.band_up},
                       {"bidMultiplierDown", spec.band_down},
                       {"askMultiplierUp", spec.band_up},
                       {"askMultiplierDown", spec.band_down},
                       {"avgPriceMins", 5}});
  if (market == Market::futures) filters.push_back({{"filterType", "MIN_NOTIONAL"}, {"notional", "5"}});
  else
    filters.push_back({{"filterType", "NOTIONAL"},
                       {"minNotional", "5.00000000"},
                       {"applyMinToMarket", true},
                       {"maxNotional", "9000000.00000000"},
                       {"applyMaxToMarket", false},
                       {"avgPriceMins", 5}});
  nlohmann::json e = {{"symbol", spec.symbol},
                      {"status", spec.status},
                      {"baseAsset", base_asset(spec.symbol)},
                      {"quoteAsset", "USDT"},
                      {"filters", filters}};
  // Futures precisions follow from the steps with trailing zeros ignored, so a tick of "0.10"
  // gives pricePrecision 1. Spot reports a fixed 8.
  if (market == Market::futures) {
    e["pricePrecision"] = decimals_of(spec.tick_size);
    e["quantityPrecision"] = decimals_of(spec.step_size);
    e["contractType"] = "PERPETUAL";
  } else {
    e["baseAssetPrecision"] = 8;
    e["quoteAssetPrecision"] = 8;
  }
  return e;
}

nlohmann::json ticker_json(Market market, const SimTicker& t, const SymbolSpec& spec) {
  const double tick = step_value(spec.tick_size);
  const double step = step_value(spec.step_size);
  nlohmann::json j = {{"symbol", t.symbol},
                      {"priceChange", format_on_step(t.price_change, tick)},
                      {"priceChangePercent", format_on_step(t.price_change_percent, 0.001)},
                      {"weightedAvgPrice", format_on_step((t.open + t.last) / 2, tick)},
                      {"lastPrice", format_on_step(t.last, tick)},
                      {"lastQty", format_on_step(step * 3, step)},
                      {"openPrice", format_on_step(t.open, tick)},
                      {"highPrice", format_on_step(t.high, tick)},
                      {"lowPrice", format_on_step(t.low, tick)},
                      {"volume", format_on_step(t.volume, step)},
                      {"quoteVolume", format_on_step(t.quote_volume, 0.0001)},
                      {"openTime", t.open_time},
                      {"closeTime", t.close_time},
                      {"firstId", 1},
                      {"lastId", t.trades},
                      {"count", t.trades}};
  // Spot adds a book top one tick either side of the last price: 100.00 with a tick of 0.01 gives
  // bid 99.99 and ask 100.01.
  if (market == Market::spot) {
    j["prevClosePrice"] = format_on_step(t.open, tick);
    j["bidPrice"] = format_on_step(t.last - tick, tick);
    j["bidQty"] = format_on_step(step * 10, step);
    j["askPrice"] = format_on_step(t.last + tick, tick);
    j["askQty"] = format_on_step(step * 10, step);
  }
  return j;
}

// Clients read this row by position, so the order of the columns is part of the format. The tenth
// and eleventh are simply half of volume and quote volume: a volume of 8 gives 4.
nlohmann::json kline_row(const SimKline& k, const SymbolSpec& spec) {
  const double tick = step_value(spec.tick_size);
  const double step = step_value(spec.step_size);
  return nlohmann::json::array({k.open_time, format_on_step(k.open, tick), format_on_step(k.high, tick),
                                format_on_step(k.low, tick), format_on_step(k.close, tick),
                                format_on_step(k.volume, step), k.close_time, format_on_step(k.quote_volume, 0.0001),
                                k.trades, format_on_step(k.volume / 2, step),
                                format_on_step(k.quote_volume / 2, 0.0001), "0"});
}

}  // namespace

// Query parameters come before body parameters in params, so the query's value wins when a name is
// in both.
std::optional<std::string> ExchangeCall::param(std::string_view name) const { return find_param(params, name); }

// Whatever does not begin with one of the two futures prefixes counts as spot, unknown paths
// included.
Market market_of_path(std::string_view path) {
  return path.starts_with("/fapi/") || path.starts_with("/futures/") ? Market::futures : Market::spot;
}

Response exchange_error(unsigned status, int code, std::string_view msg) {
  nlohmann::json body = {{"code", code}, {"msg", msg}};
  return Response::json(status, body.dump());
}

Response invalid_symbol() { return exchange_error(400, -1121, kInvalidSymbolText); }

// A limit of 0 stands for the market's usual one, 2400 or 6000. Those figures also appear in
// exchange_info's rateLimits, so change them together.
Response rate_limited_answer(Market market, unsigned retry_after_s, unsigned limit) {
  std::string msg =
      market == Market::futures
          ? "Too many requests; current limit is " + std::to_string(limit ? limit : 2400) +
                " requests per minute. Please use the websocket for live updates to avoid polling the API."
          : "Too much request weight used; current limit is " + std::to_string(limit ? limit : 6000) +
                " request weight per 1 MINUTE. Please use the websocket for live updates to avoid polling the API.";
  return exchange_error(429, -1003, msg).with_header("Retry-After", std::to_string(retry_after_s));
}

// until_ms goes into the message as epoch milliseconds, retry_after_s into the header as seconds.
// They are not derived from each other here; the caller has to make them agree.
Response banned_answer(Market market, std::int64_t until_ms, unsigned retry_after_s) {
  std::string msg = market == Market::futures
                        ? "Way too many requests; IP banned until " + std::to_string(until_ms) +
                              ". Please use the websocket for live updates to avoid bans."
                        : "Way too much request weight used; IP banned until " + std::to_string(until_ms) +
                              ". Please use the websocket for live updates to avoid bans.";
  return exchange_error(418, -1003, msg).with_header("Retry-After", std::to_string(retry_after_s));
}

// Answers with an HTML page and not the usual code and msg object, so a client that parses each
// error as JSON meets a body it cannot parse.
Response waf_403_answer() {
  return Response::text(403,
                        "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title></head>\n"
                        "<body><h1>403 Forbidden</h1><p>Request blocked.</p></body></html>\n",
                        "text/html");
}

// Holds the whole state behind FakeExchange. Member order matters: members are destroyed in
// reverse, so streams go first, then the server, then the data its handlers use. Handlers keep raw
// pointers to this object and depend on that order.
struct FakeExchange::Impl {
  mutable std::mutex mu;
  std::map<std::string, std::string> secrets;  // api key -> secret
  // Keyed by method and path and filled by add_endpoint; a request without an entry counts 1.
  std::map<std::pair<std::string, std::string>, unsigned> weights;
  std::int64_t offset_ms = 0;
  // While set, this is the server clock and offset_ms has no effect on it.
  std::optional<std::int64_t> frozen_ms;
  // The clock minute that weight_used belongs to. It is mutable because even a const read may have
  // to start a new window; -1 makes the first use do so.
  mutable std::int64_t weight_minute = -1;
  mutable std::uint64_t weight_used = 0;
  std::map<Market, std::vector<SymbolSpec>> symbols;
  // A body set here replaces the generated exchange info of that market; nullopt means generate
  // it.
  std::map<Market, std::optional<std::string>> exchange_info_body;
  std::map<std::uint64_t, RecordedAnswer> answers;  // by request sequence
  MarketSim sim{kSimSeed, system_ms()};
  // Null until FakeExchange's constructor fills it, since the book's clock callback needs a
  // pointer to this Impl.
  std::unique_ptr<AccountBook> accounts;
  // Last member: destroyed (and its threads joined) before the state its handlers use.
  LoopbackServer server;
  // After the server: its connections end before the server's threads do.
  FakeStreams streams{server};

  Impl(unsigned short port, std::size_t threads) : server(port, threads) {}

  // The caller holds mu. Frozen at 5000 with an offset of 300, the clock reads 5000, not 5300.
  std::int64_t now_locked() const { return frozen_ms ? *frozen_ms : system_ms() + offset_ms; }

  // The spec of a listed symbol, after moving the simulation to the server clock.
  std::optional<SymbolSpec> listed(Market market, const std::string& symbol) {
    std::int64_t now;
    std::optional<SymbolSpec> out;
    {
      // Spec and clock are copied under the lock, which is released before the simulation moves.
      // The account book is attached to the simulation and its clock callback locks mu, which one
      // thread cannot lock twice.
      std::lock_guard lock(mu);
      now = now_locked();
      for (const auto& s : symbols[market])
        if (s.symbol == symbol) out = s;
    }
    sim.advance(now);
    return out;
  }

  // Holds mu to the end, since operator[] on the two maps may insert an entry even though this
  // only reads.
  Response exchange_info(const ExchangeCall& c) {
    std::lock_guard lock(mu);
    if (const auto& body = exchange_info_body[c.market]) return Response::json(200, *body);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : symbols[c.market]) list.push_back(symbol_entry(c.market, s));
    // The extra brace level makes this an array holding one object.
    nlohmann::json limits = nlohmann::json::array({{{"rateLimitType", "REQUEST_WEIGHT"},
                                                    {"interval", "MINUTE"},
                                                    {"intervalNum", 1},
                                                    {"limit", c.market == Market::futures ? 2400 : 6000}}});
    nlohmann::json doc = {{"timezone", "UTC"},
                          {"serverTime", c.server_time_ms},
                          {"rateLimits", limits},
                          {"exchangeFilters", nlohmann::json::array()},
                          {"symbols", list}};
    return Response::json(200, doc.dump());
  }

  // Answers one object when a symbol is given and an array over the market's listing when it is
  // not.
  Response ticker_24hr(const ExchangeCall& c) {
    if (auto symbol = c.param("symbol")) {
      auto spec = listed(c.market, *symbol);
      // An unlisted symbol is refused even if the simulation has prices for it, as it does after
      // remove_symbol or for a symbol of the other market.
      auto t = spec ? sim.ticker(*symbol) : std::nullopt;
      if (!t) return invalid_symbol();
      return Response::json(200, ticker_json(c.market, *t, *spec).dump());
    }
    std::vector<SymbolSpec> specs;
    std::int64_t now;
    {
      std::lock_guard lock(mu);
      // Works on a copy of the listing so that the simulation is moved and read without holding
      // mu.
      specs = symbols[c.market];
      now = now_locked();
    }
    sim.advance(now);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& spec : specs)
      if (auto t = sim.ticker(spec.symbol)) list.push_back(ticker_json(c.market, *t, spec));
    return Response::json(200, list.dump());
  }

  // Checks symbol, then interval, then limit, so a request wrong in several ways gets the first of
  // these errors. handle has already refused an empty symbol or interval.
  Response klines(const ExchangeCall& c) {
    const std::string symbol = c.param("symbol").value_or("");
    const std::string interval = c.param("interval").value_or("");
    auto spec = listed(c.market, symbol);
    if (!spec) return invalid_symbol();
    if (!kline_interval_ms(interval)) return exchange_error(400, -1120, "Invalid interval.");
    std::int64_t limit = 500;
    if (auto text = c.param("limit")) {
      auto parsed = parse_int(*text);
      // The upper bound differs by market: a limit of 1200 passes on futures and gets -1130 on
      // spot. An out-of-range limit is refused, not clamped.
      const std::int64_t max = c.market == Market::futures ? 1500 : 1000;
      if (!parsed || *parsed < 1 || *parsed > max)
        return exchange_error(400, -1130, "Data sent for parameter 'limit' is not valid.");
      limit = *parsed;
    }
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& k : sim.klines(symbol, interval, static_cast<std::size_t>(limit)))
      rows.push_back(kline_row(k, *spec));
    return Response::json(200, rows.dump());
  }

  // Returns the used weight of the current clock minute, reset to 0 when the minute differs from
  // the stored one: 119999 ms is minute 1, 120000 is minute 2. Moving the clock back resets it as
  // well. The reference may be used only while mu is held.
  std::uint64_t& current_window_locked() const {
    std::int64_t minute = now_locked() / 60000;
    if (minute != weight_minute) {
      weight_minute = minute;
      weight_used = 0;
    }
    return weight_used;
  }

  // Runs from the response filter, so scripted answers can add weight too. A used-weight header
  // the response already has is left alone, though the request is still counted.
  void count_weight(const Request& req, Response& resp) {
    std::lock_guard lock(mu);
    unsigned w = 1;
    if (auto it = weights.find({req.method, req.path}); it != weights.end()) w = it->second;
    auto& used = current_window_locked();
    used += w;
    if (!resp.header("X-MBX-USED-WEIGHT-1M")) resp.with_header("X-MBX-USED-WEIGHT-1M", std::to_string(used));
  }

  // Has to run after count_weight, which sets the header read here. A header that is not a number
  // is kept as 0, and the body is cut to kAnswerBodyKeep bytes.
  void keep_answer(const Request& req, const Response& resp) {
    std::lock_guard lock(mu);
    std::uint64_t used = 0;
    if (auto header = resp.header("X-MBX-USED-WEIGHT-1M")) {
      const std::int64_t value = parse_int(*header).value_or(0);
      if (value > 0) used = static_cast<std::uint64_t>(value);
    }
    answers[req.sequence] = RecordedAnswer{resp.status, resp.body.substr(0, kAnswerBodyKeep), used};
  }

  // The order of checks decides which error a bad request gets: key, then time window and
  // signature, then required parameters, then the handler's own checks.
  Response handle(const Endpoint& ep, const Request& req) {
    SplitQuery query = split_query(req.query);
    SplitQuery body;
    // A body without a content type is read as a form. Another type, such as JSON, adds no
    // parameters and no text to the signed payload; its handler can still read the raw request.
    auto content_type = req.header("Content-Type").value_or("");
    bool form_body =
        !req.body.empty() && (content_type.empty() || content_type.find("x-www-form-urlencoded") != std::string::npos);
    if (form_body) body = split_query(req.body);

    ExchangeCall call{req, market_of_path(req.path), {}, query.params, 0};
    // Body parameters go after the query's, which is what gives the query precedence in param().
    call.params.insert(call.params.end(), body.params.begin(), body.params.end());
    std::optional<std::string> secret;
    {
      // One lock covers the clock and the key lookup. It ends before the handler is called,
      // because handlers lock mu themselves.
      std::lock_guard lock(mu);
      call.server_time_ms = now_locked();
      if (ep.security != Security::none) {
        auto key = req.header("X-MBX-APIKEY");
        if (!key || key->empty()) return exchange_error(401, -2014, kMsgApiKeyFormat);
        auto it = secrets.find(*key);
        if (it == secrets.end()) return exchange_error(401, -2015, kMsgInvalidApiKey);
        call.api_key = *key;
        // Copied, so that a key removed after the lock is released cannot invalidate the secret in
        // use.
        secret = it->second;
      }
    }

    if (ep.security == Security::signed_request) {
      auto ts_text = call.param("timestamp");
      if (!ts_text || ts_text->empty()) return mandatory_missing("timestamp");
      // The signature may come in the query or the form body; the query's is taken when both have
      // one.
      auto signature = query.signature ? query.signature : body.signature;
      if (!signature || signature->empty()) return mandatory_missing("signature");
      auto ts = parse_int(*ts_text);
      if (!ts) return mandatory_missing("timestamp");
      // The spot market also takes microsecond timestamps.
      std::int64_t timestamp = (call.market == Market::spot && *ts >= 100'000'000'000'000) ? *ts / 1000 : *ts;
      std::int64_t recv_window = 5000;
      if (auto rw = call.param("recvWindow")) {
        auto parsed = parse_int(*rw);
        if (!parsed) return mandatory_missing("recvWindow");
        recv_window = *parsed;
      }
      // Only spot caps the window; 60000 itself still passes.
      if (call.market == Market::spot && recv_window > 60000) return exchange_error(400, -1131, kMsgRecvWindowTooLarge);
      std::int64_t now = call.server_time_ms;
      // With the default window, a timestamp 999 ms ahead passes and 1000 ms ahead fails; one 5000
      // ms old passes and 5001 ms old fails.
      if (timestamp >= now + 1000) return exchange_error(400, -1021, kMsgAheadOfServer);
      if (now - timestamp > recv_window) return exchange_error(400, -1021, kMsgOutsideRecvWindow);
      // The two parts are joined with no "&" between them: query "a=1" and body "b=2" are signed
      // as "a=1b=2".
      std::string payload = query.unsigned_part + body.unsigned_part;
      if (hmac_sha256_hex(*secret, payload) != *signature) return exchange_error(400, -1022, kMsgInvalidSignature);
    }

    // Comes after the signature checks, so an unauthorized call learns about its key or signature
    // before its missing parameters.
    for (const auto& name : ep.required) {
      auto v = call.param(name);
      if (!v || v->empty()) return mandatory_missing(name);
    }
    // An endpoint registered without a handler still enforces the checks above, then answers an
    // empty object.
    if (!ep.handler) return Response::json(200, "{}");
    return ep.handler(call);
  }
};

// Wires the server to Impl, lists the default symbols and registers the endpoints. The lambdas
// capture the raw Impl pointer, which stays valid because the server that holds them is itself a
// member of Impl.
FakeExchange::FakeExchange(unsigned short port, std::size_t threads) : impl_(std::make_unique<Impl>(port, threads)) {
  impl_->server.set_response_filter([impl = impl_.get()](const Request& req, Response& resp) {
    // Count first: keep_answer records the weight from the header that count_weight adds.
    impl->count_weight(req, resp);
    impl->keep_answer(req, resp);
  });

  auto server_time = [](const ExchangeCall& c) {
    return Response::json(200, nlohmann::json{{"serverTime", c.server_time_ms}}.dump());
  };
  auto pong = [](const ExchangeCall&) { return Response::json(200, "{}"); };
  add_endpoint({"GET", "/fapi/v1/time", Security::none, 1, {}, server_time});
  add_endpoint({"GET", "/api/v3/time", Security::none, 1, {}, server_time});
  add_endpoint({"GET", "/fapi/v1/ping", Security::none, 1, {}, pong});
  add_endpoint({"GET", "/api/v3/ping", Security::none, 1, {}, pong});

  Impl* impl = impl_.get();
  // The simulation is addressed by symbol name without a market, so BTCUSDT on futures and on spot
  // share one price.
  for (Market m : {Market::futures, Market::spot})
    for (auto& spec : default_symbols(m)) add_symbol(m, std::move(spec));
  add_endpoint({"GET", "/fapi/v1/exchangeInfo", Security::none, 1, {}, [impl](const ExchangeCall& c) {
                  return impl->exchange_info(c);
                }});
  add_endpoint({"GET", "/api/v3/exchangeInfo", Security::none, 20, {}, [impl](const ExchangeCall& c) {
                  return impl->exchange_info(c);
                }});
  for (const char* path : {"/fapi/v1/ticker/24hr", "/api/v3/ticker/24hr"})
    add_endpoint({"GET", path, Security::none, 1, {}, [impl](const ExchangeCall& c) { return impl->ticker_24hr(c); }});
  // handle refuses a call without symbol or interval with -1102, so klines itself only has to
  // judge their values.
  add_endpoint({"GET", "/fapi/v1/klines", Security::none, 5, {"symbol", "interval"}, [impl](const ExchangeCall& c) {
                  return impl->klines(c);
                }});
  add_endpoint({"GET", "/api/v3/klines", Security::none, 2, {"symbol", "interval"}, [impl](const ExchangeCall& c) {
                  return impl->klines(c);
                }});

  // The book reads the same clock as the endpoints. The callback locks mu, so do not call into the
  // book while holding mu if that call may ask for the time.
  impl_->accounts = std::make_unique<AccountBook>([impl] {
    std::lock_guard lock(impl->mu);
    return impl->now_locked();
  });
  // Runs after the pointer is set, so whatever install reaches through this exchange can already
  // use accounts().
  impl_->accounts->install(*this);
  // Resting limit orders fill as the simulated prices cross them.
  impl_->accounts->attach(impl_->sim);

  // Returns the parameters as handle parsed them, as pairs in an array so that order and
  // duplicates stay visible. The signature is missing because split_query took it out.
  auto echo = [](const ExchangeCall& c) {
    nlohmann::json params = nlohmann::json::array();
    for (const auto& [k, v] : c.params) params.push_back({k, v});
    return Response::json(200, nlohmann::json{{"method", c.request.method}, {"params", params}}.dump());
  };
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    add_endpoint({method, kFuturesTestSignedPath, Security::signed_request, 1, {}, echo});
    add_endpoint({method, kSpotTestSignedPath, Security::signed_request, 1, {}, echo});
  }
}

// Stops the streams and the server while impl_ is still whole. After an explicit stop() this is a
// second call, so both stop functions have to tolerate being repeated.
FakeExchange::~FakeExchange() { stop(); }

void FakeExchange::stop() {
  impl_->streams.stop();
  impl_->server.stop();
}
unsigned short FakeExchange::port() const { return impl_->server.port(); }
std::string FakeExchange::base_url() const { return impl_->server.base_url(); }
LoopbackServer& FakeExchange::server() { return impl_->server; }
AccountBook& FakeExchange::accounts() { return *impl_->accounts; }
FakeStreams& FakeExchange::streams() { return impl_->streams; }

void FakeExchange::add_endpoint(Endpoint endpoint) {
  {
    // The weight is stored before the route exists, so the first request already finds it. Adding
    // the same method and path again overwrites the weight.
    std::lock_guard lock(impl_->mu);
    impl_->weights[{endpoint.method, endpoint.path}] = endpoint.weight;
  }
  // Copied before the call below because the order in which arguments are evaluated is
  // unspecified, and one of them moves endpoint away.
  std::string method = endpoint.method;
  std::string path = endpoint.path;
  impl_->server.route(
      std::move(method), std::move(path),
      [impl = impl_.get(), ep = std::move(endpoint)](const Request& req) { return impl->handle(ep, req); });
}

// Each entry gives symbol, start price, tick and step. The trailing zeros of "0.010" or
// "0.01000000" matter: exchange info sends the text unchanged, so clients have to cope with them.
std::vector<SymbolSpec> default_symbols(Market market) {
  if (market == Market::futures)
    return {{"BTCUSDT", 95'000, "0.10", "0.001"},     {"ETHUSDT", 3'500, "0.01", "0.001"},
            {"BNBUSDT", 650, "0.010", "0.01"},        {"XRPUSDT", 2.5, "0.0001", "0.1"},
            {"DOGEUSDT", 0.35, "0.00001", "1"},       {"SOLUSDT", 180, "0.0100", "1"},
            {"1000PEPEUSDT", 0.012, "0.0000001", "1"}};
  return {{"BTCUSDT", 95'000, "0.01000000", "0.00001000"}, {"ETHUSDT", 3'500, "0.01000000", "0.00010000"},
          {"BNBUSDT", 650, "0.01000000", "0.00100000"},    {"XRPUSDT", 2.5, "0.00010000", "0.10000000"},
          {"DOGEUSDT", 0.35, "0.00001000", "1.00000000"},  {"USDTTRY", 41.5, "0.01000000", "0.10000000"}};
}

void FakeExchange::add_symbol(Market market, SymbolSpec spec) {
  std::lock_guard lock(impl_->mu);
  // Must come before the moves below, which empty spec.
  impl_->sim.set_start_price(spec.symbol, spec.start_price, step_value(spec.tick_size), step_value(spec.step_size));
  auto& list = impl_->symbols[market];
  auto it = std::find_if(list.begin(), list.end(), [&](const SymbolSpec& s) { return s.symbol == spec.symbol; });
  // Replacing in place keeps the symbol's position in the exchange info and in the ticker list.
  if (it != list.end()) *it = std::move(spec);
  else list.push_back(std::move(spec));
}

// Takes the symbol off the listing only; the simulation is not told. From then on ticker and
// klines answer invalid symbol for this market.
void FakeExchange::remove_symbol(Market market, const std::string& symbol) {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->symbols[market], [&](const SymbolSpec& s) { return s.symbol == symbol; });
}

// Uses find because operator[] would insert and is not available on a const map. Returns a copy,
// which stays valid after the lock ends.
std::optional<SymbolSpec> FakeExchange::symbol_spec(Market market, const std::string& symbol) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->symbols.find(market);
  if (it == impl_->symbols.end()) return std::nullopt;
  for (const auto& s : it->second)
    if (s.symbol == symbol) return s;
  return std::nullopt;
}

// Passing nullopt goes back to the body generated from the listing. A set body is sent unchanged,
// so added or removed symbols do not show in it.
void FakeExchange::set_exchange_info_body(Market market, std::optional<std::string> body) {
  std::lock_guard lock(impl_->mu);
  impl_->exchange_info_body[market] = std::move(body);
}

// Handed out without the lock and without moving it to the clock; a caller who wants the current
// price calls advance(now_ms()) first.
MarketSim& FakeExchange::market_sim() { return impl_->sim; }

// Adding a key that exists replaces its secret, and the next signed request is checked against the
// new one.
void FakeExchange::add_api_key(std::string api_key, std::string secret) {
  std::lock_guard lock(impl_->mu);
  impl_->secrets[std::move(api_key)] = std::move(secret);
}

void FakeExchange::remove_api_key(const std::string& api_key) {
  std::lock_guard lock(impl_->mu);
  impl_->secrets.erase(api_key);
}

void FakeExchange::set_time_offset_ms(std::int64_t offset_ms) {
  std::lock_guard lock(impl_->mu);
  impl_->offset_ms = offset_ms;
  // While the clock is frozen this passes the frozen time again; the new offset shows once
  // unfreeze_time is called.
  impl_->sim.set_time(impl_->now_locked());
}

void FakeExchange::freeze_time(std::int64_t server_ms) {
  std::lock_guard lock(impl_->mu);
  impl_->frozen_ms = server_ms;
  impl_->sim.set_time(server_ms);
}

// Shifts the frozen time if there is one, otherwise the offset: frozen at 1000, an advance of 500
// gives 1500. Unlike the other clock setters it does not call set_time, so the simulation follows
// at its next advance().
void FakeExchange::advance_time(std::int64_t ms) {
  std::lock_guard lock(impl_->mu);
  if (impl_->frozen_ms) *impl_->frozen_ms += ms;
  else impl_->offset_ms += ms;
}

// Returns to the system clock plus the offset. Advances made while frozen changed the frozen value
// alone, so they are gone.
void FakeExchange::unfreeze_time() {
  std::lock_guard lock(impl_->mu);
  impl_->frozen_ms.reset();
  impl_->sim.set_time(impl_->now_locked());
}

std::int64_t FakeExchange::now_ms() const {
  std::lock_guard lock(impl_->mu);
  return impl_->now_locked();
}

// Sets the count of the current minute, and later requests add to it: after 2399, a request of
// weight 1 reports 2400. The value lasts until the clock reaches another minute.
void FakeExchange::set_used_weight(std::uint64_t weight) {
  std::lock_guard lock(impl_->mu);
  impl_->current_window_locked() = weight;
}

std::uint64_t FakeExchange::used_weight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->current_window_locked();
}

// The scripted response goes to the server's queue for this method and path, not through
// Impl::handle's checks.
void FakeExchange::enqueue(std::string method, std::string path, Response response) {
  impl_->server.enqueue(std::move(method), std::move(path), std::move(response));
}

std::vector<Request> FakeExchange::requests() const { return impl_->server.requests(); }

std::vector<Request> FakeExchange::requests(std::string_view method, std::string_view path) const {
  return impl_->server.requests(method, path);
}

// nullopt means no answer is kept under this number: still unanswered, or cleared.
std::optional<RecordedAnswer> FakeExchange::answer_to(std::uint64_t sequence) const {
  std::lock_guard lock(impl_->mu);
  if (auto it = impl_->answers.find(sequence); it != impl_->answers.end()) return it->second;
  return std::nullopt;
}

void FakeExchange::clear_requests() {
  // The log is cleared before mu is taken, so mu is not held during the call into the server.
  impl_->server.clear_requests();
  // An answer to a request recorded before the clear may still be kept after it; sequence numbers
  // are never reused, so it is only never read.
  std::lock_guard lock(impl_->mu);
  impl_->answers.clear();
}

}  // namespace norvane::fakes
