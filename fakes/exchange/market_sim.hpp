#pragma once
// MarketSim: the fake exchange's prices. Every symbol follows a seeded random path around the
// start price it was given, so REST answers and stream frames of one run agree with each other
// and repeat exactly from one run to the next.
//
// Contract:
// - The price is a pure function of (seed, symbol, start price, time): a sum of value-noise
//   layers (seconds to days) on the log of the price, anchored so that the price equals the start
//   price at the moment the start price was set. The whole history is thus available at once:
//   klines of any interval and limit, and 24-hour statistics from the first call.
// - Time is the simulation's own: advance(now_ms) moves it forward (never back), and every read
//   answers for that time. The fake exchange advances it from its server clock before each read;
//   a test steps that clock and sees the candles move.
// - Prices are put on the symbol's tick and volumes on its step (defaults 0.01 and 0.001).
// - on_tick and on_price listeners run inside advance(), after the time moved, once per symbol,
//   on the caller's thread and without the simulation's lock held (a listener may read the
//   simulation). A price listener hears only the last price: a full ticker walks the whole day,
//   far too slow for the account book, which advances the simulation on every request.
// Thread-safety: every member may be called from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::fakes {

// Rolling 24-hour statistics of one symbol at the simulation's time.
struct SimTicker {
  std::string symbol;
  double last = 0;
  double open = 0;  // the price 24 hours ago
  double high = 0;
  double low = 0;
  double volume = 0;        // base units over the 24 hours
  double quote_volume = 0;  // quote units over the 24 hours
  double price_change = 0;
  double price_change_percent = 0;
  std::int64_t open_time = 0;   // ms, now - 24 h
  std::int64_t close_time = 0;  // ms, now
  std::uint64_t trades = 0;
};

// One candle; the running candle has close_time >= now and close equal to the current price.
struct SimKline {
  std::int64_t open_time = 0;
  std::int64_t close_time = 0;  // open_time + interval - 1
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double quote_volume = 0;
  std::uint64_t trades = 0;
};

// Milliseconds of an exchange kline interval ("1m" .. "3d", "1w"); nullopt for one we don't know.
[[nodiscard]] std::optional<std::int64_t> kline_interval_ms(std::string_view interval);

// Decimal text of a value with the decimals of a step ("0.10" -> 2 decimals): how the exchange
// writes prices and quantities.
[[nodiscard]] std::string format_on_step(double value, double step);

class MarketSim {
 public:
  using TickListener = std::function<void(const SimTicker&)>;
  using PriceListener = std::function<void(const std::string& symbol, double last)>;

  explicit MarketSim(std::uint64_t seed = 1, std::int64_t now_ms = 0);

  // Adds the symbol, or moves an existing one: its price is start_price now and wanders from here.
  void set_start_price(const std::string& symbol, double start_price, double tick = 0.01, double step = 0.001);
  // Moves an existing symbol's price now by `factor` (1.02: 2 % up), keeping its tick and step; its
  // whole path scales with it. False for an unknown symbol or a factor that is not above 0.
  bool move_price(const std::string& symbol, double factor);
  // Holds an existing symbol's price where it is now (true) until released (false): it stands
  // still, moved only by move_price, so a test can place orders that the market will not cross.
  // Candles before the hold keep their path. False for an unknown symbol.
  bool hold_price(const std::string& symbol, bool hold);
  // Another seed: every path starts again from its start price now, along the new seed's path.
  void reseed(std::uint64_t seed);
  [[nodiscard]] bool has_symbol(const std::string& symbol) const;
  [[nodiscard]] std::vector<std::string> symbols() const;  // ascending

  // Moves the simulation's time forward to now_ms (earlier times are ignored), then tells the
  // listeners the new tickers.
  void advance(std::int64_t now_ms);
  [[nodiscard]] std::int64_t now_ms() const;
  // Puts the time anywhere, earlier too (a test freezing the server clock in the past); tells no
  // listener. Start prices keep the moment they were set.
  void set_time(std::int64_t now_ms);

  [[nodiscard]] std::optional<double> price(const std::string& symbol) const;
  [[nodiscard]] std::optional<SimTicker> ticker(const std::string& symbol) const;
  [[nodiscard]] std::vector<SimTicker> tickers() const;  // every symbol, ascending
  // The last `limit` candles (at most kMaxKlines) up to and including the running one, oldest
  // first. Empty for an unknown symbol or interval, or a limit of 0.
  static constexpr std::size_t kMaxKlines = 1500;
  [[nodiscard]] std::vector<SimKline> klines(const std::string& symbol, std::string_view interval,
                                             std::size_t limit) const;

  // Returns an id for remove_tick_listener.
  std::uint64_t on_tick(TickListener listener);
  // Returns an id for remove_tick_listener too.
  std::uint64_t on_price(PriceListener listener);
  void remove_tick_listener(std::uint64_t id);

 private:
  struct Path {
    std::uint64_t key = 0;  // seed and symbol mixed
    double start_price = 0;
    double anchor = 0;  // noise at the moment the start price was set
    double tick = 0.01;
    double step = 0.001;
    double base_volume = 0;  // base units per minute
    bool held = false;
    std::int64_t held_from = 0;  // from this moment the price is the path's price then
  };
  [[nodiscard]] double raw_price(const Path& p, std::int64_t t_ms) const;
  [[nodiscard]] double volume_of_minute(const Path& p, std::int64_t minute) const;
  [[nodiscard]] SimTicker ticker_locked(const std::string& symbol, const Path& p) const;
  [[nodiscard]] SimKline candle(const Path& p, std::int64_t open_ms, std::int64_t interval_ms) const;

  mutable std::mutex mu_;
  std::uint64_t seed_;
  std::int64_t now_ms_;
  std::map<std::string, Path> paths_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::shared_ptr<TickListener>> listeners_;
  std::map<std::uint64_t, std::shared_ptr<PriceListener>> price_listeners_;
};

}  // namespace norvane::fakes
