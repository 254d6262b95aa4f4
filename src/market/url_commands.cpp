/*
 * Two commands are registered here: one hands an address to the desktop's opener, the other
 * downloads an address and returns its body as UTF-8 text. Both check the address first and report
 * failure by throwing CommandError. The handlers of one registration share a FetchShared, which
 * holds the options and the semaphore that limits fetches in flight. A download goes through the
 * address check, the semaphore, a client built for that call, the status check and decode_body, in
 * that order.
 */
#include "market/url_commands.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include <boost/asio/this_coro.hpp>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"
#include "platform/sync.hpp"

namespace norvane::market {
namespace {

using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() { return log::root_logger(); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Walks the parameters after the first semicolon and returns the first charset in lower case with
// its quotes removed, or an empty string when there is none. For text/html; Charset="ISO-8859-9"
// the result is iso-8859-9.
std::string charset_of(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const auto end = content_type.find(';', start + 1);
    const auto param = trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    // Moved on before the continue below, which would otherwise look at the same parameter for
    // ever.
    start = end;
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || lowered(trim(param.substr(0, eq))) != "charset") continue;
    auto value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lowered(value);
  }
  return {};
}

// The address with any user:password part left out, for the log.
std::string loggable(std::string_view url) {
  try {
    auto u = settings::parse_url(url);
    return u.str() + (u.fragment.empty() ? "" : "#" + u.fragment);
  } catch (const settings::Error&) {
    return platform::redact_credentials(url);
  }
}

// What the commands of one registration share: their options and the fetches' turn-taking.
struct FetchShared {
  UrlCommandOptions options;
  platform::Semaphore in_flight{kFetchConcurrency};
};

// The refusal comes before try_start, so an address that is turned down does not touch the launch
// limit.
Task<json::Value> open_browser_url(std::shared_ptr<FetchShared> shared, CommandContext ctx) {
  const auto& options = shared->options;
  const auto url = ctx.args.required<std::string>("url");
  if (auto refusal = settings::openable_address_refusal(url)) throw CommandError("Failed to open browser: " + *refusal);
  if (!options.browser_starts->try_start()) throw CommandError(std::string(platform::kTooManyLaunchesText));
  const auto& launcher = options.launcher;
  const auto shown = loggable(url);
  logger().info("🌐 Browser açılıyor: {}", shown);
  if (auto error = launcher({"xdg-open", url})) throw CommandError("Failed to open browser: " + *error);
  logger().info("✅ Browser açıldı: {}", shown);
  co_return json::Value(nullptr);
}

// Both parameters are taken by value so that the coroutine owns them: the options reference and
// the semaphore must outlive each suspension.
Task<json::Value> fetch_url(std::shared_ptr<FetchShared> shared, CommandContext ctx) {
  const auto& options = shared->options;
  const auto url = ctx.args.required<std::string>("url");
  if (auto refusal = settings::web_address_refusal(url)) throw CommandError("Request failed: " + *refusal);
  const bool secure = settings::parse_url(url).scheme == "https";
  // Each fetch may hold up to the body limit in memory: the number in flight bounds the sum.
  const auto permit = co_await shared->in_flight.acquire();

  platform::HttpConfig config;
  config.request_timeout = options.fetch_timeout;
  config.user_agent = std::string(kFetchUserAgent);
  // A proxy would be the address connected, and the address rule could not hold.
  config.proxy_mode = platform::ProxyMode::none;
  config.address_rule = platform::AddressRule{options.fetch_internal_allowed};
  config.follow_redirects = true;
  // A page that asked for an encrypted address never gets its answer over a plain connection.
  config.redirect_protocols = secure ? "https" : "http,https";
  config.max_body_bytes = options.fetch_max_body_bytes;

  std::shared_ptr<platform::HttpClient> client;
  auto executor = co_await boost::asio::this_coro::executor;
  try {
    client = platform::HttpClient::create(config, platform::Executor(executor));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to build client: ") + e.what());
  }

  platform::HttpResponse response;
  try {
    response = co_await client->get(url);
  } catch (const platform::HttpError& e) {
    if (e.kind() == platform::HttpErrorKind::address_refused)
      throw CommandError("Failed to fetch URL: address not allowed");
    throw CommandError(std::string("Request failed: ") + e.what());
  }
  if (!response.ok()) throw CommandError("HTTP error status: " + platform::status_with_reason(response.status));
  std::string body;
  try {
    body = decode_body(response.text(), response.headers.get("Content-Type").value_or(""));
  } catch (const platform::HttpError& e) {
    throw CommandError(std::string("Failed to read response body: ") + e.what());
  }
  co_return json::Value(std::move(body));
}

}  // namespace

std::string decode_body(std::string_view body, std::string_view content_type) {
  const auto charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return std::string(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(body);
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  char buffer[4096];
  auto* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    // iconv moves in and dst past whatever it converted, even when it stops early, so the output
    // up to the stop is kept and the next pass resumes at the right byte.
    const auto done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    // The 4096-byte buffer is full: the loop goes round with it emptied, and no input is lost.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character for its first byte.
    out += "\xEF\xBF\xBD";
    // Skipping one byte shortens the input on each error, so the loop ends even on a body that is
    // invalid throughout; later bytes of the bad sequence are tried afresh.
    ++in;
    --in_left;
    // Back to the initial shift state, so that a broken sequence in a stateful charset does not
    // affect how the rest is read.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // With the input used up, this call writes out what the converter still holds for the end of the
  // text.
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return out;
}

// The lambdas hold shared, which keeps the options and the semaphore alive as long as the handlers
// exist. A second registration would get a semaphore, and so a fetch limit, of its own.
void register_url_commands(dispatch::CommandDispatcher& dispatcher, UrlCommandOptions options) {
  auto shared = std::make_shared<FetchShared>();
  shared->options = std::move(options);
  dispatcher.add_async("open_browser_url", [shared](CommandContext ctx) -> Task<json::Value> {
    return open_browser_url(shared, std::move(ctx));
  });
  dispatcher.add_async("fetch_url",
                       [shared](CommandContext ctx) -> Task<json::Value> { return fetch_url(shared, std::move(ctx)); });
}

}  // namespace norvane::market
