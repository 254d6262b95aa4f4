#pragma once
// The connection run and the task with its back-off that every stream of the long-lived exchange
// client shares (market_stream.hpp describes them: pings, silence limit, handshake limit, waits,
// stops), for any handling of the text frames. The market stream is these with its frame decoder
// and the application handle; the mini-ticker stream with its own decoder and no connection
// events. Internal to the streams folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/app_handle.hpp"
#include "exchange/binance_client.hpp"
#include "platform/runtime.hpp"
#include "streams/market_stream.hpp"

namespace norvane::streams {

// What a stream does with each text frame; the text lives until the returned task has ended.
using FrameHandler = std::function<platform::Task<void>(std::string_view text)>;

// Text frames go to on_text; the connection's events ("ws-connecting", "ws-connected",
// "ws-disconnected") go through `events`, none without one.
platform::Task<RunOutcome> stream_connection_loop(binance::BinanceClient client, std::string url,
                                                  ControlReceiver control, FrameHandler on_text,
                                                  std::shared_ptr<dispatch::AppHandle> events,
                                                  std::uint64_t connection_id, std::string source);
platform::Task<void> stream_task_with_retry(binance::BinanceClient client, std::string url, ControlReceiver control,
                                            FrameHandler on_text, std::shared_ptr<dispatch::AppHandle> events,
                                            std::uint64_t connection_id, std::string source);

}  // namespace norvane::streams
