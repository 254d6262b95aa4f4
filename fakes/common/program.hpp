#pragma once
// Helpers for the fake programs (fake_exchange, fake_account).
// Call block_termination_signals() before any server thread starts, so SIGINT and SIGTERM reach
// only wait_for_termination_signal(). parse_port() reads "--port N" (default 0 = ephemeral) and
// throws std::invalid_argument on a bad value.
#include <string>
#include <vector>

namespace norvane::fakes {

void block_termination_signals();
// Returns the signal number that ended the wait.
int wait_for_termination_signal();
[[nodiscard]] unsigned short parse_port(const std::vector<std::string>& args);

}  // namespace norvane::fakes
