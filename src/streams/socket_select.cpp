#include "streams/socket_select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <random>
#include <utility>

namespace norvane::streams::detail {

namespace asio = boost::asio;
namespace exp = boost::asio::experimental;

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

Select::Select(platform::WebSocket& ws, platform::Receiver<std::string>& rx, std::shared_ptr<platform::Clock> clock)
    : ws_(ws), rx_(rx), clock_(std::move(clock)) {
  ws_.set_wakeup(wake_);
  rx_.set_wakeup(wake_);
}

Select::~Select() {
  if (armed_) clock_->cancel(timer_);
  rx_.set_wakeup(std::nullopt);
  ws_.set_wakeup(platform::Wakeup{});
}

platform::Task<Polled> Select::wait_any(platform::Clock::steady_time tick) {
  for (;;) {
    {
      Polled got = take(tick);
      if (got.step != Step::none) {
        settle(got.step);
        co_return std::move(got);
      }
    }
    arm(tick);
    co_await wake_.wait();
  }
}

// A taken tick has fired its wake-up (or is about to: a late one only costs a spare turn). A step
// that ends the run drops the wake-up before the run reports its end, so that whoever watches
// the clock sees no wait the run no longer has.
void Select::settle(Step step) {
  if (!armed_) return;
  switch (step) {
    case Step::tick:
      armed_ = false;
      break;
    case Step::close:
    case Step::read_error:
    case Step::ended:
    case Step::control_disconnect:
    case Step::control_closed:
      clock_->cancel(timer_);
      armed_ = false;
      break;
    default:
      break;
  }
}

Polled Select::take(platform::Clock::steady_time tick) {
  const bool tick_due = clock_->steady_now() >= tick;
  const unsigned start = random_start();
  Polled next;
  for (unsigned k = 0; k < 3 && next.step == Step::none; ++k) next = poll((start + k) % 3, tick_due);
  return next;
}

// The tick's wake-up stays set across turns; it is moved only when the tick is.
void Select::arm(platform::Clock::steady_time tick) {
  if (armed_ && armed_at_ == tick) return;
  if (armed_) clock_->cancel(timer_);
  timer_ = clock_->call_at(tick, [w = wake_]() mutable { w.notify(); });
  armed_ = true;
  armed_at_ = tick;
}

Polled Select::poll(unsigned source, bool tick_due) {
  if (source == 1) return Polled{tick_due ? Step::tick : Step::none, {}};
  if (source == 2) {
    if (auto text = rx_.try_receive())
      return Polled{*text == "disconnect" ? Step::control_disconnect : Step::control_other, {}};
    if (rx_.closed()) return Polled{Step::control_closed, {}};
    return {};
  }
  std::optional<platform::WebSocketFrame> frame;
  try {
    frame = ws_.try_read();
  } catch (const std::exception& e) {
    return Polled{Step::read_error, e.what()};
  }
  if (!frame) return Polled{ws_.ended() ? Step::ended : Step::none, {}};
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
  return {};
}

platform::Task<std::optional<std::string>> text_before(platform::Clock::steady_time deadline,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       platform::Receiver<std::string>& rx) {
  auto ex = co_await asio::this_coro::executor;
  auto waited = co_await exp::make_parallel_group(
                    asio::co_spawn(ex, platform::sleep_until(deadline, std::move(clock)), asio::deferred),
                    asio::co_spawn(ex, rx.receive(), asio::deferred))
                    .async_wait(exp::wait_for_one(), asio::use_awaitable);
  auto& control_error = std::get<2>(waited);
  auto& text = std::get<3>(waited);
  if (control_error || !text) co_return std::nullopt;
  co_return std::move(*text);
}

ConnectRace::ConnectRace(platform::PendingConnect& pending, platform::Receiver<std::string>& rx)
    : pending_(pending), rx_(rx) {}

platform::Task<Connecting> ConnectRace::next() {
  if (held_) {
    Connecting held = std::move(*held_);
    held_.reset();
    co_return held;
  }
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Named results, not a structured binding: g++ 12 mishandles bindings of a co_await's value.
    auto raced = co_await exp::make_parallel_group(asio::co_spawn(ex, pending_.wait(), asio::deferred),
                                                   asio::co_spawn(ex, rx_.receive(), asio::deferred))
                     .async_wait(exp::wait_for_one(), asio::use_awaitable);
    auto& connect_error = std::get<1>(raced);
    auto& socket = std::get<2>(raced);
    auto& control_error = std::get<3>(raced);
    auto& text = std::get<4>(raced);
    // A cancelled wait is no end: the handshake goes on and the next race waits for it again.
    std::optional<Connecting> ended;
    if (!connect_error) ended = Connecting{Connect::connected, {}, std::move(socket)};
    else if (!is_aborted(connect_error)) ended = Connecting{Connect::failed, error_text(connect_error), nullptr};
    if (!control_error) {
      held_ = std::move(ended);
      if (!text) co_return Connecting{Connect::control_closed, {}, nullptr};
      co_return Connecting{Connect::control, std::move(*text), nullptr};
    }
    if (ended) co_return std::move(*ended);
    // Neither side finished (the control wait failed and the handshake's wait was cancelled).
  }
}

}  // namespace norvane::streams::detail
