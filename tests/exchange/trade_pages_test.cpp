// The sharing of identical trade pages: one request under way joined by every identical read, a
// page kept for the reuse window only, errors never kept, fills forgetting their symbol, and a
// cancelled sender's joined readers reading again. The fetch is a double whose answer the test
// releases; time is a ManualClock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange/trade_pages.hpp"
#include "platform/runtime.hpp"
#include "platform/sync.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::testing {
namespace {

using binance::TradePageShare;
using Page = TradePageShare::Page;
using namespace std::chrono_literals;

Page page_of(std::uint64_t id) {
  types::UserTrade t;
  t.id = id;
  t.symbol = "BTCUSDT";
  return {t};
}

// A fetch double: every call is counted and waits until the test answers it (a page, or an error).
class Exchange {
 public:
  TradePageShare::Fetch fetch() {
    return [this]() -> platform::Task<Page> {
      auto [tx, rx] = platform::make_channel<int>(1);
      {
        std::lock_guard lock(mu_);
        ++calls_;
        waiting_.push_back(std::move(tx));
      }
      const int got = (co_await rx.receive()).value_or(0);
      std::string error;
      if (got < 0) {
        std::lock_guard lock(mu_);
        error = failures_.front();
        failures_.erase(failures_.begin());
      }
      if (!error.empty()) throw std::runtime_error(error);
      co_return page_of(static_cast<std::uint64_t>(got));
    };
  }
  // Answers the oldest waiting call with a page whose one fill has this id.
  void answer(int id) {
    platform::Sender<int> tx = take();
    ASSERT_TRUE(tx.try_send(id));
  }
  void fail(std::string error) {
    {
      std::lock_guard lock(mu_);
      failures_.push_back(std::move(error));
    }
    answer(-1);
  }
  [[nodiscard]] int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits (real time, bounded) until n calls are waiting.
  [[nodiscard]] bool waiting(std::size_t n) const {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu_);
        std::size_t open = 0;
        for (const auto& tx : waiting_) open += tx.is_closed() ? 0 : 1;
        if (open >= n) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  platform::Sender<int> take() {
    EXPECT_TRUE(waiting(1));
    std::lock_guard lock(mu_);
    // A call whose read was cancelled waits no more.
    std::erase_if(waiting_, [](const platform::Sender<int>& tx) { return tx.is_closed(); });
    if (waiting_.empty()) throw std::logic_error("no call waits for an answer");
    platform::Sender<int> tx = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    return tx;
  }
  mutable std::mutex mu_;
  int calls_ = 0;
  std::vector<platform::Sender<int>> waiting_;
  std::vector<std::string> failures_;
};

class TradePages : public ::testing::Test {
 protected:
  ~TradePages() override { rt.stop(); }

  // A read started on the runtime; its result is the id of the page's fill, or the error's text.
  std::future<std::string> start(const std::string& key, const std::string& symbol = "BTCUSDT") {
    return std::async(std::launch::async, [this, key, symbol] {
      try {
        const Page page = rt.block_on(share.read(clock, key, symbol, exchange.fetch()));
        return std::to_string(page.at(0).id);
      } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
      }
    });
  }
  // Runs a read that must send: answers it with `id`.
  std::string sent(const std::string& key, int id, const std::string& symbol = "BTCUSDT") {
    auto f = start(key, symbol);
    exchange.answer(id);
    return f.get();
  }
  // Runs a read that must not send.
  std::string kept(const std::string& key, const std::string& symbol = "BTCUSDT") {
    const int before = exchange.calls();
    auto f = start(key, symbol);
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready) << key << ": the read waited for a request";
    EXPECT_EQ(exchange.calls(), before) << key << ": the read sent a request";
    return f.get();
  }
  // Waits (real time, bounded) until n reads have joined one under way.
  bool joined(std::uint64_t n) const {
    for (int i = 0; i < 2000; ++i) {
      if (share.counts().joined >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  TradePageShare share;
  Exchange exchange;
  platform::Runtime rt{3};
};

TEST_F(TradePages, IdenticalReadsUnderWayShareOneRequestAndItsAnswerOrError) {
  auto first = start("k");
  ASSERT_TRUE(exchange.waiting(1));
  auto second = start("k");
  auto third = start("k");
  ASSERT_TRUE(joined(2));
  exchange.answer(7);
  EXPECT_EQ(first.get(), "7");
  EXPECT_EQ(second.get(), "7");
  EXPECT_EQ(third.get(), "7");
  EXPECT_EQ(exchange.calls(), 1);

  // An error reaches every joined read, and is not kept: the next read sends.
  clock->advance(TradePageShare::kReuseWindow);
  auto a = start("k");
  ASSERT_TRUE(exchange.waiting(1));
  auto b = start("k");
  ASSERT_TRUE(joined(3));
  exchange.fail("API request failed: boom");
  EXPECT_EQ(a.get(), "error: API request failed: boom");
  EXPECT_EQ(b.get(), "error: API request failed: boom");
  EXPECT_EQ(exchange.calls(), 2);
  EXPECT_EQ(sent("k", 8), "8") << "an error was reused";
  EXPECT_EQ(exchange.calls(), 3);
  const auto counts = share.counts();
  EXPECT_EQ(counts.sent, 3u);
  EXPECT_EQ(counts.joined, 3u);
}

TEST_F(TradePages, AFinishedPageIsReusedForTheWindowFromItsSendingOnly) {
  auto f = start("k");
  ASSERT_TRUE(exchange.waiting(1));
  clock->advance(1s);  // the answer takes a second: the window counts from the sending
  exchange.answer(1);
  ASSERT_EQ(f.get(), "1");

  clock->advance(TradePageShare::kReuseWindow - 1s - 1ms);
  EXPECT_EQ(kept("k"), "1");
  clock->advance(1ms);
  EXPECT_EQ(sent("k", 2), "2") << "reused past the window";
  EXPECT_EQ(kept("k"), "2");
  EXPECT_EQ(share.counts().reused, 2u);
}

TEST_F(TradePages, WhileAStreamOfItsKeyAndMarketIsUpAPageIsKeptTheLongerWindow) {
  const std::string heard = binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000");
  const std::string other_market = binance::trade_page_key("alice", "spot", "myTrades?symbol=BTCUSDT&limit=1000");
  const std::string other_key = binance::trade_page_key("bob", "futures", "userTrades?symbol=BTCUSDT&limit=1000");
  ASSERT_EQ(sent(heard, 1), "1");
  share.stream_up("alice", "futures");
  EXPECT_EQ(sent(heard, 2), "2") << "a page read before the stream came up was kept";
  ASSERT_EQ(sent(other_market, 3), "3");
  ASSERT_EQ(sent(other_key, 4), "4");

  clock->advance(TradePageShare::kReuseWindow);
  EXPECT_EQ(kept(heard), "2");
  EXPECT_EQ(sent(other_market, 5), "5") << "kept the longer window without a stream of its market";
  EXPECT_EQ(sent(other_key, 6), "6") << "kept the longer window without a stream of its key";
  clock->advance(TradePageShare::kHeardReuseWindow - TradePageShare::kReuseWindow - 1ms);
  EXPECT_EQ(kept(heard), "2");
  clock->advance(1ms);
  EXPECT_EQ(sent(heard, 7), "7") << "reused past the longer window";

  // The stream ends: what it covered is forgotten, and pages are kept the short window again.
  share.stream_down("alice", "futures");
  EXPECT_EQ(sent(heard, 8), "8");
  clock->advance(TradePageShare::kReuseWindow);
  EXPECT_EQ(sent(heard, 9), "9");

  // Two streams of one key and market: the pages stay heard until both have ended.
  share.stream_up("alice", "futures");
  share.stream_up("alice", "futures");
  share.stream_down("alice", "futures");
  ASSERT_EQ(sent(heard, 10), "10");
  clock->advance(TradePageShare::kReuseWindow);
  EXPECT_EQ(kept(heard), "10");
}

TEST_F(TradePages, DifferentKeysNeverShare) {
  const std::vector<std::string> keys = {
      binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000"),
      binance::trade_page_key("bob", "futures", "userTrades?symbol=BTCUSDT&limit=1000"),
      binance::trade_page_key("alice", "spot", "myTrades?symbol=BTCUSDT&limit=1000"),
      binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=500"),
      binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000&endTime=5"),
      binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000&fromId=5"),
      binance::trade_page_key("alice", "futures", "userTrades?symbol=ETHUSDT&limit=1000"),
  };
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(sent(keys[i], static_cast<int>(i)), std::to_string(i));
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(kept(keys[i]), std::to_string(i));
  EXPECT_EQ(exchange.calls(), static_cast<int>(keys.size()));
}

TEST_F(TradePages, AFillForgetsItsSymbolAlsoForAReadUnderWay) {
  ASSERT_EQ(sent("btc", 1, "BTCUSDT"), "1");
  ASSERT_EQ(sent("eth", 2, "ETHUSDT"), "2");
  share.forget_symbol("btcusdt");
  EXPECT_EQ(sent("btc", 3, "BTCUSDT"), "3") << "a page read before the fill was reused";
  EXPECT_EQ(kept("eth", "ETHUSDT"), "2") << "another symbol's page was forgotten";

  // Under way when the fill comes: the reads that joined before get its answer; it is not kept,
  // and a read after the fill does not join it.
  clock->advance(TradePageShare::kReuseWindow);
  auto before = start("btc", "BTCUSDT");
  ASSERT_TRUE(exchange.waiting(1));
  auto joined_before = start("btc", "BTCUSDT");
  ASSERT_TRUE(joined(1));
  share.forget_symbol("BTCUSDT");
  auto after = start("btc", "BTCUSDT");
  ASSERT_TRUE(exchange.waiting(2));
  exchange.answer(4);
  EXPECT_EQ(before.get(), "4");
  EXPECT_EQ(joined_before.get(), "4");
  exchange.answer(5);
  EXPECT_EQ(after.get(), "5");
  EXPECT_EQ(kept("btc", "BTCUSDT"), "5");
}

TEST_F(TradePages, AnAccountsStreamForgetsOnlyThatKeyAndMarketsPages) {
  const std::string futures = binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000");
  const std::string spot = binance::trade_page_key("alice", "spot", "myTrades?symbol=BTCUSDT&limit=1000");
  const std::string bobs = binance::trade_page_key("bob", "futures", "userTrades?symbol=BTCUSDT&limit=1000");
  ASSERT_EQ(sent(futures, 1), "1");
  ASSERT_EQ(sent(spot, 2), "2");
  ASSERT_EQ(sent(bobs, 3), "3");
  share.stream_up("alice", "spot");
  share.stream_down("alice", "spot");
  share.forget_account("alice", "spot");
  EXPECT_EQ(kept(futures), "1") << "the spot stream forgot a futures page";
  EXPECT_EQ(kept(bobs), "3");
  EXPECT_EQ(sent(spot, 4), "4");
  share.forget_account("alice", "futures");
  EXPECT_EQ(sent(futures, 5), "5");
  EXPECT_EQ(kept(bobs), "3") << "another key's pages were forgotten";
}

TEST_F(TradePages, AHeardPageIsKeptFromItsAnswerHoweverLongItWaited) {
  const std::string heard = binance::trade_page_key("alice", "futures", "userTrades?symbol=BTCUSDT&limit=1000");
  share.stream_up("alice", "futures");
  auto f = start(heard);
  ASSERT_TRUE(exchange.waiting(1));
  clock->advance(50s);  // queued behind other requests
  exchange.answer(1);
  ASSERT_EQ(f.get(), "1");
  clock->advance(TradePageShare::kHeardReuseWindow - 1ms);
  EXPECT_EQ(kept(heard), "1") << "the window counted from the read's start";
  clock->advance(1ms);
  EXPECT_EQ(sent(heard, 2), "2");
}

TEST_F(TradePages, ACancelledSendersJoinedReadsReadAgain) {
  auto leader = std::async(std::launch::async, [this] {
    try {
      (void)rt.block_on(platform::with_timeout(1s, share.read(clock, "k", "BTCUSDT", exchange.fetch()), clock));
      return std::string("answered");
    } catch (const platform::TimeoutError&) {
      return std::string("timed out");
    }
  });
  ASSERT_TRUE(exchange.waiting(1));
  auto follower = start("k");
  ASSERT_TRUE(joined(1));
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(1s);
  EXPECT_EQ(leader.get(), "timed out");
  ASSERT_TRUE(exchange.waiting(1)) << "the joined read did not send for itself";
  exchange.answer(9);
  EXPECT_EQ(follower.get(), "9");
  EXPECT_EQ(exchange.calls(), 2);
}

}  // namespace
}  // namespace norvane::testing
