/*
 * Runs the two commands that place limit orders and registers them with the dispatcher. Both check
 * their arguments, stop on a ban of the request queue, fetch keys, install them on the shared
 * client and place the order with the resulting RequestContext. The smart command adds a value cap
 * for unchecked symbols, a repeat check and rounding to the symbol's rules. Its OrderDedupe table
 * is shared between calls, and a ticket taken from it must be committed or abandoned once the
 * outcome is known. Exchange failures leave as CommandError with the command's own prefix.
 */
#include "orders/order_commands.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "orders/limit_orders.hpp"
#include "orders/order_dedupe.hpp"
#include "orders/order_input.hpp"
#include "platform/decimal.hpp"
#include "platform/log.hpp"
#include "trading/program_keys.hpp"

namespace norvane::orders {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;
using trading::shared_client;

// Built on first use and shared afterwards; the language makes this initialisation thread-safe.
const log::Logger& logger() {
  static const log::Logger l("norvane::orders");
  return l;
}

std::string num(double v) { return platform::shortest_decimal(v); }

// Names the command, the key and the expected form, but not the refused value. Being noreturn, it
// lets the callers dereference their optional right after the check.
[[noreturn]] void refuse_arg(const CommandContext& ctx, const char* key, const char* expected) {
  throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, key, expected));
}

std::string checked_symbol(const CommandContext& ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  if (!is_order_symbol(symbol)) refuse_arg(ctx, "symbol", "expected 1 to 32 ASCII letters or digits");
  return symbol;
}

// Turkish and English words are both accepted; later code compares the result with "BUY", so it
// must use this value and not the raw argument.
std::string checked_side(const CommandContext& ctx, const char* key) {
  const auto side = order_side(ctx.args.required<std::string>(key));
  if (!side) refuse_arg(ctx, key, "expected ALIŞ, BUY, SATIŞ or SELL");
  return *side;
}

// An absent side and a bad one are kept apart: absent gives nullopt, bad is refused. Absence
// matters later, because the smart command looks for repeats only when no position side was given.
std::optional<std::string> checked_position_side(const CommandContext& ctx) {
  const auto given = ctx.args.optional<std::string>("positionSide");
  if (!given) return std::nullopt;
  auto side = position_side_of(*given);
  if (!side) refuse_arg(ctx, "positionSide", "expected LONG, SHORT or BOTH");
  return side;
}

std::optional<std::string> checked_client_order_id(const CommandContext& ctx) {
  const auto given = ctx.args.optional<std::string>("clientOrderId");
  if (!given) return std::nullopt;
  auto id = client_order_id_of(*given);
  if (!id) refuse_arg(ctx, "clientOrderId", "expected 1 to 36 of A-Z a-z 0-9 . : / _ -");
  return *id;
}

// The request queue's ban or cool-down as the refusal text, none when neither is in force.
Task<std::optional<std::string>> queue_ban_text(const CommandContext& ctx, const char* command) {
  // Without a state or an order manager there is no queue to ask, so the command goes on as if no
  // ban were in force.
  if (!ctx.state || !ctx.state->order_manager) co_return std::nullopt;
  std::optional<std::int64_t> remaining;
  {
    // The block ends the lock's life before the logging and the answer, so the queue is held only
    // while the remaining time is read.
    auto queue = co_await ctx.state->order_manager->lock();
    remaining = co_await queue->get_ban_remaining_ms();
  }
  if (!remaining || *remaining < 1) co_return std::nullopt;
  // 125,500 ms gives 2 minutes and 5 seconds. Fractions are cut, so 500 ms still refuses the
  // command but reads as 0 minutes 0 seconds.
  const std::int64_t minutes = *remaining / 60'000;
  const std::int64_t seconds = (*remaining % 60'000) / 1'000;
  logger().warn("🚫 BAN AKTİF: {} engellendi ({}dk {}sn kaldı)", command, minutes, seconds);
  co_return fmt::format("API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", minutes, seconds);
}

// Stands in for the exchange's record when a repeat is held back. Nothing was sent, so orderId is
// 0 and nothing counts as executed; price and quantity are the caller's, before any rounding.
types::FuturesOrder repeat_answer(const std::string& symbol, bool buy, double quantity, double price,
                                  std::int64_t now_ms, const std::optional<std::string>& client_order_id) {
  types::FuturesOrder o;
  o.orderId = 0;
  o.symbol = symbol;
  o.side = buy ? "BUY" : "SELL";
  o.origQty = num(quantity);
  o.executedQty = "0";
  o.cumQuote = "0";
  o.price = num(price);
  // A negative clock value would turn into a huge number when made unsigned, so it becomes 0.
  o.time = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  o.status = "NEW";
  o.type = "LIMIT";
  o.reduceOnly = false;
  o.closePosition = false;
  o.clientOrderId = client_order_id;
  return o;
}

std::string smart_failure(const std::string& cause) { return "Failed to create smart limit order: " + cause; }

// ---- create_futures_limit_order_smart -----------------------------------------------------

Task<json::Ordered> smart_limit_order_cmd(trading::KeySourceFactory factory, std::shared_ptr<OrderDedupe> dedupe,
                                          CommandContext ctx) {
  // All arguments are read before the first co_await, so a bad one is refused before the ban check
  // or any key look-up.
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  // The raw word is kept for the dedupe key; the checked side below decides what is sent.
  const auto direction = ctx.args.required<std::string>("userDirection");
  const std::string side = checked_side(ctx, "userDirection");
  const auto quantity = ctx.args.required<double>("quantity");
  const auto price = ctx.args.required<double>("price");
  const auto market = binance::market_type_arg(ctx.args);
  const bool symbol_checked = ctx.args.optional<bool>("isSymbolChecked").value_or(false);
  const bool manual = ctx.args.optional<bool>("isManualSource").value_or(false);
  const auto position_side = checked_position_side(ctx);
  const auto volume_limit = ctx.args.optional<double>("upperVolumeLimit");
  const auto client_order_id = checked_client_order_id(ctx);
  auto shared = shared_client(ctx);

  logger().info("🎯 create_futures_limit_order_smart (user: {}, symbol: {})", user, symbol);
  const bool buy = side == "BUY";
  const std::string ps = position_side.value_or("");
  // A BUY on SHORT or a SELL on LONG reduces a position and is exempt from the cap below, so that
  // an exit is not blocked for its size. BOTH or no side does not count as closing.
  const bool closing = (buy && ps == "SHORT") || (!buy && ps == "LONG");

  if (!symbol_checked && !closing) {
    const double notional = quantity * price;
    // A manual order is only logged here; the later number, repeat and minimum-value checks still
    // apply to it.
    if (manual) {
      logger().info(
          "ℹ️ Yakın takip dışı asset ({}) manuel limit emri: Hassasiyet ve hacim kontrolleri by-pass edildi "
          "({:.2f} USDT, yetki kullanıcıda).",
          symbol, notional);
    } else {
      // By default a BUY has a limit of 160, hence a cap of 16 and refusal above 16.1: 100 units
      // at 0.17 make 17 and are blocked. A SELL has 190, so 19 and 19.1. A NaN product passes this
      // comparison but is refused by the finite check further down.
      const double limit = volume_limit.value_or(buy ? 160.0 : 190.0);
      const double cap = limit / 10.0;
      if (notional > cap + 0.1) {
        const std::string text = fmt::format(
            "🚫 STRICT-BLOCK ({}): Yakın takip dışı asset ({}) otomatik limit emir hacmi ({:.2f} USDT), 1/10 üst "
            "sınırını ({:.2f} USDT) aşıyor.",
            kStrictBlockTag, symbol, notional, cap);
        logger().warn("⚠️ {}", text);
        throw CommandError(text);
      }
    }
  }
  logger().info("✅ Symbol checked validation passed: {}", symbol);

  // Asked before the keys are read, so a ban costs no key look-up. The client's own ban state is a
  // separate check, made after the context is installed.
  if (auto banned = co_await queue_ban_text(ctx, "create_futures_limit_order_smart")) throw CommandError(*banned);

  const trading::KeyTexts texts{
      "Failed to load credentials for user " + user, true,
      fmt::format("API credentials not found for user: {}. Please set your API keys first.", user)};
  auto keys = co_await trading::command_keys(factory, ctx, user, texts);

  // Declared outside the try because the rules read and the order below both need it; they must
  // share this one context to stay on the same keys and market.
  RequestContext context;
  try {
    if (market) logger().warn("🎯🎯🎯 Market type set ediliyor: {}", *market);
    else logger().warn("⚠️⚠️⚠️ Market type parametresi YOK! Default 'futures' kullanılacak");
    // A missing market becomes futures explicitly, instead of whatever market the shared client
    // was left on.
    const std::optional<std::string> on_market = market.value_or("futures");
    context = co_await trading::installed_context(*shared, std::move(keys), on_market, true);
    co_await shared->check_ban_status();
  } catch (const ExchangeError& e) {
    throw CommandError(smart_failure(e.what()));
  }
  // Must come before the repeat check, so that no infinite, NaN or non-positive price enters the
  // dedupe table.
  if (!(std::isfinite(quantity) && quantity > 0 && std::isfinite(price) && price > 0)) {
    const std::string text = fmt::format(
        "Geçersiz emir miktarı veya fiyatı (Infinity/NaN veya <= 0): quantity={}, price={}", num(quantity), num(price));
    logger().error("❌ {}", text);
    throw CommandError(smart_failure(text));
  }

  const auto& clock = shared->state()->clock;
  std::optional<OrderDedupe::Ticket> ticket;
  // The key for a BUY of BTCUSDT is "BTCUSDT:BUY:", and the price is compared within it. No ticket
  // means a recent order with that key and a close price, and the caller then gets a normal
  // answer, not an error. Orders with a position side skip this, so they can be repeated at once.
  if (!position_side) {
    const std::string key = symbol + ":" + upper_text(direction) + ":";
    ticket = dedupe->begin(key, price, clock->epoch_ms());
    if (!ticket) {
      logger().warn("🛑 Server dedupe: {} at price {} (3s ±0.3%)", key, num(price));
      co_return json::to_ordered(repeat_answer(symbol, buy, quantity, price, clock->epoch_ms(), client_order_id));
    }
  }

  // Failures are stored rather than thrown at once, because the ticket has to be settled before
  // the command leaves.
  std::optional<std::string> failure;
  std::optional<types::FuturesOrder> placed;
  // A failure of the order request itself after it went out with no answer (a timeout, an answer
  // cut off), with a server error or the exchange's own back-end time-out (5xx, 408, code -1007:
  // the order's fate is unknown) may have left the order standing: its entry stays, so a repeat
  // within the window is not placed again. Any other refusal, and every failure of a read on the
  // way to the order request (symbol rules, account), placed nothing.
  bool maybe_placed = false;
  try {
    const binance::AssetPrecision rules = co_await order_symbol_rules(*shared, context, symbol);
    const double rounded_price = binance::round_to_precision(price, rules.tick_size);
    const double rounded_qty = binance::round_to_precision(quantity, rules.step_size);
    // The decimal texts cost more than the rest of the rounding; the line is off by default.
    if (logger().enabled(log::Level::Info))
      logger().info("📊 {} için precision kontrolü: Fiyat {} -> {}, Miktar {} -> {}", symbol, num(price),
                    num(rounded_price), num(quantity), num(rounded_qty));
    // Nothing on the grid, or a value no raise to the minimum could mean: refused, not raised.
    if (auto zero = zero_on_grid(symbol, price, quantity, rounded_price, rounded_qty, rules))
      throw ExchangeError(*zero);
    // This check has to precede the raise to the minimum: afterwards a tiny order would already
    // have been enlarged and could no longer be told apart.
    if (binance::far_below_min_notional(rounded_price, rounded_qty))
      throw ExchangeError(binance::far_below_min_notional_text(symbol, rounded_price, rounded_qty));
    // May enlarge the quantity to reach the exchange's minimum value, so order_qty and not
    // rounded_qty is what gets sent.
    const double order_qty = binance::validate_and_fix_notional(symbol, rounded_price, rounded_qty, rules.step_size);
    if (order_qty != rounded_qty)
      logger().info("📊 {} için notional düzeltmesi: Miktar {} -> {}", symbol, num(rounded_qty), num(order_qty));
    placed = co_await create_futures_limit_order_with_smart_position_logic(
        *shared, context, symbol, side, order_qty, rounded_price, position_side, client_order_id);
  } catch (const ExchangeError& e) {
    failure = e.what();
    const bool order_request = dynamic_cast<const OrderRequestError*>(&e) != nullptr;
    // A sent order answered with 503 counts as possibly placed, as does one with no status at all.
    // A 400 with another code than -1007 does not, so the caller may try again at once.
    maybe_placed = order_request && e.request_sent() &&
                   (e.status() == 0 || e.status() >= 500 || e.status() == 408 || e.code() == -1007);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Commit keeps the entry so that repeats are held back; abandon gives it up so that a corrected
  // retry isn't mistaken for a repeat. A failure that isn't an ExchangeError leaves maybe_placed
  // false and is abandoned.
  if (ticket) {
    if (placed || maybe_placed) dedupe->commit(*ticket);
    else dedupe->abandon(*ticket);
  }
  if (!placed) throw CommandError(smart_failure(failure.value_or("unknown failure")));
  co_return json::to_ordered(*placed);
}

// ---- create_futures_limit_order -------------------------------------------------------------

Task<json::Ordered> limit_order_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  // Takes no userCode, and applies neither the value cap nor the repeat check of the smart
  // command: two equal calls make two order attempts.
  const std::string symbol = checked_symbol(ctx);
  const std::string side = checked_side(ctx, "side");
  const auto quantity = ctx.args.required<double>("quantity");
  const auto price = ctx.args.required<double>("price");
  const auto position_side = checked_position_side(ctx);
  auto shared = shared_client(ctx);

  if (auto banned = co_await queue_ban_text(ctx, "create_futures_limit_order")) throw CommandError(*banned);
  const trading::KeyTexts texts{"Failed to load credentials", true, "Failed to load credentials"};
  // No user is named, so the choice of keys is left to the key source.
  auto keys = co_await trading::command_keys(factory, ctx, std::nullopt, texts);

  types::FuturesOrder order;
  try {
    // Always the futures market, whatever another command left on the shared client.
    const std::optional<std::string> futures(binance::kFuturesMarket);
    const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), futures, false);
    // Quantity and price are handed on as given, with no client order id.
    order = co_await create_futures_limit_order_with_position_side(*shared, context, symbol, side, position_side,
                                                                   quantity, price, std::nullopt);
  } catch (const ExchangeError& e) {
    // Only exchange errors get this prefix; anything else passes to the dispatcher unchanged.
    throw CommandError(std::string("Failed to create limit order: ") + e.what());
  }
  co_return json::to_ordered(order);
}

}  // namespace

void register_order_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  // One table for the process's one registration, so every smart order sees the same repeats.
  auto dedupe = std::make_shared<OrderDedupe>();
  dispatcher.add_async_ordered("create_futures_limit_order_smart", [keys, dedupe](CommandContext ctx) {
    // The factory, the table pointer and the context go into the coroutine's by-value parameters,
    // so they stay alive while it is suspended, after this lambda has returned.
    return smart_limit_order_cmd(keys, dedupe, std::move(ctx));
  });
  dispatcher.add_async_ordered("create_futures_limit_order",
                               [keys](CommandContext ctx) { return limit_order_cmd(keys, std::move(ctx)); });
}

}  // namespace norvane::orders
