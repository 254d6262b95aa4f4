#pragma once
// Loopback-only helpers shared by the fake servers.
#include <string>

namespace norvane::fakes {
inline constexpr const char* kLoopback = "127.0.0.1";
std::string loopback_url(const std::string& scheme, unsigned short port);
}  // namespace norvane::fakes
