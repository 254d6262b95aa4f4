#pragma once
// The machine's public IPv4 address, asked of three echo services at once.
//
// The services' URLs are the settings NORVANE_IP_ECHO_URL_1, _2 and _3 (http or https, defaults
// below). The first of the three requests to finish decides: a failed request, a body that is
// not a strict dotted-decimal IPv4 address (no leading zeros, no IPv6) or the whole limit
// running out gives nothing. Each request has 5 s and the look-up 10 s, measured on the given
// clock. Never throws for any of these; the answer is the address or nullopt.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::platform {
class HttpClient;
}

namespace norvane::accounts {

inline constexpr std::array<std::string_view, 3> kDefaultIpEchoUrls{
    "https://api.ipify.org", "https://ipv4.icanhazip.com", "https://checkip.amazonaws.com"};

// The three URLs from the settings; an invalid setting falls back to nothing for that service
// (its request fails) rather than to a default host.
[[nodiscard]] std::array<std::string, 3> ip_echo_urls_from_env();

// The address as dotted decimal when the text (white space trimmed at both ends) is one.
[[nodiscard]] std::optional<std::string> parse_ipv4(std::string_view text);

struct IpLookupLimits {
  std::chrono::milliseconds per_request{5'000};
  std::chrono::milliseconds whole{10'000};
};

// client: null builds one for this look-up (the per-request limit, never a proxy).
platform::Task<std::optional<std::string>> get_external_ip(
    std::array<std::string, 3> urls, std::shared_ptr<platform::HttpClient> client = nullptr,
    std::shared_ptr<platform::Clock> clock = platform::default_clock(), IpLookupLimits limits = {});

}  // namespace norvane::accounts
