#pragma once
// WebSocket: the program's one websocket client (market and account streams), Boost.Beast over
// OpenSSL on the async runtime, for wss:// and plain ws:// (loopback tests).
//
// Contract:
// - start_connect() begins resolve, TCP connect, TLS (wss: certificate and host name checked,
//   SNI sent) and the opening handshake on the calling task's executor, and answers at once with
//   a PendingConnect; its wait() answers the open socket or throws WebSocketError. A handshake
//   that has not finished within handshake_timeout (measured on the options' clock) fails with
//   "WebSocket handshake timed out after {ms} ms"; abort() gives it up at once. connect() is both
//   in one await.
// - A declined upgrade fails with "WebSocket handshake declined: HTTP {status}". Error texts never
//   carry the URL (an account stream's path holds its listen key).
// - Once open, the socket reads continuously (one read in flight) into a queue of received
//   frames, pausing while max_queued_frames wait there. read() answers every frame in arrival
//   order: text and binary messages, and the ping, pong and close control frames. Server pings
//   are answered by the client itself. After a close frame, read() answers std::nullopt (end of
//   stream); a connection that breaks without a close frame throws WebSocketError ("WebSocket
//   connection reset without closing handshake" for a plain TCP end).
// - ping(), send_text() and close() write; at most one write may be in flight at a time, alongside
//   any number of reads. read() and the writes honour Asio cancellation, a cancelled read takes no
//   frame.
// - Dropping the last handle closes the TCP connection without a close frame.
// - All members must be called from tasks on the executor the socket was opened on (the task's
//   strand), which keeps Beast's single-threaded stream safe.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"

namespace norvane::platform {

class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FrameKind { text, binary, ping, pong, close };

struct WebSocketFrame {
  FrameKind kind = FrameKind::text;
  std::string payload;
};

struct WebSocketOptions {
  std::chrono::milliseconds handshake_timeout{15000};
  std::shared_ptr<Clock> clock;  // null: the process default clock
  std::string ca_bundle;         // empty: the system's trust store
  std::size_t max_message_bytes = std::size_t{16} * 1024 * 1024;
  // Received messages held before reading from the socket pauses until the owner catches up.
  std::size_t max_queued_frames = 4096;
};

class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next frame; std::nullopt once the stream has ended after a close frame.
  Task<std::optional<WebSocketFrame>> read();
  // A frame already received, without waiting; std::nullopt when none is queued. Throws like read().
  [[nodiscard]] std::optional<WebSocketFrame> try_read();
  // True once the stream has ended and every frame before the end has been read.
  [[nodiscard]] bool ended() const;
  // w is notified whenever a frame is queued or the stream ends (and at once, in case either
  // happened already), in place of the socket's own wake-up that read() waits on. For an owner
  // waiting on the socket and other sources at once; read() then waits on w too.
  void set_wakeup(Wakeup w);
  // A ping with the given payload (at most 125 bytes), written and flushed.
  Task<void> ping(std::string payload = {});
  Task<void> send_text(std::string text);
  // Sends a normal close frame; reads then drain to the server's answer and end.
  Task<void> close();

 private:
  std::shared_ptr<Impl> impl_;
};

// An opening handshake in progress.
class PendingConnect {
 public:
  struct State;
  explicit PendingConnect(std::shared_ptr<State> state);
  ~PendingConnect();
  PendingConnect(PendingConnect&&) noexcept;
  PendingConnect& operator=(PendingConnect&&) noexcept;

  // The open socket, or WebSocketError. One call per PendingConnect.
  Task<std::unique_ptr<WebSocket>> wait();
  // Gives the attempt up: the socket is closed and a later wait() fails. Destroying an unfinished
  // PendingConnect aborts it too.
  void abort();

 private:
  std::shared_ptr<State> state_;
};

// Starts opening url (ws:// or wss://). An invalid URL fails the wait with its parse error.
Task<PendingConnect> start_connect(std::string url, WebSocketOptions options = {});
Task<std::unique_ptr<WebSocket>> connect(std::string url, WebSocketOptions options = {});

}  // namespace norvane::platform
