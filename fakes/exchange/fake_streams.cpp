/*
 * Serves the websocket side of a test server: it takes over upgraded sockets, answers the
 * handshake as scripted, then reads and writes frames and records what each client did. An upgrade
 * enters through accept, which registers the connection and starts one session coroutine on the
 * socket's executor. Calls from other threads reach a socket only through post_to, which posts
 * work to that executor, so socket state needs no lock. The recorded data and the settings are
 * shared between threads under one mutex, and recorded changes bump a counter that wait watches.
 * stop must run while the executors still turn, because it waits for the closes it posts.
 */
#include "exchange/fake_streams.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "common/loopback_upgrade.hpp"

namespace norvane::fakes {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// These are the low four bits of a frame's first byte. Values from 0x8 up are control frames,
// which may arrive between the fragments of a message.
enum Opcode : std::uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// Builds one complete, unmasked frame, as a server must send it: 0x80 marks it as final. The
// length takes the shortest form: 5 bytes of payload give the single length byte 5, while 300
// gives 126, 0x01, 0x2C.
std::string frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  // Ten bytes is the largest header written here: two fixed bytes plus an eight-byte length.
  out.reserve(payload.size() + 10);
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

// Computes the handshake proof of RFC 6455: SHA-1 over the client's key text, not decoded, plus
// the protocol's fixed GUID, then base64. The 20-byte digest becomes 28 characters; the buffer
// also has room for the terminating zero that EVP_EncodeBlock writes but does not count.
std::string accept_key(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::array<unsigned char, 64> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

std::string reason_of(unsigned status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 418:
      return "I'm a teapot";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Refused";
  }
}

// Takes the names from the first "streams=" pair and ignores later ones: "x=1&streams=a/b" gives
// "a" and "b". Names are not percent-decoded, a doubled slash yields an empty name, and a trailing
// slash adds nothing.
std::vector<std::string> split_streams(const std::string& query) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (pair.rfind("streams=", 0) == 0) {
      std::string list = pair.substr(8);
      std::size_t p = 0;
      while (p < list.size()) {
        auto slash = list.find('/', p);
        out.push_back(list.substr(p, slash == std::string::npos ? std::string::npos : slash - p));
        if (slash == std::string::npos) break;
        p = slash + 1;
      }
      break;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The mutex guards every field of this struct, while the fields of a Conn belong to its executor.
// It is shared because session coroutines and write handlers hold a reference and may outlive the
// FakeStreams object.
struct FakeStreams::Impl : std::enable_shared_from_this<Impl> {
  struct Conn {
    explicit Conn(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    // Touched on the socket's executor only.
    std::deque<std::string> outbox;
    // True while an async_write is in flight. A second write started meanwhile could mix its bytes
    // into the first, so queue only appends then.
    bool writing = false;
    // The close happens once the outbox is empty, so the last bytes still go out.
    bool close_after_write = false;
    // Set once by finish; from then on queue discards whatever it is given.
    bool ended = false;
  };

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  // Counts changes, so wait can tell that something happened even between its check and its sleep.
  std::uint64_t version = 0;
  std::function<std::int64_t()> now = steady_ms;
  Handshake default_handshake;
  std::deque<Handshake> handshakes;
  bool answer_pings = true;
  bool stopped = false;
  UpgradeGate gate;
  // Entries stay after a connection ends, so tests can still inspect it.
  std::map<std::uint64_t, StreamConnection> infos;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;

  // Copies the clock function and calls it without the lock, so a time source may take locks of
  // its own or call back into this object.
  std::int64_t time_now() {
    std::function<std::int64_t()> f;
    {
      std::lock_guard lock(mu);
      f = now;
    }
    return f();
  }

  // Runs the change with the mutex held, so it must not call time_now or anything else that locks
  // it. Callers therefore read the clock first and capture the value.
  template <class F>
  void update(std::uint64_t id, F&& change) {
    {
      std::lock_guard lock(mu);
      auto it = infos.find(id);
      if (it != infos.end()) change(it->second);
      ++version;
    }
    changed.notify_all();
  }

  void accept(UpgradeContext&& ctx) {
    StreamConnection info;
    info.id = ctx.connection_id;
    const std::string target(ctx.request.target());
    const auto q = target.find('?');
    info.path = target.substr(0, q);
    if (q != std::string::npos) info.query = target.substr(q + 1);
    info.streams = split_streams(info.query);
    const std::string key(ctx.request["Sec-WebSocket-Key"]);
    auto conn = std::make_shared<Conn>(std::move(ctx.socket));
    // Frames go out as they are pushed: with Nagle's algorithm a small frame waits for the
    // client's delayed acknowledgement of the last one, about 40 ms, and every latency measured
    // through this fake would carry that wait.
    boost::system::error_code no_delay_error;
    conn->socket.set_option(tcp::no_delay(true), no_delay_error);
    // The gate is user code, so it is copied under the lock and called outside it.
    UpgradeGate check;
    {
      std::lock_guard lock(mu);
      check = gate;
    }
    std::optional<Handshake> gated = check ? check(info.path) : std::nullopt;
    Handshake hs;
    {
      std::lock_guard lock(mu);
      // Checked under the same lock that registers the connection: either stop finds it in the
      // map, or this returns and the socket closes with its last owner.
      if (stopped) return;
      // A gate's answer wins and leaves the scripted queue untouched; next comes the oldest queued
      // handshake, and the default is copied so that it can serve again.
      if (gated) {
        hs = std::move(*gated);
      } else if (!handshakes.empty()) {
        hs = std::move(handshakes.front());
        handshakes.pop_front();
      } else {
        hs = default_handshake;
      }
      infos[info.id] = info;
      conns[info.id] = conn;
      ++version;
    }
    changed.notify_all();
    // Registration comes first, so the session's updates find their entry. Key and handshake are
    // passed by value because the coroutine outlives this call.
    asio::co_spawn(conn->socket.get_executor(), session(shared_from_this(), conn, info.id, key, std::move(hs)),
                   asio::detached);
  }

  // The single end of every connection, run on its executor; repeated calls do nothing. Cancelling
  // the timer wakes a session still in its handshake delay, and closing the socket makes pending
  // reads and writes fail. The outbox is left alone because a write in flight may still point into
  // its front element.
  void finish(const std::shared_ptr<Conn>& conn, std::uint64_t id) {
    if (conn->ended) return;
    conn->ended = true;
    boost::system::error_code ignored;
    conn->timer.cancel();
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn->socket.close(ignored);
    const auto t = time_now();
    update(id, [t](StreamConnection& c) {
      // A connection that was refused or held never opened, yet still gets an end time here.
      if (c.open || c.closed_ms == 0) c.closed_ms = t;
      c.open = false;
    });
  }

  // On the socket's executor.
  void queue(const std::shared_ptr<Conn>& conn, std::uint64_t id, std::string bytes, bool then_close) {
    if (conn->ended) return;
    conn->outbox.push_back(std::move(bytes));
    if (then_close) conn->close_after_write = true;
    if (!conn->writing) write_next(conn, id);
  }

  void write_next(const std::shared_ptr<Conn>& conn, std::uint64_t id) {
    if (conn->outbox.empty()) {
      conn->writing = false;
      if (conn->close_after_write) finish(conn, id);
      return;
    }
    conn->writing = true;
    auto self = shared_from_this();
    // The buffer points into the front string, so that element is popped only in the handler.
    // Appending to a deque does not move existing elements, so queue may add frames meanwhile.
    asio::async_write(conn->socket, asio::buffer(conn->outbox.front()),
                      [self, conn, id](boost::system::error_code ec, std::size_t) {
                        conn->outbox.pop_front();
                        if (ec) {
                          self->finish(conn, id);
                          return;
                        }
                        self->write_next(conn, id);
                      });
  }

  // Runs one connection from handshake to end. The parameters are values, so the coroutine frame
  // keeps the shared objects alive across each suspension.
  static asio::awaitable<void> session(std::shared_ptr<Impl> self, std::shared_ptr<Conn> conn, std::uint64_t id,
                                       std::string key, Handshake hs) {
    boost::system::error_code ec;
    if (hs.hold) {
      // Wait for the client to give up; anything it sends is ignored.
      std::array<char, 512> sink{};
      for (;;) {
        co_await conn->socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      self->finish(conn, id);
      co_return;
    }
    if (hs.delay.count() > 0) {
      conn->timer.expires_after(hs.delay);
      co_await conn->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // finish may have run during the delay, for example through stop, and then the socket is
      // already closed.
      if (conn->ended) co_return;
    }
    if (hs.status != 101 || key.empty()) {
      // A handshake scripted as 101 cannot be completed without the client's key, so it turns into
      // a 400.
      const unsigned status = hs.status == 101 ? 400 : hs.status;
      std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(hs.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + hs.body;
      self->queue(conn, id, std::move(answer), true);
      co_return;
    }
    // Queued before the connection is marked open: post_to picks only open connections, so no
    // pushed frame can get ahead of this answer in the outbox.
    self->queue(conn, id,
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                    accept_key(key) + "\r\n\r\n",
                false);
    const auto opened = self->time_now();
    self->update(id, [opened](StreamConnection& c) {
      c.upgraded = true;
      c.open = true;
      c.opened_ms = opened;
    });

    std::string message;
    std::uint8_t message_opcode = kText;
    for (;;) {
      std::array<unsigned char, 2> head{};
      co_await asio::async_read(conn->socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      const bool fin = (head[0] & 0x80) != 0;
      const std::uint8_t opcode = head[0] & 0x0F;
      const bool masked = (head[1] & 0x80) != 0;
      // Values up to 125 are the length itself; 126 and 127 announce a two-byte or eight-byte
      // big-endian length. Extension bytes 0x01, 0x2C give 300.
      std::uint64_t len = head[1] & 0x7F;
      if (len == 126) {
        std::array<unsigned char, 2> ext{};
        co_await asio::async_read(conn->socket, asio::buffer(ext), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        len = (std::uint64_t{ext[0]} << 8) | ext[1];
      } else if (len == 127) {
        std::array<unsigned char, 8> ext{};
        co_await asio::async_read(conn->socket, asio::buffer(ext), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        len = 0;
        for (unsigned char b : ext) len = (len << 8) | b;
      }
      // The length comes from the client, so it is bounded at 64 MiB before the payload is
      // allocated; beyond that the connection ends without a close frame.
      if (len > 64 * 1024 * 1024) break;
      std::array<unsigned char, 4> mask{};
      if (masked) {
        co_await asio::async_read(conn->socket, asio::buffer(mask), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      std::string payload(static_cast<std::size_t>(len), '\0');
      if (len > 0) {
        co_await asio::async_read(conn->socket, asio::buffer(payload), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (masked)
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

      if (opcode == kPing) {
        const auto t = self->time_now();
        bool answer = true;
        {
          std::lock_guard lock(self->mu);
          answer = self->answer_pings;
        }
        // The ping is recorded even when answering is switched off, so a test can see pings that
        // got no pong.
        self->update(id, [t](StreamConnection& c) { c.pings.push_back(t); });
        if (answer) self->queue(conn, id, frame(kPong, payload), false);
      } else if (opcode == kPong) {
        self->update(id, [](StreamConnection& c) { ++c.pongs; });
      } else if (opcode == kClose) {
        self->update(id, [](StreamConnection& c) { c.client_closed = true; });
        // Returns only the two-byte status code, or nothing if the client sent none. The session
        // can end here because write_next calls finish once the outbox has drained.
        self->queue(conn, id, frame(kClose, payload.substr(0, 2)), true);
        co_return;
      } else {
        // A message can span frames: a text frame "He" without the final bit, then a continuation
        // "llo" with it, is recorded as "Hello". Control frames are handled above and leave the
        // partial message intact. Binary messages are read but not recorded.
        if (opcode != kContinuation) {
          message_opcode = opcode;
          message.clear();
        }
        message += payload;
        if (fin) {
          if (message_opcode == kText)
            self->update(id, [&message](StreamConnection& c) { c.texts.push_back(message); });
          message.clear();
        }
      }
    }
    self->finish(conn, id);
  }

  // Posts the action to the chosen connection, or to all open ones for kAll, and returns how many
  // were chosen. That is not a delivery count: a connection may end before its action runs, and
  // queue then drops the bytes.
  std::size_t post_to(std::uint64_t target,
                      std::function<void(Impl&, const std::shared_ptr<Conn>&, std::uint64_t)> act) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Conn>>> chosen;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, conn] : conns) {
        if (target != kAll && id != target) continue;
        auto info = infos.find(id);
        if (info == infos.end() || !info->second.open) continue;
        chosen.emplace_back(id, conn);
      }
    }
    for (auto& [id, conn] : chosen) {
      asio::post(conn->socket.get_executor(), [self = shared_from_this(), conn, id, act] { act(*self, conn, id); });
    }
    return chosen.size();
  }
};

FakeStreams::FakeStreams(LoopbackServer& server) : impl_(std::make_shared<Impl>()) {
  // The server keeps this handler, so it holds only a weak reference: upgrades arriving after this
  // object and its sessions are gone are ignored.
  std::weak_ptr<Impl> weak = impl_;
  server.set_upgrade_handler("/", [weak](UpgradeContext&& ctx) {
    if (auto impl = weak.lock()) impl->accept(std::move(ctx));
  });
}

FakeStreams::~FakeStreams() { stop(); }

void FakeStreams::stop() {
  std::map<std::uint64_t, std::shared_ptr<Impl::Conn>> conns;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    // Works on a copy because finish locks the mutex through time_now and update; holding it while
    // waiting would block the closes.
    conns = impl_->conns;
  }
  // Runs each close on the connection's executor and waits for it, so nothing of ours touches a
  // socket once the server goes on to stop.
  for (auto& [id, conn] : conns) {
    std::promise<void> done;
    auto f = done.get_future();
    asio::post(conn->socket.get_executor(), [impl = impl_, conn = conn, id = id, &done] {
      impl->finish(conn, id);
      done.set_value();
    });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) continue;
  }
  std::lock_guard lock(impl_->mu);
  // Only the sockets are released; the recorded connections remain readable after stopping.
  impl_->conns.clear();
}

void FakeStreams::set_time_source(std::function<std::int64_t()> now_ms) {
  std::lock_guard lock(impl_->mu);
  // An empty function brings back the steady clock.
  impl_->now = now_ms ? std::move(now_ms) : steady_ms;
}

void FakeStreams::set_default_handshake(Handshake handshake) {
  std::lock_guard lock(impl_->mu);
  impl_->default_handshake = std::move(handshake);
}

void FakeStreams::enqueue_handshake(Handshake handshake) {
  std::lock_guard lock(impl_->mu);
  impl_->handshakes.push_back(std::move(handshake));
}

void FakeStreams::set_upgrade_gate(UpgradeGate gate) {
  std::lock_guard lock(impl_->mu);
  impl_->gate = std::move(gate);
}

void FakeStreams::set_answer_pings(bool answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answer_pings = answer;
}

// The frame is encoded once and shared by the posted actions; each connection's outbox then gets
// its own copy.
std::size_t FakeStreams::push_text(std::uint64_t connection, std::string text) {
  auto bytes = std::make_shared<std::string>(frame(kText, text));
  return impl_->post_to(
      connection, [bytes](Impl& impl, const auto& conn, std::uint64_t id) { impl.queue(conn, id, *bytes, false); });
}

std::size_t FakeStreams::push_binary(std::uint64_t connection, std::string data) {
  auto bytes = std::make_shared<std::string>(frame(kBinary, data));
  return impl_->post_to(
      connection, [bytes](Impl& impl, const auto& conn, std::uint64_t id) { impl.queue(conn, id, *bytes, false); });
}

std::size_t FakeStreams::push_ping(std::uint64_t connection, std::string payload) {
  // Control frames may carry at most 125 bytes, so a longer payload is cut.
  auto bytes = std::make_shared<std::string>(frame(kPing, payload.substr(0, 125)));
  return impl_->post_to(
      connection, [bytes](Impl& impl, const auto& conn, std::uint64_t id) { impl.queue(conn, id, *bytes, false); });
}

std::size_t FakeStreams::push_pong(std::uint64_t connection, std::string payload) {
  auto bytes = std::make_shared<std::string>(frame(kPong, payload.substr(0, 125)));
  return impl_->post_to(
      connection, [bytes](Impl& impl, const auto& conn, std::uint64_t id) { impl.queue(conn, id, *bytes, false); });
}

std::size_t FakeStreams::send_close(std::uint64_t connection, std::uint16_t code, std::string reason) {
  std::string payload;
  // The code goes first in big-endian order: 1000 becomes 0x03, 0xE8. It uses two of the 125 bytes
  // allowed, which leaves 123 for the reason.
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload += reason.substr(0, 123);
  auto bytes = std::make_shared<std::string>(frame(kClose, payload));
  // The connection stays open for the client's answering close frame.
  return impl_->post_to(
      connection, [bytes](Impl& impl, const auto& conn, std::uint64_t id) { impl.queue(conn, id, *bytes, false); });
}

// Closes without a close frame, and frames still waiting in the outbox are lost. Connections still
// in their handshake are not reached, since post_to takes only open ones.
std::size_t FakeStreams::drop(std::uint64_t connection) {
  return impl_->post_to(connection, [](Impl& impl, const auto& conn, std::uint64_t id) { impl.finish(conn, id); });
}

std::vector<StreamConnection> FakeStreams::connections() const {
  std::lock_guard lock(impl_->mu);
  std::vector<StreamConnection> out;
  for (const auto& [id, info] : impl_->infos) out.push_back(info);
  return out;
}

std::optional<StreamConnection> FakeStreams::connection(std::uint64_t id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->infos.find(id);
  if (it == impl_->infos.end()) return std::nullopt;
  return it->second;
}

// Ids come in ascending order, as the map keeps them; an empty prefix matches every open
// connection.
std::vector<std::uint64_t> FakeStreams::live(std::string_view path_prefix) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::uint64_t> out;
  for (const auto& [id, info] : impl_->infos)
    if (info.open && std::string_view(info.path).starts_with(path_prefix)) out.push_back(id);
  return out;
}

// Runs the predicate without the lock, so it may call the other methods here. The limit is real
// time, whatever time source is set.
bool FakeStreams::wait(const std::function<bool()>& predicate, std::chrono::milliseconds real_limit) const {
  const auto deadline = std::chrono::steady_clock::now() + real_limit;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(impl_->mu);
      // Read before the predicate runs: if a change lands while it is being evaluated, the counter
      // already differs and the wait below returns at once instead of missing it.
      seen = impl_->version;
    }
    if (predicate()) return true;
    std::unique_lock lock(impl_->mu);
    // On timeout the predicate gets a last look, which also catches conditions that depend on
    // something other than recorded changes.
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->version != seen; })) return predicate();
  }
}

}  // namespace norvane::fakes
