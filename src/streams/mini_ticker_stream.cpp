/*
 * Runs one background stream per client that turns the exchange's all-symbol ticker frames into
 * page events. Connecting stops the stream in the client's slot, builds the address, spawns the
 * shared retry task and then stores the sending end of its control channel in a process-wide map.
 * Disconnecting looks that sender up under the same lock and sends the stop text through it.
 * Frames travel from the task through a small coroutine wrapper into the decoder, which filters
 * the entries and emits one event.
 */
#include "streams/mini_ticker_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/sync.hpp"
#include "streams/market_stream.hpp"
#include "streams/stream_run.hpp"

namespace norvane::streams {
namespace {

namespace asio = boost::asio;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// The parameter is unsigned because isalnum is undefined for negative char values; the 0x80 test
// keeps non-ASCII bytes out whatever the locale.
bool is_symbol(std::string_view s) noexcept {
  return !s.empty() && s.size() <= 32 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80 && std::isalnum(c) != 0; });
}

// A plain decimal text ("123.45") whose value is finite and above 0.
bool is_positive_price(std::string_view text) noexcept {
  if (text.empty() || text.size() > 40) return false;
  // Digits and dots alone get through, so signs, exponents, "inf" and "nan", which from_chars
  // could accept, are refused here.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0 || c == '.'; }))
    return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check catches text parsed in part: "1.2.3" stops at the second dot and is refused.
  // "0.00" parses whole but fails v > 0.
  return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(v) && v > 0;
}

// The control of each client's running stream, by the client's cells (one set per client).
using Slots = std::map<const binance::BinanceClient::Cells*, platform::Sender<std::string>>;
platform::AsyncCell<Slots>& slots() {
  static platform::AsyncCell<Slots> cell;
  return cell;
}

// Owns its copies of the market type and the handle, so nothing in it depends on the lambda that
// started it. A decoder exception surfaces where the task is awaited.
Task<void> mini_ticker_frame(std::string_view text, std::string market_type, std::shared_ptr<dispatch::AppHandle> app) {
  handle_mini_ticker_frame(text, market_type, app);
  co_return;
}

}  // namespace

std::string mini_ticker_url(const binance::RestEndpoints& endpoints, std::string_view market_type) {
  return ws_base_url(endpoints, market_type, "market") + "/ws/!miniTicker@arr";
}

void handle_mini_ticker_frame(std::string_view text, std::string_view market_type,
                              const std::shared_ptr<dispatch::AppHandle>& app) {
  json::Value frame;
  try {
    frame = json::parse(text);
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to parse WebSocket message");
  }
  if (!frame.is_array()) return;
  nlohmann::json tickers = nlohmann::json::array();
  for (const auto& entry : frame) {
    // Counts accepted entries, not those looked at: with 1000 bad entries among 5000, the other
    // 4000 all fit under the limit of 4096.
    if (tickers.size() >= kMaxMiniTickers) break;
    if (!entry.is_object()) continue;
    const auto s = entry.find("s");
    const auto c = entry.find("c");
    if (s == entry.end() || c == entry.end() || !s->is_string() || !c->is_string()) continue;
    const auto& symbol = s->get_ref<const std::string&>();
    const auto& price = c->get_ref<const std::string&>();
    if (!is_symbol(symbol) || !is_positive_price(price)) continue;
    tickers.push_back(nlohmann::json{{"symbol", symbol}, {"price", price}});
  }
  if (tickers.empty()) return;
  dispatch::emit_quietly(app, std::string(kMiniTickerEvent),
                         nlohmann::json{{"marketType", market_type}, {"tickers", std::move(tickers)}});
}

Task<std::string> connect_mini_ticker_stream(binance::BinanceClient client, std::string market_type) {
  co_await disconnect_mini_ticker_stream(client);
  std::string url = mini_ticker_url(client.state()->endpoints, market_type);
  auto [sender, receiver] = platform::make_channel<std::string>(kControlCapacity);
  auto control = std::make_shared<platform::AsyncCell<platform::Receiver<std::string>>>(std::move(receiver));
  auto app = co_await client.get_app_handle();
  FrameHandler on_text = [market_type, app](std::string_view frame) {
    return mini_ticker_frame(frame, market_type, app);
  };
  logger().info("📈 Mini ticker stream starting ({})", market_type);
  // No handle for the connection events: they belong to the market stream.
  asio::co_spawn(asio::make_strand(stream_runtime().context()),
                 stream_task_with_retry(client, std::move(url), std::move(control), std::move(on_text), nullptr, 0,
                                        std::move(market_type)),
                 [](std::exception_ptr e) {
                   if (e) platform::detail::report_detached_failure(e);
                 });
  {
    // The sender is stored under the address of the client's cells, which is why the task above
    // gets a copy of the client and not the moved original.
    auto all = co_await slots().lock();
    all->insert_or_assign(&client.cells(), std::move(sender));
  }
  co_return "Mini ticker stream started";
}

Task<void> disconnect_mini_ticker_stream(binance::BinanceClient client) {
  auto all = co_await slots().lock();
  auto it = all->find(&client.cells());
  // No slot means nothing to stop, so a repeated call simply returns.
  if (it == all->end()) co_return;
  try {
    co_await it->second.send("disconnect");
  } catch (const platform::ChannelClosed&) {
    // The task is already gone.
  }
  // Reached after a delivered stop and after a closed channel alike. The lock is held since the
  // look-up, so the iterator is still valid across the send.
  all->erase(it);
}

}  // namespace norvane::streams
