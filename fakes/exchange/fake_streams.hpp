#pragma once
// FakeStreams: the exchange's websocket side on a LoopbackServer (plain ws:// on 127.0.0.1), for
// the market stream's tests, the account stream's and the fake_exchange program.
//
// Contract:
// - Takes every upgrade request of its server, on any path ("/market/stream", "/stream",
//   "/private/ws/<listenKey>", ...); each connection keeps the server's connection id. The
//   combined stream's `streams=` query is split at "/" and recorded as the subscription list.
// - The handshake of the next upgrade follows the first enqueued Handshake, else the default
//   one: accept (101), refuse with a status, answer after a real-time delay, or hold (never
//   answer) until the client gives up.
// - Frames are framed here, not by a websocket library, so a test can do what a real server may:
//   push text (JSON or anything else), binary frames and server pings, send a close frame,
//   drop the TCP connection without one, or stay silent. Client pings are counted and stamped
//   with the time source (default: milliseconds of the steady clock) and answered with a pong
//   unless set_answer_pings(false). Client texts and close frames are recorded.
// - Push functions take a connection id, or kAll for every open connection; they answer how many
//   connections the frame was queued for. Frames to one connection go out in push order.
// - stop() (also the destructor) closes every connection; call it before the server stops.
// - All members are thread-safe; wait() blocks the calling (test) thread until its predicate
//   holds, re-checking whenever a connection changes, or until the real-time limit passes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback_server.hpp"

namespace norvane::fakes {

struct Handshake {
  unsigned status = 101;  // any other status refuses the upgrade with it
  std::string body;       // body of a refusal
  std::chrono::milliseconds delay{0};
  bool hold = false;  // never answer

  [[nodiscard]] static Handshake accept() { return {}; }
  [[nodiscard]] static Handshake refuse(unsigned status, std::string body = {}) { return {status, std::move(body)}; }
  [[nodiscard]] static Handshake held() { return {101, {}, std::chrono::milliseconds{0}, true}; }
};

struct StreamConnection {
  std::uint64_t id = 0;
  std::string path;
  std::string query;
  std::vector<std::string> streams;  // `streams=` of the query, split at "/"
  bool upgraded = false;             // the handshake was accepted
  bool open = false;                 // upgraded and not yet closed
  bool client_closed = false;        // the client sent a close frame
  std::int64_t opened_ms = 0;        // time source at the upgrade
  std::int64_t closed_ms = 0;        // time source when the connection ended
  std::vector<std::int64_t> pings;   // time source at each client ping
  std::size_t pongs = 0;             // unsolicited or answering pongs from the client
  std::vector<std::string> texts;    // text frames from the client
};

class FakeStreams {
 public:
  static constexpr std::uint64_t kAll = 0;

  explicit FakeStreams(LoopbackServer& server);
  ~FakeStreams();
  FakeStreams(const FakeStreams&) = delete;
  FakeStreams& operator=(const FakeStreams&) = delete;

  void stop();

  void set_time_source(std::function<std::int64_t()> now_ms);
  void set_default_handshake(Handshake handshake);
  void enqueue_handshake(Handshake handshake);
  void set_answer_pings(bool answer);
  // Consulted first for every upgrade (outside the fake's lock) with the request's path: a
  // handshake it answers is used instead of the queued or default one. Null removes it.
  using UpgradeGate = std::function<std::optional<Handshake>(const std::string& path)>;
  void set_upgrade_gate(UpgradeGate gate);

  std::size_t push_text(std::uint64_t connection, std::string text);
  std::size_t push_binary(std::uint64_t connection, std::string data);
  std::size_t push_ping(std::uint64_t connection, std::string payload = {});
  std::size_t push_pong(std::uint64_t connection, std::string payload = {});
  std::size_t send_close(std::uint64_t connection, std::uint16_t code = 1000, std::string reason = {});
  // Closes the TCP connection without a close frame.
  std::size_t drop(std::uint64_t connection);

  // Every connection that asked for an upgrade, in order of arrival.
  [[nodiscard]] std::vector<StreamConnection> connections() const;
  [[nodiscard]] std::optional<StreamConnection> connection(std::uint64_t id) const;
  // Ids of open connections whose path starts with path_prefix.
  [[nodiscard]] std::vector<std::uint64_t> live(std::string_view path_prefix = "") const;
  [[nodiscard]] bool wait(const std::function<bool()>& predicate,
                          std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace norvane::fakes
