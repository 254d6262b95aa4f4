#pragma once
// What the stream connections share for their select loop: a frame, a ping tick or a control
// text, each looked at without waiting in rotation from a random start (so no source starves
// another), and what a wait took from a source but has not been handled yet.
// Internal to the streams folder.
#include <exception>
#include <optional>
#include <string>

#include "platform/sync.hpp"
#include "platform/websocket.hpp"

namespace norvane::streams::detail {

// True for Asio's operation_aborted (a cancelled wait).
[[nodiscard]] bool is_aborted(const std::exception_ptr& e);
// what() of the failure, "unknown error" for one that is not a std::exception.
[[nodiscard]] std::string error_text(const std::exception_ptr& e);
// 0, 1 or 2.
[[nodiscard]] unsigned random_start();

// What the main loop's select took from its three sources but has not handled yet.
struct Stash {
  std::optional<platform::WebSocketFrame> frame;
  std::optional<std::string> read_error;
  bool stream_ended = false;
  std::optional<std::optional<std::string>> control;  // inner nullopt: channel closed

  [[nodiscard]] bool has_frame() const { return frame || read_error || stream_ended; }
};

enum class Step {
  none,
  text,
  pong,
  close,
  ignored,
  read_error,
  ended,
  tick,
  control_disconnect,
  control_other,
  control_closed,
};

struct Polled {
  Step step = Step::none;
  std::string text;  // the frame's text, or the read error
};

// Looks at one source (0 the socket, 1 the tick, 2 the control channel) without waiting. Kept out
// of the coroutines so that no frame or text lives across their suspension points.
Polled poll(unsigned source, Stash& stash, platform::WebSocket& ws, platform::Receiver<std::string>& rx, bool tick_due);

}  // namespace norvane::streams::detail
