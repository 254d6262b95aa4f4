#pragma once
// UpgradeContext: what a LoopbackServer hands to an upgrade handler when a request asks for a
// websocket upgrade on a registered path prefix. The handler owns the socket from then on and
// typically builds a boost::beast::websocket::stream from it and calls async_accept(request).
// The executor is the server's; work posted on it stops with the server.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/loopback_server.hpp"

namespace norvane::fakes {

struct UpgradeContext {
  boost::asio::ip::tcp::socket socket;
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::flat_buffer buffer;  // bytes read past the request, if any
  std::uint64_t connection_id = 0;
};

}  // namespace norvane::fakes
