#include "exchange/stream_sim.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace norvane::fakes {
namespace {

struct Walk {
  std::mt19937_64 rng;
  double open = 0, last = 0, high = 0, low = 0, volume = 0;
  std::map<std::string, std::pair<std::int64_t, double>> candle_open;  // interval -> (open time, open price)
};

std::int64_t interval_ms(const std::string& iv) {
  if (iv.size() < 2) return 60000;
  const std::int64_t n = std::atoll(iv.substr(0, iv.size() - 1).c_str());
  switch (iv.back()) {
    case 's':
      return n * 1000;
    case 'm':
      return n * 60000;
    case 'h':
      return n * 3600000;
    case 'd':
      return n * 86400000;
    case 'w':
      return n * 7 * 86400000LL;
    case 'M':
      return n * 30 * 86400000LL;
    default:
      return 60000;
  }
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  return buf;
}

}  // namespace

struct StreamSimulation::Impl {
  FakeStreams& streams;
  SimulationOptions options;
  std::mutex mu;
  std::condition_variable wake;
  bool running = false;
  std::thread thread;
  std::map<std::string, Walk> walks;

  Impl(FakeStreams& s, SimulationOptions o) : streams(s), options(std::move(o)) {}

  Walk& walk(const std::string& symbol) {
    auto it = walks.find(symbol);
    if (it != walks.end()) return it->second;
    Walk w;
    w.rng.seed(options.seed ^ std::hash<std::string>{}(symbol));
    auto start = options.start_prices.find(symbol);
    w.open = w.last = w.high = w.low =
        start != options.start_prices.end() ? start->second : options.default_start_price;
    return walks.emplace(symbol, std::move(w)).first->second;
  }
};

StreamSimulation::StreamSimulation(FakeStreams& streams, SimulationOptions options)
    : impl_(std::make_unique<Impl>(streams, std::move(options))) {}

StreamSimulation::~StreamSimulation() { stop(); }

void StreamSimulation::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->running) return;
  impl_->running = true;
  impl_->thread = std::thread([this] {
    std::unique_lock lock(impl_->mu);
    while (impl_->running) {
      lock.unlock();
      const auto now =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      push_round(now);
      lock.lock();
      impl_->wake.wait_for(lock, impl_->options.period, [this] { return !impl_->running; });
    }
  });
}

void StreamSimulation::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running) return;
    impl_->running = false;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::size_t StreamSimulation::push_round(std::int64_t now_ms) {
  using nlohmann::json;
  std::size_t pushed = 0;
  std::map<std::string, bool> stepped;  // one step per symbol and round, shared by every connection
  for (const auto& conn : impl_->streams.connections()) {
    if (!conn.open) continue;
    for (const auto& name : conn.streams) {
      const auto at = name.find('@');
      if (at == std::string::npos) continue;
      const std::string symbol = upper(name.substr(0, at));
      const std::string kind = name.substr(at + 1);
      std::string frame;
      {
        std::lock_guard lock(impl_->mu);
        Walk& w = impl_->walk(symbol);
        if (!stepped[symbol]) {
          stepped[symbol] = true;
          std::normal_distribution<double> step(0.0, 0.001);
          w.last = std::max(w.last * std::exp(step(w.rng)), 1e-8);
          w.high = std::max(w.high, w.last);
          w.low = std::min(w.low, w.last);
          w.volume += std::uniform_real_distribution<double>(0.1, 5.0)(w.rng);
        }
        if (kind == "ticker") {
          const double change = w.last - w.open;
          frame = json{{"stream", name},
                       {"data",
                        {{"e", "24hrTicker"},
                         {"E", now_ms},
                         {"s", symbol},
                         {"c", text(w.last)},
                         {"o", text(w.open)},
                         {"p", text(change)},
                         {"P", text(change / w.open * 100.0)},
                         {"h", text(w.high)},
                         {"l", text(w.low)},
                         {"v", text(w.volume)}}}}
                      .dump();
        } else if (kind.rfind("kline_", 0) == 0) {
          const std::string iv = kind.substr(6);
          const std::int64_t len = std::max<std::int64_t>(interval_ms(iv), 1000);
          const std::int64_t open_time = now_ms / len * len;
          auto& [candle_time, candle_open] = w.candle_open[iv];
          if (candle_time != open_time) {
            candle_time = open_time;
            candle_open = w.last;
          }
          frame = json{{"stream", name},
                       {"data",
                        {{"e", "kline"},
                         {"E", now_ms},
                         {"s", symbol},
                         {"k",
                          {{"t", open_time},
                           {"T", open_time + len - 1},
                           {"s", symbol},
                           {"i", iv},
                           {"o", text(candle_open)},
                           {"c", text(w.last)},
                           {"h", text(std::max(candle_open, w.last))},
                           {"l", text(std::min(candle_open, w.last))},
                           {"v", text(w.volume)},
                           {"x", false}}}}}}
                      .dump();
        }
      }
      if (!frame.empty()) pushed += impl_->streams.push_text(conn.id, std::move(frame));
    }
  }
  return pushed;
}

}  // namespace norvane::fakes
