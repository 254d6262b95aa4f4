/*
 * Checks MarketSim, which derives prices, candles and tickers from a seed and a clock that moves
 * only when advance is called. Tests set a start price, advance to an absolute time in
 * milliseconds, and read the results through price, klines and ticker, which must agree with one
 * another. The path depends on seed and time, so equal seeds can be compared exactly, while moves,
 * holds and a new start price change it on purpose. Listeners are called during advance, and
 * prices are written as text by format_on_step.
 */
#include "exchange/market_sim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace norvane::fakes {
namespace {

constexpr std::int64_t kNow = 1'699'999'980'000;  // a Tuesday, on a minute boundary
constexpr std::int64_t kMinute = 60'000;

// A simulation at kNow with BTCUSDT starting at 50,000 (tick 0.1).
struct BtcSim : MarketSim {
  // The start price is set at kNow, so each test begins with BTCUSDT at exactly 50,000. The seed
  // is fixed by default, which makes runs repeatable.
  explicit BtcSim(std::uint64_t seed = 7) : MarketSim(seed, kNow) { set_start_price("BTCUSDT", 50'000, 0.1, 0.001); }
};

TEST(MarketSim, StartsAtTheStartPriceAndWandersOnTheTickNearIt) {
  BtcSim sim;
  EXPECT_DOUBLE_EQ(*sim.price("BTCUSDT"), 50'000);
  bool moved = false;
  for (int i = 1; i <= 300; ++i) {
    // Steps of 997 s never line up with whole minutes for long, so prices are also read in the
    // middle of candles.
    sim.advance(kNow + i * 1000LL * 997);  // about three and a half days in odd steps
    const double p = *sim.price("BTCUSDT");
    moved = moved || p != 50'000;
    EXPECT_GT(p, 50'000 * 0.8);
    EXPECT_LT(p, 50'000 * 1.2);
    // Compares with a tolerance because 0.1 has no exact binary form, so p / 0.1 may miss the
    // whole number by a rounding error.
    EXPECT_NEAR(p / 0.1, std::round(p / 0.1), 1e-6) << p;
  }
  EXPECT_TRUE(moved);
  // A symbol without a start price has no price: the result is empty, not zero.
  EXPECT_FALSE(sim.price("ETHUSDT"));
}

TEST(MarketSim, AMoveScalesThePriceNowKeepsTheTickAndRefusesWhatItCannotMove) {
  BtcSim sim;
  sim.advance(kNow + 90 * kMinute);
  const double before = *sim.price("BTCUSDT");
  ASSERT_TRUE(sim.move_price("BTCUSDT", 1.02));
  const double after = *sim.price("BTCUSDT");
  // The product is rounded to the tick, so it may differ from the exact value by up to 0.1.
  EXPECT_NEAR(after, before * 1.02, 0.1);
  EXPECT_NEAR(after / 0.1, std::round(after / 0.1), 1e-6) << after;
  sim.advance(kNow + 91 * kMinute);
  EXPECT_NEAR(*sim.price("BTCUSDT") / after, 1.0, 0.01);  // it wanders on from the new price
  // NaN is in the list because it compares false with everything, so a plain check for factor <= 0
  // would let it through.
  for (double factor : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(sim.move_price("BTCUSDT", factor)) << factor;
  EXPECT_FALSE(sim.move_price("ETHUSDT", 1.02));
}

TEST(MarketSim, AHeldPriceStandsStillMovesOnlyByAFactorAndWandersOnWhenReleased) {
  BtcSim sim;
  sim.advance(kNow + 90 * kMinute);
  const double held = *sim.price("BTCUSDT");
  ASSERT_TRUE(sim.hold_price("BTCUSDT", true));
  for (int m = 91; m <= 150; m += 7) {
    sim.advance(kNow + m * kMinute);
    // Exact equality is meant: a held price must not change by even one tick, whatever time
    // passes.
    EXPECT_EQ(*sim.price("BTCUSDT"), held) << m;
  }
  // A factor still applies during a hold, and the price then stands still at the new level.
  ASSERT_TRUE(sim.move_price("BTCUSDT", 0.98));
  const double moved = *sim.price("BTCUSDT");
  EXPECT_NEAR(moved, held * 0.98, 0.1);
  sim.advance(kNow + 200 * kMinute);
  EXPECT_EQ(*sim.price("BTCUSDT"), moved);
  ASSERT_TRUE(sim.hold_price("BTCUSDT", false));
  EXPECT_EQ(*sim.price("BTCUSDT"), moved);  // released where it stood, no jump
  sim.advance(kNow + 260 * kMinute);
  EXPECT_NE(*sim.price("BTCUSDT"), moved);
  EXPECT_NEAR(*sim.price("BTCUSDT") / moved, 1.0, 0.05);
  EXPECT_FALSE(sim.hold_price("ETHUSDT", true));
}

TEST(MarketSim, SameSeedSamePathOtherSeedOtherPath) {
  BtcSim a(7), b(7), c(8);
  for (BtcSim* s : {&a, &b, &c}) s->advance(kNow + 3'600'000);
  EXPECT_EQ(*a.price("BTCUSDT"), *b.price("BTCUSDT"));
  EXPECT_NE(*a.price("BTCUSDT"), *c.price("BTCUSDT"));
  // Stepping in many small moves or one jump ends at the same price: the path depends on time only.
  BtcSim d(7);
  // Sixty steps of 60,000 ms end at the same 3,600,000 ms as the single jump above.
  for (int i = 1; i <= 60; ++i) d.advance(kNow + i * 60'000);
  EXPECT_EQ(*a.price("BTCUSDT"), *d.price("BTCUSDT"));
}

TEST(MarketSim, ReseedingWalksTheOtherSeedsPathFromTheStartPrice) {
  BtcSim moved(7), other(8);
  // Reseeding returns the price to the start value and keeps the symbol, so from here it must
  // match a simulation built with seed 8.
  moved.reseed(8);
  EXPECT_DOUBLE_EQ(*moved.price("BTCUSDT"), 50'000);
  for (BtcSim* s : {&moved, &other}) s->advance(kNow + 3'600'000);
  EXPECT_EQ(*moved.price("BTCUSDT"), *other.price("BTCUSDT"));
}

TEST(MarketSim, TimeNeverGoesBack) {
  BtcSim sim;
  sim.advance(kNow + 5000);
  // An earlier time is ignored without an error, and the clock stays at its latest value.
  sim.advance(kNow);
  EXPECT_EQ(sim.now_ms(), kNow + 5000);
}

TEST(MarketSim, KlinesAreAlignedContiguousAndEndWithTheRunningCandle) {
  BtcSim sim;
  sim.advance(kNow + 90'500);  // 1.5 minutes into the hour
  for (const char* interval : {"1m", "15m", "1h", "4h", "1d", "1w"}) {
    SCOPED_TRACE(interval);
    const std::int64_t ms = *kline_interval_ms(interval);
    const auto k = sim.klines("BTCUSDT", interval, 50);
    ASSERT_EQ(k.size(), 50u);
    for (std::size_t i = 0; i < k.size(); ++i) {
      // The close time is the candle's last millisecond: a 1m candle ends at open + 59,999, and
      // the next opens 1 ms later.
      EXPECT_EQ(k[i].close_time, k[i].open_time + ms - 1);
      if (i) {
        EXPECT_EQ(k[i].open_time, k[i - 1].open_time + ms);
      }
      EXPECT_GE(k[i].high, std::max(k[i].open, k[i].close));
      EXPECT_LE(k[i].low, std::min(k[i].open, k[i].close));
      EXPECT_GT(k[i].volume, 0);
    }
    EXPECT_LE(k.back().open_time, sim.now_ms());
    EXPECT_GE(k.back().close_time, sim.now_ms());
    // The running candle closes at the current price exactly, so candles and price cannot drift
    // apart.
    EXPECT_EQ(k.back().close, *sim.price("BTCUSDT"));
  }
  // Weekly candles open on Mondays 00:00 UTC.
  const auto weekly = sim.klines("BTCUSDT", "1w", 1);
  // Day 0 counts as 4, and Monday is 1. For the week of kNow the candle opens on day 19,674:
  // (19,674 + 4) % 7 = 1.
  EXPECT_EQ((weekly[0].open_time / 86'400'000 + 4) % 7, 1);  // 1970-01-01 was a Thursday (4)
}

TEST(MarketSim, ClosedCandlesStayPutWhileTheRunningOneMoves) {
  BtcSim sim;
  // These candles open at kNow - 2 min, kNow - 1 min and kNow, and the last has only begun.
  const auto before = sim.klines("BTCUSDT", "1m", 3);
  sim.advance(kNow + kMinute + 30'000);
  // One more candle is asked for because one more has opened, so after[0] to after[2] cover the
  // same minutes as before[0] to before[2].
  const auto after = sim.klines("BTCUSDT", "1m", 4);
  ASSERT_EQ(after.size(), 4u);
  // The candle that was running at kNow has closed; the two before it are unchanged.
  EXPECT_EQ(after[0].open_time, before[0].open_time);
  EXPECT_EQ(after[0].close, before[0].close);
  EXPECT_EQ(after[1].volume, before[1].volume);
  EXPECT_EQ(after[3].open_time, kNow + kMinute);
  EXPECT_GT(after[2].volume, before[2].volume);  // it had just opened at kNow
}

TEST(MarketSim, UnknownIntervalSymbolOrZeroLimitGiveNothingAndLimitIsCapped) {
  BtcSim sim;
  EXPECT_TRUE(sim.klines("BTCUSDT", "7m", 10).empty());
  // Interval names are case-sensitive: "1M" is refused although "1m" is known.
  EXPECT_TRUE(sim.klines("BTCUSDT", "1M", 10).empty());
  EXPECT_TRUE(sim.klines("ETHUSDT", "1m", 10).empty());
  EXPECT_TRUE(sim.klines("BTCUSDT", "1m", 0).empty());
  EXPECT_EQ(sim.klines("BTCUSDT", "1m", 100'000).size(), MarketSim::kMaxKlines);
}

TEST(MarketSim, TickerSpansTheLast24Hours) {
  BtcSim sim;
  // Only three hours have passed since kNow, so the ticker's 24-hour window reaches 21 hours back
  // before the simulation's start.
  sim.advance(kNow + 3 * 3'600'000);
  const auto t = *sim.ticker("BTCUSDT");
  EXPECT_EQ(t.symbol, "BTCUSDT");
  EXPECT_EQ(t.last, *sim.price("BTCUSDT"));
  EXPECT_EQ(t.close_time, sim.now_ms());
  EXPECT_EQ(t.open_time, sim.now_ms() - 86'400'000);
  EXPECT_GE(t.high, std::max(t.open, t.last));
  EXPECT_LE(t.low, std::min(t.open, t.last));
  EXPECT_NEAR(t.price_change, t.last - t.open, 1e-6);
  EXPECT_NEAR(t.price_change_percent, (t.last - t.open) / t.open * 100, 1e-3);
  EXPECT_GT(t.volume, 0);
  EXPECT_GT(t.trades, 0u);
  EXPECT_FALSE(sim.ticker("ETHUSDT"));
}

TEST(MarketSim, SettingTheStartPriceAgainMovesThePathThere) {
  BtcSim sim;
  sim.set_start_price("ETHUSDT", 3'000, 0.01, 0.001);
  sim.advance(kNow + 10 * kMinute);
  // Takes effect at the current time, ten minutes in, and replaces the entry, so BTCUSDT is still
  // listed once.
  sim.set_start_price("BTCUSDT", 60'000, 0.1, 0.001);
  EXPECT_DOUBLE_EQ(*sim.price("BTCUSDT"), 60'000);
  EXPECT_EQ(sim.symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
  EXPECT_EQ(sim.tickers().size(), 2u);
}

TEST(MarketSim, TickListenersHearEverySymbolOnEachAdvanceUntilRemoved) {
  BtcSim sim;
  sim.set_start_price("ETHUSDT", 3'000);
  std::vector<SimTicker> heard;
  const auto id = sim.on_tick([&](const SimTicker& t) {
    // Runs before advance returns, so the test can check `heard` right after the call.
    heard.push_back(t);
    EXPECT_TRUE(sim.price(t.symbol));  // the lock is not held
  });
  sim.advance(kNow + 1000);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].symbol, "BTCUSDT");
  EXPECT_EQ(heard[0].last, *sim.price("BTCUSDT"));
  sim.remove_tick_listener(id);
  sim.advance(kNow + 2000);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(MarketSim, PriceListenersHearEverySymbolsLastPriceOnEachAdvanceUntilRemoved) {
  BtcSim sim;
  sim.set_start_price("ETHUSDT", 3'000);
  std::vector<std::pair<std::string, double>> heard;
  const auto id = sim.on_price([&](const std::string& symbol, double last) {
    heard.emplace_back(symbol, last);
    EXPECT_TRUE(sim.price(symbol));  // the lock is not held
  });
  sim.advance(kNow + 1000);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(std::string("BTCUSDT"), *sim.price("BTCUSDT")));
  EXPECT_EQ(heard[1], std::make_pair(std::string("ETHUSDT"), *sim.price("ETHUSDT")));
  EXPECT_EQ(heard[0].second, sim.ticker("BTCUSDT")->last);
  // Price listeners are removed through the same function as tick listeners, using the id that
  // on_price returned.
  sim.remove_tick_listener(id);
  sim.advance(kNow + 2000);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(MarketSim, FormatOnStepWritesTheStepsDecimals) {
  // The step sets the number of decimals: 0.1 gives one, 0.01 gives two even for a whole number,
  // and 1 gives none.
  EXPECT_EQ(format_on_step(50'000.1, 0.1), "50000.1");
  EXPECT_EQ(format_on_step(2, 0.01), "2.00");
  EXPECT_EQ(format_on_step(0.000123, 0.000001), "0.000123");
  EXPECT_EQ(format_on_step(12, 1), "12");
  EXPECT_EQ(format_on_step(2.5, 0.5), "2.5");
  // A small negative value that rounds to zero must not leave a minus sign, as in "-0.00".
  EXPECT_EQ(format_on_step(-0.0001, 0.01), "0.00");
}

}  // namespace
}  // namespace norvane::fakes
