/*
 * Computes a symbol's price at any time from hashed noise instead of storing a history. A Path
 * holds only parameters; raw_price turns them and a time into a price, and tickers, candles and
 * price listeners read through it, so they agree for the same moment. Setting, moving, releasing
 * or reseeding a path rewrites the anchor for the current time, because it must be the noise at
 * the moment the start price holds. One mutex guards paths, time and listeners; advance copies
 * what it needs under it and calls the listeners after releasing it.
 */
#include "exchange/market_sim.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace norvane::fakes {

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
// Monday 1970-01-05: weekly candles open on Mondays 00:00 UTC, like the exchange's.
constexpr std::int64_t kWeekOrigin = 4 * kDay;
// Samples per candle when looking for its high and low.
constexpr std::int64_t kSamplesPerCandle = 240;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1).
double unit(std::uint64_t key, std::uint64_t a, std::uint64_t b) {
  // The nesting keeps a and b from being interchangeable. Callers separate their draws by a: 0 to
  // 4 for the noise layers, 99 for the base volume, 100 for the volume of a minute. A new use
  // needs a number of its own.
  const std::uint64_t h = mix(key ^ mix(a ^ mix(b)));
  // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never rounds up
  // to 1.
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

std::uint64_t symbol_key(std::uint64_t seed, const std::string& symbol) {
  std::uint64_t h = mix(seed);
  // unsigned char keeps bytes above 127 from sign-extending, which would change the key where
  // plain char is signed.
  for (unsigned char c : symbol) h = mix(h ^ c);
  return h;
}

// Base units a minute: about 20,000 to 60,000 in quote value.
double base_volume_of(std::uint64_t key, double start_price) {
  return start_price > 0 ? (20'000 + 40'000 * unit(key, 99, 0)) / start_price : 0;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero: -1 / 60'000 is 0, corrected here to -1. Negative times do
  // occur, since a ticker at time 0 looks back a day.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Layer {
  std::int64_t period_ms;
  double amplitude;  // on the natural log of the price
};
// The amplitudes add up to 0.0479, so noise differs from an anchor by at most 0.0958. Before
// rounding, a price therefore stays between about 0.91 and 1.10 times its start price.
constexpr Layer kLayers[] = {
    {1'000, 0.0004}, {kMinute, 0.0015}, {15 * kMinute, 0.004}, {4 * 60 * kMinute, 0.012}, {3 * kDay, 0.03},
};

double noise(std::uint64_t key, std::int64_t t_ms) {
  double sum = 0;
  std::uint64_t layer_index = 0;
  for (const Layer& layer : kLayers) {
    const std::int64_t bucket = floor_div(t_ms, layer.period_ms);
    const double f = static_cast<double>(t_ms - bucket * layer.period_ms) / static_cast<double>(layer.period_ms);
    // Smoothstep has slope 0 at both ends of a bucket, so neighbouring buckets join without a
    // kink; f = 0.25 gives 0.15625.
    const double s = f * f * (3 - 2 * f);
    const double a = unit(key, layer_index, static_cast<std::uint64_t>(bucket)) * 2 - 1;
    // A bucket ends on the value the next one starts with, which keeps the curve continuous.
    const double b = unit(key, layer_index, static_cast<std::uint64_t>(bucket + 1)) * 2 - 1;
    sum += layer.amplitude * (a + (b - a) * s);
    ++layer_index;
  }
  return sum;
}

double on_grid(double value, double step) {
  if (!(step > 0)) return value;
  // 101.237 on a step of 0.01 is 10123.7 units, rounds to 10124 and gives 101.24.
  return std::round(value / step) * step;
}

int step_digits(double step) {
  if (!(step > 0) || step >= 1) return 0;
  for (int d = 0; d < 8; ++d) {
    const double scaled = step * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) return d;
  }
  return 8;
}

std::int64_t candle_open(std::int64_t t_ms, std::int64_t interval_ms) {
  // The epoch was a Thursday, hence the shift. Time 0 is -4 days from the origin, falls in week -1
  // and opens at -7 + 4 = -3 days, Monday 1969-12-29.
  if (interval_ms == 7 * kDay) return floor_div(t_ms - kWeekOrigin, interval_ms) * interval_ms + kWeekOrigin;
  return floor_div(t_ms, interval_ms) * interval_ms;
}

}  // namespace

std::optional<std::int64_t> kline_interval_ms(std::string_view interval) {
  static const std::map<std::string_view, std::int64_t> table = {
      {"1m", kMinute},       {"3m", 3 * kMinute},   {"5m", 5 * kMinute},    {"15m", 15 * kMinute},
      {"30m", 30 * kMinute}, {"1h", 60 * kMinute},  {"2h", 120 * kMinute},  {"4h", 240 * kMinute},
      {"6h", 360 * kMinute}, {"8h", 480 * kMinute}, {"12h", 720 * kMinute}, {"1d", kDay},
      {"3d", 3 * kDay},      {"1w", 7 * kDay},
  };
  auto it = table.find(interval);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string format_on_step(double value, double step) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, step_digits(step));
  // A value too long for the buffer ends up here.
  if (ec != std::errc{}) return "0";
  std::string text(buf, end);
  // -0.004 with two decimals prints as "-0.00"; the sign goes when no other digit than 0 is left.
  if (text.starts_with("-") && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

MarketSim::MarketSim(std::uint64_t seed, std::int64_t now_ms) : seed_(seed), now_ms_(now_ms) {}

void MarketSim::set_start_price(const std::string& symbol, double start_price, double tick, double step) {
  std::lock_guard lock(mu_);
  Path p;
  p.key = symbol_key(seed_, symbol);
  p.start_price = start_price;
  // With the anchor at the noise of now, the exponent in raw_price is 0 now and the price is
  // exactly the start price on its tick.
  p.anchor = noise(p.key, now_ms_);
  p.tick = tick;
  p.step = step;
  p.base_volume = base_volume_of(p.key, start_price);
  // Replaces the whole Path, so a hold on an existing symbol ends here.
  paths_[symbol] = p;
}

bool MarketSim::move_price(const std::string& symbol, double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return false;
  std::lock_guard lock(mu_);
  auto it = paths_.find(symbol);
  if (it == paths_.end()) return false;
  Path& p = it->second;
  // Must read the price before the anchor and held_from change, as raw_price uses both. 100 with
  // factor 1.02 becomes a start price of 102.
  p.start_price = raw_price(p, now_ms_) * factor;
  p.anchor = noise(p.key, now_ms_);
  // A held price stands at the moved one.
  if (p.held) p.held_from = now_ms_;
  return true;
}

bool MarketSim::hold_price(const std::string& symbol, bool hold) {
  std::lock_guard lock(mu_);
  auto it = paths_.find(symbol);
  if (it == paths_.end()) return false;
  Path& p = it->second;
  // A repeated hold keeps its first moment, and a repeated release changes nothing.
  if (hold == p.held) return true;
  if (hold) {
    p.held = true;
    p.held_from = now_ms_;
  } else {
    // Released, it wanders on from the held price instead of jumping back onto its path.
    p.start_price = raw_price(p, now_ms_);
    p.anchor = noise(p.key, now_ms_);
    // Cleared after the read above, which needs the flag to return the held price.
    p.held = false;
  }
  return true;
}

void MarketSim::reseed(std::uint64_t seed) {
  std::lock_guard lock(mu_);
  seed_ = seed;
  for (auto& [symbol, p] : paths_) {
    p.key = symbol_key(seed_, symbol);
    // Needs the new key from the line before; the price now is then the start price again, held or
    // not.
    p.anchor = noise(p.key, now_ms_);
    if (p.held) p.held_from = now_ms_;
    p.base_volume = base_volume_of(p.key, p.start_price);
  }
}

bool MarketSim::has_symbol(const std::string& symbol) const {
  std::lock_guard lock(mu_);
  return paths_.contains(symbol);
}

std::vector<std::string> MarketSim::symbols() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [s, p] : paths_) out.push_back(s);
  return out;
}

void MarketSim::advance(std::int64_t now_ms) {
  std::vector<SimTicker> ticks;
  std::vector<std::pair<std::string, double>> prices;
  std::vector<std::shared_ptr<TickListener>> listeners;
  std::vector<std::shared_ptr<PriceListener>> price_listeners;
  {
    std::lock_guard lock(mu_);
    // An earlier time leaves the clock alone, but the listeners are still called below.
    if (now_ms > now_ms_) now_ms_ = now_ms;
    if (!listeners_.empty()) {
      for (const auto& [s, p] : paths_) ticks.push_back(ticker_locked(s, p));
      // Copying the shared pointers keeps a function alive even if a listener removes itself while
      // running. One removed during this call may still be called once more for each symbol.
      for (const auto& [id, l] : listeners_) listeners.push_back(l);
    }
    if (!price_listeners_.empty()) {
      for (const auto& [s, p] : paths_) prices.emplace_back(s, raw_price(p, now_ms_));
      for (const auto& [id, l] : price_listeners_) price_listeners.push_back(l);
    }
  }
  // The mutex is not recursive, so a listener reading the simulation would deadlock if it were
  // still locked here.
  for (const auto& l : listeners)
    for (const auto& t : ticks) (*l)(t);
  for (const auto& l : price_listeners)
    for (const auto& [symbol, last] : prices) (*l)(symbol, last);
}

void MarketSim::set_time(std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  now_ms_ = now_ms;
}

std::int64_t MarketSim::now_ms() const {
  std::lock_guard lock(mu_);
  return now_ms_;
}

double MarketSim::raw_price(const Path& p, std::int64_t t_ms) const {
  // Times before the hold still follow the path, so older candles keep their shape.
  if (p.held && t_ms >= p.held_from) t_ms = p.held_from;
  // Noise 0.01 above the anchor turns a start price of 100 into 101.005, which a tick of 0.01
  // rounds to 101.01.
  return on_grid(p.start_price * std::exp(noise(p.key, t_ms) - p.anchor), p.tick);
}

double MarketSim::volume_of_minute(const Path& p, std::int64_t minute) const {
  // Between 0.4 and 1.6 times the base volume, fixed for each minute, so candles and tickers count
  // the same minute alike.
  return p.base_volume * (0.4 + 1.2 * unit(p.key, 100, static_cast<std::uint64_t>(minute)));
}

std::optional<double> MarketSim::price(const std::string& symbol) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(symbol);
  if (it == paths_.end()) return std::nullopt;
  return raw_price(it->second, now_ms_);
}

// The caller must hold mu_, because this reads now_ms_ without locking.
SimTicker MarketSim::ticker_locked(const std::string& symbol, const Path& p) const {
  SimTicker t;
  t.symbol = symbol;
  t.close_time = now_ms_;
  t.open_time = now_ms_ - kDay;
  t.last = raw_price(p, now_ms_);
  t.open = raw_price(p, t.open_time);
  t.high = std::max(t.open, t.last);
  t.low = std::min(t.open, t.last);
  for (std::int64_t at = t.open_time + kMinute; at < now_ms_; at += kMinute) {
    const double v = raw_price(p, at);
    t.high = std::max(t.high, v);
    t.low = std::min(t.low, v);
  }
  // The part minute at the start is left out and the running one counted by its elapsed share. At
  // 10:00:30 that is 1439 whole minutes plus half of the current one.
  const std::int64_t first = floor_div(t.open_time, kMinute) + 1;
  const std::int64_t last = floor_div(now_ms_, kMinute);
  double volume = 0;
  for (std::int64_t m = first; m < last; ++m) volume += volume_of_minute(p, m);
  volume += volume_of_minute(p, last) * static_cast<double>(now_ms_ - last * kMinute) / kMinute;
  t.volume = on_grid(volume, p.step);
  t.quote_volume = t.volume * (t.open + t.last) / 2;
  t.price_change = on_grid(t.last - t.open, p.tick);
  // Rounds the percentage to three decimals: 300 to 301 is 333.3, then 333, then 0.333.
  t.price_change_percent = t.open > 0 ? std::round((t.last - t.open) / t.open * 100'000) / 1000 : 0;
  t.trades = static_cast<std::uint64_t>(volume / std::max(p.base_volume, 1e-12) * 40);
  return t;
}

std::optional<SimTicker> MarketSim::ticker(const std::string& symbol) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(symbol);
  if (it == paths_.end()) return std::nullopt;
  return ticker_locked(it->first, it->second);
}

std::vector<SimTicker> MarketSim::tickers() const {
  std::lock_guard lock(mu_);
  std::vector<SimTicker> out;
  for (const auto& [s, p] : paths_) out.push_back(ticker_locked(s, p));
  return out;
}

SimKline MarketSim::candle(const Path& p, std::int64_t open_ms, std::int64_t interval_ms) const {
  SimKline k;
  k.open_time = open_ms;
  k.close_time = open_ms + interval_ms - 1;
  // The running candle ends at now, so nothing after the current time shows in it.
  const std::int64_t end = std::min(k.close_time, now_ms_);
  k.open = raw_price(p, open_ms);
  k.close = raw_price(p, end);
  k.high = std::max(k.open, k.close);
  k.low = std::min(k.open, k.close);
  // Short candles are sampled each second, not finer: 1m would give 250 ms and gets 1,000, while
  // 1h gets 15,000.
  const std::int64_t stride = std::max<std::int64_t>(1'000, interval_ms / kSamplesPerCandle);
  for (std::int64_t at = open_ms + stride; at < end; at += stride) {
    const double v = raw_price(p, at);
    k.high = std::max(k.high, v);
    k.low = std::min(k.low, v);
  }
  double volume = 0;
  const std::int64_t first = floor_div(open_ms, kMinute);
  const std::int64_t last = floor_div(end, kMinute);
  for (std::int64_t m = first; m < last; ++m) volume += volume_of_minute(p, m);
  // end is the candle's last millisecond, hence the + 1: a closed 1m candle weighs 60'000 /
  // 60'000, a full minute.
  volume += volume_of_minute(p, last) * static_cast<double>(end + 1 - last * kMinute) / kMinute;
  k.volume = on_grid(volume, p.step);
  k.quote_volume = k.volume * (k.open + k.close) / 2;
  k.trades = static_cast<std::uint64_t>(volume / std::max(p.base_volume, 1e-12) * 40);
  return k;
}

std::vector<SimKline> MarketSim::klines(const std::string& symbol, std::string_view interval, std::size_t limit) const {
  const auto interval_ms = kline_interval_ms(interval);
  std::lock_guard lock(mu_);
  auto it = paths_.find(symbol);
  if (!interval_ms || it == paths_.end() || limit == 0) return {};
  limit = std::min(limit, kMaxKlines);
  const std::int64_t running = candle_open(now_ms_, *interval_ms);
  std::vector<SimKline> out;
  out.reserve(limit);
  // Testing before the decrement lets the unsigned index reach 0 without wrapping. A limit of 3 on
  // 1h at 10:20 gives 08:00, 09:00 and 10:00.
  for (std::size_t i = limit; i-- > 0;)
    out.push_back(candle(it->second, running - static_cast<std::int64_t>(i) * *interval_ms, *interval_ms));
  return out;
}

std::uint64_t MarketSim::on_tick(TickListener listener) {
  std::lock_guard lock(mu_);
  // Both kinds of listener draw from one counter, so remove_tick_listener can erase an id from
  // both maps without hitting a stranger.
  const std::uint64_t id = next_listener_++;
  listeners_[id] = std::make_shared<TickListener>(std::move(listener));
  return id;
}

std::uint64_t MarketSim::on_price(PriceListener listener) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_listener_++;
  price_listeners_[id] = std::make_shared<PriceListener>(std::move(listener));
  return id;
}

void MarketSim::remove_tick_listener(std::uint64_t id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
  price_listeners_.erase(id);
}

}  // namespace norvane::fakes
