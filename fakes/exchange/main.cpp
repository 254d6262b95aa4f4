// fake_exchange [--port N] [--key API_KEY:SECRET]... [--seed N] [--start-price SYMBOL=PRICE]...
//               [--symbol SYMBOL=PRICE:TICK:STEP]... [--sim-period-ms N] [--no-sim]
// Serves the fake exchange (REST and websocket streams) on 127.0.0.1, prints the bound port on
// stdout and runs until SIGINT or SIGTERM. The control interface (exchange/control.hpp) lives on
// the same port, with the listen keys and user streams (exchange/listen_keys.hpp); the stream
// simulation (exchange/stream_sim.hpp) pushes ticker and candle frames of the fake's price simulation
// (exchange/market_sim.hpp; --seed and --start-price set it) to every subscribed stream unless --no-sim is given; the
// benchmarks' paced ticker frames (exchange/stream_feed.hpp) are started through the control interface.
// --symbol lists one more futures symbol (or replaces a listed one) at that start price, tick size
// and step size.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/program.hpp"
#include "exchange/control.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/listen_keys.hpp"
#include "exchange/stream_feed.hpp"
#include "exchange/stream_sim.hpp"

int main(int argc, char** argv) {
  using namespace norvane::fakes;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    unsigned short port = parse_port(args);
    block_termination_signals();
    // One thread: every connection runs on the server's one strand, so a second thread ran
    // nothing beside it and only handed each request between the two (a wake-up or two apiece).
    FakeExchange exchange(port, 1);
    SimulationOptions sim;
    bool simulate = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const bool has_value = i + 1 < args.size();
      if (args[i] == "--no-sim") simulate = false;
      if (!has_value) continue;
      const std::string& value = args[i + 1];
      if (args[i] == "--key") {
        auto colon = value.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--key takes API_KEY:SECRET");
        exchange.add_api_key(value.substr(0, colon), value.substr(colon + 1));
      } else if (args[i] == "--seed") {
        exchange.market_sim().reseed(std::stoull(value));
      } else if (args[i] == "--sim-period-ms") {
        sim.period = std::chrono::milliseconds(std::stoll(value));
      } else if (args[i] == "--symbol") {
        const auto eq = value.find('=');
        const auto tick = value.find(':', eq == std::string::npos ? 0 : eq);
        const auto step = tick == std::string::npos ? tick : value.find(':', tick + 1);
        if (eq == std::string::npos || step == std::string::npos)
          throw std::invalid_argument("--symbol takes SYMBOL=PRICE:TICK:STEP");
        SymbolSpec spec;
        spec.symbol = value.substr(0, eq);
        spec.start_price = std::stod(value.substr(eq + 1, tick - eq - 1));
        spec.tick_size = value.substr(tick + 1, step - tick - 1);
        spec.step_size = value.substr(step + 1);
        exchange.add_symbol(Market::futures, std::move(spec));
      } else if (args[i] == "--start-price") {
        auto eq = value.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("--start-price takes SYMBOL=PRICE");
        sim.start_prices[value.substr(0, eq)] = std::stod(value.substr(eq + 1));
      }
    }
    // A listed symbol moves to its start price at once, on its own grid; others when subscribed.
    for (const auto& [symbol, price] : sim.start_prices)
      if (auto spec = exchange.symbol_spec(Market::futures, symbol))
        exchange.market_sim().set_start_price(symbol, price, std::stod(spec->tick_size), std::stod(spec->step_size));
    sim.clock = [&exchange] { return exchange.now_ms(); };
    install_control(exchange);
    ListenKeys listen_keys(exchange);
    listen_keys.install();
    install_user_stream_control(exchange, listen_keys);
    StreamFeed feed(exchange.streams());
    install_feed_control(exchange, feed);
    StreamSimulation simulation(exchange.streams(), exchange.market_sim(), sim);
    if (simulate) simulation.start();
    std::cout << exchange.port() << std::endl;
    wait_for_termination_signal();
    feed.stop();
    simulation.stop();
    exchange.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_exchange: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
