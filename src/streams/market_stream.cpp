/*
 * Runs the market WebSocket from the request to the page's events. connect_websocket checks the
 * request, ends a running stream, builds the URL and spawns a retry task on a single-thread
 * runtime. That task calls stream_connection_loop once per attempt and uses its RunOutcome to stop
 * or to wait and try again. Text frames pass through a FrameHandler to handle_websocket_message,
 * which decodes them in one pass, caches tickers and emits events. The control channel's sender,
 * the ticker cache and the connection counter live in the client's cells; a stop reaches the task
 * only through that sender.
 */
#include "streams/market_stream.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "exchange/exchange_info.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"
#include "platform/websocket.hpp"
#include "streams/socket_select.hpp"
#include "streams/stream_run.hpp"

namespace norvane::streams {
namespace {

namespace asio = boost::asio;
using platform::Task;
using Json = nlohmann::json;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Carries the connection events. The frame events below call app->emit directly and do their own
// catching and logging.
void emit(const std::shared_ptr<dispatch::AppHandle>& app, const std::string& event, const Json& payload) {
  dispatch::emit_quietly(app, event, payload);
}

// All attempts of one retry task carry the same connectionId, so a listener can tell the events of
// one connect call from those of the next.
Json disconnected(std::string_view reason, std::uint64_t id) { return Json{{"reason", reason}, {"connectionId", id}}; }

Json disconnected(std::string_view reason, std::uint64_t id, const std::string& error) {
  return Json{{"reason", reason}, {"connectionId", id}, {"error", error}};
}

// A decimal text as a finite 64-bit float. Infinities and NaN are refused: a price of "inf" must
// not reach the engine as a number.
std::optional<double> parse_float(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  // from_chars also reads "inf" and "nan", hence the isfinite test. Text left over fails too:
  // "12.5x" stops at the x, so ptr is not end. An empty text gives an error code.
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Payload objects filled in place: the braced form builds a two-element array per member first.
// The ticker event's payload, kept per thread and refilled in place: after the first frame its
// ten members cost no allocation. The handle gets it by const reference for the call only.
const Json& ticker_payload(const types::MarketTicker& t) {
  // The pointers in at stay good because the object is a std::map, whose nodes keep their
  // addresses, and no member is added or removed after the constructor.
  struct Payload {
    Json json = Json::object();
    std::array<Json*, 10> at{};
    Payload() {
      auto& o = *json.get_ptr<Json::object_t*>();
      at = {&o["symbol"], &o["price"],     &o["priceChange"], &o["priceChangePercent"],
            &o["volume"], &o["timestamp"], &o["change"],      &o["changePercent"],
            &o["high"],   &o["low"]};
      *at[0] = std::string();
      *at[5] = std::string();
    }
  };
  thread_local Payload payload;
  // get_ref throws unless the value already is a string, which is why the constructor seeds slots
  // 0 and 5 with empty ones. Assigning into the existing string reuses its capacity.
  payload.at[0]->get_ref<std::string&>() = t.symbol;
  *payload.at[1] = t.price;
  *payload.at[2] = t.priceChange;
  *payload.at[3] = t.priceChangePercent;
  *payload.at[4] = t.volume;
  payload.at[5]->get_ref<std::string&>() = t.timestamp;
  *payload.at[6] = t.change;
  *payload.at[7] = t.changePercent;
  *payload.at[8] = t.high;
  *payload.at[9] = t.low;
  return payload.json;
}

Json kline_json(const types::KlineData& k) {
  Json out(Json::value_t::object);
  auto& o = *out.get_ptr<Json::object_t*>();
  o.emplace("symbol", k.symbol);
  o.emplace("openTime", k.openTime);
  o.emplace("closeTime", k.closeTime);
  o.emplace("open", k.open);
  o.emplace("high", k.high);
  o.emplace("low", k.low);
  o.emplace("close", k.close);
  o.emplace("volume", k.volume);
  o.emplace("isClosed", k.isClosed);
  return out;
}

// The time comes from the clock passed in, so ticker timestamps follow the same clock as the
// stream's waits.
std::string format_now(const platform::Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.system_now().time_since_epoch()).count();
  return types::format_utc_timestamp(ns);
}

// A value shown in an error: escaped and cut short, so a hostile page cannot flood the log.
std::string shown(std::string_view value) {
  constexpr std::size_t kShown = 40;
  // The cut counts bytes and may split a UTF-8 character; the replace handler below keeps dump
  // from throwing on the broken rest. A value of 45 bytes shows its first 40, quoted and escaped,
  // then "…".
  std::string cut(value.substr(0, kShown));
  std::string text = Json(cut).dump(-1, ' ', true, Json::error_handler_t::replace);
  if (value.size() > kShown) text += "…";
  return text;
}

// Symbols go into the stream URL without escaping, so a "/", "@" or "&" must not get through here.
bool is_stream_symbol(std::string_view s) noexcept {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
}

// tolower is undefined for negative values, so each character goes through unsigned char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// ---- requests and endpoints ---------------------------------------------------------------------

bool is_kline_interval(std::string_view interval) noexcept { return binance::is_kline_interval(interval); }

// Throws on the first rule broken and changes nothing. An empty symbol list passes.
// connect_websocket calls this before it touches the running stream, so a refused request leaves
// that stream alone.
void check_stream_request(const std::vector<std::string>& symbols, std::string_view interval) {
  if (symbols.size() > kMaxSymbols)
    throw StreamRequestError(fmt::format("Too many symbols: {} given, at most {}", symbols.size(), kMaxSymbols));
  for (const auto& s : symbols)
    if (!is_stream_symbol(s))
      throw StreamRequestError(fmt::format("Invalid symbol {}: a symbol is 1 to 32 letters or digits", shown(s)));
  if (!is_kline_interval(interval))
    throw StreamRequestError(
        fmt::format("Invalid interval {}: not one of the exchange's kline intervals", shown(interval)));
}

// Tickers come first, then klines, then the account stream. "BTCUSDT" with "1m" and an account
// gives btcusdt@ticker, btcusdt@kline_1m and !accountUpdate, which is the 2 × 1 + 1 names
// reserved.
std::vector<std::string> stream_names(const std::vector<std::string>& symbols, std::string_view interval,
                                      bool with_account) {
  std::vector<std::string> names;
  names.reserve(symbols.size() * 2 + 1);
  for (const auto& s : symbols) names.push_back(lower(s) + "@ticker");
  for (const auto& s : symbols) names.push_back(lower(s) + "@kline_" + std::string(interval));
  if (with_account) names.emplace_back("!accountUpdate");
  return names;
}

// n is the number of the coming retry: 0 and 1 give 1000 ms, 2 gives 2000, 5 gives 16000. From 6
// on the shift yields 32000, cut to 30000. Capping the exponent at 5 keeps the shift in range for
// a large n.
std::chrono::milliseconds reconnect_wait(std::uint32_t n) noexcept {
  if (n <= 1) return std::chrono::milliseconds(1000);
  const std::uint32_t exponent = std::min<std::uint32_t>(n - 1, 5);
  return std::chrono::milliseconds(std::min<std::int64_t>(1000LL << exponent, 30000));
}

// client and kind are only referred to, so the caller has to keep both alive until the result has
// been awaited.
Task<std::string> get_ws_url(const binance::BinanceClient& client, std::string_view kind) {
  const std::string market_type = co_await client.get_market_type();
  co_return ws_base_url(client.state()->endpoints, market_type, kind);
}

std::string ws_base_url(const binance::RestEndpoints& endpoints, std::string_view market_type, std::string_view kind) {
  if (market_type == "spot") {
    // The spot stream host listens on 9443; a setting without a port gets it.
    try {
      const auto url = settings::parse_url(endpoints.spot_ws);
      if (!url.explicit_port) return url.scheme + "://" + url.host + ":9443" + url.path;
    } catch (const settings::Error&) {
      // A setting that does not parse is used as given; the connect reports it.
    }
    return endpoints.spot_ws;
  }
  if (market_type == "futures") {
    // Only these two kinds leave the default path. Another kind, or a market type that is neither
    // "spot" nor "futures", ends at the /market path below.
    if (kind == "public") return endpoints.futures_ws + "/public";
    if (kind == "private") return endpoints.futures_ws + "/private";
  }
  return endpoints.futures_ws + "/market";
}

// ---- frame decoding -------------------------------------------------------------------------

namespace {

// One field of a frame as far as decoding reads it.
struct Field {
  // kind tells which of the value members below counts. other stands for a value that was present
  // but is of no use to the decoder: null, a float, an array or binary data.
  enum class Kind : std::uint8_t { absent, string, negative, unsigned_int, boolean, object, other };
  Kind kind = Kind::absent;
  std::string text;
  std::int64_t negative = 0;
  std::uint64_t unsigned_int = 0;
  bool boolean = false;

  [[nodiscard]] bool is_string() const noexcept { return kind == Kind::string; }
  [[nodiscard]] bool is_object() const noexcept { return kind == Kind::object; }
};

// The fields of a combined-stream frame that decoding reads: the frame's "stream" and "data",
// the ticker's fields in "data", the kline in "data.k" and the account update's "data.a".
struct Decoded {
  // Stays false when the frame is a bare value or an array, and the message handler then drops the
  // frame.
  bool root_object = false;
  Field stream, data;
  // In "data": s, c, p, P, v, h, l, k and a.
  Field symbol, price, change, percent, volume, high, low, kline, account;
  // In "data.k": s, t, T, o, h, l, c, v and x; in "data.a": m.
  Field kline_symbol, kline_open_time, kline_close_time, kline_open, kline_high, kline_low, kline_close, kline_volume,
      kline_closed, margin_balance;
};

// Reads a frame in one pass by the program's strict JSON rules (syntax, no duplicate key in any
// object, nesting at most json::kMaxDepth), keeping only the fields above: a ticker frame need
// not become a document of a score of allocated nodes first.
class FrameReader {
 public:
  using Value = nlohmann::json;
  // key() points pending_ at the field the coming value should fill, and the value's callback
  // collects it through take(), which clears it again. A callback that returns false stops the
  // parse, and decode() turns that into an exception. out must outlive the reader. The reserved
  // sizes are starting capacities, not limits.
  explicit FrameReader(Decoded& out) : out_(out) {
    frames_.reserve(8);
    keys_.reserve(32);
  }

  bool null() { return scalar(Field::Kind::other); }
  bool boolean(bool b) {
    if (Field* f = take()) {
      f->kind = Field::Kind::boolean;
      f->boolean = b;
    }
    return true;
  }
  // The parser reports integers without a minus sign through number_unsigned, so the signed ones
  // arrive here.
  bool number_integer(Value::number_integer_t n) {
    if (Field* f = take()) {
      f->kind = Field::Kind::negative;
      f->negative = n;
    }
    return true;
  }
  bool number_unsigned(Value::number_unsigned_t n) {
    if (Field* f = take()) {
      f->kind = Field::Kind::unsigned_int;
      f->unsigned_int = n;
    }
    return true;
  }
  // A price sent as a bare float is marked other and so counts as unusable later: the decoder
  // takes decimals only from text.
  bool number_float(Value::number_float_t, const std::string&) { return scalar(Field::Kind::other); }
  bool string(std::string& text) {
    if (Field* f = take()) {
      f->kind = Field::Kind::string;
      f->text = text;
    }
    return true;
  }
  bool binary(Value::binary_t&) { return scalar(Field::Kind::other); }

  // The outermost object is the root; a nested one takes the role that key() prepared, if decoding
  // wants it. An object nobody asked for gets Role::other, under which no name matches, so its
  // content is checked for syntax and duplicates but not kept.
  bool start_object(std::size_t) {
    Role role = Role::other;
    if (frames_.empty()) {
      out_.root_object = true;
      role = Role::root;
    } else if (Field* f = take()) {
      f->kind = Field::Kind::object;
      role = pending_role_;
    }
    return open(role, true);
  }
  bool key(std::string& name) {
    Frame& top = frames_.back();
    // Only the names of the innermost object are compared, from its first_key on. An "s" in "data"
    // and an "s" in "data.k" therefore do not clash.
    for (std::size_t i = top.first_key; i < keys_.size(); ++i)
      if (keys_[i] == name) return false;  // a duplicate key: refused like the strict reader does
    keys_.push_back(name);
    pending_ = nullptr;
    // A role can be left over when an expected object turns out to be something else. After
    // "data": 5, for example, the object under the next name must not open as data.
    pending_role_ = Role::other;
    expect(top.role, name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    (void)scalar(Field::Kind::other);
    // The false marks an array frame, in which take() hands out nothing. Values in the array, and
    // objects opened directly in it, can then fill no field.
    return open(Role::other, false);
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Role : std::uint8_t { root, data, kline, account, other };
  // first_key is the position in keys_ where this object's names begin; close() cuts the list back
  // to it.
  struct Frame {
    Role role;
    bool object;
    std::size_t first_key;
  };

  // The field the next value fills, if decoding reads it; inside arrays, none.
  Field* take() {
    if (frames_.empty() || !frames_.back().object) return nullptr;
    return std::exchange(pending_, nullptr);
  }
  bool scalar(Field::Kind kind) {
    if (Field* f = take()) f->kind = kind;
    return true;
  }
  bool open(Role role, bool object) {
    // At most json::kMaxDepth frames can be open. One more level returns false and makes the whole
    // frame fail to parse, instead of being skipped.
    if (frames_.size() >= json::kMaxDepth) return false;
    frames_.push_back(Frame{role, object, keys_.size()});
    return true;
  }
  bool close() {
    // Drops the closed object's names but keeps those of the objects around it, which still need
    // them for their own duplicate checks.
    keys_.resize(frames_.back().first_key);
    frames_.pop_back();
    pending_ = nullptr;
    return true;
  }

  // Matches a name against the fields wanted in the current object; a name without a match leaves
  // pending_ empty, so its value is passed over. Case matters: in "data", p is the price change
  // and P the percentage; in the kline, t is the open time and T the close time.
  void expect(Role role, const std::string& name) {
    switch (role) {
      case Role::root:
        if (name == "stream") pending_ = &out_.stream;
        else if (name == "data") expect_object(&out_.data, Role::data);
        return;
      case Role::data:
        // Empty and longer names leave here, before name[0] is read.
        if (name.size() != 1) return;
        switch (name[0]) {
          case 's':
            pending_ = &out_.symbol;
            return;
          case 'c':
            pending_ = &out_.price;
            return;
          case 'p':
            pending_ = &out_.change;
            return;
          case 'P':
            pending_ = &out_.percent;
            return;
          case 'v':
            pending_ = &out_.volume;
            return;
          case 'h':
            pending_ = &out_.high;
            return;
          case 'l':
            pending_ = &out_.low;
            return;
          case 'k':
            expect_object(&out_.kline, Role::kline);
            return;
          case 'a':
            expect_object(&out_.account, Role::account);
            return;
          default:
            return;
        }
      case Role::kline:
        if (name.size() != 1) return;
        switch (name[0]) {
          case 's':
            pending_ = &out_.kline_symbol;
            return;
          case 't':
            pending_ = &out_.kline_open_time;
            return;
          case 'T':
            pending_ = &out_.kline_close_time;
            return;
          case 'o':
            pending_ = &out_.kline_open;
            return;
          case 'h':
            pending_ = &out_.kline_high;
            return;
          case 'l':
            pending_ = &out_.kline_low;
            return;
          case 'c':
            pending_ = &out_.kline_close;
            return;
          case 'v':
            pending_ = &out_.kline_volume;
            return;
          case 'x':
            pending_ = &out_.kline_closed;
            return;
          default:
            return;
        }
      case Role::account:
        if (name == "m") pending_ = &out_.margin_balance;
        return;
      case Role::other:
        return;
    }
  }
  // Notes the role along with the field. If the value is not an object after all, the field just
  // records the other kind and the handler's is_object test refuses it.
  void expect_object(Field* field, Role role) {
    pending_ = field;
    pending_role_ = role;
  }

  Decoded& out_;
  std::vector<Frame> frames_;
  std::vector<std::string> keys_;  // the keys of every open object, innermost last
  Field* pending_ = nullptr;
  Role pending_role_ = Role::other;
};

void decode(std::string_view text, Decoded& out) {
  FrameReader reader(out);
  // The true asks for the whole text to be one JSON value, so anything behind it is an error; the
  // false refuses comments. out may be partly filled when this throws.
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
    throw std::runtime_error("Failed to parse WebSocket message");
}

std::optional<double> float_of(const Field& f) {
  if (!f.is_string()) return std::nullopt;
  return parse_float(f.text);
}

// Kline numbers: a missing or non-text value reads as "0"; an unparsable one as 0.
double kline_float_of(const Field& f) { return float_of(f).value_or(0.0); }

// Reads a time only from an integer. Text, floats and a missing field give 0, as does an unsigned
// value above the signed 64-bit maximum, which the cast could not represent.
std::int64_t kline_time_of(const Field& f) {
  if (f.kind == Field::Kind::unsigned_int)
    return f.unsigned_int > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(f.unsigned_int);
  if (f.kind == Field::Kind::negative) return f.negative;
  return 0;
}

}  // namespace

// The stream name chooses the branch, and a frame that fits none is dropped without a word. A
// frame that is not valid JSON throws out of decode(); the connection loop catches that and goes
// on. text and the references must stay valid until the await ends.
Task<void> handle_websocket_message(std::string_view text, TickerCache& ticker_cache,
                                    const std::shared_ptr<dispatch::AppHandle>& app, const platform::Clock& clock) {
  Decoded frame;
  decode(text, frame);
  if (!frame.root_object || !frame.stream.is_string() || !frame.data.is_object()) co_return;
  const std::string& stream = frame.stream.text;

  if (stream.find("@ticker") != std::string::npos) {
    if (!frame.symbol.is_string()) co_return;
    const auto price = float_of(frame.price);
    const auto change = float_of(frame.change);
    const auto percent = float_of(frame.percent);
    // Price, change and percentage are required. Without one of them the cached ticker stays as it
    // was, whereas volume, high and low fall back to 0.
    if (!price || !change || !percent) co_return;
    types::MarketTicker t;
    t.symbol = std::move(frame.symbol.text);
    t.price = *price;
    t.priceChange = *change;
    t.priceChangePercent = *percent;
    t.volume = float_of(frame.volume).value_or(0.0);
    t.high = float_of(frame.high).value_or(0.0);
    t.low = float_of(frame.low).value_or(0.0);
    t.change = *change;
    t.changePercent = *percent;
    t.timestamp = format_now(clock);
    // The lock is held through the emit because the payload is filled from entry, which lives
    // inside the cache. The cache is updated even when there is no handle.
    auto cache = co_await ticker_cache.lock();
    // The lookup copies the symbol as the map's key, so it has to come before the move below
    // empties t.
    auto& entry = (*cache)[t.symbol];
    entry = std::move(t);
    if (app) {
      try {
        app->emit("market-ticker", ticker_payload(entry));
      } catch (const std::exception& e) {
        logger().error("❌ Failed to emit ticker to frontend: {}", e.what());
      }
    }
    co_return;
  }

  if (auto at = stream.find("@kline_"); at != std::string::npos) {
    if (!frame.kline.is_object()) co_return;
    // 7 is the length of "@kline_". In "btcusdt@kline_1m" the marker is found at 7, so the
    // interval starts at 14 and reads "1m".
    const std::size_t from = at + 7;
    const std::size_t next = stream.find("@kline_", from);
    const std::string interval = stream.substr(from, next == std::string::npos ? std::string::npos : next - from);
    types::KlineData candle;
    if (frame.kline_symbol.is_string()) candle.symbol = std::move(frame.kline_symbol.text);
    candle.openTime = kline_time_of(frame.kline_open_time);
    candle.closeTime = kline_time_of(frame.kline_close_time);
    candle.open = kline_float_of(frame.kline_open);
    candle.high = kline_float_of(frame.kline_high);
    candle.low = kline_float_of(frame.kline_low);
    candle.close = kline_float_of(frame.kline_close);
    candle.volume = kline_float_of(frame.kline_volume);
    // Anything but a JSON boolean leaves isClosed at the default of KlineData.
    if (frame.kline_closed.kind == Field::Kind::boolean) candle.isClosed = frame.kline_closed.boolean;
    if (app) {
      try {
        Json payload(Json::value_t::object);
        auto& o = *payload.get_ptr<Json::object_t*>();
        o.emplace("symbol", candle.symbol);
        o.emplace("interval", interval);
        // The event carries an array even though each frame brings one candle. Candles are only
        // passed on; unlike tickers they are not cached here.
        auto& klines = *o.emplace("klines", Json::value_t::array).first->second.get_ptr<Json::array_t*>();
        klines.push_back(kline_json(candle));
        app->emit("market-klines", payload);
      } catch (const std::exception& e) {
        logger().error("Failed to emit klines to frontend: {}", e.what());
      }
    }
    co_return;
  }

  // This name must match in full, unlike the two searches above. The event's timestamp is a number
  // of whole seconds, not the formatted text that a ticker carries.
  if (stream == "!accountUpdate") {
    if (!frame.account.is_object()) co_return;
    const auto balance = float_of(frame.margin_balance);
    if (!balance) co_return;
    logger().info("💰 Account update received - Margin Balance: ${}", *balance);
    if (app) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
      try {
        app->emit("margin-balance-update", Json{{"marginBalance", *balance}, {"timestamp", seconds}});
      } catch (const std::exception& e) {
        logger().error("Failed to emit margin balance update to frontend: {}", e.what());
      }
    }
  }
}

// ---- one connection run ---------------------------------------------------------------------

using detail::Polled;
using detail::Step;

namespace {

// The market stream's frames: decoded into the client's ticker cache and the handle's events.
FrameHandler market_frames(const binance::BinanceClient& client, std::shared_ptr<dispatch::AppHandle> app) {
  // The cache is captured by reference and the returned coroutine refers to the captures, so both
  // the handler and the client's cells must live while a frame is being handled. The loops see to
  // this by taking the handler and the client by value.
  return [&cache = client.cells().ticker_cache, app = std::move(app), clock = client.state()->clock](
             std::string_view text) { return handle_websocket_message(text, cache, app, *clock); };
}

}  // namespace

Task<RunOutcome> websocket_connection_loop(binance::BinanceClient client, std::string url, ControlReceiver control,
                                           std::shared_ptr<dispatch::AppHandle> app, std::uint64_t connection_id,
                                           std::string source) {
  // Built before the next statement moves client and app away.
  auto on_text = market_frames(client, app);
  co_return co_await stream_connection_loop(std::move(client), std::move(url), std::move(control), std::move(on_text),
                                            std::move(app), connection_id, std::move(source));
}

// Runs one connection from URL to end and says how it ended: stop means the control channel asked
// for it or closed, failure means no connection was made, and reconnect means an established one
// was lost. The caller does the waiting and retrying.
Task<RunOutcome> stream_connection_loop(binance::BinanceClient client, std::string url, ControlReceiver control,
                                        FrameHandler on_text, std::shared_ptr<dispatch::AppHandle> app,
                                        std::uint64_t connection_id, std::string source) {
  const auto clock = client.state()->clock;

  // The parsed form serves to reject a bad URL early and to show it in events; the connect itself
  // gets the original text.
  settings::Url parsed;
  try {
    parsed = settings::parse_url(url);
  } catch (const std::exception& e) {
    logger().error("❌ Failed to parse WebSocket URL: {}", e.what());
    emit(app, "ws-disconnected", disconnected("url_parse_error", connection_id, e.what()));
    co_return RunOutcome{Outcome::failure, e.what()};
  }
  emit(app, "ws-connecting", Json{{"url", parsed.str()}, {"connectionId", connection_id}, {"source", source}});

  // The task and its runs are one task, so holding the control lock for the whole run keeps
  // nobody waiting.
  auto control_guard = co_await control->lock();
  platform::Receiver<std::string>& rx = *control_guard;

  platform::WebSocketOptions options;
  options.handshake_timeout = kHandshakeLimit;
  options.clock = clock;
  options.ca_bundle = client.state()->endpoints.ca_bundle;
  auto pending = co_await platform::start_connect(url, options);

  std::unique_ptr<platform::WebSocket> ws;
  {
    // The race and the later Select both read rx, so this scope ends the race before the Select is
    // built.
    detail::ConnectRace race(pending, rx);
    while (!ws) {
      detail::Connecting got = co_await race.next();
      // A stop that came with the connection wins over it: the race answers the control first.
      if (got.what == detail::Connect::control_closed) co_return RunOutcome{Outcome::stop, {}};
      if (got.what == detail::Connect::control && got.text == "disconnect") {
        emit(app, "ws-disconnected", disconnected("manual", connection_id));
        co_return RunOutcome{Outcome::stop, {}};
      }
      if (got.what == detail::Connect::control) continue;  // another control text: dropped
      if (got.what == detail::Connect::failed) {
        logger().error("❌ Failed to connect to WebSocket: {}", got.text);
        emit(app, "ws-disconnected", disconnected("connection_failed", connection_id, got.text));
        co_return RunOutcome{Outcome::failure, got.text};
      }
      ws = std::move(got.socket);
    }
  }

  logger().info("✅ WebSocket connection established");
  emit(app, "ws-connected", Json{{"url", parsed.str()}, {"connectionId", connection_id}, {"source", source}});

  auto last_activity = clock->steady_now();
  auto next_tick = last_activity;  // the first ping goes out right after the handshake

  // Declared after ws and control_guard, so it is destroyed before the socket and the receiver it
  // works on.
  detail::Select select(*ws, rx, clock);

  for (;;) {
    // (a) a frame, (b) a ping tick, (c) a control text, whichever is ready (fairly) first.
    const Polled next = co_await select.wait_any(next_tick);

    if (next.step == Step::text) {
      // Activity is noted before the handler runs, so the arrival counts even if handling fails.
      // Such a failure is logged and the connection goes on.
      last_activity = clock->steady_now();
      try {
        co_await on_text(next.text);
      } catch (const std::exception& e) {
        logger().error("Error handling WebSocket message: {}", e.what());
      }
      continue;
    }
    // Pongs count as activity, which lets a connection without market data outlive the silence
    // limit as long as the other end answers pings.
    if (next.step == Step::pong) {
      last_activity = clock->steady_now();
      continue;
    }
    // Neither of these steps moves last_activity, so they do not put off the timeout.
    if (next.step == Step::ignored || next.step == Step::control_other) continue;
    if (next.step == Step::close) {
      emit(app, "ws-disconnected", disconnected("closed", connection_id));
      co_return RunOutcome{Outcome::reconnect, {}};
    }
    if (next.step == Step::read_error) {
      logger().error("WebSocket error: {}", next.text);
      emit(app, "ws-disconnected", disconnected("error", connection_id, next.text));
      co_return RunOutcome{Outcome::reconnect, {}};
    }
    if (next.step == Step::ended) {
      logger().warn("WebSocket stream ended");
      co_return RunOutcome{Outcome::reconnect, {}};
    }
    if (next.step == Step::control_closed) co_return RunOutcome{Outcome::stop, {}};
    if (next.step == Step::control_disconnect) {
      emit(app, "ws-disconnected", disconnected("manual", connection_id));
      co_return RunOutcome{Outcome::stop, {}};
    }
    if (next.step == Step::tick) {
      // Counted from the planned tick, not from now, so time spent on handling does not shift the
      // ping rhythm.
      next_tick += kPingPeriod;
      // Silence is looked at only on a tick, so the connection may outlast the limit by up to
      // about one ping period. A gap of exactly the limit still passes.
      if (clock->steady_now() - last_activity > kSilenceLimit) {
        logger().warn("⏱️ WebSocket timeout: 90s mesaj gelmedi, bağlantı kapatılıyor");
        emit(app, "ws-disconnected", disconnected("timeout", connection_id));
        co_return RunOutcome{Outcome::reconnect, {}};
      }
      std::string ping_error;
      try {
        co_await ws->ping();
      } catch (const std::exception& e) {
        ping_error = e.what();
      }
      // A ping that cannot be sent ends the run as a lost connection at once, without waiting for
      // the silence limit.
      if (!ping_error.empty()) {
        logger().error("Failed to send ping: {}", ping_error);
        co_return RunOutcome{Outcome::reconnect, {}};
      }
      continue;
    }
  }
}

// ---- the market stream task ---------------------------------------------------------------------

Task<void> websocket_task_with_retry(binance::BinanceClient client, std::string url, ControlReceiver control,
                                     std::shared_ptr<dispatch::AppHandle> app, std::uint64_t connection_id,
                                     std::string source) {
  auto on_text = market_frames(client, app);
  co_await stream_task_with_retry(std::move(client), std::move(url), std::move(control), std::move(on_text),
                                  std::move(app), connection_id, std::move(source));
}

// Keeps one stream going until "disconnect" arrives or the control channel closes; neither a
// failure nor a lost connection ends it. attempt is not set back after a good connection, so the
// waits grow over the life of the task: 1, 2, 4, 8, 16, then 30 s.
Task<void> stream_task_with_retry(binance::BinanceClient client, std::string url, ControlReceiver control,
                                  FrameHandler on_text, std::shared_ptr<dispatch::AppHandle> app,
                                  std::uint64_t connection_id, std::string source) {
  const auto clock = client.state()->clock;
  std::uint32_t attempt = 0;
  for (;;) {
    {
      // Catches a stop that was queued between two runs. The inner scope has to release the lock
      // here, because stream_connection_loop takes the same one and would otherwise wait for its
      // own caller.
      auto rx = co_await control->lock();
      // closed() is asked only when no text is waiting, so a "disconnect" queued before the close
      // is still read and reported as manual.
      if (auto text = rx->try_receive()) {
        if (*text == "disconnect") {
          emit(app, "ws-disconnected", disconnected("manual", connection_id));
          break;
        }
      } else if (rx->closed()) {
        break;
      }
    }

    logger().info("🔄 WebSocket bağlantı denemesi #{}", static_cast<std::uint64_t>(attempt) + 1);
    // The arguments are passed as copies because the next attempt needs them again.
    const RunOutcome outcome =
        co_await stream_connection_loop(client, url, control, on_text, app, connection_id, source);
    if (outcome.kind == Outcome::stop) {
      logger().info("✅ WebSocket manual olarak kapatıldı, retry yapılmıyor");
      break;
    }
    if (outcome.kind == Outcome::failure) {
      logger().error("❌ WebSocket bağlantı hatası: {}", outcome.error);
      // The run has already emitted its own reason for the failure, such as "connection_failed",
      // so a failed attempt produces two events with the same error text.
      emit(app, "ws-disconnected", disconnected("connection_error", connection_id, outcome.error));
    } else {
      logger().warn("⚠️ WebSocket bağlantısı kesildi, yeniden denenecek...");
    }

    // Stops at the largest value instead of wrapping to 0, which would start the short waits over.
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    const auto wait = reconnect_wait(attempt);
    logger().info("⏳ {}ms bekleniliyor (#{}; unlimited)", wait.count(), attempt);

    // The wait listens on the control channel, so a stop need not sit out the full time. The lock
    // goes at the end of this iteration, before the check at the top takes it again.
    auto rx = co_await control->lock();
    const std::optional<std::string> text = co_await detail::text_before(clock->steady_now() + wait, clock, *rx);
    if (text && *text == "disconnect") {
      emit(app, "ws-disconnected", disconnected("manual", connection_id));
      break;
    }
    // Another text cuts the wait short; a closed channel is found by the check above.
  }
  logger().info("✅ WebSocket task completed successfully");
}

// ---- start and stop -------------------------------------------------------------------------

Task<std::string> connect_websocket(binance::BinanceClient client, std::vector<std::string> symbols,
                                    std::optional<std::string> interval) {
  const std::string chosen = interval.value_or(std::string(kDefaultInterval));
  // Throws before the running stream is touched, so bad input costs no connection.
  check_stream_request(symbols, chosen);
  auto& cells = client.cells();

  bool running = false;
  {
    // The lock covers only the question. disconnect_websocket takes the same one, so calling it
    // with this guard still held would never return.
    auto sender = co_await cells.market_ws_sender.lock();
    running = sender->has_value();
  }
  if (running) co_await disconnect_websocket(client);

  const std::uint64_t connection_id = ++cells.ws_connection_counter;
  std::string source = co_await client.get_market_type();
  // The account stream is added only when the client holds credentials at this moment; credentials
  // set later take effect with the next connect.
  const bool with_account = (co_await client.get_credentials()).has_value();
  const auto names = stream_names(symbols, chosen, with_account);
  std::string url = co_await get_ws_url(client, "market");
  url += "/stream?streams=";
  // Names are joined with "/", giving for example /stream?streams=btcusdt@ticker/btcusdt@kline_1m.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) url += '/';
    url += names[i];
  }

  auto [sender, receiver] = platform::make_channel<std::string>(kControlCapacity);
  // The receiver sits in a shared cell because the retry task and each of its runs lock it in
  // turn.
  auto control = std::make_shared<platform::AsyncCell<platform::Receiver<std::string>>>(std::move(receiver));
  auto app = co_await client.get_app_handle();

  // The task runs detached: this function returns once it is started, and the result of the
  // handshake reaches the page through the "ws-" events. The strand keeps the task's own steps
  // from overlapping.
  asio::co_spawn(asio::make_strand(stream_runtime().context()),
                 websocket_task_with_retry(client, std::move(url), std::move(control), std::move(app), connection_id,
                                           std::move(source)),
                 [](std::exception_ptr e) {
                   // Nobody awaits the task, so an exception that escapes it would vanish without
                   // this handler.
                   if (e) platform::detail::report_detached_failure(e);
                 });

  {
    // From here on a later connect or stop can find the task; until the sender is stored, the slot
    // looks as if nothing were running.
    auto slot = co_await cells.market_ws_sender.lock();
    *slot = std::move(sender);
  }
  co_return "WebSocket connected successfully";
}

// Created on first use and kept until the process ends; later calls return the same runtime.
platform::Runtime& stream_runtime() {
  // One thread: on a pool, Asio wakes another thread for every socket event, a few context
  // switches per frame for nothing. The tasks reach other executors only through sync.hpp's
  // primitives and the clock, which resume each waiter on its own executor.
  static platform::Runtime runtime{1};
  return runtime;
}

// Asks the task to end but does not wait for it, so the old run may still be closing when a new
// one starts. Emptying the slot makes a second stop do nothing.
Task<void> disconnect_websocket(binance::BinanceClient client) {
  auto slot = co_await client.cells().market_ws_sender.lock();
  if (slot->has_value()) {
    try {
      co_await (*slot)->send("disconnect");
    } catch (const platform::ChannelClosed&) {
      // The task is already gone.
    }
    slot->reset();
  }
}

}  // namespace norvane::streams
