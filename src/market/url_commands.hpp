#pragma once
// open_browser_url and fetch_url: the desktop's browser and downloads from any outside address,
// for what the page's sandbox cannot do itself.
//
// Contract:
// - Both take `url` and accept only an absolute http or https address with a host, at most
//   kMaxUrlLength characters, without blanks or control characters; anything else is refused
//   before a process starts or a byte goes out.
// - open_browser_url starts xdg-open through the launcher with the address as its only argument
//   (no shell) and does not wait for it: a started opener is success, its own exit status is never
//   looked at. Errors: "Failed to open browser: {cause}".
// - fetch_url GETs the address with a client of its own for that one call (no cookies or
//   connections shared between calls; the desktop's standard proxy variables apply, the exchange
//   client's proxy setting does not), a desktop browser's
//   User-Agent, at most kFetchTimeout for the whole exchange and at most kFetchMaxBodyBytes of
//   body. Redirects are followed to http and https only, and never from https to plain http. A
//   2xx answer's body comes back as text, decoded from the charset the answer declares (UTF-8
//   when none). Errors: "Failed to build client: {cause}", "Request failed: {cause}", "HTTP error
//   status: {code} {reason}", "Failed to read response body: {cause}".
// - No error text repeats the address's query or credentials.
// Register once at start-up, before the first call (CommandDispatcher::add_async rules apply).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "platform/process.hpp"

namespace norvane::market {

inline constexpr std::size_t kMaxUrlLength = 8192;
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
};

// nullopt for an address both commands accept, else why it is refused (never the address itself).
[[nodiscard]] std::optional<std::string> url_refusal(std::string_view url);

// The body as UTF-8, from the charset named in a Content-Type value. A missing or unknown charset
// leaves the bytes as they are (read as UTF-8); bytes invalid in the declared charset become U+FFFD.
[[nodiscard]] std::string decode_body(std::string_view body, std::string_view content_type);

void register_url_commands(core::CommandDispatcher& dispatcher, UrlCommandOptions options = {});

}  // namespace norvane::market
