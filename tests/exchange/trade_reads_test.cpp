// The exchange client's trade-history reads against the fake exchange's fills: the merge of an
// order's fills, the end-time and from-id paging with their ends, and the failures of a page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "exchange/trade_pages.hpp"
#include "exchange/trade_reads.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::BookTrade;
using fakes::Market;
using types::MergedTrade;
using types::UserTrade;
using namespace std::chrono_literals;

// Times in these tests are Unix milliseconds, so a day is 24 * 3600 * 1000 = 86,400,000 and a week
// 604,800,000. Both are signed so that they can be subtracted from now_ms() values.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kWeek = 7 * kDay;

// A fill with neither side, buyer flag, maker flag nor position side set; a case that needs one of
// them sets it itself. The commission of 0.25 is exact in binary, so its sums can be compared with
// ==, for example 0.5 for two fills.
UserTrade fill(std::uint64_t order, const char* qty, const char* price, std::uint64_t time) {
  UserTrade t;
  t.symbol = "BTCUSDT";
  t.orderId = order;
  t.qty = qty;
  t.price = price;
  t.commission = "0.25";
  t.commissionAsset = "USDT";
  t.time = time;
  return t;
}

// The expected merge result. The values fill MergedTrade by position, so their order has to follow
// the order of its members; the symbol and commission asset are the ones fill() sets.
MergedTrade merged(std::uint64_t order, const char* side, double qty, double price, double quote, double commission,
                   std::uint64_t time, bool buyer, bool maker, std::uint32_t count,
                   std::optional<std::string> position_side = std::nullopt) {
  return MergedTrade{"BTCUSDT",
                     order,
                     side,
                     qty,
                     price,
                     quote,
                     commission,
                     "USDT",
                     time,
                     buyer,
                     maker,
                     count,
                     std::move(position_side)};
}

// Each case feeds a list of fills to merge_user_trades and compares the whole result, so the order
// of the merged trades is checked along with their fields.
TEST(MergeUserTrades, SumsWeightsFirstFillFieldsAndMakerFlag) {
  struct Case {
    const char* name;
    std::vector<UserTrade> fills;
    std::vector<MergedTrade> want;
  };
  // Takes the fill by value, edits that copy and returns it, so a changed fill can be written
  // inline in the table.
  auto with = [](UserTrade t, auto&& edit) {
    edit(t);
    return t;
  };
  std::vector<Case> cases;
  // Worked through: quantity 1 + 3 + 0 = 4, quote 1*10 + 3*20 + 0 = 70, price 70 / 4 = 17.5. The
  // commission "bad" adds nothing, so 0.25 + 0.25 = 0.5, yet its fill still counts among the 3.
  // The time is the largest, 500, not that of the last fill, 400. Side and position side come from
  // the first fill, with "buy" put in upper case.
  cases.push_back({"three fills of one futures order: sums, weighted price, latest time, an unreadable qty counts 0",
                   {with(fill(7, "1", "10", 300),
                         [](UserTrade& t) {
                           t.side = "buy";
                           t.is_maker = true;
                           t.position_side = "LONG";
                         }),
                    with(fill(7, "3", "20", 500), [](UserTrade& t) { t.is_maker = true; }),
                    with(fill(7, "x", "30", 400),
                         [](UserTrade& t) {
                           t.is_maker = true;
                           t.commission = "bad";
                         })},
                   {merged(7, "BUY", 4, 17.5, 70, 0.5, 500, true, true, 3, "LONG")}});
  // Order 1 loses the flag through a fill that says false, order 2 through one that says nothing.
  // The fills arrive as 1, 2, 1, 2, so this also shows that fills of one order need not be
  // adjacent.
  cases.push_back(
      {"maker only when every fill says so; orders keep their first-seen order",
       {with(fill(1, "1", "1", 10), [](UserTrade& t) { t.is_maker = true; }),
        with(fill(2, "1", "1", 20), [](UserTrade& t) { t.is_maker = true; }),
        with(fill(1, "1", "1", 30), [](UserTrade& t) { t.is_maker = false; }), fill(2, "1", "1", 40)},
       {merged(1, "SELL", 2, 1, 2, 0.5, 30, false, false, 2), merged(2, "SELL", 2, 1, 2, 0.5, 40, false, false, 2)}});
  cases.push_back(
      {"spot fills carry no side: the buyer flag decides both",
       {with(fill(3, "2", "5", 1), [](UserTrade& t) { t.is_buyer = true; }),
        with(fill(4, "2", "5", 2), [](UserTrade& t) { t.is_buyer = false; })},
       {merged(3, "BUY", 2, 5, 10, 0.25, 1, true, false, 1), merged(4, "SELL", 2, 5, 10, 0.25, 2, false, false, 1)}});
  // Order 6 shows that the two fields are decided apart: its side stays BUY while its buyer flag
  // stays false. Order 5 shows that the side is compared and returned in upper case.
  cases.push_back(
      {"a futures fill without buyer flag: buyer exactly for side BUY; an explicit flag wins",
       {with(fill(5, "1", "1", 1), [](UserTrade& t) { t.side = "Sell"; }), with(fill(6, "1", "1", 1),
                                                                                [](UserTrade& t) {
                                                                                  t.side = "BUY";
                                                                                  t.is_buyer = false;
                                                                                })},
       {merged(5, "SELL", 1, 1, 1, 0.25, 1, false, false, 1), merged(6, "BUY", 1, 1, 1, 0.25, 1, false, false, 1)}});
  // The weighted price would be 0 / 0 here and has to come out as 0. An empty quantity counts like
  // "0", and the commissions and the fill count are still added up.
  cases.push_back({"quantities summing to 0: price and quote 0",
                   {fill(8, "0", "100", 1), fill(8, "", "100", 2)},
                   {merged(8, "SELL", 0, 0, 0, 0.5, 2, false, false, 2)}});
  for (const auto& c : cases) EXPECT_EQ(binance::merge_user_trades(c.fills), c.want) << c.name;
}

// Reads go through the real client code to the fake exchange, whose book seed() fills. The clock
// is moved by hand: a page sent at one moment stays reusable until the test advances past the
// reuse window or forgets the symbol.
class TradeReads : public TradingFixture {
 protected:
  binance::RequestContext alice(const std::string& market = "futures") { return {kAlice, market}; }

  // Adds a fill to alice's book only; it does not tell the client's page sharing about it. A test
  // that wants an already read symbol to be read again must call forget_symbol or move the clock
  // as well. With quantity 1 and price 2, every fill is worth 2 in quote.
  void seed(std::uint64_t id, std::uint64_t order, std::int64_t time, Market market = Market::futures) {
    BookTrade t;
    t.id = id;
    t.order_id = order;
    t.symbol = "BTCUSDT";
    t.side = "BUY";
    t.position_side = "BOTH";
    t.qty = 1;
    t.price = 2;
    t.time = time;
    book().add_trade(kAlice.apiKey, market, t);
  }

  // Runs the read to its end, moving the clocks whenever it pauses.
  template <class T>
  T pumped(platform::Task<T> task) {
    // The task blocks a second thread while this one moves the clock. A pause on a manual clock
    // ends only when somebody advances it, so waiting for the task on this thread alone would hang
    // at the first pause.
    auto done =
        std::async(std::launch::async, [this, t = std::move(task)]() mutable { return rt.block_on(std::move(t)); });
    // The clock moves only when something waits on it, in steps of 50 ms; a read that never pauses
    // therefore takes no clock time. The short real-time wait lets the loop notice a read that
    // finished without another pause.
    while (done.wait_for(0ms) != std::future_status::ready)
      if (clock->wait_for_pending(1, 5ms)) advance(50ms);
    // An exception thrown by the read comes out here, on the test's own thread, so callers can
    // catch it as if they had run the read directly.
    return done.get();
  }

  // The requests the fake has logged for one path since the last clear_requests. Spot reads use
  // another path and must be asked for by name.
  [[nodiscard]] std::vector<fakes::Request> pages(const char* path = "/fapi/v1/userTrades") const {
    return fake.requests("GET", path);
  }
  // Drops the signature so that the rest can be compared as text. Without a signature, find
  // returns npos and the whole query is kept.
  static std::string unsigned_query(const fakes::Request& r) { return r.query.substr(0, r.query.find("&signature=")); }
  static std::optional<std::string> param(const fakes::Request& r, const char* name) { return r.query_param(name); }
};

TEST_F(TradeReads, MergedPagesReReadTheMillisecondAFullPageCutShort) {
  // Order 2's 999 fills are the newest; the first page of 1000 holds only one of order 1's three
  // fills, which all share one millisecond.
  const std::int64_t start = now_ms();
  // Ids 4 to 1002 are 999 fills, which leaves room for exactly one older fill on a page of 1000.
  for (std::uint64_t id = 1; id <= 3; ++id) seed(id, 1, start - 2000);
  for (std::uint64_t id = 4; id <= 1002; ++id) seed(id, 2, start - 1000);

  const auto trades = pumped(shared().get_merged_user_trades(alice(), "BTCUSDT", 2, false));

  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].order_id, 2u);
  EXPECT_EQ(trades[0].trade_count, 999u);
  EXPECT_DOUBLE_EQ(trades[0].quantity, 999);
  EXPECT_EQ(trades[1].order_id, 1u);
  // The second page returns all three fills of order 1, one of which the first page already held.
  // A count of 3 therefore shows both that the two missing fills were found and that the repeated
  // one was counted once.
  EXPECT_EQ(trades[1].trade_count, 3u) << "fills of the cut millisecond were lost";
  // Three fills of 1 * 2 give 6; a fill counted twice would give 8.
  EXPECT_DOUBLE_EQ(trades[1].quote_qty, 6);
  const auto sent = pages();
  ASSERT_EQ(sent.size(), 2u) << "one more page after the target is reached";
  EXPECT_EQ(unsigned_query(sent[0]), fmt::format("symbol=BTCUSDT&limit=1000&timestamp={}&recvWindow=5000", start));
  // The end time is the oldest fill's own time, not one millisecond less, since the other two
  // fills share it. The timestamp is 50 ms later because the pause between the pages ends after
  // one step of pumped().
  EXPECT_EQ(unsigned_query(sent[1]),
            fmt::format("symbol=BTCUSDT&limit=1000&endTime={}&timestamp={}&recvWindow=5000", start - 2000, start + 50));
}

TEST_F(TradeReads, MergedReadOfAnEmptyHistoryStepsBackAWeekPerPageUntilTheBudget) {
  for (const bool deep : {false, true}) {
    // Each read sends its own pages: nothing kept, no window known quiet.
    advance(binance::TradePageShare::kReuseWindow);
    // Moving the clock only expires kept pages; the older weeks found empty are remembered apart
    // from them. Without this call the second round would skip weeks that the first had read.
    exchange->trade_pages.forget_symbol("BTCUSDT");
    fake.clear_requests();
    // Taken after the clock has moved, because the expected end times are counted from the moment
    // the read starts.
    const std::int64_t start = now_ms();
    EXPECT_TRUE(pumped(shared().get_merged_user_trades(alice(), "BTCUSDT", std::nullopt, deep)).empty());
    const auto sent = pages();
    // The budget is 4 pages for a plain read and 52 for a deep one, the newest page included.
    ASSERT_EQ(sent.size(), deep ? 52u : 4u);
    // The newest page carries no end time and stands for the latest week, so the next one ends a
    // full week before the start, and the one after that two weeks before it.
    EXPECT_EQ(param(sent[0], "endTime"), std::nullopt);
    for (std::size_t i = 1; i < 4; ++i)
      EXPECT_EQ(param(sent[i], "endTime"), std::to_string(start - static_cast<std::int64_t>(i) * kWeek)) << i;
  }
}

TEST_F(TradeReads, OlderFuturesWindowsReadEmptyAreNotReadAgainUntilAFillOfTheSymbol) {
  // Inside this test the name hides the merged() helper above. Because the newest page has expired
  // each time, any request saved must come from older windows known to be empty.
  const auto merged = [this](const char* market) {
    advance(binance::TradePageShare::kReuseWindow);  // the newest page is not kept
    return pumped(shared().get_merged_user_trades(alice(market), "BTCUSDT", std::nullopt, false));
  };
  EXPECT_TRUE(merged("futures").empty());
  ASSERT_EQ(pages().size(), 4u);
  // The weeks read empty are the past: a later read sends the newest page and the week before
  // it, whose top is younger than anything read by end time so far.
  EXPECT_TRUE(merged("futures").empty());
  // 4 pages of the first read and 2 of the second: the weeks ending about two and three weeks back
  // lie within what the first read covered.
  EXPECT_EQ(pages().size(), 6u);
  // Once the walk back from the first trade id has read the last week by end time, a read sends
  // the newest page only.
  advance(10min);
  EXPECT_TRUE(
      pumped(shared().get_user_trades_all_from_id(alice(), "BTCUSDT", std::nullopt, 1000, std::nullopt, true)).empty());
  // The number of pages the walk itself needs is not the point here, so the count is taken after
  // it and only the next read's single page is checked.
  const std::size_t walked = pages().size();
  EXPECT_TRUE(merged("futures").empty());
  EXPECT_EQ(pages().size(), walked + 1);

  // Spot windows are not taken as quiet: both reads send every page.
  EXPECT_TRUE(merged("spot").empty());
  EXPECT_TRUE(merged("spot").empty());
  // 4 pages for each of the two reads. They go to the spot path and leave the futures count
  // untouched.
  EXPECT_EQ(pages("/api/v3/myTrades").size(), 8u);
  const std::size_t before_fill = pages().size();

  // A fill three weeks back (as if heard on the stream): its symbol's windows are read again.
  seed(1, 1, now_ms() - 3 * kWeek + kDay);
  // The fill lies 20 days back, inside a week already read as empty, so without this call the read
  // would skip that week and miss it.
  exchange->trade_pages.forget_symbol("BTCUSDT");
  const auto found = merged("futures");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].order_id, 1u);
  // All four pages go out again. One order does not reach the default limit of 50, so the read
  // goes on until its page budget is used up.
  EXPECT_EQ(pages().size(), before_fill + 4);
}

TEST_F(TradeReads, MergedLimitIsClampedAndTheNewestOrdersComeFirst) {
  const std::int64_t start = now_ms();
  // The orders are one millisecond apart, from start - 699 to start - 100, so a higher order id is
  // a newer order and all 600 fit on one page.
  for (std::uint64_t k = 1; k <= 600; ++k) seed(k, k, start - 700 + static_cast<std::int64_t>(k));
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t want;
  };
  // No limit means 50, 0 is raised to 1 and 501 is lowered to 500.
  for (const auto& c : {Case{std::nullopt, 50}, Case{0, 1}, Case{300, 300}, Case{501, 500}}) {
    advance(binance::TradePageShare::kReuseWindow);
    const auto trades = pumped(shared().get_merged_user_trades(alice(), "BTCUSDT", c.limit, false));
    ASSERT_EQ(trades.size(), c.want);
    EXPECT_EQ(trades.front().order_id, 600u);
    // Order ids run down from 600 without a gap, so the last of n orders is 601 - n: 551 for 50,
    // 101 for 500.
    EXPECT_EQ(trades.back().order_id, 601u - c.want);
  }
}

TEST_F(TradeReads, FromIdWalkFollowsTheCursorToItsEnd) {
  const std::int64_t start = now_ms();
  for (std::uint64_t id = 1; id <= 5; ++id) seed(id, 1, start - 100);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> start_id;
    std::uint32_t page_size;
    std::optional<std::uint32_t> budget;
    std::vector<std::uint64_t> ids;
    std::vector<std::string> from_ids;
  };
  // With a page size of 2, from id 0 brings fills 1 and 2, the next page starts at 3 and the last
  // at 5, where a single fill ends the walk. With a size of 1 each page holding a fill is full, so
  // the walk needs one more, empty page from id 6 to see the end.
  const std::vector<Case> cases = {
      {"no start id: from 0, ends on a short page at the cursor",
       std::nullopt,
       2,
       std::nullopt,
       {1, 2, 3, 4, 5},
       {"0", "3", "5"}},
      {"start id 0 is the same", 0, 2, std::nullopt, {1, 2, 3, 4, 5}, {"0", "3", "5"}},
      {"from a start id", 3, 2, std::nullopt, {3, 4, 5}, {"3", "5"}},
      {"full pages of one fill keep walking",
       std::nullopt,
       1,
       std::nullopt,
       {1, 2, 3, 4, 5},
       {"0", "2", "3", "4", "5", "6"}},
      {"the page budget ends the walk", std::nullopt, 1, 2, {1, 2}, {"0", "2"}},
      {"a start id past the last fill: no look back", 9, 2, std::nullopt, {}, {"9"}},
  };
  for (const auto& c : cases) {
    // The first two cases ask for the same pages; without this step the second would be served
    // from kept pages and log no request.
    advance(binance::TradePageShare::kReuseWindow);  // each case sends its own pages
    fake.clear_requests();
    const auto trades =
        pumped(shared().get_user_trades_all_from_id(alice(), "BTCUSDT", c.start_id, c.page_size, c.budget, false));
    std::vector<std::uint64_t> ids;
    for (const auto& t : trades) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.name;
    std::vector<std::string> from_ids;
    // A request without a from id shows up as "-", so a look back by end time would break the
    // comparison.
    for (const auto& r : pages()) from_ids.push_back(param(r, "fromId").value_or("-"));
    EXPECT_EQ(from_ids, c.from_ids) << c.name;
  }
}

TEST_F(TradeReads, FromIdReadLooksBackByWeeksWhenNothingComesFromIdZero) {
  const std::int64_t start = now_ms();
  seed(1, 1, start - kDay);
  seed(2, 2, start - 8 * kDay);
  // This queued answer serves the first request only: the read from id 0 seems to find nothing
  // although the book has fills, and the requests after it are answered from the book.
  fake.enqueue("GET", "/fapi/v1/userTrades", fakes::Response::json(200, "[]"));

  const auto trades =
      pumped(shared().get_user_trades_all_from_id(alice(), "BTCUSDT", std::nullopt, 1000, std::nullopt, false));

  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id, 1u);
  EXPECT_EQ(trades[1].id, 2u);
  std::vector<std::string> ends;
  for (const auto& r : pages()) ends.push_back(param(r, "endTime").value_or("-"));
  const auto t = [](std::int64_t v) { return std::to_string(v); };
  // The first request goes by id and has no end time. The week ending at start finds the fill one
  // day old, so the next page ends 1 ms before that fill. A week back from there reaches start - 8
  // days - 1 ms, just far enough for the second fill. Then two empty weeks follow, the second
  // stepping back by a full week, and the read stops.
  EXPECT_EQ(ends, (std::vector<std::string>{"-", t(start), t(start - kDay - 1), t(start - 8 * kDay - 1),
                                            t(start - 8 * kDay - 1 - kWeek)}));
}

TEST_F(TradeReads, WhileTheStreamIsUpAnEmptyHistoryIsWalkedBackOnceUntilAFillOfItsSymbol) {
  exchange->trade_pages.stream_up(kAlice.apiKey, "futures");
  const auto walk = [this] {
    return pumped(shared().get_user_trades_all_from_id(alice(), "BTCUSDT", std::nullopt, 1000, std::nullopt, true));
  };
  EXPECT_TRUE(walk().empty());
  // One page is the read by id, so more than two means that at least two windows were read by end
  // time.
  const std::size_t sent = pages().size();
  ASSERT_GT(sent, 2u) << "the empty history was not walked back";

  // Another caller half a minute later: its windows end at another now, yet nothing goes out.
  advance(30s);
  EXPECT_TRUE(walk().empty());
  EXPECT_EQ(pages().size(), sent) << "the walk back went out again while the stream was up";

  // A fill of the symbol is heard: the next walk reads and finds it.
  seed(1, 1, now_ms() - kDay);
  // Plays the part of the stream hearing the fill. The stream counts as up throughout, so nothing
  // else would make the walk go out again.
  exchange->trade_pages.forget_symbol("BTCUSDT");
  const auto after = walk();
  EXPECT_GT(pages().size(), sent);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, 1u);
  exchange->trade_pages.stream_down(kAlice.apiKey, "futures");
}

TEST_F(TradeReads, PageFailures) {
  const std::string stale = R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
  // The answers are queued in order before the read; once they are used up, the fake answers from
  // its book. The error is matched as a prefix, since the text after it can depend on the parser
  // or the body.
  struct Case {
    const char* name;
    std::vector<fakes::Response> answers;
    std::string error;  // empty: the page is read
    bool banned = false;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"a rejected timestamp is retried once with the server time", {fakes::Response::json(400, stale)}, ""});
  // The retry happens once only: the second rejection is handed to the caller and does not sync
  // the clock again.
  cases.push_back({"a second rejection fails with the body",
                   {fakes::Response::json(400, stale), fakes::Response::json(400, stale)},
                   "API request failed: " + stale});
  cases.push_back({"a body that is not a list of fills",
                   {fakes::Response::json(200, R"({"id":1})")},
                   "Failed to parse response JSON: "});
  // Has to stay the last case: the ban it sets is still in force afterwards, as check_ban_status
  // shows below.
  cases.push_back({"429 reaches the ban handler",
                   {fakes::rate_limited_answer(Market::futures, 120)},
                   "API request failed: ",
                   true});
  std::string no_keys;
  try {
    run(shared().fetch_user_trades_page_from_id(binance::RequestContext{}, "BTCUSDT", 1000, 0));
  } catch (const binance::ExchangeError& e) {
    no_keys = e.what();
  }
  EXPECT_EQ(no_keys, "API credentials not set");

  seed(1, 1, now_ms() - 10);
  for (const auto& c : cases) {
    advance(binance::TradePageShare::kReuseWindow);  // each case sends its own page
    for (const auto& a : c.answers) fake.enqueue("GET", "/fapi/v1/userTrades", a);
    std::string error;
    std::vector<UserTrade> page;
    try {
      page = pumped(shared().fetch_user_trades_page(alice(), "BTCUSDT", 0, std::nullopt));
    } catch (const binance::ExchangeError& e) {
      error = e.what();
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(page.size(), 1u) << c.name;
    } else {
      // A read that wrongly succeeds leaves the error empty and fails here too, because an empty
      // text does not start with the expected one.
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    }
    if (c.banned) {
      std::string refusal;
      try {
        run(shared().check_ban_status());
      } catch (const binance::ExchangeError& e) {
        refusal = e.what();
      }
      EXPECT_TRUE(refusal.starts_with("🚫 SYSTEM BANNED!")) << refusal;
    }
  }
  EXPECT_EQ(param(pages().front(), "limit"), "1") << "a page size of 0 is raised to 1";
  // Only the first two cases are rejected for their timestamp, and each syncs once: 1 + 1 = 2.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/time").size(), 2u) << "one clock sync per rejected first answer";
}

// ---- sharing of identical pages ----------------------------------------------------------------

TEST_F(TradeReads, IdenticalPagesUnderWayShareOneRequestAndItsWeight) {
  seed(1, 1, now_ms() - 10);
  // The held answer keeps the first request open until release(), so the other two reads can be
  // started while it is still under way.
  fake.enqueue("GET", "/fapi/v1/userTrades", fakes::Response::hold());
  auto first = std::async(std::launch::async, [this] {
    return run(shared().fetch_user_trades_page(alice(), "BTCUSDT", 1000, std::nullopt));
  });
  ASSERT_TRUE(fake.server().wait_for_requests(1, 10s));
  // A command's own client on the same state (the bulk commands make one) and the from-id read
  // of the same query join it.
  binance::BinanceClient own(exchange);
  // The thread uses own by reference. As own is declared before second, it is destroyed after it,
  // and the destructor of a future from std::async waits for its thread.
  auto second = std::async(std::launch::async, [this, &own] {
    return run(own.fetch_user_trades_page(alice(), "BTCUSDT", 1000, std::nullopt));
  });
  // With no from id and no end time, both kinds of read build the same query, which is why this
  // one can join.
  auto third = std::async(std::launch::async, [this] {
    return run(shared().fetch_user_trades_page_from_id(alice(), "BTCUSDT", 1000, std::nullopt));
  });
  for (int i = 0; i < 2000 && exchange->trade_pages.counts().joined < 2; ++i) std::this_thread::sleep_for(1ms);
  // The answer may be released only once both reads have joined. A read arriving later would be
  // served from the kept page, which also sends nothing but is not what is tested here.
  ASSERT_EQ(exchange->trade_pages.counts().joined, 2u);
  fake.server().release("GET", "/fapi/v1/userTrades");

  EXPECT_EQ(first.get().size(), 1u);
  EXPECT_EQ(second.get().size(), 1u);
  EXPECT_EQ(third.get().size(), 1u);
  const auto sent = pages();
  ASSERT_EQ(sent.size(), 1u) << "a joined read went to the exchange";
  const auto answer = fake.answer_to(sent[0].sequence);
  ASSERT_TRUE(answer.has_value());
  EXPECT_GT(answer->used_weight, 0u);
  // The fake's total equals the weight reported with the single answer, so no other request was
  // charged.
  EXPECT_EQ(fake.used_weight(), answer->used_weight) << "the exchange counted more than one page";
  EXPECT_EQ(shared().get_used_weight(), answer->used_weight) << "the weight read here is not the one request's";
}

TEST_F(TradeReads, APageIsReusedWithinTheWindowOnlyForTheSameKeysMarketAndQuery) {
  const std::int64_t start = now_ms();
  seed(1, 1, start - 10);
  seed(2, 2, start - 10, Market::spot);
  struct Case {
    const char* name;
    binance::RequestContext context;
    std::uint32_t size;
    std::optional<std::uint64_t> end_time;
    std::optional<std::uint64_t> from_id;
    const char* path;
  };
  // Each case differs from the first in one respect only. From id 0 is sent as a parameter, so it
  // is a different query from one without a from id.
  const std::vector<Case> cases = {
      {"alice, futures, newest page", alice(), 1000, std::nullopt, std::nullopt, "/fapi/v1/userTrades"},
      {"another key", {kBob, "futures"}, 1000, std::nullopt, std::nullopt, "/fapi/v1/userTrades"},
      {"another market", alice("spot"), 1000, std::nullopt, std::nullopt, "/api/v3/myTrades"},
      {"another limit", alice(), 500, std::nullopt, std::nullopt, "/fapi/v1/userTrades"},
      {"an end time", alice(), 1000, static_cast<std::uint64_t>(start), std::nullopt, "/fapi/v1/userTrades"},
      {"a from id", alice(), 1000, std::nullopt, 0, "/fapi/v1/userTrades"},
  };
  const auto read = [this](const Case& c) {
    if (c.from_id) return run(shared().fetch_user_trades_page_from_id(c.context, "BTCUSDT", c.size, c.from_id));
    return run(shared().fetch_user_trades_page(c.context, "BTCUSDT", c.size, c.end_time));
  };
  // Adds up both paths because the cases cover both markets.
  const auto count = [this] { return pages("/fapi/v1/userTrades").size() + pages("/api/v3/myTrades").size(); };
  for (const auto& c : cases) {
    const std::size_t before = count();
    (void)read(c);
    EXPECT_EQ(count(), before + 1) << c.name << ": shared with another key, market or query";
  }
  // One millisecond short of the window every page is still kept; the single millisecond added
  // below makes its age equal to the window, and that already counts as expired. Being reused in
  // between does not extend a page's life.
  advance(binance::TradePageShare::kReuseWindow - 1ms);
  for (const auto& c : cases) {
    const std::size_t before = count();
    (void)read(c);
    EXPECT_EQ(count(), before) << c.name << ": sent again within the window";
  }
  advance(1ms);
  for (const auto& c : cases) {
    const std::size_t before = count();
    (void)read(c);
    EXPECT_EQ(count(), before + 1) << c.name << ": reused past the window";
  }
}

TEST_F(TradeReads, AFailedPageIsNeverReused) {
  seed(1, 1, now_ms() - 10);
  fake.enqueue("GET", "/fapi/v1/userTrades", fakes::Response::json(500, R"({"code":-1000,"msg":"boom"})"));
  EXPECT_THROW(run(shared().fetch_user_trades_page(alice(), "BTCUSDT", 1000, std::nullopt)), binance::ExchangeError);
  // No clock time is added between the reads, so a kept failure would have been returned here.
  EXPECT_EQ(run(shared().fetch_user_trades_page(alice(), "BTCUSDT", 1000, std::nullopt)).size(), 1u);
  // One request per read: the 500 answer was not retried within the first read.
  EXPECT_EQ(pages().size(), 2u);
}

TEST_F(TradeReads, MergedReadsOfOneRefreshSendTheirPagesOnceAndAFillEndsTheSharing) {
  const std::int64_t start = now_ms();
  for (std::uint64_t k = 1; k <= 3; ++k) seed(k, k, start - 100 + static_cast<std::int64_t>(k));
  const auto first = pumped(shared().get_merged_user_trades(alice(), "BTCUSDT", 50, false));
  const std::size_t sent = pages().size();
  ASSERT_GT(sent, 0u);
  binance::BinanceClient own(exchange);
  // A second client on the same exchange state shares its kept pages, so the result has to be
  // equal and the request count unchanged.
  EXPECT_EQ(pumped(own.get_merged_user_trades(alice(), "BTCUSDT", 50, false)), first);
  EXPECT_EQ(pages().size(), sent) << "the second read of the same refresh went to the exchange";

  // A fill heard on the account stream: the symbol's next read goes out and sees it.
  seed(4, 4, now_ms());
  // The clock is not moved past the reuse window here, so it is this call that makes the next read
  // go out and see order 4.
  exchange->trade_pages.forget_symbol("BTCUSDT");
  const auto after = pumped(shared().get_merged_user_trades(alice(), "BTCUSDT", 50, false));
  EXPECT_GT(pages().size(), sent);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().order_id, 4u);
}

}  // namespace
}  // namespace norvane::testing
