#pragma once
// AccountBook: the fake exchange's accounts. One account per API key and market holds an order
// book per symbol, balances per asset and (futures) positions per symbol and position side; the
// position mode (hedge or one-way) belongs to the API key's futures account.
//
// Contract:
// - Orders are LIMIT orders with the exchange's statuses: NEW, PARTIALLY_FILLED, FILLED,
//   CANCELED, EXPIRED. Ids are unique across the whole book and increase.
// - A resting order fills at its own price when the price of its symbol crosses it (a BUY when
//   the price falls to or below it, a SELL when it rises to or above it); an order placed across
//   the last price fills at once at that price. Prices come from on_price(), from a MarketSim
//   hooked up with attach(), or from set_price() (which never fills).
// - Each fill moves the account: futures positions (quantity-weighted entry price when a side
//   grows, realised profit into the USDT wallet when it shrinks, a one-way position crossing zero
//   opens at the fill price), spot balances (a BUY locks quote at its price and turns it into
//   base, a SELL locks base and turns it into quote). Every fill is then handed to the fill
//   listeners (outside the book's lock, in fill order); the account-stream side pushes them.
// - Scripting (place, fill, expire, cancel, set_balance, set_position, set_dual_side, inspect)
//   works directly in-process and fails with BookError carrying the exchange's code and message.
// - install() adds the read endpoints the native side calls: open orders, one order, position
//   mode (read and change), position risk, futures and spot account, wallet balance overview,
//   the trade history (userTrades / myTrades: fromId upwards, else the newest fills of a time
//   window, at most `limit` (default 500, 1..1000) in trade-id order; the window is 7 days on
//   futures and 24 hours on spot from startTime or up to endTime, the last 7 days on futures
//   without either; fromId together with a time is refused with -1128) and the price ticker, and POST order for LIMIT
//   orders with the exchange's validation: type, side, timeInForce, price and quantity as exact decimals on the
//   symbol's grids (-1111 for too many decimals, else -4014 / spot "Filter failure"), notional at least 5 (-4164, spot
//   "Filter failure: NOTIONAL"), the position side against the account's mode (-4061), no
//   reduceOnly in hedge mode (-1106), the client order id's pattern and uniqueness. Before each of them the hooked
//   simulation is moved to the server clock.
// Thread-safety: every member may be called from any thread; listeners must not call back into
// the book's scripting from inside a fill notification.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/fake_exchange.hpp"
#include "exchange/market_sim.hpp"

namespace norvane::fakes {

enum class OrderStatus { NEW, PARTIALLY_FILLED, FILLED, CANCELED, EXPIRED };
[[nodiscard]] const char* status_text(OrderStatus status);

// A refusal with the exchange's error code and text, answered with HTTP 400.
class BookError : public std::runtime_error {
 public:
  BookError(int code, const std::string& msg) : std::runtime_error(msg), code_(code) {}
  [[nodiscard]] int code() const noexcept { return code_; }
  [[nodiscard]] Response answer() const { return exchange_error(400, code_, what()); }

 private:
  int code_;
};

struct BookOrder {
  std::uint64_t order_id = 0;
  std::string client_order_id;
  std::string symbol;
  std::string side;           // BUY, SELL
  std::string position_side;  // futures: BOTH, LONG, SHORT; spot: empty
  std::string type = "LIMIT";
  std::string time_in_force = "GTC";
  double price = 0;
  double orig_qty = 0;
  double executed_qty = 0;
  double cum_quote = 0;
  bool reduce_only = false;
  OrderStatus status = OrderStatus::NEW;
  std::int64_t time = 0;
  std::int64_t update_time = 0;

  [[nodiscard]] bool open() const { return status == OrderStatus::NEW || status == OrderStatus::PARTIALLY_FILLED; }
  [[nodiscard]] double avg_price() const { return executed_qty > 0 ? cum_quote / executed_qty : 0; }
};

struct NewOrder {
  std::string symbol;
  std::string side;
  double price = 0;
  double quantity = 0;
  std::string position_side;    // futures; empty counts as BOTH
  std::string client_order_id;  // empty: one is made up
  bool reduce_only = false;
  std::string type = "LIMIT";
};

struct BookBalance {
  double free = 0;
  double locked = 0;
};

// One futures position side; amount is negative for a short one-way position and for SHORT.
struct BookPosition {
  std::string symbol;
  std::string position_side;
  double amount = 0;
  double entry_price = 0;
};

struct BookFill {
  std::string api_key;
  Market market = Market::futures;
  BookOrder order;  // after the fill
  double quantity = 0;
  double price = 0;
  double realized_profit = 0;
  std::uint64_t trade_id = 0;
  std::int64_t time = 0;
  // Futures: the order's position (its position side) after this fill, as the account update
  // reports it: signed amount and entry price.
  double position_amount = 0;
  double position_entry = 0;
};

// One fill as the trade-history endpoints list it (GET /fapi/v1/userTrades, /api/v3/myTrades).
// Fills of the book are kept here as they happen: maker for a resting order, taker for one that
// crossed the price when placed or amended, commission 0.02 % (maker) or 0.04 % (taker) of the
// quote amount in the quote asset.
struct BookTrade {
  std::uint64_t id = 0;  // 0 when seeding: the book's next trade id
  std::uint64_t order_id = 0;
  std::string symbol;
  std::string side;           // BUY, SELL
  std::string position_side;  // futures: BOTH, LONG, SHORT
  double qty = 0;
  double price = 0;
  double commission = 0;
  std::string commission_asset = "USDT";
  double realized_profit = 0;
  bool maker = false;
  std::int64_t time = 0;
};

// Decimal text with at most 8 decimals and no trailing zeros ("0" for zero), as the fake writes amounts.
[[nodiscard]] std::string decimal_text(double value);

class AccountBook {
 public:
  using FillListener = std::function<void(const BookFill&)>;

  // now_ms: the exchange's server clock, for order times.
  explicit AccountBook(std::function<std::int64_t()> now_ms);
  ~AccountBook();
  AccountBook(const AccountBook&) = delete;
  AccountBook& operator=(const AccountBook&) = delete;

  // ---- scripting -------------------------------------------------------------------------
  BookOrder place(const std::string& api_key, Market market, const NewOrder& order);
  // Fills quantity (the whole rest when 0) of an open order at price (its own when 0).
  BookOrder fill(const std::string& api_key, Market market, std::uint64_t order_id, double quantity = 0,
                 double price = 0);
  BookOrder expire(const std::string& api_key, Market market, std::uint64_t order_id);
  BookOrder cancel(const std::string& api_key, Market market, std::uint64_t order_id);

  [[nodiscard]] std::optional<BookOrder> order(const std::string& api_key, Market market, std::uint64_t order_id) const;
  // Open orders, oldest first; of one symbol when given.
  [[nodiscard]] std::vector<BookOrder> open_orders(const std::string& api_key, Market market,
                                                   const std::optional<std::string>& symbol = std::nullopt) const;
  // Records an order as it is given, for the order list only (no balance, position or fill
  // moves; it never fills). An order_id of 0 takes the book's next id; a given one replaces that order.
  BookOrder add_order(const std::string& api_key, Market market, BookOrder order);
  // Every order of the account in id order, of one symbol when given.
  [[nodiscard]] std::vector<BookOrder> orders(const std::string& api_key, Market market,
                                              const std::optional<std::string>& symbol = std::nullopt) const;

  void set_balance(const std::string& api_key, Market market, const std::string& asset, double free, double locked = 0);
  [[nodiscard]] BookBalance balance(const std::string& api_key, Market market, const std::string& asset) const;

  void set_dual_side(const std::string& api_key, bool dual);
  [[nodiscard]] bool dual_side(const std::string& api_key) const;
  void set_position(const std::string& api_key, const std::string& symbol, const std::string& position_side,
                    double amount, double entry_price);
  // Every position side the account has held, zero ones included, by symbol then side.
  [[nodiscard]] std::vector<BookPosition> positions(const std::string& api_key) const;

  // Adds a fill to the account's trade history only (no order, balance or position moves);
  // answers it with its id. A given id replaces the fill of that id.
  BookTrade add_trade(const std::string& api_key, Market market, BookTrade trade);
  // The account's fills of the symbol, by trade id.
  [[nodiscard]] std::vector<BookTrade> trades(const std::string& api_key, Market market,
                                              const std::string& symbol) const;
  // Every fill of the account, by trade id.
  [[nodiscard]] std::vector<BookTrade> all_trades(const std::string& api_key, Market market) const;

  // ---- prices ----------------------------------------------------------------------------
  // The symbol's price moves to price and crossed orders of every account fill.
  void on_price(const std::string& symbol, double price);
  // Sets the last price without filling anything (valuation, unrealised profit, the ticker).
  void set_price(const std::string& symbol, double price);
  [[nodiscard]] std::optional<double> price(const std::string& symbol) const;
  // Follows sim: its ticks become on_price calls, and every read moves it to the server clock
  // first. sim must outlive the book or be detached with detach().
  void attach(MarketSim& sim);
  void detach();

  std::uint64_t on_fill(FillListener listener);
  void remove_fill_listener(std::uint64_t id);

  // ---- order changes (the MARKET, cancel and amend endpoints of order_changes.hpp) --------
  // A MARKET order: fills at once at the symbol's last price, moving positions and balances.
  // Reduce-only closes at most the position it reduces (-2022 when there is none).
  BookOrder fill_at_market(const std::string& api_key, Market market, const NewOrder& order);
  // New price and quantity of a NEW order; -2013 for an unknown or gone one, -5027 for one that
  // is not NEW. The amended order fills when its new price crosses the last price.
  BookOrder amend(const std::string& api_key, Market market, std::uint64_t order_id, double price, double quantity);
  // The exchange's JSON record of an order on the market, as the order endpoints answer it.
  [[nodiscard]] static std::string order_record(Market market, const BookOrder& order);
  // While set, the cancel endpoints answer 200 with the order's record but leave it NEW.
  void set_cancels_keep_orders(bool keep);
  [[nodiscard]] bool cancels_keep_orders() const;

  // ---- the exchange's endpoints ----------------------------------------------------------
  void install(FakeExchange& exchange);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norvane::fakes
