/*
 * Keeps orders, balances, positions and trades in memory per API key and market, and answers the
 * exchange's REST calls from them. A placed order fills at once if the last price already crosses
 * it; otherwise it waits in a per-symbol price index until a price move reaches it. Every fill
 * goes through one routine that updates order, account and trade history together, and listeners
 * hear of it after the book's lock is released. Prices come from on_price or an attached
 * MarketSim, which many handlers advance before taking that lock. Installed handlers share the
 * state, so it can outlive the book object.
 */
#include "exchange/account_book.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "exchange/order_changes.hpp"
#include "exchange/order_checks.hpp"
#include "exchange/order_list.hpp"

namespace norvane::fakes {

namespace {

// Quantities below this are rounding left-overs of double arithmetic, not amounts.
constexpr double kDust = 1e-12;

// Wallet valuation counts these one to one, so none of them needs an entry in prices.
const std::vector<std::string>& stable_coins() {
  static const std::vector<std::string> coins = {"USDT", "USDC", "FDUSD", "BUSD", "DAI", "BFUSD"};
  return coins;
}

bool is_stable(const std::string& asset) {
  return std::find(stable_coins().begin(), stable_coins().end(), asset) != stable_coins().end();
}

// The spot pair's base and quote; only USDT pairs (and USDTTRY's quote) are known to the fake.
std::pair<std::string, std::string> split_pair(const std::string& symbol) {
  // BTCUSDT gives BTC and USDT, and USDTTRY gives USDT and TRY. A symbol that fits neither pattern
  // is taken whole as the base with USDT as quote, so ETHBTC gives ETHBTC and USDT.
  if (symbol.size() > 4 && symbol.ends_with("USDT")) return {symbol.substr(0, symbol.size() - 4), "USDT"};
  if (symbol.size() > 3 && symbol.starts_with("USDT")) return {"USDT", symbol.substr(4)};
  return {symbol, "USDT"};
}

// Eight decimals, with amounts under kDust printed as plain zero, so that a left-over such as
// -5e-17 doesn't show up as -0.00000000.
std::string fixed8(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", std::abs(value) < kDust ? 0.0 : value);
  return buf;
}

bool upper_symbol(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Accepts plain digits that fill the whole text. A sign, a space, trailing characters, an empty
// text or a number above 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(const std::string& s) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// An exact decimal text as units of 10^-scale; nullopt when it is not ^-?[0-9]{1,20}(\.[0-9]{1,20})?$.
struct Decimal {
  bool negative = false;
  std::string whole;
  std::string fraction;  // trailing zeros removed
};

// Splits the text at the first dot without going through double, so the grid check works on the
// digits the client sent. For example, -0.50 gives negative, whole 0 and fraction 5. A second dot
// ends up in the fraction and fails the digit test there.
std::optional<Decimal> parse_exact(const std::string& text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  const auto dot = text.find('.', i);
  d.whole = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
  if (dot != std::string::npos) d.fraction = text.substr(dot + 1);
  auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (d.whole.empty() || d.whole.size() > 20 || !digits(d.whole)) return std::nullopt;
  // A dot needs digits after it, so "1." is refused. The length limit counts the digits as sent,
  // before trailing zeros are dropped.
  if (dot != std::string::npos && (d.fraction.empty() || d.fraction.size() > 20 || !digits(d.fraction)))
    return std::nullopt;
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  return d;
}

// 20 + 20 digits need more than 64 bits.
__extension__ typedef unsigned __int128 Wide;

// The decimal as an integer of units 10^-scale (scale at least its fraction's length).
Wide units(const Decimal& d, std::size_t scale) {
  // Digits are appended one by one, and the fraction is padded with zeros up to scale: 12.5 at
  // scale 2 becomes 1250. The sign is left out. A scale shorter than the fraction would silently
  // cut digits, so on_grid compares the lengths first.
  Wide v = 0;
  for (char c : d.whole) v = v * 10 + static_cast<unsigned>(c - '0');
  for (std::size_t k = 0; k < scale; ++k)
    v = v * 10 + (k < d.fraction.size() ? static_cast<unsigned>(d.fraction[k] - '0') : 0);
  return v;
}

// The two failures are kept apart because new_order_answer answers them with different errors.
enum class GridCheck { ok, too_precise, off_grid };

// Checks that a value is a whole multiple of the step, in integers, because doubles can't hold
// steps such as 0.1 exactly. With step 0.1, 0.15 is too_precise; with step 0.2, 0.3 becomes 3
// units against 2 and is off_grid. Since trailing zeros are gone on both sides, 0.100 passes a
// step of 0.1.
GridCheck on_grid(const Decimal& value, const std::string& step_text) {
  const auto step = parse_exact(step_text);
  // A step text that isn't a decimal means no grid, and every value passes.
  if (!step) return GridCheck::ok;
  if (value.fraction.size() > step->fraction.size()) return GridCheck::too_precise;
  const std::size_t scale = step->fraction.size();
  const auto step_units = units(*step, scale);
  // A zero step also means no grid; without this return the modulo below would divide by zero.
  if (step_units == 0) return GridCheck::ok;
  return units(value, scale) % step_units == 0 ? GridCheck::ok : GridCheck::off_grid;
}

// One to 36 characters from letters, digits and . : / _ - are accepted, the same set the refusal
// text in new_order_answer quotes.
bool client_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 36) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '/' || c == '_' || c == '-';
  });
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new status lacks a text. The return
// after it serves values outside the enum.
const char* status_text(OrderStatus status) {
  switch (status) {
    case OrderStatus::NEW:
      return "NEW";
    case OrderStatus::PARTIALLY_FILLED:
      return "PARTIALLY_FILLED";
    case OrderStatus::FILLED:
      return "FILLED";
    case OrderStatus::CANCELED:
      return "CANCELED";
    case OrderStatus::EXPIRED:
      return "EXPIRED";
  }
  return "NEW";
}

// Trims what fixed8 printed: 1.50000000 becomes 1.5 and 100.00000000 becomes 100. The trimming
// stops at the dot, so zeros of the whole part survive. The dot test leaves inf and nan alone. A
// small negative such as -1e-9 rounds to -0.00000000, trims to -0 and comes out as 0.
std::string decimal_text(double value) {
  std::string s = fixed8(value);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

// The book's data and the handlers that read it. mu guards the accounts, resting orders, modes,
// prices and id counters; the listeners and the sim have mutexes of their own. A method ending in
// _locked, and account() too, expects its caller to hold mu. None of the mutexes is recursive, so
// a handler that calls back into AccountBook must not hold mu.
struct AccountBook::State {
  struct Account {
    // Keyed by id, so walking the map goes from the oldest assigned id to the newest. Closed
    // orders stay here, which is why readers test open().
    std::map<std::uint64_t, BookOrder> orders;
    std::map<std::string, BookBalance> balances;
    // Keyed by symbol and position side, so LONG and SHORT of one symbol are separate rows in
    // hedge mode.
    std::map<std::pair<std::string, std::string>, BookPosition> positions;
    std::map<std::uint64_t, BookTrade> trades;
  };

  explicit State(std::function<std::int64_t()> now) : now_ms(std::move(now)) {}

  // Called while mu or sim_mu is held, so the clock function must not call back into the book.
  std::function<std::int64_t()> now_ms;
  mutable std::mutex mu;
  // Futures and spot of one API key are separate accounts. Map nodes don't move, so a reference to
  // an account or order stays valid while other entries are added.
  std::map<std::pair<std::string, Market>, Account> accounts;
  // Per symbol, the orders that may still rest on it by their price, BUYs highest first and
  // SELLs lowest first: a price move reaches just the orders it crosses, not every order the
  // book ever held. An entry of an order that closed otherwise goes when a move reaches it.
  using OrderRef = std::tuple<std::string, Market, std::uint64_t>;  // sorts like accounts, then ids
  struct Resting {
    std::multimap<double, OrderRef, std::greater<>> buys;
    std::multimap<double, OrderRef> sells;
  };
  std::map<std::string, Resting> resting;
  // True for hedge mode, per API key. A missing key reads as false, which is one-way mode.
  std::map<std::string, bool> dual;
  // The last known price per symbol, shared by both markets. A symbol without an entry can't cross
  // an order, and market orders on it are refused.
  std::map<std::string, double> prices;
  // Shared by all accounts and markets, so an id handed out here is unique across the book.
  // add_order moves it past ids given from outside.
  std::uint64_t next_order_id = 8'000'001;
  std::uint64_t next_trade_id = 1;
  bool cancels_keep_orders = false;

  // Separate from mu, so that listeners can be added or removed without waiting for the book.
  std::mutex listeners_mu;
  std::uint64_t next_listener = 1;
  std::map<std::uint64_t, std::shared_ptr<FillListener>> listeners;

  // Guards the sim pointer and its listener id. It is held during advance, so detach can't drop
  // the sim in the middle of one.
  std::mutex sim_mu;
  MarketSim* sim = nullptr;
  std::uint64_t sim_listener = 0;

  // Creates an empty account on first use. The const getters of AccountBook use find instead, so
  // merely asking about an unknown key adds nothing there.
  Account& account(const std::string& key, Market market) { return accounts[{key, market}]; }

  // Throws rather than returning null, so the caller gets a reference into the stored order and
  // changes it in place. The order may be closed already; callers test open() or the status
  // themselves.
  BookOrder& find_locked(const std::string& key, Market market, std::uint64_t id) {
    auto& orders = account(key, market).orders;
    auto it = orders.find(id);
    if (it == orders.end()) throw BookError(-2013, "Order does not exist.");
    return it->second;
  }

  // Both sides of hedge mode, or the one-way BOTH side, exist once a symbol is touched.
  void touch_positions_locked(const std::string& key, const std::string& symbol) {
    // try_emplace leaves an existing row as it is, so touching a symbol again never resets a
    // position. New rows start at amount 0 and appear in the position answers that way.
    auto& positions = account(key, Market::futures).positions;
    const bool hedge = dual[key];
    for (const char* side : hedge ? std::vector<const char*>{"LONG", "SHORT"} : std::vector<const char*>{"BOTH"})
      positions.try_emplace({symbol, side}, BookPosition{symbol, side, 0, 0});
  }

  // Applies one fill to the order and the account; answers the fill for the listeners.
  // maker: the order rested on the book (false when it crossed the price as it was placed).
  BookFill apply_fill_locked(const std::string& key, Market market, BookOrder& o, double qty, double price,
                             bool maker = true) {
    // Keep the caller's order reference pointing into the stored map: the status and quantities
    // are written through it. qty must be above zero and no more than the open rest, which the
    // callers see to.
    auto& acc = account(key, market);
    double realized = 0;
    double position_amount = 0;
    double position_entry = 0;
    if (market == Market::futures) {
      touch_positions_locked(key, o.symbol);
      auto& p = acc.positions[{o.symbol, o.position_side}];
      const double delta = o.side == "BUY" ? qty : -qty;
      // Opening or adding: the entry price becomes the average weighted by size. A long of 2 at
      // 100 plus a BUY of 1 at 130 gives (200 + 130) / 3 = 110. A short works the same way,
      // because sizes are taken as absolute values.
      if (std::abs(p.amount) < kDust || (p.amount > 0) == (delta > 0)) {
        const double size = std::abs(p.amount) + qty;
        p.entry_price = (std::abs(p.amount) * p.entry_price + qty * price) / size;
        p.amount += delta;
      } else {
        // Reducing: only the part that closes realizes profit, and the entry price stays for what
        // is left. For a long of 3 at 100 and a SELL of 5 at 110, closing is 3, realized is 30 and
        // the amount becomes -2. The 2 beyond closing open a short, so its entry price becomes
        // 110.
        const double closing = std::min(qty, std::abs(p.amount));
        realized = closing * (price - p.entry_price) * (p.amount > 0 ? 1 : -1);
        p.amount += delta;
        // Snaps a rounding left-over to flat, so the next fill starts a fresh average instead of
        // blending with an old entry price.
        if (std::abs(p.amount) < kDust) {
          p.amount = 0;
          p.entry_price = 0;
        } else if (qty - closing > kDust) {
          p.entry_price = price;  // a one-way position crossed zero: the rest opens here
        }
      }
      // Profit and loss go to the USDT wallet whatever the symbol's quote. Opening adds 0 here,
      // which still creates the USDT entry.
      acc.balances["USDT"].free += realized;
      position_amount = p.amount;
      position_entry = p.entry_price;
    } else {
      const auto [base, quote] = split_pair(o.symbol);
      if (o.side == "BUY") {
        // place locked the funds at the limit price, so they are unlocked at that price and the
        // difference is returned. A BUY of 2 at 10 locks 20; filled at 9 it unlocks 20, frees 2
        // and adds 2 of the base.
        auto& q = acc.balances[quote];
        q.locked = std::max(0.0, q.locked - qty * o.price);
        q.free += qty * (o.price - price);
        acc.balances[base].free += qty;
      } else {
        auto& b = acc.balances[base];
        // The sold base leaves locked and the proceeds arrive as free quote. The clamp keeps
        // rounding from pushing locked below zero.
        b.locked = std::max(0.0, b.locked - qty);
        acc.balances[quote].free += qty * price;
      }
    }
    o.executed_qty += qty;
    o.cum_quote += qty * price;
    // Compared against kDust because sums of doubles rarely match exactly: three fills of 0.1 add
    // up to 0.30000000000000004 against an order of 0.3. The next line then snaps the executed
    // amount to 0.3.
    o.status = o.orig_qty - o.executed_qty > kDust ? OrderStatus::PARTIALLY_FILLED : OrderStatus::FILLED;
    if (o.status == OrderStatus::FILLED) o.executed_qty = o.orig_qty;
    o.update_time = now_ms();
    BookTrade t;
    t.id = next_trade_id++;
    t.order_id = o.order_id;
    t.symbol = o.symbol;
    t.side = o.side;
    t.position_side = o.position_side;
    t.qty = qty;
    t.price = price;
    // The maker rate is half the taker rate: 2 at 100 costs 0.04 resting and 0.08 crossing. The
    // amount is recorded on the trade and leaves the balances above unchanged.
    t.commission = qty * price * (maker ? 0.0002 : 0.0004);
    t.commission_asset = market == Market::futures ? "USDT" : split_pair(o.symbol).second;
    t.realized_profit = realized;
    t.maker = maker;
    t.time = o.update_time;
    // Trades are keyed by id, and ids rise with each fill, so the map keeps them in the order they
    // happened.
    acc.trades[t.id] = t;
    return BookFill{key, market, o, qty, price, realized, t.id, o.update_time, position_amount, position_entry};
  }

  // Frees what an open spot order still holds.
  void release_locked(const std::string& key, Market market, const BookOrder& o) {
    // Futures orders lock nothing in this book, so there is nothing to give back.
    if (market != Market::spot) return;
    auto& acc = account(key, market);
    const auto [base, quote] = split_pair(o.symbol);
    // Only the unfilled part is still held, because fills have unlocked theirs. A BUY of 5 at 10
    // with 2 executed moves 3 * 10 = 30 from locked back to free. Call this once per order, while
    // it is open; a second call would credit the amount again.
    const double rest = o.orig_qty - o.executed_qty;
    auto& b = o.side == "BUY" ? acc.balances[quote] : acc.balances[base];
    const double amount = o.side == "BUY" ? rest * o.price : rest;
    b.locked = std::max(0.0, b.locked - amount);
    b.free += amount;
  }

  // Enters an open order in the price index. An order that filled as it was placed is closed by
  // now and is skipped, so callers can call this without checking. The entry holds the order's key
  // and not a pointer.
  void rest_locked(const std::string& key, Market market, const BookOrder& o) {
    if (!o.open()) return;
    auto& r = resting[o.symbol];
    if (o.side == "BUY") r.buys.emplace(o.price, OrderRef{key, market, o.order_id});
    else r.sells.emplace(o.price, OrderRef{key, market, o.order_id});
  }

  // Takes one order out of the index. The entry is filed under the price the order had when it was
  // rested, so call this before changing o.price, or the lookup misses it.
  void unrest_locked(const std::string& key, Market market, const BookOrder& o) {
    auto r = resting.find(o.symbol);
    if (r == resting.end()) return;
    const OrderRef ref{key, market, o.order_id};
    auto drop = [&](auto& side) {
      // Several orders can share a price, so the range is searched for the matching key and only
      // that entry is erased. The return matters: the loop must not go on with an erased iterator.
      auto [from, to] = side.equal_range(o.price);
      for (auto it = from; it != to; ++it)
        if (it->second == ref) {
          side.erase(it);
          return;
        }
    };
    if (o.side == "BUY") drop(r->second.buys);
    else drop(r->second.sells);
  }

  // Fills every open order the price crosses, at its own price, in account and order-id order.
  std::vector<BookFill> cross_locked(const std::string& symbol, double price) {
    // A falling price reaches BUYs at or above it and a rising price reaches SELLs at or below it.
    // With BUYs at 100, 96 and 90, a move to 95 takes the first two and leaves 90 resting.
    std::vector<BookFill> fills;
    auto r = resting.find(symbol);
    if (r == resting.end()) return fills;
    std::vector<OrderRef> crossed;
    auto take = [&](auto& side, auto reached) {
      // The side is sorted with the most easily reached price first, so the walk can stop at the
      // first order not reached. The taken entries leave the index as one range, before any of
      // them is filled.
      auto it = side.begin();
      for (; it != side.end() && reached(it->first); ++it) crossed.push_back(it->second);
      side.erase(side.begin(), it);
    };
    take(r->second.buys, [price](double p) { return price <= p; });
    take(r->second.sells, [price](double p) { return price >= p; });
    // The entries were gathered by price. Sorting by key, market and id makes the fill order, and
    // with it the trade ids, independent of how far each order was crossed.
    std::sort(crossed.begin(), crossed.end());
    for (const auto& [key, market, order_id] : crossed) {
      auto& o = account(key, market).orders.at(order_id);
      // cancel, expire and fill leave their entries in the index, so orders that closed that way
      // are dropped here. A partly filled order fills just its remaining quantity, as a maker.
      if (o.open()) fills.push_back(apply_fill_locked(key, market, o, o.orig_qty - o.executed_qty, o.price));
    }
    return fills;
  }

  // Call this without holding mu, because a listener may want to ask the book about the fill. Each
  // fill reaches all listeners before the next fill is announced.
  void notify(const std::vector<BookFill>& fills) {
    if (fills.empty()) return;
    // The copy lets listeners register or remove listeners while they run. The shared pointers
    // keep a removed one alive until this round ends, so it may still be called after its removal.
    std::vector<std::shared_ptr<FillListener>> copy;
    {
      std::lock_guard lock(listeners_mu);
      for (const auto& [id, l] : listeners) copy.push_back(l);
    }
    for (const auto& fill : fills)
      for (const auto& l : copy) (*l)(fill);
  }

  // The new price and the fills it causes happen under one lock. No order can slip in between and
  // be compared with the new price while older orders still wait for it.
  void price_moved(const std::string& symbol, double price) {
    std::vector<BookFill> fills;
    {
      std::lock_guard lock(mu);
      prices[symbol] = price;
      fills = cross_locked(symbol, price);
    }
    notify(fills);
  }

  // Brings the sim up to the current time, so an answer reflects fills that are due by now. The
  // callback registered in attach locks mu, so call this before taking mu, as the handlers do.
  // Without an attached sim it does nothing.
  void sync_sim() {
    std::lock_guard lock(sim_mu);
    if (sim) sim->advance(now_ms());
  }

  // The spot account's worth in USDT, locked funds included. Stable coins count at 1 and others at
  // their USDT pair's last price; 0.5 BTC at 50000 adds 25000. An asset with no known price adds
  // nothing.
  double valuation_locked(const std::string& key) {
    double total = 0;
    auto it = accounts.find({key, Market::spot});
    if (it == accounts.end()) return 0;
    for (const auto& [asset, b] : it->second.balances) {
      const double amount = b.free + b.locked;
      if (is_stable(asset)) total += amount;
      else if (auto p = prices.find(asset + "USDT"); p != prices.end()) total += amount * p->second;
    }
    return total;
  }

  // The sign of the amount carries the direction: a long of 2 from 100 to 105 gives 10, a short of
  // -2 gives -10. Positions without a known price are left out.
  double unrealized_locked(const std::string& key) {
    double total = 0;
    auto it = accounts.find({key, Market::futures});
    if (it == accounts.end()) return 0;
    for (const auto& [id, p] : it->second.positions) {
      auto price = prices.find(p.symbol);
      if (price != prices.end()) total += (price->second - p.entry_price) * p.amount;
    }
    return total;
  }

  // ---- answers -----------------------------------------------------------------------------

  static nlohmann::json order_json(Market market, const BookOrder& o) {
    // The two markets use different field sets and number styles: spot amounts keep eight
    // decimals, futures amounts are trimmed. Fields for features the book doesn't model, such as
    // stop prices and order lists, carry fixed values.
    if (market == Market::spot)
      return {{"symbol", o.symbol},
              {"orderId", o.order_id},
              {"orderListId", -1},
              {"clientOrderId", o.client_order_id},
              {"price", fixed8(o.price)},
              {"origQty", fixed8(o.orig_qty)},
              {"executedQty", fixed8(o.executed_qty)},
              {"cummulativeQuoteQty", fixed8(o.cum_quote)},
              {"status", status_text(o.status)},
              {"timeInForce", o.time_in_force},
              {"type", o.type},
              {"side", o.side},
              {"stopPrice", fixed8(0)},
              {"icebergQty", fixed8(0)},
              {"time", o.time},
              {"updateTime", o.update_time},
              {"isWorking", true},
              {"workingTime", o.time},
              {"origQuoteOrderQty", fixed8(0)},
              {"selfTradePreventionMode", "EXPIRE_MAKER"}};
    return {{"orderId", o.order_id},
            {"symbol", o.symbol},
            {"status", status_text(o.status)},
            {"clientOrderId", o.client_order_id},
            {"price", decimal_text(o.price)},
            {"avgPrice", decimal_text(o.avg_price())},
            {"origQty", decimal_text(o.orig_qty)},
            {"executedQty", decimal_text(o.executed_qty)},
            {"cumQuote", decimal_text(o.cum_quote)},
            {"timeInForce", o.time_in_force},
            {"type", o.type},
            {"reduceOnly", o.reduce_only},
            {"closePosition", false},
            {"side", o.side},
            {"positionSide", o.position_side},
            {"stopPrice", "0"},
            {"workingType", "CONTRACT_PRICE"},
            {"priceProtect", false},
            {"origType", o.type},
            {"priceMatch", "NONE"},
            {"selfTradePreventionMode", "EXPIRE_MAKER"},
            {"goodTillDate", 0},
            {"time", o.time},
            {"updateTime", o.update_time}};
  }

  // Lists open orders by rising id, for one symbol or for all when the parameter is missing. A
  // well-formed symbol without orders gives an empty list; only a malformed one is an error, with
  // a different answer per market.
  Response open_orders_answer(const ExchangeCall& c) {
    const auto symbol = c.param("symbol");
    if (symbol && !upper_symbol(*symbol))
      return c.market == Market::spot ? exchange_error(400, -1100,
                                                       "Illegal characters found in parameter 'symbol'; legal range is "
                                                       "'^[A-Z0-9-_.]{1,20}$'.")
                                      : invalid_symbol();
    sync_sim();
    std::lock_guard lock(mu);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, o] : account(c.api_key, c.market).orders)
      if (o.open() && (!symbol || o.symbol == *symbol)) list.push_back(order_json(c.market, o));
    return Response::json(200, list.dump());
  }

  // Looks an order up by its id, open or closed. A missing or empty orderId and a non-numeric one
  // get separate errors.
  Response order_answer(const ExchangeCall& c) {
    const auto id_text = c.param("orderId");
    if (!id_text || id_text->empty())
      return exchange_error(400, -1102,
                            "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
    const auto id = parse_u64(*id_text);
    if (!id)
      return exchange_error(400, -1100,
                            "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.");
    sync_sim();
    std::lock_guard lock(mu);
    auto& orders = account(c.api_key, c.market).orders;
    auto it = orders.find(*id);
    // An order that exists under another symbol is answered as not existing, so the symbol has to
    // match as well.
    if (it == orders.end() || it->second.symbol != c.param("symbol").value_or(""))
      return exchange_error(400, -2013, "Order does not exist.");
    return Response::json(200, order_json(c.market, it->second).dump());
  }

  // Futures and spot name the same facts differently, for example buyer and isBuyer. Futures rows
  // also carry the realized profit and the position side, where an empty side is shown as BOTH.
  static nlohmann::json trade_json(Market market, const BookTrade& t) {
    nlohmann::json j;
    if (market == Market::futures) {
      j = {{"buyer", t.side == "BUY"},
           {"commission", decimal_text(t.commission)},
           {"commissionAsset", t.commission_asset},
           {"id", t.id},
           {"maker", t.maker},
           {"orderId", t.order_id},
           {"price", decimal_text(t.price)},
           {"qty", decimal_text(t.qty)},
           {"quoteQty", decimal_text(t.qty * t.price)},
           {"realizedPnl", decimal_text(t.realized_profit)},
           {"side", t.side},
           {"positionSide", t.position_side.empty() ? "BOTH" : t.position_side},
           {"symbol", t.symbol},
           {"time", t.time}};
    } else {
      j = {{"symbol", t.symbol},
           {"id", t.id},
           {"orderId", t.order_id},
           {"orderListId", -1},
           {"price", decimal_text(t.price)},
           {"qty", decimal_text(t.qty)},
           {"quoteQty", decimal_text(t.qty * t.price)},
           {"commission", decimal_text(t.commission)},
           {"commissionAsset", t.commission_asset},
           {"time", t.time},
           {"isBuyer", t.side == "BUY"},
           {"isMaker", t.maker},
           {"isBestMatch", true}};
    }
    return j;
  }

  // Validates the parameters, turns them into an id or time filter, and cuts the result to the
  // limit. Parameter errors are answered before the sim is advanced or mu is taken.
  Response user_trades_answer(const ExchangeCall& c) {
    const std::string symbol = c.param("symbol").value_or("");
    if (!upper_symbol(symbol)) return invalid_symbol();
    // The nested optional tells three cases apart: a missing parameter gives a set outer with an
    // empty inner, 12 gives both set, and 12x gives an empty outer, which becomes the -1100 error.
    // Values above the int64 maximum also count as malformed, which keeps the cast exact.
    auto number = [&](const char* name) -> std::optional<std::optional<std::int64_t>> {
      const auto text = c.param(name);
      if (!text) return std::optional<std::int64_t>{};
      const auto v = parse_u64(*text);
      if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return std::optional<std::int64_t>{static_cast<std::int64_t>(*v)};
    };
    const auto limit = number("limit");
    const auto from_id = number("fromId");
    const auto start = number("startTime");
    const auto end = number("endTime");
    for (auto [value, name] : {std::pair{&limit, "limit"}, std::pair{&from_id, "fromId"},
                               std::pair{&start, "startTime"}, std::pair{&end, "endTime"}})
      if (!*value)
        return exchange_error(
            400, -1100,
            std::string("Illegal characters found in parameter '") + name + "'; legal range is '^[0-9]{1,20}$'.");
    const std::int64_t count = limit->value_or(500);
    if (count < 1 || count > 1000) return exchange_error(400, -1130, "Data sent for parameter 'limit' is not valid.");
    // An id and a time range are two ways to say where to start, so only one of them may be given.
    if (*from_id && (*start || *end)) return exchange_error(400, -1128, "Combination of optional parameters invalid.");
    // In milliseconds: 7 days for futures and 24 hours for spot.
    const std::int64_t window = c.market == Market::futures ? 604'800'000 : 86'400'000;
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    // A single bound is widened to a full window, forward from startTime or back from endTime. On
    // spot, start 1,000,000 alone gives 1,000,000 to 87,400,000. With neither bound nor an id,
    // futures covers the 7 days up to the server time, while spot stays unlimited.
    if (*start && *end) {
      if (**end - **start > window)
        return exchange_error(400, -1127,
                              c.market == Market::futures ? "More than 7 days between startTime and endTime."
                                                          : "More than 24 hours between startTime and endTime.");
      from = **start;
      to = **end;
    } else if (*start) {
      from = **start;
      to = **start + window;
    } else if (*end) {
      from = **end - window;
      to = **end;
    } else if (!*from_id && c.market == Market::futures) {
      from = c.server_time_ms - window;
      to = c.server_time_ms;
    }
    sync_sim();
    std::lock_guard lock(mu);
    // Points into the trades map, so mu has to stay held until the rows are built.
    std::vector<const BookTrade*> picked;
    for (const auto& [id, t] : account(c.api_key, c.market).trades) {
      if (t.symbol != symbol) continue;
      // With fromId the id alone decides, and that id itself is included. Otherwise both ends of
      // the time range are inclusive.
      if (*from_id ? id < static_cast<std::uint64_t>(**from_id) : (t.time < from || t.time > to)) continue;
      picked.push_back(&t);
    }
    // From an id or a start time the oldest come first; otherwise the newest of the window.
    const auto n = static_cast<std::size_t>(count);
    // picked is in rising id order. With trades 1 to 5 and a limit of 2, a start point gives 1 and
    // 2, while the default gives 4 and 5. The rows stay in rising order in both cases.
    if (picked.size() > n) {
      if (*from_id || (*start && !*end)) picked.resize(n);
      else picked.erase(picked.begin(), picked.end() - static_cast<std::ptrdiff_t>(n));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto* t : picked) list.push_back(trade_json(c.market, *t));
    return Response::json(200, list.dump());
  }

  Response position_mode_answer(const ExchangeCall& c) {
    std::lock_guard lock(mu);
    return Response::json(200, nlohmann::json{{"dualSidePosition", dual[c.api_key]}}.dump());
  }

  // Switches between one-way and hedge mode, with the refusals in a fixed order: a malformed flag,
  // no change, open orders, then open positions. A key never seen counts as one-way, so sending
  // false for it is answered as no change.
  Response change_position_mode(const ExchangeCall& c) {
    const auto flag = c.param("dualSidePosition").value_or("");
    if (flag != "true" && flag != "false")
      return exchange_error(400, -1102,
                            "Mandatory parameter 'dualSidePosition' was not sent, was empty/null, or malformed.");
    std::lock_guard lock(mu);
    const bool want = flag == "true";
    if (dual[c.api_key] == want) return exchange_error(400, -4059, "No need to change position side.");
    auto& acc = account(c.api_key, Market::futures);
    for (const auto& [id, o] : acc.orders)
      if (o.open()) return exchange_error(400, -4067, "Position side cannot be changed if there exists open orders.");
    // Flat rows left behind by touched symbols don't block the switch; only amounts above kDust
    // do.
    for (const auto& [id, p] : acc.positions)
      if (std::abs(p.amount) > kDust)
        return exchange_error(400, -4068, "Position side cannot be changed if there exists position.");
    // Drops the flat rows of the old mode, so BOTH rows don't linger beside LONG and SHORT. The
    // rows of the new mode come back once a symbol is touched again.
    acc.positions.clear();
    dual[c.api_key] = want;
    return Response::json(200, R"({"code":200,"msg":"success"})");
  }

  // Returns one row for each position row on file, flat ones included. A key that has touched no
  // symbol gets an empty array.
  Response position_risk_answer(const ExchangeCall& c) {
    sync_sim();
    std::lock_guard lock(mu);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [id, p] : account(c.api_key, Market::futures).positions) {
      // Without a known price the entry price stands in as the mark, which makes the unrealized
      // profit 0. The lookup tests count first, so asking about a symbol doesn't add a zero price
      // for it.
      const double mark = prices.count(p.symbol) ? prices[p.symbol] : p.entry_price;
      rows.push_back({{"symbol", p.symbol},
                      {"positionAmt", decimal_text(p.amount)},
                      {"entryPrice", decimal_text(p.entry_price)},
                      {"breakEvenPrice", decimal_text(p.entry_price)},
                      {"markPrice", decimal_text(mark)},
                      {"unRealizedProfit", decimal_text((mark - p.entry_price) * p.amount)},
                      {"liquidationPrice", "0"},
                      {"leverage", "20"},
                      {"maxNotionalValue", "25000000"},
                      {"marginType", "cross"},
                      {"isolatedMargin", "0.00000000"},
                      {"isAutoAddMargin", "false"},
                      {"positionSide", p.position_side},
                      {"notional", decimal_text(mark * p.amount)},
                      {"isolatedWallet", "0"},
                      {"updateTime", c.server_time_ms}});
    }
    return Response::json(200, rows.dump());
  }

  // The totals cover the USDT wallet only; other assets get rows of their own but aren't
  // converted. A wallet of 1000 with 50 unrealized shows a margin balance of 1050. Margin
  // requirements are reported as zero, so the whole 1050 is available.
  Response futures_account_answer(const ExchangeCall& c) {
    sync_sim();
    std::lock_guard lock(mu);
    auto& acc = account(c.api_key, Market::futures);
    // Computed once for all positions and then credited to the USDT row, because profit settles in
    // USDT. Without a USDT balance entry it shows only in the totals.
    const double upnl = unrealized_locked(c.api_key);
    double wallet = 0;
    nlohmann::json assets = nlohmann::json::array();
    for (const auto& [asset, b] : acc.balances) {
      const double asset_upnl = asset == "USDT" ? upnl : 0;
      if (asset == "USDT") wallet += b.free;
      assets.push_back({{"asset", asset},
                        {"walletBalance", fixed8(b.free)},
                        {"unrealizedProfit", fixed8(asset_upnl)},
                        {"marginBalance", fixed8(b.free + asset_upnl)},
                        {"maintMargin", fixed8(0)},
                        {"initialMargin", fixed8(0)},
                        {"positionInitialMargin", fixed8(0)},
                        {"openOrderInitialMargin", fixed8(0)},
                        {"crossWalletBalance", fixed8(b.free)},
                        {"crossUnPnl", fixed8(asset_upnl)},
                        {"availableBalance", fixed8(b.free + asset_upnl)},
                        {"maxWithdrawAmount", fixed8(b.free)},
                        {"marginAvailable", true},
                        {"updateTime", c.server_time_ms}});
    }
    nlohmann::json body = {{"feeTier", 0},
                           {"canTrade", true},
                           {"canDeposit", true},
                           {"canWithdraw", true},
                           {"updateTime", 0},
                           {"multiAssetsMargin", false},
                           {"totalInitialMargin", fixed8(0)},
                           {"totalMaintMargin", fixed8(0)},
                           {"totalWalletBalance", fixed8(wallet)},
                           {"totalUnrealizedProfit", fixed8(upnl)},
                           {"totalMarginBalance", fixed8(wallet + upnl)},
                           {"totalPositionInitialMargin", fixed8(0)},
                           {"totalOpenOrderInitialMargin", fixed8(0)},
                           {"totalCrossWalletBalance", fixed8(wallet)},
                           {"totalCrossUnPnl", fixed8(upnl)},
                           {"availableBalance", fixed8(wallet + upnl)},
                           {"maxWithdrawAmount", fixed8(wallet)},
                           {"assets", assets},
                           {"positions", nlohmann::json::array()}};
    return Response::json(200, body.dump());
  }

  // Each asset with a balance entry is listed, zero amounts included, in the map's alphabetical
  // order.
  Response spot_account_answer(const ExchangeCall& c) {
    std::lock_guard lock(mu);
    nlohmann::json balances = nlohmann::json::array();
    for (const auto& [asset, b] : account(c.api_key, Market::spot).balances)
      balances.push_back({{"asset", asset}, {"free", fixed8(b.free)}, {"locked", fixed8(b.locked)}});
    nlohmann::json body = {{"makerCommission", 10},
                           {"takerCommission", 10},
                           {"buyerCommission", 0},
                           {"sellerCommission", 0},
                           {"canTrade", true},
                           {"canWithdraw", true},
                           {"canDeposit", true},
                           {"brokered", false},
                           {"requireSelfTradePrevention", false},
                           {"updateTime", c.server_time_ms},
                           {"accountType", "SPOT"},
                           {"balances", balances},
                           {"permissions", nlohmann::json::array({"SPOT"})}};
    return Response::json(200, body.dump());
  }

  // The exchange values the wallets in quoteAsset, BTC unless asked otherwise.
  Response wallet_balance_answer(const ExchangeCall& c) {
    sync_sim();
    std::lock_guard lock(mu);
    const std::string quote = c.param("quoteAsset").value_or("BTC");
    double rate = 1;
    if (!is_stable(quote)) {
      // Values are held in USDT, so the rate is the inverse of the quote's price: at BTCUSDT 50000
      // it is 0.00002, and 1000 USDT shows as 0.02. An unknown or non-positive price gives rate 0
      // and zero balances instead of a division by zero.
      auto p = prices.find(quote + "USDT");
      rate = p == prices.end() || p->second <= 0 ? 0 : 1 / p->second;
    }
    double futures = 0;
    // Uses find and not account(), so asking for the wallets doesn't create a futures account.
    // Only settled USDT counts here, without unrealized profit.
    if (auto it = accounts.find({c.api_key, Market::futures}); it != accounts.end())
      if (auto b = it->second.balances.find("USDT"); b != it->second.balances.end()) futures = b->second.free;
    const double spot = valuation_locked(c.api_key);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, value] : std::vector<std::pair<const char*, double>>{{"Spot", spot},
                                                                                 {"Funding", 0},
                                                                                 {"Cross Margin", 0},
                                                                                 {"Isolated Margin", 0},
                                                                                 {"USDⓈ-M Futures", futures},
                                                                                 {"COIN-M Futures", 0},
                                                                                 {"Earn", 0}})
      list.push_back({{"activate", true}, {"balance", fixed8(value * rate)}, {"walletName", name}});
    return Response::json(200, list.dump());
  }

  // The shared refusal for a missing or empty parameter; the name goes into the text.
  static Response mandatory(const char* name) {
    return exchange_error(
        400, -1102, std::string("Mandatory parameter '") + name + "' was not sent, was empty/null, or malformed.");
  }

  // Checks a LIMIT order from form to meaning and answers with the first refusal found. The
  // helpers return a variant, where a Response is the refusal to pass on and the other type is the
  // value. This runs without mu, because book.price, open_orders and place each lock it
  // themselves.
  Response new_order_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
    const bool futures = c.market == Market::futures;
    // Market orders carry no price or timeInForce, so they branch off before those are demanded.
    if (c.param("type").value_or("") == "MARKET") return market_order_answer(book, exchange, c);
    auto listed = listed_order_symbol(exchange, c);
    if (auto* r = std::get_if<Response>(&listed)) return *r;
    const SymbolSpec& spec = std::get<SymbolSpec>(listed);
    const std::string symbol = c.param("symbol").value_or("");
    const std::string side = c.param("side").value_or("");
    if (c.param("type").value_or("") != "LIMIT") return exchange_error(400, -1116, "Invalid orderType.");
    const auto tif = c.param("timeInForce");
    if (!tif || tif->empty()) return mandatory("timeInForce");
    // GTX and GTD are accepted for futures only.
    if (*tif != "GTC" && *tif != "IOC" && *tif != "FOK" && !(futures && (*tif == "GTX" || *tif == "GTD")))
      return exchange_error(400, -1115, "Invalid timeInForce.");
    const auto price_text = c.param("price");
    if (!price_text || price_text->empty()) return mandatory("price");
    const auto qty_text = c.param("quantity");
    if (!qty_text || qty_text->empty()) return mandatory("quantity");

    // Turns one parameter into a number after checking it against the symbol's step. The error
    // depends on the market and on which way the value misses the grid: on spot, too many digits
    // give -1111 and an off-step value gives -1013 naming the filter.
    auto amount = [&](const char* name, const std::string& text, const std::string& step,
                      const char* filter) -> std::variant<double, Response> {
      const auto d = parse_exact(text);
      if (!d) return illegal_amount(name);
      switch (on_grid(*d, step)) {
        case GridCheck::too_precise:
          return futures ? over_precision()
                         : exchange_error(400, -1111, std::string("Parameter '") + name + "' has too much precision.");
        case GridCheck::off_grid:
          if (!futures) return exchange_error(400, -1013, std::string("Filter failure: ") + filter);
          return std::string(name) == "price" ? price_off_tick() : over_precision();
        case GridCheck::ok:
          break;
      }
      // The double is built from the checked digits, so stod sees only a plain decimal. A negative
      // number gets through here and is left for the later checks.
      return (d->negative ? -1.0 : 1.0) * std::stod(d->whole + "." + (d->fraction.empty() ? "0" : d->fraction));
    };
    auto price = amount("price", *price_text, spec.tick_size, "PRICE_FILTER");
    if (auto* r = std::get_if<Response>(&price)) return *r;
    auto qty = amount("quantity", *qty_text, spec.step_size, "LOT_SIZE");
    if (auto* r = std::get_if<Response>(&qty)) return *r;
    const double p = std::get<double>(price);
    const double q = std::get<double>(qty);
    if (auto refused = outside_price_band(c.market, spec, book.price(symbol), p)) return *refused;

    NewOrder order{symbol, side, p, q};
    if (futures) {
      // Only the spelling is checked here. Whether the side fits the account's mode is decided in
      // place, under the lock.
      order.position_side = c.param("positionSide").value_or("");
      if (!order.position_side.empty() && order.position_side != "BOTH" && order.position_side != "LONG" &&
          order.position_side != "SHORT")
        return exchange_error(400, -4061, "Order's position side does not match user's setting.");
      auto reduce = reduce_only_of(book, c);
      if (auto* r = std::get_if<Response>(&reduce)) return *r;
      order.reduce_only = std::get<bool>(reduce);
    }
    // 0.01 at 400 is worth 4 and is refused. Zero or negative values skip this test so that place
    // can answer them with its more precise error. Reduce-only orders are exempt, or a small
    // position could not be closed.
    if (p > 0 && q > 0 && p * q < 5 && !order.reduce_only)
      return futures ? exchange_error(400, -4164,
                                      "Order's notional must be no smaller than 5 (unless you choose reduce only).")
                     : exchange_error(400, -1013, "Filter failure: NOTIONAL");
    if (auto id = c.param("newClientOrderId")) {
      if (!client_id_ok(*id))
        return exchange_error(400, -1100,
                              "Illegal characters found in parameter 'newClientOrderId'; legal range is "
                              "'^[\\.A-Z\\:/a-z0-9_-]{1,36}$'.");
      // Only open orders count as duplicates, so the id of a filled or canceled order can be used
      // again.
      for (const auto& o : book.open_orders(c.api_key, c.market))
        if (o.client_order_id == *id)
          return futures ? exchange_error(400, -4116, "ClientOrderId is duplicated.")
                         : exchange_error(400, -2010, "Duplicate order sent.");
      order.client_order_id = *id;
    }
    // Advancing now, after the checks, lets place compare the order with the latest price and not
    // with the one of the previous call.
    sync_sim();
    try {
      const BookOrder placed = book.place(c.api_key, c.market, order);
      return Response::json(200, order_json(c.market, placed).dump());
    } catch (const BookError& e) {
      return e.answer();
    }
  }

  // Gives one symbol's price as an object, or all known prices as an array. Futures rows add the
  // server time. A symbol without a price gets the invalid symbol answer.
  Response price_answer(const ExchangeCall& c) {
    sync_sim();
    std::lock_guard lock(mu);
    auto row = [&](const std::string& symbol, double price) {
      nlohmann::json j = {{"symbol", symbol}, {"price", decimal_text(price)}};
      if (c.market == Market::futures) j["time"] = c.server_time_ms;
      return j;
    };
    if (auto symbol = c.param("symbol")) {
      auto it = prices.find(*symbol);
      if (it == prices.end()) return invalid_symbol();
      return Response::json(200, row(it->first, it->second).dump());
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [symbol, price] : prices) list.push_back(row(symbol, price));
    return Response::json(200, list.dump());
  }
};

AccountBook::AccountBook(std::function<std::int64_t()> now_ms) : state_(std::make_shared<State>(std::move(now_ms))) {}

// Takes the callback out of the sim. The state itself goes when the last installed handler lets go
// of it.
AccountBook::~AccountBook() { detach(); }

// Validates, reserves funds, stores the order and fills it at once if the last price allows. A
// refusal throws BookError before an id is used or a balance changed. The returned order shows the
// state after any immediate fill.
BookOrder AccountBook::place(const std::string& api_key, Market market, const NewOrder& request) {
  if (request.side != "BUY" && request.side != "SELL") throw BookError(-1117, "Invalid side.");
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(request.quantity > 0))
    throw BookError(market == Market::futures ? -4003 : -1013,
                    market == Market::futures ? "Quantity less than or equal to zero." : "Invalid quantity.");
  if (!(request.price > 0))
    throw BookError(market == Market::futures ? -4001 : -1013,
                    market == Market::futures ? "Price less than 0." : "Invalid price.");
  std::vector<BookFill> fills;
  BookOrder out;
  {
    std::lock_guard lock(state_->mu);
    BookOrder o;
    o.symbol = request.symbol;
    o.side = request.side;
    o.price = request.price;
    o.orig_qty = request.quantity;
    o.reduce_only = request.reduce_only;
    o.type = request.type;
    if (market == Market::futures) {
      const bool hedge = state_->dual[api_key];
      const std::string ps = request.position_side.empty() ? "BOTH" : request.position_side;
      // Hedge mode needs LONG or SHORT, and one-way mode needs BOTH, which is also what an empty
      // side means. An order without a side is therefore refused in hedge mode.
      if (hedge ? (ps != "LONG" && ps != "SHORT") : ps != "BOTH")
        throw BookError(-4061, "Order's position side does not match user's setting.");
      o.position_side = ps;
      state_->touch_positions_locked(api_key, o.symbol);
    } else {
      auto& acc = state_->account(api_key, market);
      const auto [base, quote] = split_pair(o.symbol);
      auto& b = o.side == "BUY" ? acc.balances[quote] : acc.balances[base];
      // A BUY reserves quote at its limit price and a SELL reserves the base amount: 2 at 10 needs
      // 20 of the quote or 2 of the base.
      const double need = o.side == "BUY" ? o.orig_qty * o.price : o.orig_qty;
      // The kDust margin lets an order for the whole balance through when the product rounds up
      // slightly, such as 0.1 * 3 against a balance of 0.3.
      if (b.free + kDust < need) throw BookError(-2010, "Account has insufficient balance for requested action.");
      b.free -= need;
      b.locked += need;
    }
    o.order_id = state_->next_order_id++;
    // The default id includes the order id, so generated client ids differ from each other.
    o.client_order_id =
        request.client_order_id.empty() ? "fake_" + std::to_string(o.order_id) : request.client_order_id;
    o.time = o.update_time = state_->now_ms();
    // The reference is to the stored order and not to the local copy. The fill below must change
    // the stored one, or the book would keep showing it as NEW.
    auto& stored = state_->account(api_key, market).orders[o.order_id] = o;
    if (auto last = state_->prices.find(o.symbol); last != state_->prices.end()) {
      const double p = last->second;
      // A BUY at 105 with the last price at 100 fills whole at 100, not at its limit, and counts
      // as taker. Equal prices cross too.
      if (o.side == "BUY" ? p <= o.price : p >= o.price)
        fills.push_back(state_->apply_fill_locked(api_key, market, stored, stored.orig_qty, p, false));
    }
    // Comes after the possible fill, so an order that has just been filled isn't put in the index.
    state_->rest_locked(api_key, market, stored);
    out = stored;
  }
  // Runs after the lock's block has ended, so listeners can call the book. They may therefore see
  // a newer state than the fill describes.
  state_->notify(fills);
  return out;
}

// Fills an open order by hand, whatever the market price. A quantity of zero or less means all
// that is left, and a price of zero or less means the order's own price.
BookOrder AccountBook::fill(const std::string& api_key, Market market, std::uint64_t order_id, double quantity,
                            double price) {
  std::vector<BookFill> fills;
  BookOrder out;
  {
    std::lock_guard lock(state_->mu);
    auto& o = state_->find_locked(api_key, market, order_id);
    if (!o.open()) throw BookError(-2013, "Order does not exist.");
    const double rest = o.orig_qty - o.executed_qty;
    // Caps the fill at the open rest: with 10 ordered and 4 executed, asking for 8 fills 6. After
    // a partial fill the index entry stays valid, and a later price move fills the remainder.
    const double qty = quantity > 0 ? std::min(quantity, rest) : rest;
    fills.push_back(state_->apply_fill_locked(api_key, market, o, qty, price > 0 ? price : o.price));
    out = o;
  }
  state_->notify(fills);
  return out;
}

// Like cancel, but ends in EXPIRED and reports a closed order with -2013. No fill is announced to
// listeners.
BookOrder AccountBook::expire(const std::string& api_key, Market market, std::uint64_t order_id) {
  std::lock_guard lock(state_->mu);
  auto& o = state_->find_locked(api_key, market, order_id);
  if (!o.open()) throw BookError(-2013, "Order does not exist.");
  state_->release_locked(api_key, market, o);
  o.status = OrderStatus::EXPIRED;
  o.update_time = state_->now_ms();
  return o;
}

// A closed order is refused before release_locked runs, so its funds can't be handed back twice.
// The index entry stays behind, and cross_locked skips it when a price reaches it.
BookOrder AccountBook::cancel(const std::string& api_key, Market market, std::uint64_t order_id) {
  std::lock_guard lock(state_->mu);
  auto& o = state_->find_locked(api_key, market, order_id);
  if (!o.open()) throw BookError(-2011, "Unknown order sent.");
  state_->release_locked(api_key, market, o);
  o.status = OrderStatus::CANCELED;
  o.update_time = state_->now_ms();
  return o;
}

std::optional<BookOrder> AccountBook::order(const std::string& api_key, Market market, std::uint64_t order_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->accounts.find({api_key, market});
  if (it == state_->accounts.end()) return std::nullopt;
  auto o = it->second.orders.find(order_id);
  if (o == it->second.orders.end()) return std::nullopt;
  return o->second;
}

// Filters the copies that orders() returns, so the lock is already free here. The result is a
// snapshot, and the orders may have changed by the time it is read.
std::vector<BookOrder> AccountBook::open_orders(const std::string& api_key, Market market,
                                                const std::optional<std::string>& symbol) const {
  std::vector<BookOrder> out = orders(api_key, market, symbol);
  std::erase_if(out, [](const BookOrder& o) { return !o.open(); });
  return out;
}

// Stores a ready-made order as it is: no validation, no funds reserved, no entry in the price
// index. Price moves therefore pass it by, while fill and cancel can still reach it by id. An
// order with an id already in use replaces the stored one.
BookOrder AccountBook::add_order(const std::string& api_key, Market market, BookOrder order) {
  std::lock_guard lock(state_->mu);
  if (order.order_id == 0) order.order_id = state_->next_order_id++;
  else state_->next_order_id = std::max(state_->next_order_id, order.order_id + 1);
  return state_->account(api_key, market).orders[order.order_id] = order;
}

// Returns copies in rising id order, open and closed alike. An unknown key gives an empty list.
std::vector<BookOrder> AccountBook::orders(const std::string& api_key, Market market,
                                           const std::optional<std::string>& symbol) const {
  std::lock_guard lock(state_->mu);
  std::vector<BookOrder> out;
  auto it = state_->accounts.find({api_key, market});
  if (it == state_->accounts.end()) return out;
  for (const auto& [id, o] : it->second.orders)
    if (!symbol || o.symbol == *symbol) out.push_back(o);
  return out;
}

// Replaces both amounts instead of adding to them. Setting it while spot orders are open also
// overwrites what those orders have locked, so pass a matching locked amount.
void AccountBook::set_balance(const std::string& api_key, Market market, const std::string& asset, double free,
                              double locked) {
  std::lock_guard lock(state_->mu);
  state_->account(api_key, market).balances[asset] = BookBalance{free, locked};
}

BookBalance AccountBook::balance(const std::string& api_key, Market market, const std::string& asset) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->accounts.find({api_key, market});
  if (it == state_->accounts.end()) return {};
  auto b = it->second.balances.find(asset);
  return b == it->second.balances.end() ? BookBalance{} : b->second;
}

// Sets the mode directly, without the checks of change_position_mode for open orders and
// positions. Existing position rows stay as they are.
void AccountBook::set_dual_side(const std::string& api_key, bool dual) {
  std::lock_guard lock(state_->mu);
  state_->dual[api_key] = dual;
}

bool AccountBook::dual_side(const std::string& api_key) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->dual.find(api_key);
  return it != state_->dual.end() && it->second;
}

// Replaces the row outright, without a trade, a balance change or a check against the account's
// mode. A short takes a negative amount.
void AccountBook::set_position(const std::string& api_key, const std::string& symbol, const std::string& position_side,
                               double amount, double entry_price) {
  std::lock_guard lock(state_->mu);
  state_->account(api_key, Market::futures).positions[{symbol, position_side}] =
      BookPosition{symbol, position_side, amount, entry_price};
}

// Includes flat rows, so test the amount before treating a row as an open position.
std::vector<BookPosition> AccountBook::positions(const std::string& api_key) const {
  std::lock_guard lock(state_->mu);
  std::vector<BookPosition> out;
  auto it = state_->accounts.find({api_key, Market::futures});
  if (it == state_->accounts.end()) return out;
  for (const auto& [id, p] : it->second.positions) out.push_back(p);
  return out;
}

// A price move that fills what it crosses, unlike set_price.
void AccountBook::on_price(const std::string& symbol, double price) { state_->price_moved(symbol, price); }

// Only records the price. Orders it would cross keep resting until the next price move, but a new
// or amended order is compared with it at once.
void AccountBook::set_price(const std::string& symbol, double price) {
  std::lock_guard lock(state_->mu);
  state_->prices[symbol] = price;
}

// nullopt means that no price was ever set, which callers must keep apart from a price of 0.
std::optional<double> AccountBook::price(const std::string& symbol) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->prices.find(symbol);
  if (it == state_->prices.end()) return std::nullopt;
  return it->second;
}

// Connects the book to one sim at a time, releasing an earlier one first. The starting prices are
// stored without crossing resting orders. The book keeps a plain pointer to the sim, so the sim
// must live until detach or the book's destructor has run.
void AccountBook::attach(MarketSim& sim) {
  detach();
  for (const auto& symbol : sim.symbols())
    if (const auto last = sim.price(symbol)) set_price(symbol, *last);
  // A weak pointer, so the sim's callback doesn't keep the state alive. A tick that arrives after
  // the state is gone is ignored.
  std::weak_ptr<State> weak = state_;
  const auto id = sim.on_price([weak](const std::string& symbol, double last) {
    if (auto alive = weak.lock()) alive->price_moved(symbol, last);
  });
  // Locked only now, after detach has taken and released the same mutex; holding it earlier would
  // deadlock. Until the pointer is set, sync_sim doesn't advance the new sim.
  std::lock_guard lock(state_->sim_mu);
  state_->sim = &sim;
  state_->sim_listener = id;
}

// Waits for a running sync_sim, because both hold sim_mu. It can be called again without effect
// once the pointer is null. For the same reason, don't call it from a listener that runs inside
// sync_sim.
void AccountBook::detach() {
  std::lock_guard lock(state_->sim_mu);
  if (state_->sim) state_->sim->remove_tick_listener(state_->sim_listener);
  state_->sim = nullptr;
}

// Ids count up from 1 and aren't reused, so a stale id can't remove someone else's listener. Fills
// from before the registration aren't replayed.
std::uint64_t AccountBook::on_fill(FillListener listener) {
  std::lock_guard lock(state_->listeners_mu);
  const auto id = state_->next_listener++;
  state_->listeners[id] = std::make_shared<FillListener>(std::move(listener));
  return id;
}

// An unknown id is ignored. A notification already under way may still call the listener after
// this returns.
void AccountBook::remove_fill_listener(std::uint64_t id) {
  std::lock_guard lock(state_->listeners_mu);
  state_->listeners.erase(id);
}

// Registers the book's endpoints on the exchange. The futures and spot paths mostly share a
// handler, which tells the markets apart by the call's market.
void AccountBook::install(FakeExchange& exchange) {
  // Each handler holds a share of the state, so the read endpoints stay usable even after the book
  // is destroyed.
  auto s = state_;
  // Takes a pointer to a State method, so all signed endpoints are built the same way. Parameters
  // listed as required are passed on with the endpoint.
  auto route = [&](const char* method, const char* path, unsigned weight, std::vector<std::string> required,
                   Response (State::*answer)(const ExchangeCall&)) {
    exchange.add_endpoint({method, path, Security::signed_request, weight, std::move(required),
                           [s, answer](const ExchangeCall& c) { return ((*s).*answer)(c); }});
  };
  route("GET", "/fapi/v1/openOrders", 1, {}, &State::open_orders_answer);
  route("GET", "/api/v3/openOrders", 6, {}, &State::open_orders_answer);
  route("GET", "/fapi/v1/order", 1, {"symbol"}, &State::order_answer);
  route("GET", "/api/v3/order", 4, {"symbol"}, &State::order_answer);
  route("GET", "/fapi/v1/positionSide/dual", 30, {}, &State::position_mode_answer);
  route("POST", "/fapi/v1/positionSide/dual", 1, {"dualSidePosition"}, &State::change_position_mode);
  route("GET", "/fapi/v2/positionRisk", 5, {}, &State::position_risk_answer);
  route("GET", "/fapi/v2/account", 5, {}, &State::futures_account_answer);
  route("GET", "/api/v3/account", 20, {}, &State::spot_account_answer);
  route("GET", "/sapi/v1/asset/wallet/balance", 60, {}, &State::wallet_balance_answer);
  route("GET", "/fapi/v1/userTrades", 5, {"symbol"}, &State::user_trades_answer);
  route("GET", "/api/v3/myTrades", 20, {"symbol"}, &State::user_trades_answer);
  // Order placement goes through the public methods of the book and the exchange, held here as
  // plain pointers. Both objects must outlive any call to these endpoints.
  AccountBook* book = this;
  const FakeExchange* ex = &exchange;
  for (auto [path, weight] : {std::pair{"/fapi/v1/order", 0u}, std::pair{"/api/v3/order", 1u}})
    exchange.add_endpoint({"POST",
                           path,
                           Security::signed_request,
                           weight,
                           {"symbol", "side", "type"},
                           [s, book, ex](const ExchangeCall& c) { return s->new_order_answer(*book, *ex, c); }});
  // Prices need no signature, so these two are registered apart from route, which always asks for
  // one.
  for (auto [path, weight] : {std::pair{"/api/v3/ticker/price", 2u}, std::pair{"/fapi/v1/ticker/price", 1u}})
    exchange.add_endpoint(
        {"GET", path, Security::none, weight, {}, [s](const ExchangeCall& c) { return s->price_answer(c); }});
  install_order_changes(exchange, *this);
  install_order_list(exchange, *this);
  install_income_history(exchange, *this);
}

// Turns a market order into a limit order at the last price and hands it to place. A symbol
// without a price is refused, since there is nothing to fill at.
BookOrder AccountBook::fill_at_market(const std::string& api_key, Market market, const NewOrder& request) {
  double price = 0;
  NewOrder order = request;
  {
    // The lock covers only this block, because place takes mu again and would deadlock otherwise.
    std::lock_guard lock(state_->mu);
    auto last = state_->prices.find(request.symbol);
    if (last == state_->prices.end()) throw BookError(-1121, kInvalidSymbolText);
    price = last->second;
    if (market == Market::futures && request.reduce_only) {
      const std::string ps = request.position_side.empty() ? "BOTH" : request.position_side;
      auto& positions = state_->account(api_key, market).positions;
      auto it = positions.find({request.symbol, ps});
      const double amount = it == positions.end() ? 0 : it->second.amount;
      // A reduce-only order must shrink the position: SELL a long amount, BUY a short one.
      const bool reduces = request.side == "SELL" ? amount > kDust : amount < -kDust;
      if (!reduces) throw BookError(-2022, "ReduceOnly Order is rejected.");
      // Clipped so that the order can close the position but not turn it: with a long of 3, a SELL
      // of 5 becomes 3. A flat position has already been refused above, for both sides.
      order.quantity = std::min(request.quantity, std::abs(amount));
    }
  }
  order.price = price;
  order.type = "MARKET";
  // Placed at the last price, the order crosses it and fills at once.
  return place(api_key, market, order);
}

// Replaces price and quantity of an order that hasn't traded yet, then treats it like a newly
// placed one: it fills at the last price if it crosses, or rests at its new price. The order id
// and client id stay the same.
BookOrder AccountBook::amend(const std::string& api_key, Market market, std::uint64_t order_id, double price,
                             double quantity) {
  std::vector<BookFill> fills;
  BookOrder out;
  {
    std::lock_guard lock(state_->mu);
    auto& o = state_->find_locked(api_key, market, order_id);
    // Partly filled orders are refused as well as closed ones. Nothing has been executed past this
    // point, so the full new quantity can be filled below.
    if (o.status != OrderStatus::NEW) throw BookError(-5027, "No need to modify the order.");
    // Must come before the price changes, since the index is searched by the old price. An entry
    // left behind would let a move to the old price fill the order.
    state_->unrest_locked(api_key, market, o);
    o.price = price;
    o.orig_qty = quantity;
    o.update_time = state_->now_ms();
    if (auto last = state_->prices.find(o.symbol); last != state_->prices.end()) {
      const double p = last->second;
      if (o.side == "BUY" ? p <= o.price : p >= o.price)
        fills.push_back(state_->apply_fill_locked(api_key, market, o, o.orig_qty, p, false));
    }
    state_->rest_locked(api_key, market, o);
    out = o;
  }
  state_->notify(fills);
  return out;
}

// Stores a trade as given, without touching orders, balances or positions. Id 0 asks for the next
// free one; a given id moves the counter past itself, and an id already in use replaces that
// trade.
BookTrade AccountBook::add_trade(const std::string& api_key, Market market, BookTrade trade) {
  std::lock_guard lock(state_->mu);
  if (trade.id == 0) trade.id = state_->next_trade_id++;
  else state_->next_trade_id = std::max(state_->next_trade_id, trade.id + 1);
  state_->account(api_key, market).trades[trade.id] = trade;
  return trade;
}

// Returns copies for one symbol, in rising id order and without the time window or limit of the
// REST answer.
std::vector<BookTrade> AccountBook::trades(const std::string& api_key, Market market, const std::string& symbol) const {
  std::lock_guard lock(state_->mu);
  std::vector<BookTrade> out;
  auto it = state_->accounts.find({api_key, market});
  if (it == state_->accounts.end()) return out;
  for (const auto& [id, t] : it->second.trades)
    if (t.symbol == symbol) out.push_back(t);
  return out;
}

std::vector<BookTrade> AccountBook::all_trades(const std::string& api_key, Market market) const {
  std::lock_guard lock(state_->mu);
  std::vector<BookTrade> out;
  auto it = state_->accounts.find({api_key, market});
  if (it == state_->accounts.end()) return out;
  for (const auto& [id, t] : it->second.trades) out.push_back(t);
  return out;
}

// The same JSON text the order endpoints send, built from the order passed in. It reads no shared
// state and so needs no lock.
std::string AccountBook::order_record(Market market, const BookOrder& order) {
  return State::order_json(market, order).dump();
}

// The book only stores this flag for others to read; cancel itself doesn't look at it.
void AccountBook::set_cancels_keep_orders(bool keep) {
  std::lock_guard lock(state_->mu);
  state_->cancels_keep_orders = keep;
}

bool AccountBook::cancels_keep_orders() const {
  std::lock_guard lock(state_->mu);
  return state_->cancels_keep_orders;
}

}  // namespace norvane::fakes
