/*
 * Sends one keyless GET and turns the answer into parsed JSON or an ExchangeError. Weight headers
 * are taken in before the status is looked at, so failure answers count too, and the ban handler
 * sees a failure before it is thrown.
 */
#include "exchange/public_read.hpp"

#include <fmt/format.h>

namespace norvane::binance {

platform::Task<json::Value> public_get(BinanceClient& client, std::string url, PublicReadTexts texts) {
  auto http = co_await client.get_http_client();
  platform::HttpResponse r;
  try {
    r = co_await http->get(url);
  } catch (const platform::HttpError& e) {
    if (texts.send_failed == nullptr) throw ExchangeError(e.what(), {}, reached_of(e));
    throw ExchangeError(texts.send_failed, e.what(), reached_of(e));
  }
  client.update_weight_from_headers(r.headers);
  if (!r.ok()) {
    // A body that was cut short is replaced by an empty one, so neither the ban handler nor the
    // error text works from a partial answer.
    const std::string body = r.body_complete() ? r.body : std::string();
    if (auto ban = client.state()->ban_handler()) co_await ban->handle_ban_error(client, r.status, body, &r.headers);
    throw ExchangeError::from_answer(
        fmt::format("{}: {} {}", texts.request_failed, platform::status_with_reason(r.status), body), r.status, body,
        &r.headers);
  }
  try {
    co_return json::parse(r.text());
  } catch (const std::exception& e) {
    if (texts.parse_failed == nullptr) throw ExchangeError(e.what(), {}, Reached::maybe);
    throw ExchangeError(texts.parse_failed, e.what(), Reached::maybe);
  }
}

}  // namespace norvane::binance
