/*
 * Finds the machine's public IPv4 address by asking three echo services at once and taking the one
 * that finishes first. ip_echo_urls_from_env supplies the addresses, get_external_ip sets the
 * overall time limit and makes a client if none is given, first_answer runs the race, and
 * parse_ipv4 accepts the reply only if it is a single plain address. Timeouts and HTTP errors end
 * as nullopt with a log line, so callers handle one kind of failure.
 */
#include "accounts/external_ip.hpp"

#include <chrono>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::accounts {

namespace {

const log::Logger& ip_log() {
  static const log::Logger logger("norvane::accounts");
  return logger;
}

// Either body is set, or it is empty and failure gives the reason.
struct Outcome {
  std::optional<std::string> body;
  std::string failure;  // why there is no body
};

// Turns timeouts and HTTP errors into an Outcome, so the race receives a reason it can log. The
// shared pointers are taken by value to keep client and clock alive while the request is
// suspended.
platform::Task<Outcome> ask(std::shared_ptr<platform::HttpClient> client, std::string url,
                            std::shared_ptr<platform::Clock> clock, std::chrono::milliseconds limit) {
  if (url.empty()) co_return Outcome{std::nullopt, "no valid address configured"};
  try {
    auto response = co_await platform::with_timeout(limit, client->get(url), clock);
    // The text is passed on unjudged; parse_ipv4 decides later whether it is an address.
    co_return Outcome{response.text(), {}};
  } catch (const platform::TimeoutError& e) {
    co_return Outcome{std::nullopt, e.what()};
  } catch (const platform::HttpError& e) {
    co_return Outcome{std::nullopt, e.what()};
  }
}

platform::Task<std::optional<std::string>> first_answer(std::shared_ptr<platform::HttpClient> client,
                                                        std::array<std::string, 3> urls,
                                                        std::shared_ptr<platform::Clock> clock,
                                                        std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  // The deferred tasks start together inside the group. wait_for_one counts any completion, a
  // failed one included, then cancels the other two; the group resumes here once all three have
  // ended.
  auto [order, e0, r0, e1, r1, e2, r2] = co_await asio::experimental::make_parallel_group(
                                             asio::co_spawn(ex, ask(client, urls[0], clock, limit), asio::deferred),
                                             asio::co_spawn(ex, ask(client, urls[1], clock, limit), asio::deferred),
                                             asio::co_spawn(ex, ask(client, urls[2], clock, limit), asio::deferred))
                                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // order lists the task indexes by completion, so order[0] is the winner: if it is 2, then
  // errors[2], outcomes[2] and urls[2] belong together.
  const std::size_t first = order[0];
  const std::exception_ptr errors[] = {e0, e1, e2};
  const Outcome* outcomes[] = {&r0, &r1, &r2};
  const std::string& service = urls[first];
  // Set only for exceptions that ask does not catch. It is tested before the outcome because a
  // task that threw has no meaningful result.
  if (errors[first]) {
    ip_log().warn("IPv4 echo service {} failed", service);
    co_return std::nullopt;
  }
  const Outcome& outcome = *outcomes[first];
  if (!outcome.body) {
    ip_log().warn("IPv4 echo service {} failed: {}", service, outcome.failure);
    co_return std::nullopt;
  }
  auto address = parse_ipv4(*outcome.body);
  if (address) ip_log().info("🌍 IPv4 address {} obtained from {}", *address, service);
  co_return address;
}

}  // namespace

std::array<std::string, 3> ip_echo_urls_from_env() {
  std::array<std::string, 3> urls;
  // The variable names count from 1, the array from 0: i = 0 reads NORVANE_IP_ECHO_URL_1.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string name = "NORVANE_IP_ECHO_URL_" + std::to_string(i + 1);
    const auto value = settings::env(name).value_or(std::string(kDefaultIpEchoUrls[i]));
    try {
      urls[i] = settings::parse_base_url(name, value, settings::UrlKind::Http).str();
    } catch (const settings::Error& e) {
      // A bad setting is logged and leaves its entry empty, which ask recognises; the remaining
      // settings are still read.
      ip_log().error("{}", e.what());
    }
  }
  return urls;
}

std::optional<std::string> parse_ipv4(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return std::nullopt;
  const auto e = text.find_last_not_of(" \t\r\n\v\f");
  // e is the index of the last character kept, not one past it, hence the + 1.
  text = text.substr(b, e - b + 1);
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    // At most three digits are read, so value cannot exceed 999 or overflow. "192" grows as 1, 19,
    // 192; for "1234" the loop stops after 123 and the leftover 4 fails the dot test or the final
    // length test.
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
    const std::size_t len = i - start;
    // Rejects an empty part, anything above 255 and leading zeros: "0" passes, "07" does not.
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    // The fourth part leaves the loop before the dot test, since no dot may follow it.
    if (++parts == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // Anything left after the fourth part, such as a port or a fifth part, makes the whole text
  // invalid.
  if (i != text.size()) return std::nullopt;
  return std::string(text);
}

platform::Task<std::optional<std::string>> get_external_ip(std::array<std::string, 3> urls,
                                                           std::shared_ptr<platform::HttpClient> client,
                                                           std::shared_ptr<platform::Clock> clock,
                                                           IpLookupLimits limits) {
  ip_log().info("🌍 get_external_ip (IPv4) started...");
  std::optional<std::string> address;
  try {
    // A client passed in is used with its own settings; only one built here gets the per-request
    // limit and no proxy. Creation lies inside the try so that its HttpError is logged below.
    if (!client) {
      platform::HttpConfig config;
      config.request_timeout = limits.per_request;
      config.proxy_mode = platform::ProxyMode::none;
      client = platform::HttpClient::create(config);
    }
    // Two limits are nested: each request has per_request, and the whole race has limits.whole,
    // which also ends it when the single requests are still within theirs.
    address = co_await platform::with_timeout(limits.whole,
                                              first_answer(client, std::move(urls), clock, limits.per_request), clock);
  } catch (const platform::TimeoutError&) {
    // No echo service answered in time: reported as no address below.
  } catch (const platform::HttpError& e) {
    ip_log().error("Could not build the HTTP client for the IPv4 look-up: {}", e.what());
  }
  // Every way of ending without an address meets here, whether by timeout, failed service or
  // unparsable reply.
  if (!address) ip_log().warn("⚠️ Could not obtain the IPv4 address");
  co_return address;
}

}  // namespace norvane::accounts
