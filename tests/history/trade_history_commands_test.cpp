// The trade-history commands through the dispatcher against the fake exchange: their refusals
// before any key look-up or request, the symbol and market they read, and their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchange/order_manager.hpp"
#include "exchange/trade_pages.hpp"
#include "history/trade_history_commands.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;
using namespace std::chrono_literals;

// A reader the queue never gets to use here: the tests only need the queue's ban bookkeeping.
class IdleReader final : public order_manager::MergedTradesReader {
 public:
  // Finishes at once without sending anything, so handing it to the queue cannot add pages to the
  // ones the tests count.
  platform::Task<void> get_merged_user_trades(std::string, std::optional<std::uint32_t>, bool) override { co_return; }
};

// Two manual clocks are in play. Bans and the cool-down are judged on queue_clock, while the
// pauses between pages and the request timestamps follow the base fixture's clock, so a test can
// move one and leave the other standing.
class TradeHistoryCommands : public TradingFixture {
 protected:
  // The state is shared as const, so it is copied, given its order manager and wrapped again. The
  // dispatcher takes the state when it is built and therefore has to be made after that, with the
  // commands registered on it last. queue_clock is ready here because member initialisers run
  // before the constructor body.
  TradeHistoryCommands() {
    auto s = *state;
    s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(
        order_manager::OrderManager(nullptr, queue_clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
    history::register_history_commands(*dispatcher, [this](const dispatch::AppState&) { return keys.source(); });
  }

  // `end` is an absolute time in epoch milliseconds on queue_clock, not a duration; nullopt lifts
  // the ban.
  platform::Task<void> set_ban(std::optional<std::int64_t> end) {
    auto q = co_await state->order_manager->lock();
    co_await q->set_ban_until(end);
  }
  // The end is absolute epoch milliseconds too, so subtract queue_clock's time to get what is
  // left.
  platform::Task<std::optional<std::int64_t>> cooldown_end() {
    auto q = co_await state->order_manager->lock();
    co_return co_await q->cooldown_until();
  }
  // The lock is held only until this coroutine ends, which lets set_ban and cooldown_end take it
  // again while the processor is running.
  platform::Task<void> start_queue() {
    auto q = co_await state->order_manager->lock();
    co_await q->start_queue_processor(
        std::static_pointer_cast<order_manager::MergedTradesReader>(std::make_shared<IdleReader>()));
  }

  // The command's answer, moving the clocks whenever it pauses between pages.
  shell::InvokeReply pumped(const std::string& name, nlohmann::json args) {
    auto reply = start(name, std::move(args));
    // Time moves only while something sleeps on the clock; advancing while the command is still
    // working would shift the timestamps it signs with. A pause of 120 ms, for example, takes
    // three steps of 50 ms. queue_clock is not touched, so a ban or cool-down does not run out
    // during the loop.
    while (reply.wait_for(0ms) != std::future_status::ready)
      if (clock->wait_for_pending(1, 5ms)) advance(50ms);
    return reply.get();
  }

  // Quantity, price, side and age are fixed, so expected totals follow from the number of fills
  // alone. Fills given the same `order` are the ones the merged read folds together.
  void seed(Market market, std::uint64_t id, std::uint64_t order, const std::string& symbol = "BTCUSDT") {
    fakes::BookTrade t;
    t.id = id;
    t.order_id = order;
    t.symbol = symbol;
    t.side = "SELL";
    t.qty = 1;
    t.price = 3;
    t.time = now_ms() - 10;
    book().add_trade(kAlice.apiKey, market, t);
  }

  // Futures pages come before spot pages whatever order they were sent in, so the first element is
  // the first request only when a test reads a single market.
  [[nodiscard]] std::vector<fakes::Request> trade_pages() const {
    auto futures = fake.requests("GET", "/fapi/v1/userTrades");
    auto spot = fake.requests("GET", "/api/v3/myTrades");
    futures.insert(futures.end(), spot.begin(), spot.end());
    return futures;
  }

  // Starts at the present wall-clock time and then stands still until a test advances it, so a ban
  // set 90'500 ms ahead still has exactly that long to run when a command asks.
  std::shared_ptr<platform::ManualClock> queue_clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
};

// The symbol lacks its quote on purpose, to show when the command adds it. A `{}` in a case table
// becomes a null json rather than an empty object, and update() throws on null, hence the check.
nlohmann::json merged_args(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"userCode", "alice"}, {"symbol", "BTC"}};
  if (extra.is_object()) a.update(extra);
  return a;
}
// marketType is part of the defaults because this command refuses a call without it.
nlohmann::json all_args(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"userCode", "alice"}, {"symbol", "BTCUSDT"}, {"marketType", "futures"}};
  a.update(extra);
  return a;
}

TEST_F(TradeHistoryCommands, RefusalsComeBeforeKeysAndRequests) {
  // An empty merged_error skips the merged command, which accepts a missing marketType. all_error
  // is compared as a prefix, leaving the tail of the message open.
  struct Case {
    const char* name;
    std::function<void()> setup;
    nlohmann::json merged;
    nlohmann::json all;
    std::string merged_error;
    std::string all_error;
  };
  const std::string no_keys = "API credentials not found. Please set your API keys first.";
  // The time left is given in whole seconds: 90'500 ms is 90 s, shown as 1 minute 30 seconds.
  std::vector<Case> cases = {
      {"ban with 90,500 ms left", [&] { rt.block_on(set_ban(queue_clock->epoch_ms() + 90'500)); }, merged_args(),
       all_args(), "🚫 API ban aktif. 1 dakika 30 saniye sonra tekrar deneyin.",
       "API ban aktif. 1 dakika 30 saniye sonra tekrar deneyin."},
      {"a user without keys", [] {}, merged_args({{"userCode", "carol"}}), all_args({{"userCode", "carol"}}), no_keys,
       no_keys},
      {"the vault fails", [&] { keys.vault_error = "vault is locked"; }, merged_args(), all_args(),
       "Failed to load credentials: vault is locked", "Failed to load credentials: vault is locked"},
      {"a symbol outside the pattern", [] {}, merged_args({{"symbol", "BTC/USDT"}}),
       all_args({{"symbol", std::string(33, 'A')}}),
       "invalid args `symbol` for command `get_merged_user_trades`: expected 1 to 32 ASCII letters or digits",
       "invalid args `symbol` for command `get_user_trades_all_from_id`: expected 1 to 32 ASCII letters or digits"},
      {"marketType is required from id", [] {}, merged_args(), nlohmann::json{{"userCode", "alice"}, {"symbol", "X"}},
       "", "invalid args `marketType` for command `get_user_trades_all_from_id`: "},
      {"a market type other than futures or spot", [] {}, merged_args({{"marketType", "SPOT"}}),
       all_args({{"marketType", "x&evil=1"}}),
       "invalid args `marketType` for command `get_merged_user_trades`: expected \"futures\" or \"spot\"",
       "invalid args `marketType` for command `get_user_trades_all_from_id`: expected \"futures\" or \"spot\""},
  };
  for (auto& c : cases) {
    // A ban and a vault error outlive the case that set them. They are cleared before setup,
    // otherwise the first case's ban would answer for the later ones, since queue_clock never
    // moves here.
    rt.block_on(set_ban(std::nullopt));
    keys.vault_error.reset();
    fake.clear_requests();
    c.setup();
    if (!c.merged_error.empty()) {
      EXPECT_EQ(error("get_merged_user_trades", c.merged), c.merged_error) << c.name;
    }
    const std::string all = error("get_user_trades_all_from_id", c.all);
    EXPECT_TRUE(all.starts_with(c.all_error)) << c.name << ": " << all;
    EXPECT_TRUE(trade_pages().empty()) << c.name;
  }
  // Carol is named in one case and asked about once by each of the two commands, which makes two.
  EXPECT_EQ(keys.lookups["carol"], 2) << "refusals before the look-up never reach the vault";
}

TEST_F(TradeHistoryCommands, PostBanCooldownRefusesOnlyTheMergedRead) {
  rt.block_on(set_ban(queue_clock->epoch_ms() + 1000));
  rt.block_on(start_queue());
  // Two ticks of the queue: the ban is seen, then its end starts the 15 s cool-down.
  for (int tick = 0; tick < 2; ++tick) {
    // The processor has to be asleep before the clock moves, or its next sleep would start from
    // the later time and the tick would be lost. Two ticks of 500 ms reach the ban's end at 1000
    // ms.
    ASSERT_TRUE(queue_clock->wait_for_pending(1));
    queue_clock->advance(500ms);
  }
  // Once the processor sleeps again it has dealt with the second tick, so the cool-down can be
  // read.
  ASSERT_TRUE(queue_clock->wait_for_pending(1));
  const auto cooldown = rt.block_on(cooldown_end());
  ASSERT_TRUE(cooldown.has_value());
  const std::int64_t left = *cooldown - queue_clock->epoch_ms();
  // Leaves 700 ms of the cool-down: still a refusal, though the whole seconds shown are 0.
  queue_clock->advance(std::chrono::milliseconds(left - 700));

  EXPECT_EQ(error("get_merged_user_trades", merged_args()),
            "⏳ Post-ban cooldown aktif. 0 saniye sonra tekrar deneyin.");
  EXPECT_TRUE(trade_pages().empty());
  // The cool-down still has its 700 ms here, because pumped moves only the other clock, so this
  // answer shows that the command does not heed it.
  auto reply = pumped("get_user_trades_all_from_id", all_args());
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_FALSE(trade_pages().empty());
}

TEST_F(TradeHistoryCommands, MergedReadPicksSymbolAndMarketAndSendsTheQuery) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string shared_market;  // the shared client's market before the call
    std::string path;
    std::string symbol;
    std::string market_after;
  };
  // The suffix depends on the marketType argument, the endpoint on the client's market. Without
  // the argument a spot client therefore asks the spot path for "BTCUSDT", and only an explicit
  // "spot" sends "BTC". An ending of "usdt" in either case counts as the suffix.
  const std::vector<Case> cases = {
      {"futures adds the quote suffix",
       {{"marketType", "futures"}},
       "spot",
       "/fapi/v1/userTrades",
       "BTCUSDT",
       "futures"},
      {"no market type: the shared client's stays", {}, "futures", "/fapi/v1/userTrades", "BTCUSDT", "futures"},
      {"spot reads the symbol as given", {{"marketType", "spot"}}, "futures", "/api/v3/myTrades", "BTC", "spot"},
      {"no market type on a spot client: spot endpoint, suffix added",
       {},
       "spot",
       "/api/v3/myTrades",
       "BTCUSDT",
       "spot"},
      {"a lower-case symbol ending in usdt is sent unchanged",
       {{"symbol", "btcusdt"}},
       "futures",
       "/fapi/v1/userTrades",
       "btcusdt",
       "futures"},
  };
  for (const auto& c : cases) {
    advance(binance::TradePageShare::kReuseWindow);  // each case sends its own pages
    fake.clear_requests();
    run(shared().set_market_type(c.shared_market));
    // Taken after the advance, because the first page is signed with the clock's time before any
    // pause has moved it.
    const std::int64_t start = now_ms();
    (void)pumped("get_merged_user_trades", merged_args(c.extra));
    const auto sent = trade_pages();
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_EQ(sent[0].path, c.path) << c.name;
    // The signature is cut off so that the parameters and their order can be compared as plain
    // text.
    EXPECT_EQ(sent[0].query.substr(0, sent[0].query.find("&signature=")),
              fmt::format("symbol={}&limit=1000&timestamp={}&recvWindow=5000", c.symbol, start))
        << c.name;
    // A marketType given to the merged read is written to the shared client and stays there after
    // the call.
    EXPECT_EQ(run(shared().get_market_type()), c.market_after) << c.name;
    EXPECT_EQ(run(shared().get_credentials()), kAlice) << c.name;
  }
}

TEST_F(TradeHistoryCommands, AnswersAreTheRecordsInTheirKeyOrder) {
  seed(Market::futures, 1, 70);
  seed(Market::futures, 2, 70);
  // The limit counts merged orders, not fills: with a limit of 1, both fills of order 70 still go
  // into the record.
  auto merged = pumped("get_merged_user_trades", merged_args({{"limit", 1}}));
  ASSERT_TRUE(merged.ok) << merged.error;
  // The ordered parser keeps the keys as they were written; the plain one would sort them and hide
  // a change of order.
  const auto trades = nlohmann::ordered_json::parse(*merged.ordered_text);
  ASSERT_EQ(trades.size(), 1u);
  std::vector<std::string> keys_seen;
  for (const auto& [k, v] : trades[0].items()) keys_seen.push_back(k);
  EXPECT_EQ(keys_seen, (std::vector<std::string>{"symbol", "order_id", "side", "quantity", "price", "quote_qty",
                                                 "commission", "commission_asset", "time", "is_buyer", "is_maker",
                                                 "trade_count", "position_side"}));
  EXPECT_EQ(trades[0]["order_id"], 70);
  EXPECT_EQ(trades[0]["side"], "SELL");
  // Two fills of 1 at 3 give quantity 2 and quote 6.
  EXPECT_EQ(trades[0]["quantity"], 2);
  EXPECT_EQ(trades[0]["quote_qty"], 6);
  EXPECT_EQ(trades[0]["trade_count"], 2);
  EXPECT_EQ(trades[0]["position_side"], "BOTH");

  // Spot fills from id 0 through a client of the call's own: the shared client's market stays.
  seed(Market::spot, 3, 71);
  fake.clear_requests();
  const std::int64_t start = now_ms();
  auto all = pumped("get_user_trades_all_from_id", all_args({{"marketType", "spot"}, {"startFromId", 0}}));
  ASSERT_TRUE(all.ok) << all.error;
  const auto fills = nlohmann::ordered_json::parse(*all.ordered_text);
  ASSERT_EQ(fills.size(), 1u);
  // Comparing the whole text pins key order, amounts kept as strings and the nulls. The side stays
  // null although the fill was seeded as a sell; is_buyer false carries that.
  EXPECT_EQ(fills[0].dump(), R"({"symbol":"BTCUSDT","id":3,"orderId":71,"side":null,"qty":"1","price":"3",)"
                             R"("quoteQty":"3","commission":"0","commissionAsset":"USDT","time":)" +
                                 std::to_string(start - 10) +
                                 R"(,"is_buyer":false,"is_maker":false,"position_side":null})");
  const auto sent = trade_pages();
  // One fill on the first page does not end the walk; a second request has to come back empty.
  ASSERT_EQ(sent.size(), 2u) << "the walk stops at the first empty page";
  EXPECT_EQ(sent[0].path, "/api/v3/myTrades");
  // fromId=0 must appear in the query: zero is a real starting point, not an absent one.
  EXPECT_EQ(sent[0].query.substr(0, sent[0].query.find("&signature=")),
            fmt::format("symbol=BTCUSDT&limit=1000&fromId=0&timestamp={}&recvWindow=5000", start));
  EXPECT_EQ(run(shared().get_market_type()), "futures");
}

}  // namespace
}  // namespace norvane::testing
