#pragma once
// LoopbackServer: a scriptable HTTP/1.1 server on 127.0.0.1 for tests and the fake programs.
//
// Contract:
// - Binds 127.0.0.1 only. Port 0 picks an ephemeral port; port() reports the bound one.
//   The constructor binds and starts serving on its own thread(s); the destructor (or stop())
//   closes every connection and joins the threads. Not copyable, not movable.
// - Upgraded (websocket) connections belong to the upgrade handler, which must end them when the
//   server stops; stop() waits for the HTTP sessions only.
// - Keep-alive: a connection serves requests until the client closes it, a response asks for
//   close, or a scripted fault ends it. Each accepted connection gets an id counted from 1, so
//   client tests can tell reused connections from new ones.
// - Answer selection for a request: first a scripted answer queued with enqueue() for its
//   method and path (first in, first out, each used once); else the handler set with route();
//   else the fallback handler; else 404 with an empty body. A scripted answer marked `held`
//   answers nothing itself: it keeps its request waiting, unanswered and not yet handed to the
//   route, until release() names its method and path (or the server stops); the request then
//   goes on as if no script had been queued for it. A scripted answer with `make` is built by it
//   from the request when the request arrives (an answer that names the time of its own sending).
// - Every request is recorded (before it is answered, faults included) with the system clock's
//   time of its arrival. All public members are thread-safe; handlers and the response filter
//   run on a server thread and must not call stop() of the same server.
// - Handlers that throw get a 500 answer with the exception text as body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::fakes {

inline constexpr const char* kLoopback = "127.0.0.1";

// "<scheme>://127.0.0.1:<port>"
[[nodiscard]] std::string loopback_url(const std::string& scheme, unsigned short port);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive look-up of the first header with that name.
[[nodiscard]] std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct Request {
  std::uint64_t connection_id = 0;
  std::uint64_t sequence = 0;  // 1-based order of arrival over the server's life
  std::string method;          // "GET", "POST", ...
  std::string target;          // exactly as sent: path plus "?" query, if any
  std::string path;            // target before "?"
  std::string query;           // target after "?", undecoded; empty when absent
  HeaderList headers;          // in the order received, names as sent
  std::string body;
  std::int64_t received_ms = 0;  // system clock at arrival, milliseconds since the epoch

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  // First value of a query parameter (percent-decoded, '+' kept as is), if present.
  [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
  enum class Fault {
    none,                 // answer normally
    drop,                 // close the connection without answering
    close_after_headers,  // send status line and headers (with the full Content-Length), then close
    stall_mid_body,       // send the headers and the first half of the body, then nothing more
                          // until the server stops (the connection stays open)
  };

  unsigned status = 200;
  std::string body;
  HeaderList headers;                  // Content-Length is always set by the server; others are sent as given
  std::chrono::milliseconds delay{0};  // wait before answering (or before the fault)
  Fault fault = Fault::none;
  bool close = false;  // send "Connection: close" and close after the answer
  bool held = false;   // scripted only: hold the request until release(), then let the route answer
  // Scripted only: the answer is the one this builds from the request when the request arrives.
  std::function<Response(const Request&)> make;

  // A script that holds the next request of its method and path until release().
  [[nodiscard]] static Response hold();
  // A script whose answer `make` builds from its request as it arrives.
  [[nodiscard]] static Response made_by(std::function<Response(const Request&)> make);

  [[nodiscard]] static Response json(unsigned status, std::string body);
  [[nodiscard]] static Response text(unsigned status, std::string body, std::string content_type = "text/plain");
  [[nodiscard]] static Response dropped();
  [[nodiscard]] Response& stalled_mid_body() {
    fault = Fault::stall_mid_body;
    return *this;
  }

  Response& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Response& with_delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

using Handler = std::function<Response(const Request&)>;
// Runs on every answer once it is chosen (scripted ones included, drops excluded), before any delay.
using ResponseFilter = std::function<void(const Request&, Response&)>;

// Hand-over of a connection whose request asked for a websocket upgrade. Defined in
// "common/loopback_upgrade.hpp" (it carries Boost.Beast types); the handler owns the socket.
struct UpgradeContext;
using UpgradeHandler = std::function<void(UpgradeContext&&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(unsigned short port = 0, std::size_t threads = 1);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Idempotent. Closes the listener and all connections, joins the threads.
  void stop();

  [[nodiscard]] unsigned short port() const;
  [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Default handler for method + path (replaces an earlier one).
  void route(std::string method, std::string path, Handler handler);
  // Handler for requests no route matches.
  void set_fallback(Handler handler);
  void set_response_filter(ResponseFilter filter);
  // Requests whose path starts with `path_prefix` and that ask for a websocket upgrade are handed over.
  void set_upgrade_handler(std::string path_prefix, UpgradeHandler handler);

  // One-shot scripted answers for method + path, used in order before the route's handler.
  void enqueue(std::string method, std::string path, Response response);
  // Lets the oldest request held for method + path go on to its route; when none is held yet,
  // the next one a `held` script catches passes at once.
  void release(std::string method, std::string path);
  // Forgets every scripted answer not yet used, and releases given before a request was held.
  void clear_scripts();

  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::vector<Request> requests(std::string_view method, std::string_view path) const;
  [[nodiscard]] std::size_t request_count() const;
  [[nodiscard]] std::uint64_t connection_count() const;  // connections accepted so far
  void clear_requests();
  // Blocks until at least `n` requests were recorded or `timeout` passed; true when reached.
  // For waiting on a client running on another thread, not for measuring time.
  [[nodiscard]] bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::fakes
