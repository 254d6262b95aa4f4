/*
 * Blocks SIGINT and SIGTERM in the calling thread and later collects one of them with sigwait,
 * using the same signal set for both, and reads the listening port from the program's arguments.
 */
#include "common/program.hpp"

#include <csignal>
#include <stdexcept>

#include <pthread.h>

namespace norvane::fakes {

namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
  sigset_t set = termination_set();
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

unsigned short parse_port(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port") continue;
    if (i + 1 >= args.size()) throw std::invalid_argument("--port needs a value");
    std::size_t used = 0;
    unsigned long port = 0;
    try {
      port = std::stoul(args[i + 1], &used);
    } catch (const std::exception&) {
      throw std::invalid_argument("invalid port: " + args[i + 1]);
    }
    // stoul stops at the first character it can't use, so for 80x it returns 80 with used at 2 of
    // 3. The range check keeps the cast from wrapping.
    if (used != args[i + 1].size() || port > 65535) throw std::invalid_argument("invalid port: " + args[i + 1]);
    return static_cast<unsigned short>(port);
  }
  return 0;
}

}  // namespace norvane::fakes
