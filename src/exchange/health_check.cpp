/*
 * Probes the futures REST address stage by stage and records in one JSON report how far it got.
 * binance_http_health_check drives the stages in a fixed order: each has its own time limit, and a
 * handled failure fills in the stage name and error text, then returns at once. Flags set by
 * earlier stages stay true, so a report with dnsOk true and tcpOk false places the break between
 * them. The name and TCP stages use their own resolver and socket, while the last two go through
 * the client's HTTP object.
 */
#include "exchange/health_check.hpp"

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::binance {
namespace {

using platform::Task;
using tcp = boost::asio::ip::tcp;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

std::string endpoint_text(const tcp::endpoint& e) {
  const auto address = e.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), e.port())
                         : fmt::format("{}:{}", address.to_string(), e.port());
}

// The flags start false and the texts empty, so an early return leaves the untested stages marked
// as not passed and the report has the same top-level keys in every outcome.
nlohmann::json empty_report() {
  return {{"dnsOk", false},
          {"tcpOk", false},
          {"tlsOk", false},
          {"httpOk", false},
          {"failedStage", ""},
          {"error", ""},
          {"details", nlohmann::json::object()}};
}

void fail(nlohmann::json& report, const char* stage, std::string error) {
  report["failedStage"] = stage;
  report["error"] = std::move(error);
}

// Names are lower-cased, so fields that differ only in case share one key and the last one wins. A
// value with a byte outside printable ASCII and tab is replaced as a whole by "invalid", which
// keeps bytes that may not be valid UTF-8 out of the JSON.
nlohmann::json header_object(const platform::Headers& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers.fields()) {
    std::string key = name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool valid = true;
    for (unsigned char c : value)
      if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) valid = false;
    out[key] = valid ? value : std::string("invalid");
  }
  return out;
}

Task<tcp::resolver::results_type> resolve(std::string host, std::string port) {
  tcp::resolver resolver(co_await boost::asio::this_coro::executor);
  co_return co_await resolver.async_resolve(host, port, boost::asio::use_awaitable);
}

// Resolves the name again instead of taking the addresses of the DNS stage, so the caller's 10 s
// limit covers this lookup as well. async_connect tries the endpoints in turn until one accepts.
Task<std::pair<std::string, std::string>> connect_once(std::string host, std::string port) {
  const auto ex = co_await boost::asio::this_coro::executor;
  tcp::resolver resolver(ex);
  const auto endpoints = co_await resolver.async_resolve(host, port, boost::asio::use_awaitable);
  tcp::socket socket(ex);
  co_await boost::asio::async_connect(socket, endpoints, boost::asio::use_awaitable);
  // The error_code overloads keep a failed address query from throwing: the connection has already
  // succeeded, so only the text falls back to "unknown".
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  const std::string local_text = ec ? "unknown" : endpoint_text(local);
  const auto peer = socket.remote_endpoint(ec);
  const std::string peer_text = ec ? "unknown" : endpoint_text(peer);
  socket.close(ec);
  co_return std::make_pair(local_text, peer_text);
}

}  // namespace

Task<nlohmann::json> binance_http_health_check(BinanceClient& client) {
  const auto& state = client.state();
  if (state->is_banned.load()) throw ExchangeError(ban_refusal_text(state->ban_remaining_seconds()));
  const auto& clock = state->clock;
  const std::string base = state->endpoints.futures;

  nlohmann::json report = empty_report();
  // This reference points into the report. It stays valid because later code only assigns to keys
  // that empty_report already created.
  auto& details = report["details"];

  logger().info("🔍 DNS çözümlemesi test ediliyor...");
  std::string host;
  std::string port = "443";
  try {
    const auto url = settings::parse_url(base);
    host = url.host;
    // The resolver wants a bare IPv6 address, so "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (url.explicit_port) port = std::to_string(url.port);
  } catch (const std::exception& e) {
    fail(report, "DNS", fmt::format("DNS çözümlemesi hatası: {}", e.what()));
    co_return report;
  }

  try {
    const auto results = co_await platform::with_timeout(std::chrono::seconds(5), resolve(host, port), clock);
    nlohmann::json ips = nlohmann::json::array();
    std::string listed;
    for (const auto& entry : results) {
      const std::string text = endpoint_text(entry.endpoint());
      if (!listed.empty()) listed += ", ";
      listed += text;
      ips.push_back(text);
    }
    if (ips.empty()) {
      fail(report, "DNS", "DNS çözümlemesi başarısız - IP bulunamadı");
      co_return report;
    }
    report["dnsOk"] = true;
    details["resolvedIps"] = std::move(ips);
    logger().info("✅ DNS çözümlemesi başarılı: [{}]", listed);
  } catch (const platform::TimeoutError&) {
    fail(report, "DNS", "DNS çözümlemesi timeout (5s)");
    co_return report;
  } catch (const boost::system::system_error& e) {
    // A name that exists but has no address can arrive as this error code instead of an empty
    // result; both end in the same report text.
    if (e.code() == boost::asio::error::no_data) {
      fail(report, "DNS", "DNS çözümlemesi başarısız - IP bulunamadı");
    } else {
      fail(report, "DNS", fmt::format("DNS çözümlemesi hatası: {}", e.code().message()));
    }
    co_return report;
  }

  logger().info("🔌 TCP bağlantısı test ediliyor...");
  try {
    const auto [local, peer] =
        co_await platform::with_timeout(std::chrono::seconds(10), connect_once(host, port), clock);
    report["tcpOk"] = true;
    details["tcpLocalAddr"] = local;
    details["tcpPeerAddr"] = peer;
    logger().info("✅ TCP bağlantısı başarılı");
  } catch (const platform::TimeoutError&) {
    fail(report, "TCP", "TCP bağlantı timeout (10s)");
    co_return report;
  } catch (const boost::system::system_error& e) {
    fail(report, "TCP", fmt::format("TCP bağlantı hatası: {}", e.code().message()));
    co_return report;
  }

  logger().info("🔐 TLS el sıkışması test ediliyor...");
  const auto http = state->http_client;
  // The stage passes when the HEAD returns an answer. The answer is dropped without a look at its
  // status, so a returned 404 still counts, while an exception of any standard kind is reported
  // under "TLS".
  try {
    (void)co_await platform::with_timeout(std::chrono::seconds(10), http->head(base), clock);
    report["tlsOk"] = true;
    logger().info("✅ TLS el sıkışması başarılı (HTTP HEAD test)");
  } catch (const platform::TimeoutError&) {
    fail(report, "TLS", "TLS el sıkışması timeout (10s)");
    co_return report;
  } catch (const std::exception& e) {
    fail(report, "TLS", fmt::format("TLS el sıkışması hatası: {}", e.what()));
    co_return report;
  }

  logger().info("🌐 HTTP GET /fapi/v1/time test ediliyor...");
  // Declared outside the try block because the status and headers are read after it.
  platform::HttpResponse answer;
  try {
    answer = co_await platform::with_timeout(std::chrono::seconds(15), http->get(base + "/fapi/v1/time"), clock);
  } catch (const platform::TimeoutError&) {
    fail(report, "HTTP", "HTTP isteği timeout (15s)");
    co_return report;
  } catch (const std::exception& e) {
    fail(report, "HTTP", fmt::format("HTTP isteği hatası: {}", e.what()));
    co_return report;
  }
  // An answer with a failing status ends here, so httpStatus and httpHeaders appear in the details
  // only after a successful GET; the failing status is found in the error text.
  if (!answer.ok()) {
    fail(report, "HTTP", fmt::format("HTTP başarısız - Status: {}", status_with_reason(answer.status)));
    co_return report;
  }
  report["httpOk"] = true;
  details["httpStatus"] = answer.status;
  details["httpHeaders"] = header_object(answer.headers);
  logger().info("✅ HTTP GET başarılı - Status: {}", status_with_reason(answer.status));
  logger().info("🎉 Tüm aşamalar başarılı - Binance HTTP sağlık testi tamamlandı");
  co_return report;
}

}  // namespace norvane::binance
