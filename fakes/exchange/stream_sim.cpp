/*
 * Sends simulated market prices to websocket subscribers in rounds. A worker thread repeats
 * push_round and then waits for the period or for stop(). Each round takes one list of
 * connections, adds subscribed symbols the simulation lacks, advances the prices, and only then
 * builds frames, so a new symbol is already in that round's frames. The mutex covers the running
 * flag and the wait, not the round itself.
 */
#include "exchange/stream_sim.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace norvane::fakes {
namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Prices and volumes go out as strings with eight decimals, so 100 becomes "100.00000000".
std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  return buf;
}

// The whole-market mini-ticker stream: the raw one by its path, or a combined subscription.
constexpr std::string_view kMiniTickers = "!miniTicker@arr";

bool wants_mini_tickers(const StreamConnection& conn) {
  const std::string raw = "/ws/" + std::string(kMiniTickers);
  // The raw stream is recognised by the end of the path, so a prefix before /ws/ is allowed. The
  // length test must come first, as the unsigned subtraction would wrap on a shorter path.
  if (conn.path.size() >= raw.size() && conn.path.compare(conn.path.size() - raw.size(), raw.size(), raw) == 0)
    return true;
  return std::find(conn.streams.begin(), conn.streams.end(), kMiniTickers) != conn.streams.end();
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct StreamSimulation::Impl {
  FakeStreams& streams;
  MarketSim& sim;
  SimulationOptions options;
  std::mutex mu;
  std::condition_variable wake;
  bool running = false;
  std::thread thread;

  Impl(FakeStreams& s, MarketSim& m, SimulationOptions o) : streams(s), sim(m), options(std::move(o)) {}

  // Called for each subscription in every round, so a known symbol has to be left alone; only an
  // unknown one gets a start price. Expects upper case, like the keys of start_prices.
  void join_symbol(const std::string& symbol) {
    if (sim.has_symbol(symbol)) return;
    auto start = options.start_prices.find(symbol);
    sim.set_start_price(symbol, start != options.start_prices.end() ? start->second : options.default_start_price);
  }
};

StreamSimulation::StreamSimulation(FakeStreams& streams, MarketSim& sim, SimulationOptions options)
    : impl_(std::make_unique<Impl>(streams, sim, std::move(options))) {}

StreamSimulation::~StreamSimulation() { stop(); }

void StreamSimulation::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->running) return;
  impl_->running = true;
  // The new thread first waits for the mutex start() still holds, so the thread handle is assigned
  // before the loop begins. The first round then goes out at once.
  impl_->thread = std::thread([this] {
    std::unique_lock lock(impl_->mu);
    while (impl_->running) {
      // The lock is dropped during the round so that stop() can clear running meanwhile; the flag
      // is read again once the lock is back.
      lock.unlock();
      push_round(impl_->options.clock ? impl_->options.clock() : system_ms());
      lock.lock();
      // The period is the pause after a round, so rounds start one period plus the round's own
      // duration apart. The predicate ignores spurious wakes and ends the wait early on stop().
      impl_->wake.wait_for(lock, impl_->options.period, [this] { return !impl_->running; });
    }
  });
}

void StreamSimulation::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running) return;
    // Cleared under the lock so the worker cannot miss it between testing the flag and going to
    // sleep. The join comes after the lock is released, since the worker needs the mutex to leave
    // its loop; a round in progress is finished first.
    impl_->running = false;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::size_t StreamSimulation::push_round(std::int64_t now_ms) {
  using nlohmann::json;
  // All passes below use this one list, so a connection that arrives during the round waits for
  // the next one.
  const auto connections = impl_->streams.connections();
  for (const auto& conn : connections) {
    if (!conn.open) continue;
    // "btcusdt@ticker" joins BTCUSDT, whatever kind follows the '@'. Names starting with '!' are
    // whole-market streams and carry no symbol.
    for (const auto& name : conn.streams)
      if (const auto at = name.find('@'); at != std::string::npos && name[0] != '!')
        impl_->join_symbol(upper(name.substr(0, at)));
  }
  // Moves the fills of the fake's book too, as the prices cross resting orders.
  impl_->sim.advance(now_ms);
  std::size_t pushed = 0;
  std::optional<json> minis;  // built once a round, for the first connection that asks
  for (const auto& conn : connections) {
    if (!conn.open || !wants_mini_tickers(conn)) continue;
    if (!minis) {
      minis = json::array();
      for (const auto& t : impl_->sim.tickers())
        minis->push_back({{"e", "24hrMiniTicker"},
                          {"E", now_ms},
                          {"s", t.symbol},
                          {"c", text(t.last)},
                          {"o", text(t.open)},
                          {"h", text(t.high)},
                          {"l", text(t.low)},
                          {"v", text(t.volume)},
                          {"q", text(t.quote_volume)}});
    }
    // A raw connection gets the bare array, a combined one the exchange's envelope.
    std::string frame = conn.streams.empty() ? minis->dump() : json{{"stream", kMiniTickers}, {"data", *minis}}.dump();
    // The total adds up what push_text answers, not the number of attempts.
    pushed += impl_->streams.push_text(conn.id, std::move(frame));
  }
  for (const auto& conn : connections) {
    if (!conn.open) continue;
    for (const auto& name : conn.streams) {
      // "!miniTicker@arr" comes through here as well, but its kind "arr" matches neither branch,
      // so it is not sent a second time.
      const auto at = name.find('@');
      if (at == std::string::npos) continue;
      const std::string symbol = upper(name.substr(0, at));
      const std::string kind = name.substr(at + 1);
      std::string frame;
      if (kind == "ticker") {
        const auto t = impl_->sim.ticker(symbol);
        // Without a ticker for the symbol this stream is skipped and the connection's other
        // streams go on.
        if (!t) continue;
        frame = json{{"stream", name},
                     {"data",
                      {{"e", "24hrTicker"},
                       {"E", now_ms},
                       {"s", symbol},
                       {"c", text(t->last)},
                       {"o", text(t->open)},
                       {"p", text(t->price_change)},
                       {"P", text(t->price_change_percent)},
                       {"h", text(t->high)},
                       {"l", text(t->low)},
                       {"v", text(t->volume)},
                       {"q", text(t->quote_volume)}}}}
                    .dump();
      } else if (kind.rfind("kline_", 0) == 0) {
        // Drops the six characters of "kline_", so "kline_1m" asks for interval "1m" and the reply
        // repeats it in "i".
        const std::string iv = kind.substr(6);
        const auto candles = impl_->sim.klines(symbol, iv, 1);
        if (candles.empty()) continue;
        // The empty check above is what makes back() valid. The reference points into candles,
        // which lives until the frame is built.
        const SimKline& k = candles.back();
        frame = json{{"stream", name},
                     {"data",
                      {{"e", "kline"},
                       {"E", now_ms},
                       {"s", symbol},
                       {"k",
                        {{"t", k.open_time},
                         {"T", k.close_time},
                         {"s", symbol},
                         {"i", iv},
                         {"o", text(k.open)},
                         {"c", text(k.close)},
                         {"h", text(k.high)},
                         {"l", text(k.low)},
                         {"v", text(k.volume)},
                         {"x", false}}}}}}
                    .dump();
      }
      // A stream of any other kind leaves the frame empty and gets nothing.
      if (!frame.empty()) pushed += impl_->streams.push_text(conn.id, std::move(frame));
    }
  }
  return pushed;
}

}  // namespace norvane::fakes
