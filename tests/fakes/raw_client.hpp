#pragma once
// RawClient: a blocking HTTP/1.1 client over one keep-alive connection to 127.0.0.1, written
// straight on Boost.Beast so the fakes are tested without the product's HTTP client.
// send() reconnects when the previous exchange closed the connection. A transport failure
// (refused, closed without an answer, cut body) comes back as an error, not an exception.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/loopback_server.hpp"

namespace norvane::fakes::testing {

struct RawResponse {
  unsigned status = 0;
  norvane::fakes::HeaderList headers;
  std::string body;
  bool keep_alive = true;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    return norvane::fakes::find_header(headers, name);
  }
};

struct RawResult {
  boost::beast::error_code error;  // set when no complete answer arrived
  RawResponse response;
  bool headers_arrived = false;
  [[nodiscard]] bool ok() const { return !error; }
};

class RawClient {
 public:
  explicit RawClient(unsigned short port) : port_(port) {}

  RawResult send(const std::string& method, const std::string& target, const norvane::fakes::HeaderList& headers = {},
                 const std::string& body = {}) {
    namespace http = boost::beast::http;
    RawResult result;
    if (!socket_.is_open()) {
      socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, result.error);
      if (result.error) return result;
      buffer_.clear();
    }
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.insert(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req, result.error);
    if (result.error) return close_with(std::move(result));

    http::response_parser<http::string_body> parser;
    if (method == "HEAD") parser.skip(true);
    http::read_header(socket_, buffer_, parser, result.error);
    if (result.error) return close_with(std::move(result));
    result.headers_arrived = true;
    http::read(socket_, buffer_, parser, result.error);
    auto& msg = parser.get();
    result.response.status = msg.result_int();
    for (const auto& f : msg) result.response.headers.emplace_back(f.name_string(), f.value());
    result.response.body = msg.body();
    result.response.keep_alive = msg.keep_alive();
    if (result.error || !msg.keep_alive()) return close_with(std::move(result));
    return result;
  }

  void close() {
    boost::beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  RawResult close_with(RawResult r) {
    close();
    return r;
  }

  unsigned short port_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_{ioc_};
  boost::beast::flat_buffer buffer_;
};

}  // namespace norvane::fakes::testing
