#pragma once
// StreamFeed: a paced run of numbered 24-hour ticker frames on the fake's websocket side, for the
// benchmarks that compare stream clients against one fake pushing the same frames.
//
// Contract:
// - start() pushes `frames` frames at `rate_per_second`, evenly spaced in real time, on a thread
//   of its own. Frame i (from 0) is the ticker of symbols[i % symbols.size()] with last price
//   i + 1, so a receiver can tell which frame it got from the price alone; "E" is the push time
//   in milliseconds of the system clock.
// - Each frame goes to every open connection (or to the one given) in the shape its endpoint
//   speaks: {"stream","data"} on a combined stream (a connection that asked with `streams=`),
//   the bare ticker object on a raw one.
// - The push time of every frame (microseconds of the system clock, taken just before it is
//   queued) is kept until the next start and answered by state().
// - One run at a time: start() while a run is going answers false. stop() (also the destructor)
//   ends a run early and joins its thread; call it before the streams stop.
// Thread-safe.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/fake_exchange.hpp"
#include "exchange/fake_streams.hpp"

namespace norvane::fakes {

struct FeedPlan {
  std::vector<std::string> symbols;  // upper case, as the exchange writes them
  std::size_t frames = 0;
  double rate_per_second = 1;
  std::uint64_t connection = FakeStreams::kAll;
};

struct FeedState {
  bool running = false;
  std::size_t pushed = 0;
  std::vector<std::int64_t> push_us;  // one per pushed frame, in frame order
};

// The frame i of a plan for one shape of endpoint; exposed for the fake's tests.
[[nodiscard]] std::string feed_frame(const FeedPlan& plan, std::size_t i, std::int64_t now_ms, bool combined);

class StreamFeed {
 public:
  explicit StreamFeed(FakeStreams& streams);
  ~StreamFeed();
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  // Throws std::invalid_argument for a plan outside the limits (1..1024 symbols on the exchange's
  // symbol pattern, at most kMaxFrames frames, 0 < rate <= kMaxRate).
  bool start(FeedPlan plan);
  void stop();
  [[nodiscard]] FeedState state() const;

  static constexpr std::size_t kMaxFrames = 1'000'000;
  static constexpr double kMaxRate = 200'000;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The feed's control routes on the exchange's port, beside install_control's:
//   POST /__fake/streams/feed {"symbols":[..],"frames":n,"ratePerSecond":r,"connectionId"?}
//                                              -> {"started":true} | 409 {"error"} while one runs
//   GET  /__fake/streams/feed                  -> {"running","pushed","pushUs":[..]}
// The feed must outlive the exchange's server.
void install_feed_control(FakeExchange& exchange, StreamFeed& feed);

}  // namespace norvane::fakes
