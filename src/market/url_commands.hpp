#pragma once
// open_browser_url and fetch_url: the desktop's browser and downloads from any outside address,
// for what the page's sandbox cannot do itself.
//
// Contract:
// - Both take `url` and accept only an absolute http or https address with a host, at most
//   kMaxUrlLength characters, without blanks or control characters
//   (settings::web_address_refusal); anything else is refused before a process starts or a byte
//   goes out.
// - open_browser_url also refuses what settings::openable_address_refusal refuses
//   (bidirectional-control characters, quotes, angle brackets), then starts xdg-open through the
//   launcher with the address as its only argument (no shell) and does not wait for it: a started
//   opener is success, its own exit status is never looked at. It shares the launch limit of
//   every browser-opening command (UrlCommandOptions::browser_starts): a call within the limit's
//   interval of the last launch answers "Too many browser launches, try again" and starts
//   nothing. Errors: "Failed to open browser: {cause}".
// - fetch_url GETs the address with a client of its own for that one call (no cookies or
//   connections shared between calls, never through a proxy, so that the address rule below holds
//   on the address connected), a desktop browser's User-Agent, at most kFetchTimeout for the
//   whole exchange and at most kFetchMaxBodyBytes of body. At most kFetchConcurrency fetches are
//   in flight at a time; the others wait their turn. Redirects are followed to http and https
//   only, and never from https to plain http. Loopback, private, link-local, unique-local and
//   unspecified addresses (platform::is_internal_address) are refused after name resolution and
//   on every redirect with "Failed to fetch URL: address not allowed", except for the host and
//   port of an address the program's own settings name (settings::configured_hosts). A 2xx
//   answer's body comes back as text, decoded from the charset the answer declares (UTF-8 when
//   none). Errors: "Failed to build client: {cause}", "Request failed: {cause}", "HTTP error
//   status: {code} {reason}", "Failed to read response body: {cause}".
// - No error text repeats the address's query or credentials.
// Register once at start-up, before the first call (CommandDispatcher::add_async rules apply).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

namespace norvane::market {

inline constexpr std::size_t kMaxUrlLength = settings::kMaxWebAddressLength;
inline constexpr std::size_t kFetchConcurrency = 2;
inline constexpr std::chrono::milliseconds kFetchTimeout{10'000};
inline constexpr std::size_t kFetchMaxBodyBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::string_view kFetchUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// Starts a program from its argument list, no shell, without waiting; nullopt when it started,
// else the system's error text. Tests put a recorder in place of the platform's.
using Launcher = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

struct UrlCommandOptions {
  Launcher launcher = platform::spawn_detached;
  std::chrono::milliseconds fetch_timeout = kFetchTimeout;
  std::size_t fetch_max_body_bytes = kFetchMaxBodyBytes;
  // Hosts and ports fetch_url may reach on an internal address.
  std::vector<settings::HostPort> fetch_internal_allowed = settings::configured_hosts();
  std::shared_ptr<platform::StartRate> browser_starts = platform::browser_start_rate();
};

// The body as UTF-8, from the charset named in a Content-Type value. A missing or unknown charset
// leaves the bytes as they are (read as UTF-8); bytes invalid in the declared charset become U+FFFD.
[[nodiscard]] std::string decode_body(std::string_view body, std::string_view content_type);

void register_url_commands(dispatch::CommandDispatcher& dispatcher, UrlCommandOptions options = {});

}  // namespace norvane::market
