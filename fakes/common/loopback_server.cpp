/*
 * Runs a small HTTP server whose answers are set from outside. One coroutine accepts connections
 * and starts a session for each; a session reads a request, records it, picks an answer, applies
 * filter, delay and fault, writes it, and loops while the connection is kept alive. These
 * coroutines share one strand, while callers on other threads reach the shared tables through one
 * mutex, which is not held across a suspension or a handler call. Waking or closing a connection
 * is posted to the strand. Shutdown raises a flag, closes everything, waits for the sessions to
 * drain, then stops the io_context and joins the threads.
 */
#include "common/loopback_server.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/loopback_upgrade.hpp"

namespace norvane::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Makes an awaited operation return its error in a tuple instead of throwing, so a cancelled timer
// simply resumes the session, which then checks `stopping`.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string loopback_url(const std::string& scheme, unsigned short port) {
  return scheme + "://" + kLoopback + ":" + std::to_string(port);
}

namespace {

// Folds only ASCII letters and ignores the locale, which is enough for HTTP header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hexadecimal digits after it is copied as it stands, so malformed input never
// fails. "%2F" gives 2 * 16 + 15 = 47, which is '/', while a trailing "%2" stays "%2".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Splits the raw query at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part of
// its key or value. For "a=1&b", asking for b gives an empty string and asking for c gives
// nullopt.
std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq));
    if (key == name) return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

Response Response::json(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Response Response::dropped() {
  Response r;
  r.fault = Fault::drop;
  return r;
}

Response Response::hold() {
  Response r;
  r.held = true;
  return r;
}

Response Response::made_by(std::function<Response(const Request&)> make) {
  Response r;
  r.make = std::move(make);
  return r;
}

// `mu` guards the tables, the records and the connection bookkeeping; `stopping` and `connections`
// are atomic because they are also used without it. Sockets and timers belong to the strand.
struct LoopbackServer::Impl {
  // Declared first so it outlives every socket, timer and suspended session below.
  asio::io_context ioc;
  // Every session runs on this one strand, so stop() can close sockets and cancel timers safely.
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(ioc);
  tcp::acceptor acceptor{strand};
  std::vector<std::thread> threads;
  std::once_flag stopped;

  mutable std::mutex mu;
  mutable std::condition_variable recorded_cv;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::map<std::pair<std::string, std::string>, std::deque<Response>> scripts;
  Handler fallback;
  ResponseFilter filter;
  std::string upgrade_prefix;
  UpgradeHandler upgrade;
  std::vector<Request> records;
  std::uint64_t sequence = 0;
  using Key = std::pair<std::string, std::string>;
  // A connection's state is shared by its session and `live`, through which stop() ends it.
  struct Connection {
    // The timer takes the socket's executor, which is the acceptor's strand, so its waits resume
    // on the same strand as the socket's operations.
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    // Kept for the whole connection, because a read may take in bytes of the next request that the
    // following parser needs.
    beast::flat_buffer buffer;
  };
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>>
      live;  // guarded by mu; pointees touched only on the strand
  // Connections whose request a `held` script keeps waiting, oldest first, and releases asked
  // for before a request was held (both guarded by mu).
  std::map<Key, std::deque<std::shared_ptr<Connection>>> held;
  // A count, not a flag: two releases given early let the next two held requests through.
  std::map<Key, std::size_t> early_releases;
  bool accepting = true;  // guarded by mu
  std::atomic<bool> stopping{false};
  std::condition_variable drained_cv;
  std::atomic<std::uint64_t> connections{0};

  // Ends once the acceptor is closed or `stopping` is set; other accept errors are skipped and the
  // loop tries again. Clearing `accepting` on the way out tells stop() that no further session can
  // appear.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open() || stopping) break;
        continue;
      }
      if (stopping) break;
      std::uint64_t id = ++connections;
      auto conn = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(mu);
        // Registered before the session starts, so stop() can find the connection and the
        // session's own clean-up has an entry to erase.
        live[id] = conn;
      }
      asio::co_spawn(strand, session(std::move(conn), id), asio::detached);
    }
    {
      std::lock_guard lock(mu);
      accepting = false;
    }
    drained_cv.notify_all();
  }

  // Runs on the strand.
  void close_everything() {
    // Errors are ignored because a peer may already have gone. Each session sees its pending
    // operation fail or its timer wait end, and leaves its loop by itself.
    beast::error_code ignored;
    acceptor.close(ignored);
    std::lock_guard lock(mu);
    for (auto& [id, entry] : live) {
      entry->timer.cancel();
      entry->socket.shutdown(tcp::socket::shutdown_both, ignored);
      entry->socket.close(ignored);
    }
  }

  // Takes the script off its queue under the lock, so it is used once, but builds a `make` answer
  // after unlocking, so that function may call the server's own members.
  Response choose(const Request& req) {
    std::optional<Response> scripted;
    {
      std::lock_guard lock(mu);
      if (auto it = scripts.find({req.method, req.path}); it != scripts.end() && !it->second.empty()) {
        scripted = std::move(it->second.front());
        it->second.pop_front();
      }
    }
    if (!scripted) return route_answer(req);
    if (scripted->make) return build(scripted->make, req);
    return std::move(*scripted);
  }

  // Matches method and path exactly, so a HEAD request does not fall back to a GET route. The
  // handler is copied under the lock, and a route replaced meanwhile does not disturb the call in
  // progress.
  Response route_answer(const Request& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      if (auto it = routes.find({req.method, req.path}); it != routes.end()) handler = it->second;
      else handler = fallback;
    }
    if (!handler) return Response::text(404, "");
    return build(handler, req);
  }

  // A handler's answer, outside the lock; one that throws answers 500 with its text.
  static Response build(const Handler& handler, const Request& req) {
    try {
      return handler(req);
    } catch (const std::exception& e) {
      return Response::text(500, e.what());
    }
  }

  // A held request waits unless a release came first (that release is used up).
  bool must_wait(const Request& req, const std::shared_ptr<Connection>& conn) {
    // Checking for an early release and joining the queue happen under one lock; otherwise a
    // release could fall between the two and the request would wait for another one.
    std::lock_guard lock(mu);
    const Key key{req.method, req.path};
    if (auto it = early_releases.find(key); it != early_releases.end() && it->second > 0) {
      --it->second;
      return false;
    }
    held[key].push_back(conn);
    return true;
  }

  // The connection closes when the last owner lets go of it.
  asio::awaitable<void> session(std::shared_ptr<Connection> conn, std::uint64_t id) {
    // Removes the connection from `live` on every way out of the session and wakes stop(), which
    // waits for that map to become empty.
    struct Unregister {
      Impl* self;
      std::uint64_t id;
      ~Unregister() {
        {
          std::lock_guard lock(self->mu);
          self->live.erase(id);
        }
        self->drained_cv.notify_all();
      }
    } unregister{this, id};

    for (;;) {
      // A parser handles one message, so each request gets a new one. A body above 64 MiB fails
      // the read, which ends the connection without an answer.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      // A combined stream of 500 symbols asks for 1,000 streams in its URL, well past Beast's 8 KB.
      parser.header_limit(64 * 1024);
      beast::error_code ec;
      co_await http::async_read(conn->socket, conn->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopping) break;

      if (beast::websocket::is_upgrade(parser.get())) {
        UpgradeHandler handler;
        {
          std::lock_guard lock(mu);
          // An upgrade request with no handler, or outside the prefix, goes on below as an
          // ordinary HTTP request.
          if (upgrade && parser.get().target().starts_with(upgrade_prefix)) handler = upgrade;
        }
        if (handler) {
          {
            std::lock_guard lock(mu);
            // Taken out of `live` before the socket is moved away, so that stop() neither waits
            // for this connection nor touches the emptied object. The later erase by `unregister`
            // then finds nothing, which is harmless.
            live.erase(id);
          }
          drained_cv.notify_all();
          // The buffer goes along because it may already hold bytes the client sent after its
          // upgrade request.
          handler(UpgradeContext{std::move(conn->socket), parser.release(), std::move(conn->buffer), id});
          co_return;
        }
      }

      auto& msg = parser.get();
      Request req;
      req.connection_id = id;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      for (const auto& field : msg) req.headers.emplace_back(field.name_string(), field.value());
      // Only the body is moved out of `msg`; its version, method and keep-alive setting are still
      // read when the answer is built.
      req.body = std::move(msg.body());
      req.received_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      {
        std::lock_guard lock(mu);
        // Numbered and stored under one lock, so the order of `records` agrees with `sequence`.
        // Clearing the records does not restart the numbering.
        req.sequence = ++sequence;
        records.push_back(req);
      }
      recorded_cv.notify_all();

      Response resp = choose(req);
      if (resp.held) {
        if (must_wait(req, conn)) {
          // The session does not leave the strand between queueing itself and starting this wait,
          // so a cancel posted by release() can only run once there is a wait to end. The far-off
          // expiry means that only a cancel ends it.
          conn->timer.expires_at(asio::steady_timer::time_point::max());
          co_await conn->timer.async_wait(kNoThrow);
          if (stopping) break;
        }
        // Goes straight to the route, so another script queued for the same method and path is
        // left for a later request. Other fields set on the held script, such as its delay, are
        // dropped with it.
        resp = route_answer(req);
      }
      if (resp.fault != Response::Fault::drop) {
        ResponseFilter f;
        {
          std::lock_guard lock(mu);
          // Copied so that the filter runs without the lock and may use the server's members or be
          // replaced meanwhile.
          f = filter;
        }
        if (f) f(req, resp);
      }
      if (resp.delay.count() > 0) {
        conn->timer.expires_after(resp.delay);
        co_await conn->timer.async_wait(kNoThrow);
        if (stopping) break;
      }
      // Checked after the delay, so a drop can be made to happen late, and after the filter, which
      // may itself have turned the answer into a drop.
      if (resp.fault == Response::Fault::drop) break;

      http::response<http::string_body> res;
      res.version(msg.version());
      res.result(resp.status);
      // insert() keeps repeated names as separate fields, where set() would leave only the last
      // one.
      for (const auto& [k, v] : resp.headers) res.insert(k, v);
      res.body() = std::move(resp.body);
      // The client's wish is honoured only if neither the answer nor a fault calls for closing.
      res.keep_alive(msg.keep_alive() && !resp.close && resp.fault == Response::Fault::none);
      if (msg.method() == http::verb::head) {
        // A HEAD answer announces the body's length but carries none.
        res.content_length(res.body().size());
        res.body().clear();
      } else {
        res.prepare_payload();
      }

      if (resp.fault == Response::Fault::close_after_headers) {
        http::response_serializer<http::string_body> sr{res};
        co_await http::async_write_header(conn->socket, sr, kNoThrow);
        break;
      }
      if (resp.fault == Response::Fault::stall_mid_body) {
        // Rounded down: a 5-byte body sends 2 bytes after headers that announce 5. The copy lives
        // in the coroutine's frame, so it stays valid while the write is pending.
        const std::string half = res.body().substr(0, res.body().size() / 2);
        http::response_serializer<http::string_body> sr{res};
        co_await http::async_write_header(conn->socket, sr, kNoThrow);
        co_await asio::async_write(conn->socket, asio::buffer(half), kNoThrow);
        // stop() cancels the timer; until then the client waits for the rest.
        conn->timer.expires_at(asio::steady_timer::time_point::max());
        co_await conn->timer.async_wait(kNoThrow);
        break;
      }
      beast::error_code wec;
      co_await http::async_write(conn->socket, res, asio::redirect_error(asio::use_awaitable, wec));
      if (wec || !res.keep_alive()) break;
    }
  }
};

// Opening, binding and listening throw on failure, for instance when the port is taken; no thread
// has been started by then, so there is none to join.
LoopbackServer::LoopbackServer(unsigned short port, std::size_t threads) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address(kLoopback), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the threads start, so run() finds work at once; the pending accept then keeps
  // it from returning.
  asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::detached);
  if (threads == 0) threads = 1;
  // The raw pointer stays valid because the destructor joins these threads before `impl_` is
  // freed. Extra threads do not run sessions in parallel, since the strand lets one proceed at a
  // time; a handler that blocks holds up the others.
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  // A second caller on another thread blocks here until the first has finished, so the threads are
  // joined for both when they return.
  std::call_once(impl_->stopped, [this] {
    // Sessions are ended from inside (closed sockets, cancelled timers) and allowed to finish, so
    // no coroutine is left suspended on a service that the io_context tears down.
    impl_->stopping = true;
    asio::post(impl_->strand, [impl = impl_.get()] { impl->close_everything(); });
    {
      std::unique_lock lock(impl_->mu);
      // Waits for both conditions, since an empty `live` alone could still gain a connection from
      // the accept loop. The five seconds bound the wait if a session does not end.
      impl_->drained_cv.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return impl_->live.empty() && !impl_->accepting; });
    }
    impl_->ioc.stop();
    for (auto& t : impl_->threads) t.join();
  });
}

unsigned short LoopbackServer::port() const {
  beast::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  // Once the listener is closed the look-up fails and the answer is 0, so ask for the port before
  // stop().
  return ec ? 0 : endpoint.port();
}

std::string LoopbackServer::base_url() const { return loopback_url("http", port()); }

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::set_fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void LoopbackServer::set_response_filter(ResponseFilter filter) {
  std::lock_guard lock(impl_->mu);
  impl_->filter = std::move(filter);
}

void LoopbackServer::set_upgrade_handler(std::string path_prefix, UpgradeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->upgrade_prefix = std::move(path_prefix);
  impl_->upgrade = std::move(handler);
}

void LoopbackServer::enqueue(std::string method, std::string path, Response response) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{std::move(method), std::move(path)}].push_back(std::move(response));
}

// Takes the oldest waiter off the queue under the lock, so two releases wake two different
// requests. With none waiting, the release is counted for must_wait() to use up.
void LoopbackServer::release(std::string method, std::string path) {
  std::shared_ptr<Impl::Connection> waiting;
  {
    std::lock_guard lock(impl_->mu);
    const Impl::Key key{std::move(method), std::move(path)};
    auto it = impl_->held.find(key);
    if (it == impl_->held.end() || it->second.empty()) {
      ++impl_->early_releases[key];
      return;
    }
    waiting = std::move(it->second.front());
    it->second.pop_front();
  }
  // The held session waits on its timer; it is woken on the strand, where its socket lives.
  asio::post(impl_->strand, [waiting] { waiting->timer.cancel(); });
}

// Requests already being held are not touched; they keep waiting for release() or stop().
void LoopbackServer::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
  impl_->early_releases.clear();
}

// Returns a copy, so the caller can read it while the server goes on recording.
std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::vector<Request> LoopbackServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->records)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

std::uint64_t LoopbackServer::connection_count() const { return impl_->connections.load(); }

void LoopbackServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
}

// Counts what `records` holds now, so after clear_requests() the count starts from zero again. The
// predicate is tested first, and a target already reached returns without waiting.
bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->recorded_cv.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

}  // namespace norvane::fakes
