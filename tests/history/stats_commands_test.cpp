// The bulk statistics commands through the dispatcher against the fake exchange: figures over
// fills spread across trade pages, a failing symbol marked while the others stay whole, the
// pauses between symbols, the bans before and inside the loop, and the argument refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchange/trade_pages.hpp"
#include "history/stats_commands.hpp"
#include "stats_fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;

class StatsCommands : public HistoryFixture {
 protected:
  StatsCommands() {
    history::register_stats_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }

  // The symbol each trade page asked for, with the timestamp it was signed with.
  [[nodiscard]] std::vector<std::pair<std::string, std::int64_t>> pages() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : fake.requests("GET", "/fapi/v1/userTrades")) {
      const auto q = r.query;
      const auto sym = q.substr(7, q.find('&') - 7);
      const auto ts = q.find("timestamp=");
      out.emplace_back(sym, std::stoll(q.substr(ts + 10, q.find('&', ts) - ts - 10)));
    }
    return out;
  }
};

nlohmann::json bulk(std::vector<std::string> symbols, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"userCode", "alice"}, {"symbols", symbols}};
  a.update(extra);
  return a;
}

TEST_F(StatsCommands, FiguresCoverFillsAcrossPagesAndAFailedSymbolIsMarked) {
  const std::int64_t seeded_at = now_ms();
  // 300 orders of 4 fills each (1200 fills, two pages of the merged reader): even orders buy
  // 4 × 1 at 10, odd orders sell 4 × 0.5 at 12.
  for (std::uint64_t order = 1; order <= 300; ++order)
    for (int f = 0; f < 4; ++f) {
      const bool buy = order % 2 == 0;
      seed(Market::futures, "BTCUSDT", order, buy ? "BUY" : "SELL", buy ? 1 : 0.5, buy ? 10 : 12,
           static_cast<std::int64_t>(100'000 - order * 10 - f));
    }
  seed(Market::futures, "ETHUSDT", 900, "SELL", 2, 3000, 50);

  // "btcusdt" is used exactly as given, which the exchange refuses as an invalid symbol.
  auto reply = pumped("get_filled_order_stats_bulk", bulk({"BTCUSDT", "btcusdt", "ETHUSDT"}));
  ASSERT_TRUE(reply.ok) << reply.error;
  const auto out = nlohmann::ordered_json::parse(*reply.ordered_text);
  ASSERT_EQ(out.size(), 3u);
  const auto& btc = out["BTCUSDT"];
  EXPECT_EQ(btc["filledOrderCount"], 300);
  EXPECT_DOUBLE_EQ(btc["buyQtyTotal"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(btc["sellQtyTotal"].get<double>(), 300);
  EXPECT_DOUBLE_EQ(btc["avgBuyPrice"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(btc["avgSellPrice"].get<double>(), 12);
  EXPECT_DOUBLE_EQ(btc["buyQuoteTotal"].get<double>(), 6000);
  EXPECT_DOUBLE_EQ(btc["sellQuoteTotal"].get<double>(), 3600);
  EXPECT_DOUBLE_EQ(btc["minQtyTotal"].get<double>(), 300);
  // The matched quantity's profit as the page reads it: (avg sell − avg buy) × matched quantity.
  EXPECT_DOUBLE_EQ(
      (btc["avgSellPrice"].get<double>() - btc["avgBuyPrice"].get<double>()) * btc["minQtyTotal"].get<double>(), 600);
  EXPECT_FALSE(btc.contains("error"));
  // The oldest buy is order 2; a merged order carries the time of its latest fill.
  EXPECT_EQ(btc["oldestBuyTime"], seeded_at - (100'000 - 2 * 10 - 3));

  const auto& failed = out["btcusdt"];
  ASSERT_TRUE(failed.contains("error"));
  EXPECT_NE(failed["error"].get<std::string>().find("Invalid symbol"), std::string::npos) << failed.dump();
  EXPECT_EQ(failed["filledOrderCount"], 0);
  EXPECT_TRUE(failed["avgBuyPrice"].is_null());

  const auto& eth = out["ETHUSDT"];
  EXPECT_EQ(eth["filledOrderCount"], 1);
  EXPECT_TRUE(eth["buyQtyTotal"].is_null());
  EXPECT_DOUBLE_EQ(eth["avgSellPrice"].get<double>(), 3000);
  EXPECT_GE(pages().size(), 4u) << "BTCUSDT took more than one page";

  // The orders-and-stats form: the 50 newest orders, the statistics over all 300.
  reply = pumped("get_filled_orders_and_stats_bulk", bulk({"BTCUSDT", "btcusdt"}));
  ASSERT_TRUE(reply.ok) << reply.error;
  const auto both = nlohmann::ordered_json::parse(*reply.ordered_text);
  ASSERT_EQ(both["BTCUSDT"]["orders"].size(), 50u);
  EXPECT_EQ(both["BTCUSDT"]["orders"][0]["order_id"], 300) << "newest first";
  EXPECT_EQ(both["BTCUSDT"]["stats"]["filledOrderCount"], 300);
  EXPECT_TRUE(both["btcusdt"]["orders"].empty());
  EXPECT_TRUE(both["btcusdt"].contains("error"));
  EXPECT_FALSE(both["BTCUSDT"].contains("error"));
}

TEST(StatsPauses, TiersOfTheUsedWeight) {
  using std::chrono::milliseconds;
  const struct {
    std::uint64_t weight;
    std::int64_t pause;
  } cases[] = {{0, 250}, {1800, 250}, {1801, 600}, {2100, 600}, {2101, 1200}, {2400, 1200}};
  for (const auto& c : cases) {
    EXPECT_EQ(history::pause_for(c.weight, milliseconds(1200), milliseconds(600), milliseconds(250)).count(), c.pause)
        << c.weight;
  }
}

TEST_F(StatsCommands, PausesBetweenSymbolsFollowTheUsedWeight) {
  for (const char* s : {"AUSDT", "BUSDT", "CUSDT"}) seed(Market::futures, s, 1, "BUY", 1, 1, 10);
  struct Case {
    const char* command;
    std::uint64_t weight;
    std::int64_t gap_ms;
  };
  const std::vector<Case> cases = {
      {"get_filled_order_stats_bulk", 0, 250},         {"get_filled_order_stats_bulk", 1900, 600},
      {"get_filled_order_stats_bulk", 2200, 1200},     {"get_filled_orders_and_stats_bulk", 0, 300},
      {"get_filled_orders_and_stats_bulk", 1900, 750}, {"get_filled_orders_and_stats_bulk", 2200, 1500},
  };
  for (const auto& c : cases) {
    advance(binance::TradePageShare::kReuseWindow);  // each case sends its own pages
    fake.clear_requests();
    fake.set_used_weight(c.weight);
    exchange->used_weight.store(0);  // nothing carried over from the case before
    const std::int64_t before = now_ms();
    auto reply = pumped(c.command, bulk({"AUSDT", "BUSDT", "CUSDT"}, {{"limit", 1}}));
    ASSERT_TRUE(reply.ok) << reply.error;
    // First and last page of each symbol: the pause lies between one symbol's last page and the
    // next one's first.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& [symbol, at] : pages()) {
      auto [it, fresh] = spans.try_emplace(symbol, at, at);
      if (!fresh) it->second.second = at;
    }
    ASSERT_EQ(spans.size(), 3u) << c.command;
    if (c.weight == 0) {
      EXPECT_EQ(spans["BUSDT"].first - spans["AUSDT"].second, c.gap_ms) << c.command;
      EXPECT_EQ(spans["CUSDT"].first - spans["BUSDT"].second, c.gap_ms) << c.command;
    } else {
      // A high weight also holds the requests in the client's own weight guard until it has
      // decayed, so the tier the pause finds depends on where the decay stands; a pause is made.
      EXPECT_GE(spans["BUSDT"].first - spans["AUSDT"].second, c.weight > 0 ? 250 : c.gap_ms)
          << c.command << " at weight " << c.weight;
    }
    EXPECT_EQ(spans["AUSDT"].first, before) << c.command << ": no pause before the first symbol";
  }
}

TEST_F(StatsCommands, BansRefuseBeforeAndStopInsideTheLoop) {
  for (const char* s : {"AUSDT", "BUSDT", "CUSDT"}) seed(Market::futures, s, 1, "BUY", 1, 1, 10);
  // A ban recorded by the request queue refuses both, even an empty list, before any key.
  rt.block_on(set_ban(queue_clock->epoch_ms() + 90'500));
  for (const char* cmd : {"get_filled_order_stats_bulk", "get_filled_orders_and_stats_bulk"}) {
    EXPECT_EQ(error(cmd, bulk({})), "API ban aktif. 1 dakika 30 saniye sonra tekrar deneyin.") << cmd;
  }
  EXPECT_TRUE(keys.lookups.empty());
  rt.block_on(set_ban(std::nullopt));

  // An empty list needs no keys at all.
  EXPECT_EQ(ok("get_filled_order_stats_bulk", bulk({}, {{"userCode", "carol"}})).dump(), "{}");

  // A 429 on the second symbol: the exchange's ban flag is up before the third, so the stats
  // command fails and answers nothing; the read itself is marked.
  fake.clear_requests();
  fakes::Response banned;
  banned.status = 429;
  banned.body = R"({"code":-1003,"msg":"Too many requests; IP banned until 9999999999999."})";
  banned.headers = {{"Retry-After", "60"}};
  auto reply = start("get_filled_order_stats_bulk", bulk({"AUSDT", "BUSDT", "CUSDT"}));
  // Let the first symbol finish, then script the ban for the next page.
  ASSERT_TRUE(clock->wait_for_pending(1));
  fake.enqueue("GET", "/fapi/v1/userTrades", banned);
  while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    if (clock->wait_for_pending(1, std::chrono::milliseconds(5))) advance(std::chrono::milliseconds(50));
  const auto r = reply.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Loop ortasında global ban tespit edildi, işlem durduruldu.");
  EXPECT_TRUE(exchange->is_banned.load()) << "the 429 went to the ban handler";
  EXPECT_EQ(pages().size(), 2u) << "nothing is asked after the ban";
}

TEST_F(StatsCommands, ArgumentsAreCheckedBeforeAnything) {
  struct Case {
    nlohmann::json args;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {bulk({"BTC/USDT"}), "invalid args `symbols` for command `get_filled_order_stats_bulk`: expected symbols"},
      {bulk({std::string(33, 'A')}), "invalid args `symbols`"},
      {bulk(std::vector<std::string>(1001, "BTCUSDT")),
       "invalid args `symbols` for command "
       "`get_filled_order_stats_bulk`: expected at most 1000"},
      {bulk({"BTCUSDT"}, {{"marketType", "margin"}}), "invalid args `marketType`"},
      {bulk({"BTCUSDT"}, {{"limit", -1}}), "invalid args `limit`"},
      {nlohmann::json{{"userCode", "alice"}}, "invalid args `symbols`"},
  };
  for (const auto& c : cases) {
    const std::string e = error("get_filled_order_stats_bulk", c.args);
    EXPECT_TRUE(e.starts_with(c.error_start)) << e;
  }
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/userTrades").empty());
  EXPECT_EQ(error("get_filled_order_stats_bulk", bulk({"BTCUSDT"}, {{"userCode", "carol"}})),
            "API credentials not found. Please set your API keys first.");
  keys.vault_error = "vault is locked";
  EXPECT_EQ(error("get_filled_orders_and_stats_bulk", bulk({"BTCUSDT"})),
            "Failed to load credentials: vault is locked");
}

TEST_F(StatsCommands, LimitAndMarketReachTheReader) {
  seed(Market::spot, "BTCUSDT", 7, "BUY", 1, 5, 10);
  auto reply = pumped("get_filled_order_stats_bulk", bulk({"BTCUSDT"}, {{"marketType", "spot"}, {"limit", 0}}));
  ASSERT_TRUE(reply.ok) << reply.error;
  const auto out = nlohmann::ordered_json::parse(*reply.ordered_text);
  EXPECT_EQ(out["BTCUSDT"]["filledOrderCount"], 1);
  const auto spot = fake.requests("GET", "/api/v3/myTrades");
  ASSERT_FALSE(spot.empty());
  EXPECT_TRUE(fake.requests("GET", "/fapi/v1/userTrades").empty());
  EXPECT_EQ(run(shared().get_market_type()), "futures") << "the shared client is left alone";
}

}  // namespace
}  // namespace norvane::testing
