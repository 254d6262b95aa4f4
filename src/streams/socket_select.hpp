#pragma once
// The select loop the stream connections share over their three sources: a frame, a ping tick or
// a control text. Each turn looks at the three without waiting, in rotation from a random start
// (so no source starves another); only when none is ready does it wait, on one wake-up that all
// three notify. A wait takes nothing from a source: what arrives while the loop is busy stays
// queued in its source (the socket keeps one read in flight throughout) for a later turn.
// Internal to the streams folder.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "platform/websocket.hpp"

namespace norvane::streams::detail {

// True for Asio's operation_aborted (a cancelled wait).
[[nodiscard]] bool is_aborted(const std::exception_ptr& e);
// what() of the failure, "unknown error" for one that is not a std::exception.
[[nodiscard]] std::string error_text(const std::exception_ptr& e);
// 0, 1 or 2.
[[nodiscard]] unsigned random_start();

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

// One connection's select. Must not outlive the socket or the channel; it hooks its wake-up into
// both and unhooks it when destroyed. Used from the connection's own task only.
class Select {
 public:
  Select(platform::WebSocket& ws, platform::Receiver<std::string>& rx, std::shared_ptr<platform::Clock> clock);
  ~Select();
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // The next step of the loop, waiting until one of the sources has one; a tick once the clock
  // has reached `tick`. A socket whose stream has ended answers Step::ended from then on.
  platform::Task<Polled> wait_any(platform::Clock::steady_time tick);

 private:
  Polled take(platform::Clock::steady_time tick);
  Polled poll(unsigned source, bool tick_due);
  void arm(platform::Clock::steady_time tick);
  void settle(Step step);

  platform::WebSocket& ws_;
  platform::Receiver<std::string>& rx_;
  std::shared_ptr<platform::Clock> clock_;
  platform::Wakeup wake_;
  bool armed_ = false;
  platform::Clock::steady_time armed_at_{};
  platform::Clock::TimerId timer_ = 0;
};

// Waits until `deadline` on the clock or for the next control text, whichever comes first.
// Answers the text taken (also one that arrived as the deadline passed), nothing when the
// deadline came first or the channel is closed.
[[nodiscard]] platform::Task<std::optional<std::string>> text_before(platform::Clock::steady_time deadline,
                                                                     std::shared_ptr<platform::Clock> clock,
                                                                     platform::Receiver<std::string>& rx);

// What the race of an opening handshake against the control texts answered.
enum class Connect {
  connected,
  control,  // a control text; the caller decides whether it stops the connection
  control_closed,
  failed,
};

struct Connecting {
  Connect what = Connect::connected;
  std::string text;                             // the control text, or the connect failure's text
  std::unique_ptr<platform::WebSocket> socket;  // the open socket, when connected
};

// One connection's opening handshake raced against its control texts, one event per next().
// When the handshake ends in the same turn as a control text arrives, the text is answered first
// and the handshake's end on the following call: a caller that stops on the text drops the socket
// with this object, one that waits on loses nothing. Must not outlive the pending connect or the
// channel; used from the connection's own task only.
class ConnectRace {
 public:
  ConnectRace(platform::PendingConnect& pending, platform::Receiver<std::string>& rx);

  platform::Task<Connecting> next();

 private:
  platform::PendingConnect& pending_;
  platform::Receiver<std::string>& rx_;
  std::optional<Connecting> held_;
};

}  // namespace norvane::streams::detail
