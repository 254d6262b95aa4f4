#include "streams/market_stream.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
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

#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"
#include "platform/websocket.hpp"
#include "streams/socket_select.hpp"

namespace norvane::streams {
namespace {

namespace asio = boost::asio;
using platform::Task;
using Json = nlohmann::json;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

void emit(const std::shared_ptr<core::AppHandle>& app, const std::string& event, const Json& payload) {
  core::emit_quietly(app, event, payload);
}

Json disconnected(std::string_view reason, std::uint64_t id) { return Json{{"reason", reason}, {"connectionId", id}}; }

Json disconnected(std::string_view reason, std::uint64_t id, const std::string& error) {
  return Json{{"reason", reason}, {"connectionId", id}, {"error", error}};
}

// A decimal text as a finite 64-bit float. Infinities and NaN are refused: a price of "inf" must
// not reach the engine as a number.
std::optional<double> parse_float(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> float_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return parse_float(it->get_ref<const std::string&>());
}

// Kline numbers: a missing or non-text value reads as "0"; an unparsable one as 0.
double kline_float(const Json& k, const char* key) { return float_field(k, key).value_or(0.0); }

std::int64_t kline_time(const Json& k, const char* key) {
  auto it = k.find(key);
  if (it == k.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

Json ticker_json(const types::MarketTicker& t) {
  return Json{{"symbol", t.symbol},
              {"price", t.price},
              {"priceChange", t.priceChange},
              {"priceChangePercent", t.priceChangePercent},
              {"volume", t.volume},
              {"timestamp", t.timestamp},
              {"change", t.change},
              {"changePercent", t.changePercent},
              {"high", t.high},
              {"low", t.low}};
}

Json kline_json(const types::KlineData& k) {
  return Json{{"symbol", k.symbol}, {"openTime", k.openTime}, {"closeTime", k.closeTime},
              {"open", k.open},     {"high", k.high},         {"low", k.low},
              {"close", k.close},   {"volume", k.volume},     {"isClosed", k.isClosed}};
}

std::string format_now(const platform::Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.system_now().time_since_epoch()).count();
  return types::format_utc_timestamp(ns);
}

// A value shown in an error: escaped and cut short, so a hostile page cannot flood the log.
std::string shown(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string cut(value.substr(0, kShown));
  std::string text = Json(cut).dump(-1, ' ', true, Json::error_handler_t::replace);
  if (value.size() > kShown) text += "…";
  return text;
}

bool is_stream_symbol(std::string_view s) noexcept {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// ---- requests and endpoints ---------------------------------------------------------------------

bool is_kline_interval(std::string_view interval) noexcept {
  static constexpr std::array<std::string_view, 16> kIntervals = {"1s", "1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                                  "4h", "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
  return std::find(kIntervals.begin(), kIntervals.end(), interval) != kIntervals.end();
}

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

std::vector<std::string> stream_names(const std::vector<std::string>& symbols, std::string_view interval,
                                      bool with_account) {
  std::vector<std::string> names;
  names.reserve(symbols.size() * 2 + 1);
  for (const auto& s : symbols) names.push_back(lower(s) + "@ticker");
  for (const auto& s : symbols) names.push_back(lower(s) + "@kline_" + std::string(interval));
  if (with_account) names.emplace_back("!accountUpdate");
  return names;
}

std::chrono::milliseconds reconnect_wait(std::uint32_t n) noexcept {
  if (n <= 1) return std::chrono::milliseconds(1000);
  const std::uint32_t exponent = std::min<std::uint32_t>(n - 1, 5);
  return std::chrono::milliseconds(std::min<std::int64_t>(1000LL << exponent, 30000));
}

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
    if (kind == "public") return endpoints.futures_ws + "/public";
    if (kind == "private") return endpoints.futures_ws + "/private";
  }
  return endpoints.futures_ws + "/market";
}

// ---- frame decoding -------------------------------------------------------------------------

Task<void> handle_websocket_message(std::string_view text, TickerCache& ticker_cache,
                                    const std::shared_ptr<core::AppHandle>& app, const platform::Clock& clock) {
  Json frame;
  try {
    frame = norvane::json::parse(text);
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to parse WebSocket message");
  }
  if (!frame.is_object()) co_return;
  auto stream_it = frame.find("stream");
  auto data_it = frame.find("data");
  if (stream_it == frame.end() || data_it == frame.end() || !stream_it->is_string()) co_return;
  const std::string& stream = stream_it->get_ref<const std::string&>();
  const Json& data = *data_it;
  if (!data.is_object()) co_return;

  if (stream.find("@ticker") != std::string::npos) {
    auto symbol = data.find("s");
    if (symbol == data.end() || !symbol->is_string()) co_return;
    const auto price = float_field(data, "c");
    const auto change = float_field(data, "p");
    const auto percent = float_field(data, "P");
    if (!price || !change || !percent) co_return;
    types::MarketTicker t;
    t.symbol = symbol->get<std::string>();
    t.price = *price;
    t.priceChange = *change;
    t.priceChangePercent = *percent;
    t.volume = float_field(data, "v").value_or(0.0);
    t.high = float_field(data, "h").value_or(0.0);
    t.low = float_field(data, "l").value_or(0.0);
    t.change = *change;
    t.changePercent = *percent;
    t.timestamp = format_now(clock);
    // Uncontended nearly always; the awaited lock costs a trip through the scheduler.
    auto cache = ticker_cache.try_lock();
    if (!cache) {
      auto locked = co_await ticker_cache.lock();
      cache.emplace(std::move(locked));
    }
    auto& entry = (**cache)[t.symbol];
    entry = std::move(t);
    if (app) {
      try {
        app->emit("market-ticker", ticker_json(entry));
      } catch (const std::exception& e) {
        logger().error("❌ Failed to emit ticker to frontend: {}", e.what());
      }
    }
    co_return;
  }

  if (auto at = stream.find("@kline_"); at != std::string::npos) {
    auto k_it = data.find("k");
    if (k_it == data.end() || !k_it->is_object()) co_return;
    const Json& k = *k_it;
    const std::size_t from = at + 7;
    const std::size_t next = stream.find("@kline_", from);
    const std::string interval = stream.substr(from, next == std::string::npos ? std::string::npos : next - from);
    types::KlineData candle;
    if (auto s = k.find("s"); s != k.end() && s->is_string()) candle.symbol = s->get<std::string>();
    candle.openTime = kline_time(k, "t");
    candle.closeTime = kline_time(k, "T");
    candle.open = kline_float(k, "o");
    candle.high = kline_float(k, "h");
    candle.low = kline_float(k, "l");
    candle.close = kline_float(k, "c");
    candle.volume = kline_float(k, "v");
    if (auto x = k.find("x"); x != k.end() && x->is_boolean()) candle.isClosed = x->get<bool>();
    if (app) {
      try {
        app->emit(
            "market-klines",
            Json{{"symbol", candle.symbol}, {"interval", interval}, {"klines", Json::array({kline_json(candle)})}});
      } catch (const std::exception& e) {
        logger().error("Failed to emit klines to frontend: {}", e.what());
      }
    }
    co_return;
  }

  if (stream == "!accountUpdate") {
    auto a = data.find("a");
    if (a == data.end() || !a->is_object()) co_return;
    const auto balance = float_field(*a, "m");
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

using detail::error_text;
using detail::is_aborted;
using detail::Polled;
using detail::Step;

Task<RunOutcome> websocket_connection_loop(binance::BinanceClient client, std::string url, ControlReceiver control,
                                           std::shared_ptr<core::AppHandle> app, std::uint64_t connection_id,
                                           std::string source) {
  namespace exp = asio::experimental;
  const auto clock = client.state()->clock;
  auto ex = co_await asio::this_coro::executor;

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
  while (!ws) {
    // Named results, not a structured binding: g++ 12 mishandles bindings of a co_await's value.
    auto raced = co_await exp::make_parallel_group(asio::co_spawn(ex, pending.wait(), asio::deferred),
                                                   asio::co_spawn(ex, rx.receive(), asio::deferred))
                     .async_wait(exp::wait_for_one(), asio::use_awaitable);
    auto& connect_error = std::get<1>(raced);
    auto& socket = std::get<2>(raced);
    auto& control_error = std::get<3>(raced);
    auto& text = std::get<4>(raced);
    // Both may have finished at once: a stop wins over the connection.
    const bool got_control = !control_error;
    if (got_control && !text) co_return RunOutcome{Outcome::stop, {}};
    if (got_control && *text == "disconnect") {
      emit(app, "ws-disconnected", disconnected("manual", connection_id));
      co_return RunOutcome{Outcome::stop, {}};
    }
    if (connect_error && is_aborted(connect_error)) continue;  // another control text: dropped
    if (connect_error) {
      const std::string message = error_text(connect_error);
      logger().error("❌ Failed to connect to WebSocket: {}", message);
      emit(app, "ws-disconnected", disconnected("connection_failed", connection_id, message));
      co_return RunOutcome{Outcome::failure, message};
    }
    ws = std::move(socket);
  }

  logger().info("✅ WebSocket connection established");
  emit(app, "ws-connected", Json{{"url", parsed.str()}, {"connectionId", connection_id}, {"source", source}});

  auto last_activity = clock->steady_now();
  auto next_tick = last_activity;  // the first ping goes out right after the handshake
  auto& ticker_cache = client.cells().ticker_cache;

  detail::Select select(*ws, rx, clock);

  for (;;) {
    // (a) a frame, (b) a ping tick, (c) a control text, whichever is ready (fairly) first.
    const Polled next = co_await select.wait_any(next_tick);

    if (next.step == Step::text) {
      last_activity = clock->steady_now();
      try {
        co_await handle_websocket_message(next.text, ticker_cache, app, *clock);
      } catch (const std::exception& e) {
        logger().error("Error handling WebSocket message: {}", e.what());
      }
      continue;
    }
    if (next.step == Step::pong) {
      last_activity = clock->steady_now();
      continue;
    }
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
      next_tick += kPingPeriod;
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
                                     std::shared_ptr<core::AppHandle> app, std::uint64_t connection_id,
                                     std::string source) {
  namespace exp = asio::experimental;
  const auto clock = client.state()->clock;
  auto ex = co_await asio::this_coro::executor;
  std::uint32_t attempt = 0;
  for (;;) {
    {
      auto rx = co_await control->lock();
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
    const RunOutcome outcome = co_await websocket_connection_loop(client, url, control, app, connection_id, source);
    if (outcome.kind == Outcome::stop) {
      logger().info("✅ WebSocket manual olarak kapatıldı, retry yapılmıyor");
      break;
    }
    if (outcome.kind == Outcome::failure) {
      logger().error("❌ WebSocket bağlantı hatası: {}", outcome.error);
      emit(app, "ws-disconnected", disconnected("connection_error", connection_id, outcome.error));
    } else {
      logger().warn("⚠️ WebSocket bağlantısı kesildi, yeniden denenecek...");
    }

    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    const auto wait = reconnect_wait(attempt);
    logger().info("⏳ {}ms bekleniliyor (#{}; unlimited)", wait.count(), attempt);

    auto rx = co_await control->lock();
    auto waited =
        co_await exp::make_parallel_group(asio::co_spawn(ex, platform::sleep_for(wait, clock), asio::deferred),
                                          asio::co_spawn(ex, rx->receive(), asio::deferred))
            .async_wait(exp::wait_for_one(), asio::use_awaitable);
    const auto& control_error = std::get<2>(waited);
    const auto& text = std::get<3>(waited);
    if (!control_error && text && *text == "disconnect") {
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
  check_stream_request(symbols, chosen);
  auto& cells = client.cells();

  bool running = false;
  {
    auto sender = co_await cells.market_ws_sender.lock();
    running = sender->has_value();
  }
  if (running) co_await disconnect_websocket(client);

  const std::uint64_t connection_id = ++cells.ws_connection_counter;
  std::string source = co_await client.get_market_type();
  const bool with_account = (co_await client.get_credentials()).has_value();
  const auto names = stream_names(symbols, chosen, with_account);
  std::string url = co_await get_ws_url(client, "market");
  url += "/stream?streams=";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) url += '/';
    url += names[i];
  }

  auto [sender, receiver] = platform::make_channel<std::string>(kControlCapacity);
  auto control = std::make_shared<platform::AsyncCell<platform::Receiver<std::string>>>(std::move(receiver));
  auto app = co_await client.get_app_handle();

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(asio::make_strand(ex),
                 websocket_task_with_retry(client, std::move(url), std::move(control), std::move(app), connection_id,
                                           std::move(source)),
                 [](std::exception_ptr e) {
                   if (e) platform::detail::report_detached_failure(e);
                 });

  {
    auto slot = co_await cells.market_ws_sender.lock();
    *slot = std::move(sender);
  }
  co_return "WebSocket connected successfully";
}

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
