// Our side of the comparison with ccxt (bench/run_ccxt_bench.sh runs both against one
// fake_exchange program and prints the figures side by side):
//
//   ccxt_compare_native PORT API_KEY SECRET [STEADY_SECONDS BURST_SECONDS ORDERS]
//
// 1. Market stream: the native market stream (connect_websocket, 200 symbols) on a client whose
//    stream host is the fake; the fake's paced feed (exchange/stream_feed.hpp) pushes numbered
//    ticker frames to our connection only, first 200 symbols x 1 frame/s, then a burst of 2,000
//    frames/s. Per scenario: this process's CPU per frame from the feed's start to the last
//    "market-ticker" emit, and the latency from the fake's push to the emit (system clock on both
//    sides, so both run on this machine).
// 2. Orders: the signed-GET floor (our client's send_signed of the fake's signed test path, weight
//    1), the dispatcher's round trip (a call refused at its arguments, no request), then
//    create_futures_limit_order_smart through the dispatcher, as the page calls it, for
//    the same limit orders bench/ccxt/ccxt_side.mjs places: CPU per call and p50/p99 from the
//    call to its answer. The keys come from memory in place of the session check and vault.
//    The smart road reads positions (weight 5) and the server time (1) per order; between
//    batches the fake's clock moves a minute on, so the fake's weight window starts again and the
//    client's throttle (rightly slowing down above 1,200 a minute) stays out of the figures. The
//    fake's clock is put back at the end.
// One JSON object per line on stdout; the program's log (default level) goes to stderr.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "orders/order_commands.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "streams/market_stream.hpp"
#include "trading/trading_commands.hpp"

namespace {

using namespace norvane;
using Json = nlohmann::json;

std::int64_t system_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Stream symbols: the names bench/ccxt/ccxt_side.mjs subscribes to as well.
std::vector<std::string> stream_symbols(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "BENCH%03zuUSDT", i);
    out.emplace_back(name);
  }
  return out;
}

// The events of the market stream: the emit time of each numbered ticker (its price is its
// number), nothing more, so the figures hold the stream's own work up to the emit.
class TickerClock final : public dispatch::AppHandle {
 public:
  void expect(std::size_t frames) {
    std::lock_guard lock(mu_);
    at_us_.assign(frames, 0);
    received_ = 0;
    last_us_ = 0;
  }
  void emit(const std::string& event, const Json& payload) override {
    if (event != "market-ticker") return;
    const std::int64_t now = system_us();
    const auto it = payload.find("price");
    if (it == payload.end() || !it->is_number()) return;
    const auto n = static_cast<std::size_t>(it->get<double>());
    std::lock_guard lock(mu_);
    if (n == 0 || n > at_us_.size() || at_us_[n - 1] != 0) return;
    at_us_[n - 1] = now;
    ++received_;
    last_us_ = now;
    if (received_ == at_us_.size()) done_.notify_all();
  }
  void emit_to(const std::string&, const std::string& event, const Json& payload) override { emit(event, payload); }
  dispatch::ListenerId listen(const std::string&, dispatch::EventListener) override { return 0; }
  void unlisten(dispatch::ListenerId) override {}

  // Waits for every frame or until the limit; answers the frames received.
  std::size_t wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    done_.wait_for(lock, limit, [this] { return received_ == at_us_.size(); });
    return received_;
  }
  std::vector<std::int64_t> times() const {
    std::lock_guard lock(mu_);
    return at_us_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::vector<std::int64_t> at_us_;
  std::size_t received_ = 0;
  std::int64_t last_us_ = 0;
};

class Control {
 public:
  Control(platform::Runtime& rt, std::string base) : rt_(rt), base_(std::move(base)) {}
  Json get(const std::string& path) { return answer(rt_.block_on(http_->get(base_ + path))); }
  Json del(const std::string& path) { return answer(rt_.block_on(http_->del(base_ + path))); }
  Json post(const std::string& path, const Json& body) {
    return answer(rt_.block_on(http_->post(base_ + path, body.dump(), {{"Content-Type", "application/json"}})));
  }

 private:
  static Json answer(const platform::HttpResponse& r) {
    if (!r.ok()) throw std::runtime_error("control answered " + std::to_string(r.status) + ": " + r.body);
    return Json::parse(r.body);
  }
  platform::Runtime& rt_;
  std::string base_;
  std::shared_ptr<platform::HttpClient> http_ = platform::HttpClient::create();
};

// Our open stream connection at the fake, once it has subscribed.
std::uint64_t await_connection(Control& control, const std::string& first_stream) {
  for (int i = 0; i < 500; ++i) {
    std::uint64_t id = 0;
    for (const auto& c : control.get("/__fake/streams"))
      if (c.value("open", false) && !c["streams"].empty() && c["streams"][0] == first_stream)
        id = std::max(id, c.value("id", std::uint64_t{0}));
    if (id != 0) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the market stream did not connect to the fake");
}

void stream_scenario(Control& control, TickerClock& events, std::uint64_t connection,
                     const std::vector<std::string>& symbols, const std::string& name, double rate, double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  events.expect(frames);
  const double cpu0 = cpu_seconds();
  control.post("/__fake/streams/feed",
               {{"symbols", symbols}, {"frames", frames}, {"ratePerSecond", rate}, {"connectionId", connection}});
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000) + 5000);
  const std::size_t received = events.wait_all(limit);
  const double cpu = cpu_seconds() - cpu0;
  Json feed;
  for (int i = 0; i < 500; ++i) {
    feed = control.get("/__fake/streams/feed");
    if (!feed.value("running", true)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto pushed = feed["pushUs"].get<std::vector<std::int64_t>>();
  const auto at = events.times();
  std::vector<double> latency;
  for (std::size_t i = 0; i < std::min(pushed.size(), at.size()); ++i)
    if (at[i] != 0) latency.push_back(static_cast<double>(at[i] - pushed[i]));
  // Per frame pushed, like the ccxt side (there a ticker replaced by a newer one of its symbol
  // before it is handed over was still read and parsed).
  std::cout << Json{{"side", "native"},
                    {"kind", "stream"},
                    {"scenario", name},
                    {"frames", frames},
                    {"received", received},
                    {"cpuUsPerFrame", pushed.empty() ? 0 : cpu * 1e6 / static_cast<double>(pushed.size())},
                    {"p50Us", quantile(latency, 0.50)},
                    {"p99Us", quantile(latency, 0.99)}}
                   .dump()
            << std::endl;
}

// A limit order of the shared list: symbol, side, price and quantity already on the symbol's
// grid, far enough from the market to rest in the fake's book yet inside its price band (0.5 to
// 1.5 times the last price, for up to 720 orders), and 0.5 % apart from the last order of the same
// symbol and side so that none is a repeat.
struct BenchOrder {
  std::string symbol;
  std::string side;
  double price = 0;
  double quantity = 0;
};

std::vector<BenchOrder> bench_orders(std::size_t n) {
  struct Sym {
    const char* name;
    double start;
    double tick;
    double step;
  };
  // The fake's default futures symbols and grids.
  const Sym syms[] = {{"BTCUSDT", 95'000, 0.1, 0.001},
                      {"ETHUSDT", 3'500, 0.01, 0.001},
                      {"BNBUSDT", 650, 0.01, 0.01},
                      {"SOLUSDT", 180, 0.01, 1},
                      {"XRPUSDT", 2.5, 0.0001, 0.1}};
  std::vector<BenchOrder> out;
  for (std::size_t i = 0; i < n; ++i) {
    const Sym& s = syms[i % 5];
    const bool buy = (i / 5) % 2 == 0;
    const double level = static_cast<double>(i / 10);
    const double raw = buy ? s.start * 0.80 * std::pow(0.995, level) : s.start * 1.05 * std::pow(1.005, level);
    const double price = std::round(raw / s.tick) * s.tick;
    const double quantity = std::max(s.step, std::ceil(20.0 / price / s.step) * s.step);
    out.push_back({s.name, buy ? "BUY" : "SELL", price, quantity});
  }
  return out;
}

void print_latencies(const std::string& name, double cpu, const std::vector<double>& latency, std::size_t failed,
                     std::size_t requests) {
  std::cout << Json{{"side", "native"},
                    {"kind", "order"},
                    {"scenario", name},
                    {"calls", latency.size()},
                    {"failed", failed},
                    {"requestsPerCall",
                     latency.empty() ? 0 : static_cast<double>(requests) / static_cast<double>(latency.size())},
                    {"cpuUsPerCall", latency.empty() ? 0 : cpu * 1e6 / static_cast<double>(latency.size())},
                    {"p50Us", quantile(latency, 0.50)},
                    {"p99Us", quantile(latency, 0.99)}}
                   .dump()
            << std::endl;
}

void order_bench(platform::Runtime& rt, Control& control, const std::string& base, const std::string& key,
                 const std::string& secret, std::size_t count) {
  const types::BinanceCredentials keys{key, secret, secret, std::nullopt};
  binance::RestEndpoints endpoints;
  endpoints.futures = base;
  endpoints.spot = base;
  auto exchange = binance::make_exchange_state(platform::default_clock(), endpoints);
  binance::install_ban_keeper(*exchange);
  auto app = std::make_shared<TickerClock>();
  auto s = dispatch::AppState::with_defaults();
  s.binance_client = std::make_shared<binance::BinanceClient>(exchange);
  s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(
      order_manager::OrderManager(nullptr, platform::default_clock()));
  auto state = std::make_shared<const dispatch::AppState>(std::move(s));
  dispatch::CommandDispatcher dispatcher(state, app, rt.executor());
  dispatcher.run_on(dispatch::Subsystem::orders, binance::rest_runtime().executor());  // as the program does
  auto source = [keys](const dispatch::AppState&) {
    trading::KeySource k;
    k.user_keys = [keys](std::string) -> platform::Task<std::optional<types::BinanceCredentials>> { co_return keys; };
    return k;
  };
  orders::register_order_commands(dispatcher, source);

  binance::BinanceClient& client = *state->binance_client;
  rt.block_on(client.set_credentials(keys));
  const binance::RequestContext context{keys, "futures"};
  // Hedge mode, so that the smart road's LONG/SHORT choice is accepted.
  binance::SignedRequest dual;
  dual.method = platform::HttpMethod::post;
  dual.endpoint = "positionSide/dual";
  dual.params = {{"dualSidePosition", "true"}};
  try {
    (void)rt.block_on(client.send_signed(context, dual));
  } catch (const binance::ExchangeError& e) {
    if (e.body().find("-4059") == std::string::npos) throw;  // -4059: in hedge mode already
  }

  // The floor: one signed GET at a time, the connection already up.
  binance::SignedRequest probe;
  probe.endpoint = "norvaneTest";
  probe.params = {{"symbol", "BTCUSDT"}};
  (void)rt.block_on(client.send_signed(context, probe));
  constexpr std::size_t kFloorCalls = 300;
  {
    std::vector<double> latency;
    std::size_t failed = 0;
    const double cpu0 = cpu_seconds();
    // On the exchange client's own thread, where the order commands run.
    binance::rest_runtime().block_on([](binance::BinanceClient& c, binance::RequestContext ctx,
                                        binance::SignedRequest r, std::vector<double>& out,
                                        std::size_t& bad) -> platform::Task<void> {
      for (std::size_t i = 0; i < kFloorCalls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        try {
          (void)co_await c.send_signed(ctx, r);
        } catch (const std::exception&) {
          ++bad;
        }
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      }
    }(client, context, probe, latency, failed));
    print_latencies("signed-get-floor", cpu_seconds() - cpu0, latency, failed, latency.size());
  }

  auto call = [&](const BenchOrder& o) {
    std::promise<shell::InvokeReply> reply;
    auto answer = reply.get_future();
    dispatcher.invoke("main", "create_futures_limit_order_smart",
                      Json{{"userCode", "bench"},
                           {"symbol", o.symbol},
                           {"userDirection", o.side},
                           {"quantity", o.quantity},
                           {"price", o.price},
                           {"isSymbolChecked", true}},
                      [&reply](shell::InvokeReply r) { reply.set_value(std::move(r)); });
    return answer.get();
  };
  // Rules into the cache and the connection up, as in a running program.
  (void)call({"BTCUSDT", "BUY", 60'000, 0.001});
  // The dispatcher's own round trip (to the runtime and back), which the floor does not pay: a
  // call refused at its symbol before any request.
  {
    std::vector<double> latency;
    const double cpu0 = cpu_seconds();
    for (std::size_t i = 0; i < kFloorCalls; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)call({"BTC&USDT", "BUY", 60'000, 0.001});
      latency.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    print_latencies("dispatch-round-trip", cpu_seconds() - cpu0, latency, 0, 0);
  }
  (void)control.post("/__fake/time", {{"advanceMs", 60'000}});
  (void)control.del("/__fake/requests");

  const auto list = bench_orders(count);
  constexpr std::size_t kBatch = 150;  // 6 weight each: 900 of the fake's window
  std::vector<double> latency;
  std::size_t failed = 0;
  std::string first_error;
  double cpu = 0;
  for (std::size_t from = 0; from < list.size(); from += kBatch) {
    if (from > 0) {
      (void)control.post("/__fake/time", {{"advanceMs", 60'000}});
    }
    const double cpu0 = cpu_seconds();
    for (std::size_t i = from; i < std::min(list.size(), from + kBatch); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = call(list[i]);
      latency.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      if (!r.ok || r.value.value("orderId", 0) == 0) {
        ++failed;
        if (first_error.empty()) first_error = r.ok ? "dropped as a repeat" : r.error;
      }
    }
    cpu += cpu_seconds() - cpu0;
  }
  // What reached the fake per order (the control requests are not in its log).
  const std::size_t requests = control.get("/__fake/requests").size();
  (void)control.post("/__fake/time", {{"offsetMs", 0}});
  print_latencies("smart-limit-order", cpu, latency, failed, requests);
  if (!first_error.empty()) std::cerr << "ccxt_compare_native: first failed order: " << first_error << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ccxt_compare_native PORT API_KEY SECRET [STEADY_SECONDS BURST_SECONDS ORDERS]\n";
    return 2;
  }
  const std::string base = std::string("http://127.0.0.1:") + argv[1];
  const std::string ws = std::string("ws://127.0.0.1:") + argv[1];
  const std::string key = argv[2];
  const std::string secret = argv[3];
  const double steady_seconds = argc > 4 ? std::stod(argv[4]) : 10;
  const double burst_seconds = argc > 5 ? std::stod(argv[5]) : 3;
  const std::size_t order_count = argc > 6 ? std::stoul(argv[6]) : 600;
  try {
    platform::Runtime rt(2);
    Control control(rt, base);

    auto events = std::make_shared<TickerClock>();
    auto stream_state =
        binance::make_exchange_state(platform::default_clock(), binance::RestEndpoints{base, base, "", ws, ws});
    binance::BinanceClient stream_client(stream_state);
    rt.block_on(stream_client.set_app_handle(events));
    const auto symbols = stream_symbols(200);
    (void)rt.block_on(streams::connect_websocket(stream_client, symbols, std::string("1m")));
    const std::uint64_t connection = await_connection(control, "bench000usdt@ticker");
    stream_scenario(control, *events, connection, symbols, "steady", 200, steady_seconds);
    stream_scenario(control, *events, connection, symbols, "burst", 2000, burst_seconds);
    rt.block_on(streams::disconnect_websocket(stream_client));

    order_bench(rt, control, base, key, secret, order_count);
  } catch (const std::exception& e) {
    std::cerr << "ccxt_compare_native: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
