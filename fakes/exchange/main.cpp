// fake_exchange [--port N] [--key API_KEY:SECRET]...
// Serves the fake exchange on 127.0.0.1, prints the bound port on stdout and runs until SIGINT
// or SIGTERM.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/program.hpp"
#include "exchange/fake_exchange.hpp"

int main(int argc, char** argv) {
  using namespace norvane::fakes;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    unsigned short port = parse_port(args);
    block_termination_signals();
    FakeExchange exchange(port, 2);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--key") continue;
      auto colon = args[i + 1].find(':');
      if (colon == std::string::npos) throw std::invalid_argument("--key takes API_KEY:SECRET");
      exchange.add_api_key(args[i + 1].substr(0, colon), args[i + 1].substr(colon + 1));
    }
    std::cout << exchange.port() << std::endl;
    wait_for_termination_signal();
    exchange.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_exchange: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
