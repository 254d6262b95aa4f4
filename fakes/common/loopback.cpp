/*
 * Joins scheme, loopback host and decimal port into a URL without a path.
 */
#include "common/loopback.hpp"

namespace norvane::fakes {
std::string loopback_url(const std::string& scheme, unsigned short port) {
  return scheme + "://" + kLoopback + ":" + std::to_string(port);
}
}  // namespace norvane::fakes
