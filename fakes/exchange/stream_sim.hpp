#pragma once
// StreamSimulation: moving prices on the fake exchange's websocket side, read from the fake's one
// price simulation (MarketSim), so stream frames and REST answers of a run agree. About once a
// period it moves the simulation to the clock, then pushes, to every open connection, a 24-hour
// ticker frame for each "<symbol>@ticker" it subscribed and the running candle for each
// "<symbol>@kline_<interval>", in the exchange's combined-stream shape, and to every connection
// on the whole-market mini-ticker stream (the raw ".../ws/!miniTicker@arr", or "!miniTicker@arr"
// in a combined subscription) one array of mini tickers of every symbol the simulation knows.
// A subscribed symbol the
// simulation does not know joins it at its start price (start_prices, else default_start_price)
// on a 0.01 / 0.001 grid. Thread-safe; runs on a thread of its own from start() until stop() or
// destruction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "exchange/fake_streams.hpp"
#include "exchange/market_sim.hpp"

namespace norvane::fakes {

struct SimulationOptions {
  double default_start_price = 100.0;
  std::map<std::string, double> start_prices;  // upper-case symbol -> start price of a symbol it adds
  std::chrono::milliseconds period{1000};
  std::function<std::int64_t()> clock;  // milliseconds of the fake's server clock; empty: the system clock
};

class StreamSimulation {
 public:
  StreamSimulation(FakeStreams& streams, MarketSim& sim, SimulationOptions options);
  ~StreamSimulation();
  StreamSimulation(const StreamSimulation&) = delete;
  StreamSimulation& operator=(const StreamSimulation&) = delete;

  void start();
  void stop();
  // One round of frames now (what the thread does each period); answers the frames pushed.
  std::size_t push_round(std::int64_t now_ms);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::fakes
