/*
 * Drives AccountBook, which keeps orders, positions and balances per API key and market, through
 * explicit fills, direct price updates and an attached MarketSim. An order goes in with place and
 * leaves the open list by a fill, a cancel or an expiry. The effects are read back from the book
 * and from listeners added with on_fill, which are registered here before the orders whose fills
 * they should record. A price has to be known before an order can be matched against the market,
 * so the matching tests set one first.
 */
#include "exchange/account_book.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "exchange/market_sim.hpp"

namespace norvane::fakes {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr const char* kKey = "book-key";

class Book : public ::testing::Test {
 protected:
  AccountBook book{[] { return kNow; }};
};

// Places an order and fills it by id without a quantity, which fills the whole order. It relies on
// the book having no last price that the order crosses, because place would then fill it at once.
BookOrder fill_new(AccountBook& book, const std::string& side, const std::string& ps, double price, double qty) {
  const auto o = book.place(kKey, Market::futures, NewOrder{"BTCUSDT", side, price, qty, ps});
  return book.fill(kKey, Market::futures, o.order_id);
}

// Matches on the position side alone and returns the first hit, so a book passed here should hold
// positions in one symbol. A side that is not found gives a default BookPosition.
BookPosition position(const AccountBook& book, const std::string& ps) {
  for (const auto& p : book.positions(kKey))
    if (p.position_side == ps) return p;
  return {};
}

TEST_F(Book, FuturesFillsMovePositionsAndRealiseProfit) {
  struct Fill {
    const char* side;
    double price, qty;
  };
  // The fills run in the listed order against a starting wallet of 1000 USDT. The expected amount
  // is signed: a short position is negative.
  struct Case {
    const char* name;
    bool hedge;
    const char* ps;
    std::vector<Fill> fills;
    double amount, entry, wallet;
  };
  // Adding to a position averages its entry: (100*1 + 130*2) / 3 = 120. Reducing keeps the entry
  // and books profit: (110 - 100) * 1 = 10, so 1010. A SELL of 3 against a long of 1 closes that
  // one at a loss of 10 and opens a short of 2 at 90. Shorts earn when the price falls: sold at
  // 100 and bought at 80 gives 1020. No fee enters these figures.
  const std::vector<Case> cases = {
      {"one-way grows with a weighted entry", false, "BOTH", {{"BUY", 100, 1}, {"BUY", 130, 2}}, 3, 120, 1000},
      {"one-way reduce realises", false, "BOTH", {{"BUY", 100, 2}, {"SELL", 110, 1}}, 1, 100, 1010},
      {"one-way crossing zero opens at the fill", false, "BOTH", {{"BUY", 100, 1}, {"SELL", 90, 3}}, -2, 90, 990},
      {"one-way close flat", false, "BOTH", {{"SELL", 100, 1}, {"BUY", 80, 1}}, 0, 0, 1020},
      {"hedge short grows", true, "SHORT", {{"SELL", 100, 1}, {"SELL", 200, 1}}, -2, 150, 1000},
      {"hedge short covered at a loss", true, "SHORT", {{"SELL", 100, 2}, {"BUY", 120, 1}}, -1, 100, 980},
      {"hedge short closed flat", true, "SHORT", {{"SELL", 100, 1}, {"BUY", 90, 1}}, 0, 0, 1010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's book so that positions and wallet start afresh for each case.
    AccountBook book{[] { return kNow; }};
    book.set_dual_side(kKey, c.hedge);
    book.set_balance(kKey, Market::futures, "USDT", 1000);
    std::vector<BookFill> told;
    book.on_fill([&](const BookFill& f) { told.push_back(f); });
    for (const auto& f : c.fills) EXPECT_EQ(fill_new(book, f.side, c.ps, f.price, f.qty).status, OrderStatus::FILLED);
    const auto p = position(book, c.ps);
    EXPECT_NEAR(p.amount, c.amount, 1e-12);
    EXPECT_NEAR(p.entry_price, c.entry, 1e-9);
    // The listeners hear the position after the fill (the account update's amount), not the fill's size.
    ASSERT_EQ(told.size(), c.fills.size());
    EXPECT_NEAR(told.back().position_amount, c.amount, 1e-12);
    EXPECT_NEAR(told.back().position_entry, c.entry, 1e-9);
    // The free balance changes by realised profit alone: the first case still holds 3 at 120 and
    // yet has its full 1000 free.
    EXPECT_NEAR(book.balance(kKey, Market::futures, "USDT").free, c.wallet, 1e-9);
  }
  // The position side must fit the mode.
  book.set_dual_side(kKey, true);
  // The loop's books are out of scope, so this is the fixture's book, in hedge mode. BOTH belongs
  // to one-way mode and is refused.
  EXPECT_THROW(book.place(kKey, Market::futures, NewOrder{"BTCUSDT", "BUY", 1, 1, "BOTH"}), BookError);
}

TEST_F(Book, SpotOrdersLockFundsAndFillsMoveBalances) {
  book.set_balance(kKey, Market::spot, "USDT", 1000);
  // A BUY locks price times quantity in the quote asset: 50000 * 0.01 = 500, which leaves 500
  // free.
  const auto buy = book.place(kKey, Market::spot, NewOrder{"BTCUSDT", "BUY", 50'000, 0.01});
  EXPECT_DOUBLE_EQ(book.balance(kKey, Market::spot, "USDT").locked, 500);
  // This order needs 1000 with 500 free. The try block is there to read the error's code, which
  // EXPECT_THROW would not show.
  try {
    (void)book.place(kKey, Market::spot, NewOrder{"BTCUSDT", "BUY", 50'000, 0.02});
    ADD_FAILURE() << "placed without funds";
  } catch (const BookError& e) {
    EXPECT_EQ(e.code(), -2010);
  }
  // Filling half spends 250 of the locked 500. The order stays open, so the cancel can return the
  // other 250: 500 + 250 = 750 free.
  const auto half = book.fill(kKey, Market::spot, buy.order_id, 0.005);
  EXPECT_EQ(half.status, OrderStatus::PARTIALLY_FILLED);
  EXPECT_DOUBLE_EQ(book.balance(kKey, Market::spot, "BTC").free, 0.005);
  EXPECT_EQ(book.cancel(kKey, Market::spot, buy.order_id).status, OrderStatus::CANCELED);
  const auto usdt = book.balance(kKey, Market::spot, "USDT");
  EXPECT_DOUBLE_EQ(usdt.free, 750);
  EXPECT_DOUBLE_EQ(usdt.locked, 0);

  // A SELL locks the base asset instead, here the whole 0.005 BTC from the partial fill, and
  // expiry hands it back.
  const auto sell = book.place(kKey, Market::spot, NewOrder{"BTCUSDT", "SELL", 60'000, 0.005});
  EXPECT_DOUBLE_EQ(book.balance(kKey, Market::spot, "BTC").locked, 0.005);
  EXPECT_EQ(book.expire(kKey, Market::spot, sell.order_id).status, OrderStatus::EXPIRED);
  EXPECT_DOUBLE_EQ(book.balance(kKey, Market::spot, "BTC").free, 0.005);
  EXPECT_TRUE(book.open_orders(kKey, Market::spot).empty());
  EXPECT_THROW(book.fill(kKey, Market::spot, sell.order_id), BookError);
}

TEST_F(Book, SimulatedPriceCrossingFillsRestingOrdersAndTellsTheListeners) {
  MarketSim sim(3, kNow);
  sim.set_start_price("ETHUSDT", 3000);
  book.attach(sim);
  std::vector<BookFill> fills;
  book.on_fill([&](const BookFill& f) { fills.push_back(f); });

  // The two limits lie on either side of 3000, so both orders rest.
  const auto below = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 2900, 1});
  const auto above = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "SELL", 3500, 1});
  // Across the last price: fills at once at that price.
  const auto taker = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 3100, 0.5});
  // One fill means that the two resting orders were left alone.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(taker.status, OrderStatus::FILLED);
  EXPECT_DOUBLE_EQ(fills[0].price, *book.price("ETHUSDT"));

  // The new start price reaches the book when the simulation advances. 2800 is below the BUY at
  // 2900 but does not reach the SELL at 3500.
  sim.set_start_price("ETHUSDT", 2800);
  sim.advance(kNow + 1000);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].order.order_id, below.order_id);
  EXPECT_DOUBLE_EQ(fills[1].price, 2900);  // a resting order fills at its own price
  EXPECT_EQ(fills[1].api_key, kKey);
  EXPECT_EQ(book.order(kKey, Market::futures, above.order_id)->status, OrderStatus::NEW);
  sim.advance(kNow + 2000);
  EXPECT_EQ(fills.size(), 2u);  // filled once

  // 4000 would cross the SELL at 3500, so its NEW status shows that a detached book no longer
  // follows the simulation.
  book.detach();
  sim.set_start_price("ETHUSDT", 4000);
  sim.advance(kNow + 3000);
  EXPECT_EQ(book.order(kKey, Market::futures, above.order_id)->status, OrderStatus::NEW);
}

TEST_F(Book, APriceMoveFillsOnlyTheOpenOrdersOfItsSymbolInAccountAndIdOrder) {
  book.on_price("ETHUSDT", 3000);
  book.on_price("BNBUSDT", 600);
  std::vector<BookFill> fills;
  book.on_fill([&](const BookFill& f) { fills.push_back(f); });
  // Placed before the others but expected last, because accounts are walked in key order before
  // order ids count.
  const auto b_first = book.place("other-key", Market::futures, NewOrder{"ETHUSDT", "BUY", 2900, 1});
  const auto a_first = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 2950, 1});
  // 2990 is the closest limit to the price, so the drop to 2800 would have filled this order had
  // it stayed open.
  const auto cancelled = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 2990, 1});
  const auto a_second = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 2900, 1});
  const auto other = book.place(kKey, Market::futures, NewOrder{"BNBUSDT", "BUY", 590, 1});
  (void)book.cancel(kKey, Market::futures, cancelled.order_id);

  book.on_price("ETHUSDT", 2800);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].order.order_id, a_first.order_id);  // "book-key" sorts before "other-key"
  EXPECT_EQ(fills[1].order.order_id, a_second.order_id);
  EXPECT_EQ(fills[2].order.order_id, b_first.order_id);
  EXPECT_EQ(book.order(kKey, Market::futures, cancelled.order_id)->status, OrderStatus::CANCELED);
  EXPECT_EQ(book.order(kKey, Market::futures, other.order_id)->status, OrderStatus::NEW);

  book.on_price("ETHUSDT", 2700);
  EXPECT_EQ(fills.size(), 3u);  // each filled once
}

TEST_F(Book, AnAmendedOrderRestsAtItsNewPriceForLaterMoves) {
  book.on_price("ETHUSDT", 3000);
  std::vector<BookFill> fills;
  book.on_fill([&](const BookFill& f) { fills.push_back(f); });
  // Each order is amended 200 further from the market with its quantity kept at 1, so the price is
  // what changes.
  const auto lowered = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "BUY", 2900, 1});
  const auto raised = book.place(kKey, Market::futures, NewOrder{"ETHUSDT", "SELL", 3100, 1});
  (void)book.amend(kKey, Market::futures, lowered.order_id, 2700, 1);
  (void)book.amend(kKey, Market::futures, raised.order_id, 3300, 1);

  book.on_price("ETHUSDT", 2850);  // past the old BUY price, not the new one
  book.on_price("ETHUSDT", 3150);  // past the old SELL price, not the new one
  EXPECT_TRUE(fills.empty());
  // The price lands exactly on the new limits, which is enough to fill.
  book.on_price("ETHUSDT", 2700);
  book.on_price("ETHUSDT", 3300);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].order.order_id, lowered.order_id);
  EXPECT_DOUBLE_EQ(fills[0].price, 2700);
  EXPECT_EQ(fills[1].order.order_id, raised.order_id);
  EXPECT_DOUBLE_EQ(fills[1].price, 3300);
}

}  // namespace
}  // namespace norvane::fakes
