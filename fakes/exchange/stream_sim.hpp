#pragma once
// StreamSimulation: moving prices on the fake exchange's websocket side. About once a period it
// pushes, to every open connection, a 24-hour ticker frame for each "<symbol>@ticker" it
// subscribed and the matching candle frame for each "<symbol>@kline_<interval>", in the
// exchange's combined-stream shape. Prices follow a seeded random walk per symbol around a start
// price (the same seed gives the same walk), so a demo shows live prices without an exchange.
// Thread-safe; runs on a thread of its own from start() until stop() or destruction.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "exchange/fake_streams.hpp"

namespace norvane::fakes {

struct SimulationOptions {
  std::uint64_t seed = 1;
  double default_start_price = 100.0;
  std::map<std::string, double> start_prices;  // upper-case symbol -> start price
  std::chrono::milliseconds period{1000};
};

class StreamSimulation {
 public:
  StreamSimulation(FakeStreams& streams, SimulationOptions options);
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
