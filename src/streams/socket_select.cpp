#include "streams/socket_select.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <random>

namespace norvane::streams::detail {

namespace asio = boost::asio;

bool is_aborted(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    // Any other failure is not a cancellation.
  }
  return false;
}

std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    // Not a std::exception: no text to give; answered as unknown below.
  }
  return "unknown error";
}

unsigned random_start() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return static_cast<unsigned>(engine() % 3);
}

Polled poll(unsigned source, Stash& stash, platform::WebSocket& ws, platform::Receiver<std::string>& rx,
            bool tick_due) {
  if (source == 1) return Polled{tick_due ? Step::tick : Step::none, {}};
  if (source == 2) {
    std::optional<std::optional<std::string>> item = std::move(stash.control);
    stash.control.reset();
    if (!item) {
      if (auto text = rx.try_receive()) item.emplace(std::move(text));
      else if (rx.closed()) item.emplace(std::nullopt);
    }
    if (!item) return {};
    if (!*item) return Polled{Step::control_closed, {}};
    return Polled{**item == "disconnect" ? Step::control_disconnect : Step::control_other, {}};
  }
  std::optional<platform::WebSocketFrame> frame = std::move(stash.frame);
  stash.frame.reset();
  if (!frame && !stash.read_error && !stash.stream_ended) {
    try {
      frame = ws.try_read();
    } catch (const std::exception& e) {
      stash.read_error = e.what();
    }
    if (!frame && !stash.read_error && ws.ended()) stash.stream_ended = true;
  }
  if (frame) {
    switch (frame->kind) {
      case platform::FrameKind::text:
        return Polled{Step::text, std::move(frame->payload)};
      case platform::FrameKind::pong:
        return Polled{Step::pong, {}};
      case platform::FrameKind::close:
        return Polled{Step::close, {}};
      case platform::FrameKind::binary:
      case platform::FrameKind::ping:
        return Polled{Step::ignored, {}};
    }
  }
  if (stash.read_error) return Polled{Step::read_error, *stash.read_error};
  if (stash.stream_ended) return Polled{Step::ended, {}};
  return {};
}

}  // namespace norvane::streams::detail
