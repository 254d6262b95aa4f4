// Cost of one market stream frame from its text to the emitted event (decode, ticker build, time
// stamp, ticker cache, event payload), without the socket: a ticker frame as the fake's paced feed
// sends it, and a kline frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dispatch/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "streams/market_stream.hpp"

namespace {

using namespace norvane;

// An event sink that discards what it gets. DoNotOptimize keeps the compiler from dropping the
// work of building a payload that nobody reads.
class DropEvents final : public dispatch::AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json& payload) override { benchmark::DoNotOptimize(payload); }
  void emit_to(const std::string&, const std::string& event, const nlohmann::json& payload) override {
    emit(event, payload);
  }
  dispatch::ListenerId listen(const std::string&, dispatch::EventListener) override { return 0; }
  void unlisten(dispatch::ListenerId) override {}
};

const std::string kTicker =
    R"({"stream":"bench042usdt@ticker","data":{"e":"24hrTicker","E":1797361639327,"s":"BENCH042USDT","p":"1.5",)"
    R"("P":"0.75","w":"1234","c":"1234","Q":"0.010","o":"1234","h":"1234","l":"1234","v":"100.0","q":"10000.0",)"
    R"("O":1797361639327,"C":1797361639327,"F":1,"L":2,"n":2}})";
// The event time lies 19.327 s after t, inside the minute that ends at T, and x is false: a candle
// that is still open.
const std::string kKline =
    R"({"stream":"bench042usdt@kline_1m","data":{"e":"kline","E":1797361639327,"s":"BENCH042USDT","k":{)"
    R"("t":1797361620000,"T":1797361679999,"s":"BENCH042USDT","i":"1m","f":1,"L":2,"o":"1230","c":"1234",)"
    R"("h":"1240","l":"1220","v":"100.0","n":2,"x":false,"q":"10000.0","V":"50.0","Q":"5000.0","B":"0"}}})";

// Runtime, clock, sink and cache are set up once, outside the measured loop. The same cache serves
// all iterations rather than a fresh one for each frame.
void run(benchmark::State& state, const std::string& frame) {
  platform::Runtime rt(1);
  auto clock = platform::default_clock();
  auto app = std::make_shared<DropEvents>();
  streams::TickerCache cache;
  // The lambda captures nothing: parameters are stored in the coroutine's frame, while captures
  // would stay in the lambda object. State, text and cache are passed by reference to objects
  // owned outside the task, so they must outlive it; the handle and clock are held by shared
  // pointers.
  rt.block_on([](benchmark::State& s, const std::string& text, streams::TickerCache& c,
                 std::shared_ptr<dispatch::AppHandle> handle,
                 std::shared_ptr<platform::Clock> clk) -> platform::Task<void> {
    for (auto _ : s) co_await streams::handle_websocket_message(text, c, handle, *clk);
  }(state, frame, cache, app, clock));
}

void BM_TickerFrame(benchmark::State& state) { run(state, kTicker); }
void BM_KlineFrame(benchmark::State& state) { run(state, kKline); }
BENCHMARK(BM_TickerFrame);
BENCHMARK(BM_KlineFrame);

}  // namespace
