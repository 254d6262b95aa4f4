/*
 * Pushes a paced run of numbered ticker frames to websocket connections from a worker thread, and
 * lets HTTP control routes start and watch it. start() checks the plan, resets the state and
 * launches Impl::run, which sends each frame at its due time and records when it did. The mutex
 * guards the state, the stop flag and the thread handle; the condition variable lets stop() cut a
 * wait short. The worker holds a plain pointer to Impl, so it must be joined before Impl goes,
 * which the destructor does.
 */
#include "exchange/stream_feed.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "exchange/control.hpp"

namespace norvane::fakes {
namespace {

using nlohmann::json;

std::int64_t system_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The unsigned char parameter matters: isalnum is undefined for negative values. The 0x80 test
// keeps out letters that a locale might add.
bool is_symbol(const std::string& s) {
  return !s.empty() && s.size() <= 32 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80 && std::isalnum(c) != 0; });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Needs at least one symbol, since the index is taken modulo their number; start() ensures that.
// With three symbols, frame 4 is for symbols[1] at price "5". The symbol stays as given in the
// data but is lower case in the stream name.
std::string feed_frame(const FeedPlan& plan, std::size_t i, std::int64_t now_ms, bool combined) {
  const std::string& symbol = plan.symbols[i % plan.symbols.size()];
  const std::string price = std::to_string(i + 1);
  json data = {{"e", "24hrTicker"}, {"E", now_ms},  {"s", symbol}, {"p", "1.5"}, {"P", "0.75"}, {"w", price},
               {"c", price},        {"Q", "0.010"}, {"o", price},  {"h", price}, {"l", price},  {"v", "100.0"},
               {"q", "10000.0"},    {"O", now_ms},  {"C", now_ms}, {"F", 1},     {"L", 2},      {"n", std::int64_t{2}}};
  if (!combined) return data.dump();
  return json{{"stream", lower(symbol) + "@ticker"}, {"data", std::move(data)}}.dump();
}

struct StreamFeed::Impl {
  FakeStreams& streams;
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  FeedState state;
  std::thread thread;

  explicit Impl(FakeStreams& s) : streams(s) {}

  // Takes the thread out under the lock but joins without it, because run() needs the mutex to
  // finish. The flag is cleared only after the join; left set, it would end the next run before
  // its first frame.
  void join() {
    std::thread t;
    {
      std::lock_guard lock(mu);
      stopping = true;
      t = std::move(thread);
    }
    wake.notify_all();
    if (t.joinable()) t.join();
    std::lock_guard lock(mu);
    stopping = false;
  }

  void run(const FeedPlan& plan) {
    // Connections open at the start; a feed measures clients that are already subscribed.
    std::vector<std::pair<std::uint64_t, bool>> targets;
    // The flag beside each id records the frame shape: a connection with a stream list gets the
    // combined envelope, one without gets the bare object.
    for (const auto& c : streams.connections())
      if (c.open && (plan.connection == FakeStreams::kAll || c.id == plan.connection))
        targets.emplace_back(c.id, !c.streams.empty());
    const auto spacing = std::chrono::duration<double>(1.0 / plan.rate_per_second);
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < plan.frames; ++i) {
      // Due times count from the start, not from the previous frame, so delays do not add up: at 4
      // frames a second, frame 3 is due at 750 ms however late frame 2 was. Overdue frames go out
      // without waiting.
      const auto due =
          begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(spacing * static_cast<double>(i));
      {
        std::unique_lock lock(mu);
        if (wake.wait_until(lock, due, [this] { return stopping; })) break;
      }
      // Read once per frame, so all targets get the same "E" and the recorded time precedes the
      // first push. Pushing happens outside the lock, so state() need not wait for it.
      const std::int64_t at = system_us();
      for (const auto& [id, combined] : targets) streams.push_text(id, feed_frame(plan, i, at / 1000, combined));
      std::lock_guard lock(mu);
      state.push_us.push_back(at);
      // Counts frames, not deliveries: a frame sent to three connections, or to none, adds one.
      state.pushed = state.push_us.size();
    }
    std::lock_guard lock(mu);
    state.running = false;
  }
};

StreamFeed::StreamFeed(FakeStreams& streams) : impl_(std::make_unique<Impl>(streams)) {}

StreamFeed::~StreamFeed() { stop(); }

bool StreamFeed::start(FeedPlan plan) {
  if (plan.symbols.empty() || plan.symbols.size() > 1024) throw std::invalid_argument("a feed takes 1 to 1024 symbols");
  if (!std::all_of(plan.symbols.begin(), plan.symbols.end(), is_symbol))
    throw std::invalid_argument("a feed symbol is 1 to 32 ASCII letters or digits");
  if (plan.frames > kMaxFrames) throw std::invalid_argument("too many frames");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(plan.rate_per_second > 0 && plan.rate_per_second <= kMaxRate))
    throw std::invalid_argument("ratePerSecond out of range");
  std::lock_guard lock(impl_->mu);
  if (impl_->state.running) return false;
  // Joining under the lock cannot deadlock here: run() clears running as its last locked step and
  // takes the mutex no more.
  if (impl_->thread.joinable()) impl_->thread.join();  // the last run has ended
  impl_->state = FeedState{true, 0, {}};
  impl_->state.push_us.reserve(plan.frames);
  impl_->thread = std::thread([impl = impl_.get(), plan = std::move(plan)] { impl->run(plan); });
  return true;
}

void StreamFeed::stop() { impl_->join(); }

FeedState StreamFeed::state() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

void install_feed_control(FakeExchange& exchange, StreamFeed& feed) {
  auto& server = exchange.server();
  const std::string path = std::string(kControlPrefix) + "streams/feed";
  StreamFeed* f = &feed;
  server.route("POST", path, [f](const Request& req) {
    // Malformed JSON, a missing key, a wrong type and a plan start() refuses all throw, and all
    // become a 400 with the exception's text.
    try {
      const json b = json::parse(req.body);
      FeedPlan plan;
      plan.symbols = b.at("symbols").get<std::vector<std::string>>();
      plan.frames = b.at("frames").get<std::size_t>();
      plan.rate_per_second = b.at("ratePerSecond").get<double>();
      plan.connection = b.value("connectionId", std::uint64_t{FakeStreams::kAll});
      if (!f->start(std::move(plan))) return Response::json(409, json{{"error", "a feed is running"}}.dump());
      return Response::json(200, json{{"started", true}}.dump());
    } catch (const std::exception& e) {
      return Response::json(400, json{{"error", e.what()}}.dump());
    }
  });
  // Works on a copy taken under the lock, so the counts and times in one answer belong together
  // even during a run.
  server.route("GET", path, [f](const Request&) {
    const FeedState s = f->state();
    return Response::json(200, json{{"running", s.running}, {"pushed", s.pushed}, {"pushUs", s.push_us}}.dump());
  });
}

}  // namespace norvane::fakes
