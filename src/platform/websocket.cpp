/*
 * Opens WebSocket client connections over plain TCP or TLS and delivers what they receive through
 * a bounded queue. start_connect spawns run_open and run_watchdog, which race to call
 * State::finish; the first result passes through a one-slot channel to PendingConnect::wait. After
 * a successful handshake the reader moves frames from the socket into Impl::queue under its mutex
 * and pauses when the queue is full, and taking frames starts it again. Writes bypass the queue
 * and go straight to the stream. Closing is dispatched to the socket's executor, where the
 * reader's handlers run too.
 */
#include "platform/websocket.hpp"

#include <openssl/ssl.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <deque>
#include <mutex>
#include <utility>

#include "platform/settings.hpp"
#include "platform/sync.hpp"

namespace norvane::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// What the reader hands to read(): a frame, or the read error that ended the connection.
struct Item {
  // Left empty when error is set.
  WebSocketFrame frame;
  std::optional<std::string> error;
};

std::string read_error_text(const beast::error_code& ec) {
  // These codes all mean that the peer went away without a close frame, so they share one text.
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::error::connection_reset ||
      ec == ssl::error::stream_truncated)
    return "WebSocket connection reset without closing handshake";
  return "WebSocket read failed: " + ec.message();
}

std::string strip_brackets(const std::string& host) {
  // "[::1]" becomes "::1", the form the resolver takes. The Host header is built from the
  // bracketed form instead.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Non-template base, so that WebSocket can own either transport. The queue and its rules live here
// and are the same for both.
struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual Task<void> write_ping(std::string payload) = 0;
  virtual Task<void> write_text(std::string text) = 0;
  virtual Task<void> write_close() = 0;
  // Closes the TCP connection (and stops a pending resolve); in-flight operations fail.
  virtual void shutdown() = 0;
  // Reading again after the queue was full, on the socket's executor.
  virtual void resume_reading() = 0;

  // What the reader received and the owner has not taken yet. The reader runs on the socket's
  // executor; the owner may look from elsewhere (tests do), hence the lock.
  std::mutex mutex;
  std::deque<Item> queue;
  std::size_t max_queued = 1;
  // Set and cleared under the mutex.
  bool paused = false;    // the queue was full: no read in flight until the owner takes one
  bool finished = false;  // the reader has queued its last item
  Wakeup ready;

  // Takes the oldest item.
  std::optional<Item> take() {
    std::optional<Item> out;
    bool resume = false;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return std::nullopt;
      out.emplace(std::move(queue.front()));
      queue.pop_front();
      // Clearing paused under the lock means that one taker alone restarts the reader, so two
      // reads never overlap. With a limit of 1, a queued message pauses the reader and taking it
      // leaves 0 < 1, which resumes it.
      if (paused && !finished && queue.size() < max_queued) {
        paused = false;
        resume = true;
      }
    }
    // Called after unlocking, because dispatch may start the read on this very thread and the
    // reader's callbacks lock the same mutex.
    if (resume) resume_reading();
    return out;
  }
  [[nodiscard]] bool ended() {
    std::lock_guard lock(mutex);
    return finished && queue.empty();
  }
  Wakeup wakeup() {
    std::lock_guard lock(mutex);
    return ready;
  }
  void set_wakeup(Wakeup w) {
    {
      std::lock_guard lock(mutex);
      ready = std::move(w);
    }
    // Frames may have been queued before this wakeup was installed, so it is notified at once;
    // otherwise the owner could sleep until the next frame.
    ready.notify();
  }
};

namespace {

template <class Next>
struct StreamImpl final : WebSocket::Impl, std::enable_shared_from_this<StreamImpl<Next>> {
  // Selects the constructor and whether open performs a TLS handshake.
  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

  explicit StreamImpl(Executor ex) requires(!kTls) : resolver(ex), ws(ex) {}
  StreamImpl(Executor ex, std::shared_ptr<ssl::context> ctx) requires(kTls)
      : tls(std::move(ctx)), resolver(ex), ws(ex, *tls) {}

  // Declared before ws because the constructor passes *tls to it.
  std::shared_ptr<ssl::context> tls;  // outlives the stream that refers to it
  tcp::resolver resolver;
  websocket::stream<Next> ws;
  beast::flat_buffer buffer;
  // Set on the executor by shutdown. From then on a failed read is expected and is not reported as
  // an error.
  bool shut = false;

  // Runs lookup, TCP connect, TLS and HTTP upgrade in that order. Each step reports through ec,
  // and a failure is thrown as WebSocketError, which run_open turns into the attempt's error text.
  Task<void> open(const settings::Url& url, const WebSocketOptions& options) {
    beast::error_code ec;
    const std::string host = strip_brackets(url.host);
    auto results =
        co_await resolver.async_resolve(host, std::to_string(url.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw WebSocketError("WebSocket host lookup failed: " + ec.message());
    co_await beast::get_lowest_layer(ws).async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw WebSocketError("WebSocket connect failed: " + ec.message());
    // Turns off Nagle's delay for small frames. The result is not checked, so a refusal does not
    // end the attempt.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
    if constexpr (kTls) {
      // Sends the host name in the TLS hello (SNI), so a server with several certificates can pick
      // the right one. It has to be set before the handshake.
      if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str()))
        throw WebSocketError("WebSocket TLS set-up failed");
      // Compares the peer's certificate with the host being dialled; the check runs during the
      // handshake, so it must be installed first.
      ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
      co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) throw WebSocketError("WebSocket TLS handshake failed: " + ec.message());
    }
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
    limits.handshake_timeout = websocket::stream_base::none();  // the caller's limit runs on the injected clock
    ws.set_option(limits);
    ws.read_message_max(options.max_message_bytes);
    // Sends each message as a single frame.
    ws.auto_fragment(false);
    // The port appears here just when the URL spelled it out: "example.com:9443" or plain
    // "example.com".
    const std::string host_header = url.explicit_port ? url.host + ":" + std::to_string(url.port) : url.host;
    // An empty path with the query "a=1" gives "/?a=1".
    std::string target = url.path.empty() ? "/" : url.path;
    if (!url.query.empty()) target += "?" + url.query;
    websocket::response_type response;
    co_await ws.async_handshake(response, host_header, target, asio::redirect_error(asio::use_awaitable, ec));
    // The server answered with ordinary HTTP instead of switching protocols, so its status code
    // goes into the message.
    if (ec == websocket::error::upgrade_declined)
      throw WebSocketError(fmt::format("WebSocket handshake declined: HTTP {}", response.result_int()));
    if (ec) throw WebSocketError("WebSocket handshake failed: " + ec.message());
  }

  // Runs on the socket's executor.
  void start_reader(std::size_t queue_limit) {
    max_queued = queue_limit;
    // Captures plain this because the callback is stored in ws, a member of this object; a
    // shared_ptr here would be a cycle that keeps the object alive.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      // A close frame is queued once the read has ended, so it can never be lost to a full
      // queue; a dropped ping or pong report under a flood of messages is harmless. This runs
      // inside the read, so the owner is woken through its queue, not here.
      if (kind == websocket::frame_type::close) return;
      {
        std::lock_guard lock(mutex);
        if (queue.size() >= max_queued) return;
        queue.push_back(
            Item{{kind == websocket::frame_type::ping ? FrameKind::ping : FrameKind::pong, std::string(payload)}, {}});
      }
      wakeup().notify();
    });
    read_next();
  }

  // One read in flight at a time, for as long as the connection lasts and the queue has room.
  void read_next() {
    // The handler's shared_ptr keeps the object alive while the read is pending, even if the owner
    // has let go of it.
    ws.async_read(buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const beast::error_code& ec) {
    bool more = false;
    {
      std::lock_guard lock(mutex);
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto& reason = ws.reason();
          queue.push_back(Item{{FrameKind::close, std::string(reason.reason.data(), reason.reason.size())}, {}});
        } else if (!shut) {
          // After a local shutdown no item is queued; finished alone makes read() return nullopt
          // once the queue is drained.
          queue.push_back(Item{{}, read_error_text(ec)});
        }
        finished = true;
      } else {
        // Pushed without testing for room: pings that arrived during this read may have filled the
        // queue, so it can exceed the limit. With a limit of 1, a ping followed by a message
        // leaves 2 items, and the reader resumes after both are taken.
        queue.push_back(
            Item{{ws.got_text() ? FrameKind::text : FrameKind::binary, beast::buffers_to_string(buffer.data())}, {}});
        // async_read appends to the buffer, so the old message must go before the next read.
        buffer.consume(buffer.size());
        // While paused, unread bytes stay in the socket and TCP flow control slows the sender.
        more = queue.size() < max_queued;
        paused = !more;
      }
    }
    // No read follows an error, so the callback and its raw pointer are dropped.
    if (ec) ws.control_callback();
    if (more) read_next();
    // A plain completion handler on the owner's executor: the owner runs its step right here.
    wakeup().notify_here();
  }

  void resume_reading() override {
    // The taker may be on another thread; dispatching puts both the test of shut and the new read
    // on the executor, in order with shutdown.
    asio::dispatch(ws.get_executor(), [self = this->shared_from_this()] {
      if (!self->shut) self->read_next();
    });
  }

  Task<void> write_ping(std::string payload) override {
    // The protocol caps control frame payloads at 125 bytes, and ping_data has just that fixed
    // capacity.
    if (payload.size() > websocket::ping_data::static_capacity) throw WebSocketError("WebSocket ping payload too long");
    beast::error_code ec;
    co_await ws.async_ping(websocket::ping_data(payload.data(), payload.size()),
                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw WebSocketError("WebSocket write failed: " + ec.message());
  }

  Task<void> write_text(std::string text) override {
    ws.text(true);
    beast::error_code ec;
    // text lives in the coroutine frame, so the buffer stays valid until the write completes.
    // Beast allows one such write at a time per stream, so callers must await one send before
    // starting another.
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw WebSocketError("WebSocket write failed: " + ec.message());
  }

  Task<void> write_close() override {
    beast::error_code ec;
    co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw WebSocketError("WebSocket close failed: " + ec.message());
  }

  void shutdown() override {
    // The handler owns a reference, so this works from ~WebSocket, which releases its own right
    // after. Errors are ignored and a repeated call is harmless.
    asio::dispatch(ws.get_executor(), [self = this->shared_from_this()] {
      // Set before the socket closes, so that the read failing as a result sees it.
      self->shut = true;
      self->resolver.cancel();
      beast::error_code ignored;
      auto& socket = beast::get_lowest_layer(self->ws).socket();
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }
};

using PlainImpl = StreamImpl<beast::tcp_stream>;
using TlsImpl = StreamImpl<beast::ssl_stream<beast::tcp_stream>>;

// Accepts TLS 1.2 and later. An empty ca_bundle selects OpenSSL's default trust locations;
// otherwise the given file is loaded instead.
std::shared_ptr<ssl::context> make_tls_context(const std::string& ca_bundle) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  if (ca_bundle.empty()) ctx->set_default_verify_paths(ec);
  else ctx->load_verify_file(ca_bundle, ec);
  if (ec) throw WebSocketError("WebSocket TLS trust store could not be loaded");
  // Without this a client handshake would go through even when the certificate check fails.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// An empty error means success and a usable impl; on failure impl is null.
struct ConnectResult {
  std::shared_ptr<WebSocket::Impl> impl;
  std::string error;
};

}  // namespace

// Shared by the connecting coroutine, the watchdog and the PendingConnect handle, and alive until
// the last of them drops it.
struct PendingConnect::State {
  // Kept apart from the result, so that a timeout or abort can close a connection still being set
  // up.
  std::shared_ptr<WebSocket::Impl> impl;
  Sender<ConnectResult> tx;
  Receiver<ConnectResult> rx;
  asio::cancellation_signal watchdog;
  bool done = false;
  // Set once wait() has handed the connection over; abort() then leaves it alone.
  bool taken = false;

  // Runs on the connection's executor.
  void finish(ConnectResult result) {
    // The first outcome wins, be it success, failure, timeout or abort; later calls change
    // nothing.
    if (done) return;
    done = true;
    // Ends the watchdog's sleep. If none was spawned, as after a bad URL, the signal has no
    // handler and this does nothing.
    watchdog.emit(asio::cancellation_type::terminal);
    // Closing the socket makes a step still pending in open fail, after which run_open sees done
    // and returns.
    if (!result.error.empty() && impl) impl->shutdown();
    (void)tx.try_send(std::move(result));
  }
};

// ---- WebSocket ------------------------------------------------------------------------------

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
  // Drops the TCP connection without a closing handshake; an owner who wants one awaits close()
  // first.
  if (impl_) impl_->shutdown();
}

Task<std::optional<WebSocketFrame>> WebSocket::read() {
  // Queued frames are handed out before the end is reported, and a wakeup that finds the queue
  // empty just goes round again.
  for (;;) {
    if (auto frame = try_read()) co_return frame;
    if (ended()) co_return std::nullopt;
    auto wakeup = impl_->wakeup();  // named: g++ 12 destroys a co_await's temporaries twice
    co_await wakeup.wait();
  }
}

std::optional<WebSocketFrame> WebSocket::try_read() {
  auto item = impl_->take();
  if (!item) return std::nullopt;
  // The error item has already left the queue and was the reader's last, so it is thrown once and
  // later reads report the end.
  if (item->error) throw WebSocketError(*item->error);
  return std::move(item->frame);
}

bool WebSocket::ended() const { return impl_->ended(); }

void WebSocket::set_wakeup(Wakeup w) { impl_->set_wakeup(std::move(w)); }

Task<void> WebSocket::ping(std::string payload) { return impl_->write_ping(std::move(payload)); }
Task<void> WebSocket::send_text(std::string text) { return impl_->write_text(std::move(text)); }
Task<void> WebSocket::close() { return impl_->write_close(); }

// ---- connecting -----------------------------------------------------------------------------

PendingConnect::PendingConnect(std::shared_ptr<State> state) : state_(std::move(state)) {}
PendingConnect::PendingConnect(PendingConnect&&) noexcept = default;
PendingConnect& PendingConnect::operator=(PendingConnect&& other) noexcept {
  if (this != &other) {
    // The attempt held so far has to be closed before its state is replaced.
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}
PendingConnect::~PendingConnect() { abort(); }

void PendingConnect::abort() {
  // A moved-from handle has a null state, so its destructor does nothing.
  if (!state_ || state_->taken) return;
  state_->finish(ConnectResult{nullptr, "WebSocket connection attempt aborted"});
  // Needed when the attempt had already succeeded but nobody took it: finish then returns early,
  // and this closes the unclaimed connection.
  if (state_->impl) state_->impl->shutdown();
}

Task<std::unique_ptr<WebSocket>> PendingConnect::wait() {
  // The local copy keeps the state alive across the await, even if this handle is destroyed
  // meanwhile.
  auto state = state_;
  if (!state || state->taken) throw WebSocketError("WebSocket connection attempt already taken");
  auto result = co_await state->rx.receive();
  if (!result) throw WebSocketError("WebSocket connection attempt aborted");
  if (!result->error.empty()) throw WebSocketError(result->error);
  state->taken = true;
  co_return std::make_unique<WebSocket>(std::move(result->impl));
}

namespace {

// A template because open and start_reader belong to StreamImpl and are not part of the Impl
// interface.
template <class ImplT>
Task<void> run_open(std::shared_ptr<PendingConnect::State> state, std::shared_ptr<ImplT> impl, settings::Url url,
                    WebSocketOptions options) {
  std::string error;
  try {
    co_await impl->open(url, options);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (state->done) co_return;  // timed out or aborted meanwhile; the socket is already closed
  // A limit of 0 becomes 1: no queue size is below 0, so the reader would pause after its first
  // message and not resume.
  if (error.empty()) impl->start_reader(options.max_queued_frames == 0 ? 1 : options.max_queued_frames);
  state->finish(ConnectResult{error.empty() ? std::shared_ptr<WebSocket::Impl>(impl) : nullptr, error});
}

// Runs beside run_open, so one limit covers lookup, connect, TLS and upgrade together.
Task<void> run_watchdog(std::shared_ptr<PendingConnect::State> state, std::chrono::milliseconds limit,
                        std::shared_ptr<Clock> clock) {
  try {
    co_await sleep_for(limit, std::move(clock));
  } catch (const std::exception&) {
    co_return;  // the handshake finished first
  }
  state->finish(ConnectResult{nullptr, fmt::format("WebSocket handshake timed out after {} ms", limit.count())});
}

}  // namespace

Task<PendingConnect> start_connect(std::string url_text, WebSocketOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<PendingConnect::State>();
  // One slot is enough, since done lets a single result through, and it holds that result until
  // wait() asks for it.
  auto [tx, rx] = make_channel<ConnectResult>(1);
  state->tx = std::move(tx);
  state->rx = std::move(rx);

  settings::Url url;
  try {
    url = settings::parse_url(url_text);
    if (url.scheme != "ws" && url.scheme != "wss") throw WebSocketError("WebSocket URL scheme must be ws or wss");
  } catch (const std::exception& e) {
    // Errors in the URL are not thrown from here; they are stored and surface in wait(), like
    // those of the network.
    state->finish(ConnectResult{nullptr, e.what()});
    co_return PendingConnect(state);
  }
  if (!options.clock) options.clock = default_clock();

  try {
    if (url.secure()) {
      auto ctx = make_tls_context(options.ca_bundle);
      auto impl = std::make_shared<TlsImpl>(ex, std::move(ctx));
      // Stored before the coroutine is spawned, so a timeout or abort can reach the socket from
      // the start.
      state->impl = impl;
      asio::co_spawn(ex, run_open(state, impl, url, options), asio::detached);
    } else {
      auto impl = std::make_shared<PlainImpl>(ex);
      state->impl = impl;
      asio::co_spawn(ex, run_open(state, impl, url, options), asio::detached);
    }
  } catch (const std::exception& e) {
    state->finish(ConnectResult{nullptr, e.what()});
    co_return PendingConnect(state);
  }
  // Binding the slot lets finish cancel the sleep; otherwise the watchdog would hold the state
  // until the full limit had passed.
  asio::co_spawn(ex, run_watchdog(state, options.handshake_timeout, options.clock),
                 asio::bind_cancellation_slot(state->watchdog.slot(), asio::detached));
  co_return PendingConnect(state);
}

Task<std::unique_ptr<WebSocket>> connect(std::string url, WebSocketOptions options) {
  // If this coroutine is destroyed while waiting, pending goes with it and its destructor aborts
  // the attempt.
  auto pending = co_await start_connect(std::move(url), std::move(options));
  co_return co_await pending.wait();
}

}  // namespace norvane::platform
