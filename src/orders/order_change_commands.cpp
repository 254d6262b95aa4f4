/*
 * Turns the arguments of the cancel, modify, market order and panic commands into order requests
 * and their outcomes into answers. Each handler checks its arguments first, then takes the shared
 * client, loads the user's keys and builds one RequestContext that the rest of the command uses,
 * so a bad argument is refused before the exchange is contacted. Single-order commands rethrow an
 * ExchangeError as a CommandError with their own prefix. The bulk cancel and the panic sweeps work
 * item by item and carry on past a failed one, so their counts tell what succeeded. The
 * registration function at the end binds the handlers to their command names.
 */
#include "orders/order_change_commands.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "orders/order_changes.hpp"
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

// The function-local static is built on first use, so the logger does not depend on the order in
// which other globals are initialised.
const log::Logger& logger() {
  static const log::Logger l("norvane::orders");
  return l;
}

// The refusal text in bulk_items spells this limit out as "1000"; change both together.
constexpr std::size_t kMaxBulkItems = 1000;
// The market order command always trades futures.
const std::optional<std::string> kMarketOrderMarket = "futures";
constexpr const char* kSymbolPattern = "expected 1 to 32 ASCII letters or digits";

std::string num(double v) { return platform::shortest_decimal(v); }

// Log text only: an absent value prints as None and a present one as Some("x"), so an empty text
// can be told from a missing one.
std::string debug_form(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }

// Being noreturn lets callers dereference the checked value right after the call without an else
// branch.
[[noreturn]] void refuse_arg(const CommandContext& ctx, const std::string& key, const char* expected) {
  throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, key, expected));
}

// The symbol is returned as the caller wrote it, without a change of case.
std::string checked_symbol(const CommandContext& ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  if (!is_order_symbol(symbol)) refuse_arg(ctx, "symbol", kSymbolPattern);
  return symbol;
}

// Absent means no symbol filter. A symbol that is present has to pass the same check as a required
// one; it is never dropped silently, which would widen a sweep to every symbol.
std::optional<std::string> checked_optional_symbol(const CommandContext& ctx) {
  auto symbol = ctx.args.optional<std::string>("symbol");
  if (symbol && !is_order_symbol(*symbol)) refuse_arg(ctx, "symbol", kSymbolPattern);
  return symbol;
}

// The unsigned type alone would let 0 through, so it is refused separately.
std::uint64_t checked_order_id(const CommandContext& ctx) {
  const auto id = ctx.args.required<std::uint64_t>("orderId");
  if (id == 0) refuse_arg(ctx, "orderId", "expected a positive integer");
  return id;
}

// Case is forgiven on input but not passed on: "buy" comes back as "BUY", and later code can rely
// on exactly BUY or SELL.
std::string checked_side(const CommandContext& ctx) {
  const auto given = ctx.args.required<std::string>("side");
  const std::string up = upper_text(given);
  if (up != "BUY" && up != "SELL") refuse_arg(ctx, "side", "expected BUY or SELL");
  return up;
}

// A missing and a blank position side both mean "not given" and yield nullopt. Text that is not
// blank must be recognised by position_side_of, whose result is returned in place of the caller's
// spelling.
std::optional<std::string> checked_position_side(const CommandContext& ctx) {
  const auto given = ctx.args.optional<std::string>("positionSide");
  if (!given) return std::nullopt;
  if (trim_space(*given).empty()) return std::nullopt;
  auto side = position_side_of(*given);
  if (!side) refuse_arg(ctx, "positionSide", "expected LONG, SHORT or BOTH");
  return side;
}

// The key is a parameter so that the refusal names the argument the command really uses, such as
// newClientOrderId. A given id that does not pass is refused rather than left out.
std::optional<std::string> checked_client_order_id(const CommandContext& ctx, const char* key) {
  const auto given = ctx.args.optional<std::string>(key);
  if (!given) return std::nullopt;
  auto id = client_order_id_of(*given);
  if (!id) refuse_arg(ctx, key, "expected 1 to 36 of A-Z a-z 0-9 . : / _ -");
  return *id;
}

// A free-text filter of a sweep (side): bounded and printable, compared, never sent.
std::optional<std::string> checked_filter(const CommandContext& ctx, const char* key) {
  // Spaces and bytes outside ASCII fail the range test, so only characters from 0x21 to 0x7e
  // remain. An empty word passes and still counts as given: close_futures then matches neither
  // direction.
  auto v = ctx.args.optional<std::string>(key);
  if (v && (v->size() > 16 || !std::all_of(v->begin(), v->end(), [](char c) { return c > 0x20 && c < 0x7f; })))
    refuse_arg(ctx, key, "expected a short word");
  return v;
}

// The market order's quantity goes out as its shortest decimal text, unrounded: a value whose
// text the exchange could never take (a 324-digit fraction, a 309-digit whole number) or that is
// no amount at all is refused before anything is sent.
constexpr std::size_t kMaxQuantityDecimals = 8;
// Both limits are also written out in the refusal text of checked_market_quantity and have to
// change with it.
constexpr std::size_t kMaxQuantityIntegerDigits = 12;

double checked_market_quantity(const CommandContext& ctx) {
  const auto quantity = ctx.args.required<double>("quantity");
  constexpr const char* kExpected = "expected a positive number with at most 8 decimals and 12 integer digits";
  // NaN and infinity must go before the digit count below, which only makes sense for a finite
  // number.
  if (!(std::isfinite(quantity) && quantity > 0)) refuse_arg(ctx, "quantity", kExpected);
  // The limits are counted on the text, not on the double. 0.001 has one integer digit and three
  // decimals and passes; 0.000000001 has nine decimals and is refused; 1234567890123 has no point,
  // so all 13 characters count as integer digits and it is refused too.
  const std::string text = platform::shortest_decimal(quantity);
  const auto point = text.find('.');
  const std::size_t integer_digits = point == std::string::npos ? text.size() : point;
  const std::size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
  if (integer_digits > kMaxQuantityIntegerDigits || decimals > kMaxQuantityDecimals)
    refuse_arg(ctx, "quantity", kExpected);
  return quantity;
}

// The keys of the per-user commands ("... for user {}" texts).
Task<types::BinanceCredentials> user_keys(const trading::KeySourceFactory& factory, const CommandContext& ctx,
                                          const std::string& user) {
  // This is a plain function that passes on the task of command_keys, so it has no coroutine frame
  // of its own. The handlers await it at once, while the ctx they own is still alive.
  return trading::command_keys(
      factory, ctx, user,
      {"Failed to load credentials for user " + user, true,
       fmt::format("API credentials not found for user: {}. Please set your API keys first.", user)});
}

// The keys of the panic closes (shorter texts).
Task<types::BinanceCredentials> panic_keys(const trading::KeySourceFactory& factory, const CommandContext& ctx,
                                           const std::string& user) {
  return trading::command_keys(
      factory, ctx, user,
      {"Failed to load credentials", true, "API credentials not found. Please set your API keys first."});
}

// Gives the text that refuses an order while the order queue reports a ban, or nullopt when there
// is no queue, no ban or less than 1 ms left. Only market_order_cmd asks for it.
Task<std::optional<std::string>> queue_ban_text(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->order_manager) co_return std::nullopt;
  std::optional<std::int64_t> remaining;
  {
    // The inner scope gives the queue's lock back as soon as the remaining time is read.
    auto queue = co_await ctx.state->order_manager->lock();
    remaining = co_await queue->get_ban_remaining_ms();
  }
  if (!remaining || *remaining < 1) co_return std::nullopt;
  // Whole minutes, then the whole seconds of the rest: 125000 ms gives 2 minutes and 5 seconds.
  // Fractions are cut off, so 999 ms reads as 0 and 0.
  co_return fmt::format("API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", *remaining / 60'000,
                        (*remaining % 60'000) / 1'000);
}

json::Value answer_value(const nlohmann::json& j) { return json::Value(j); }

// ---- cancel_futures_order ---------------------------------------------------------------------

Task<json::Value> cancel_order_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  // The handler takes factory and ctx by value, because its coroutine can outlive the dispatcher's
  // call and needs its own copies across every co_await.
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  const std::uint64_t order_id = checked_order_id(ctx);
  const auto market = binance::market_type_arg(ctx.args);
  auto shared = shared_client(ctx);
  logger().info("🎯 cancel_futures_order (user: {}, symbol: {}, orderId: {})", user, symbol, order_id);
  auto keys = co_await user_keys(factory, ctx, user);
  const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), market, false);
  nlohmann::json answer;
  try {
    answer = co_await cancel_order(*shared, context, symbol, order_id);
  } catch (const ExchangeError& e) {
    // Only failures of the exchange get this prefix; other exceptions leave the handler unchanged.
    throw CommandError(std::string("Failed to cancel order: ") + e.what());
  }
  co_return answer_value(answer);
}

// ---- cancel_futures_orders_bulk -----------------------------------------------------------------

struct BulkItem {
  std::string symbol;
  // 0 is just the default; bulk_items refuses an order id that is not positive.
  std::uint64_t order_id = 0;
};

// Checks the whole list before the first cancel goes out: one malformed entry refuses the command,
// so a bad item at the end cannot leave the earlier ones already cancelled. Order and duplicates
// are kept. An empty array is accepted and leads to an answer with zero totals.
std::vector<BulkItem> bulk_items(const CommandContext& ctx) {
  const nlohmann::json* it = ctx.args.raw_value("orders", true);
  if (it == nullptr || it->is_null()) refuse_arg(ctx, "orders", "missing field `orders`");
  if (!it->is_array()) refuse_arg(ctx, "orders", "expected an array");
  if (it->size() > kMaxBulkItems) refuse_arg(ctx, "orders", "expected at most 1000 items");
  std::vector<BulkItem> items;
  items.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    const auto& item = (*it)[i];
    // Names the failing entry by its zero-based index, so the third item's bad symbol is reported
    // as orders[2].symbol.
    const std::string key = fmt::format("orders[{}]", i);
    // These point into the JSON held by ctx, which stays alive for the whole call. Null means the
    // field is missing, and the checks below refuse that.
    const nlohmann::json* symbol = nullptr;
    const nlohmann::json* id = nullptr;
    if (item.is_object()) {
      // Both spellings of an item meet here: {"symbol": "BTCUSDT", "orderId": 7} and ["BTCUSDT",
      // 7] end up as the same two pointers.
      auto s = item.find("symbol");
      auto o = item.find("orderId");
      if (s != item.end()) symbol = &*s;
      if (o != item.end()) id = &*o;
    } else if (item.is_array() && item.size() == 2) {
      symbol = &item[0];
      id = &item[1];
    } else {
      refuse_arg(ctx, key, "expected an object {symbol, orderId} or a pair [symbol, orderId]");
    }
    if (!symbol || !symbol->is_string() || !is_order_symbol(symbol->get_ref<const std::string&>()))
      refuse_arg(ctx, key + ".symbol", kSymbolPattern);
    // JSON integers may be stored as signed or unsigned, so each is compared in its own type; a
    // negative one read as unsigned would turn into a huge positive id. A fractional form such as
    // 7.0 is neither kind and is refused.
    const bool positive = id && (id->is_number_unsigned() ? id->get<std::uint64_t>() > 0
                                                          : id->is_number_integer() && id->get<std::int64_t>() > 0);
    if (!positive) refuse_arg(ctx, key + ".orderId", "expected a positive integer");
    items.push_back({symbol->get<std::string>(), id->get<std::uint64_t>()});
  }
  return items;
}

// Cancels the items one after another in the caller's order. A refused item goes into the failures
// list and the loop goes on, so the command itself succeeds even if no order was cancelled.
Task<json::Ordered> cancel_bulk_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::market_type_arg(ctx.args);
  const std::vector<BulkItem> items = bulk_items(ctx);
  auto shared = shared_client(ctx);
  logger().info("🎯 cancel_futures_orders_bulk (user: {})", user);
  auto keys = co_await user_keys(factory, ctx, user);
  const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), market, false);
  std::uint32_t deleted = 0;
  json::Ordered failures = json::Ordered::array();
  for (const auto& item : items) {
    // Only ExchangeError is recorded per item. Any other exception ends the command, and the
    // cancels already made are then not reported.
    try {
      co_await cancel_order(*shared, context, item.symbol, item.order_id);
      ++deleted;
    } catch (const ExchangeError& e) {
      json::Ordered f = json::Ordered::object();
      f["symbol"] = item.symbol;
      f["orderId"] = item.order_id;
      f["error"] = e.what();
      failures.push_back(std::move(f));
    }
  }
  json::Ordered out = json::Ordered::object();
  // For three items of which the second is refused, the answer has deletedCount 2, total 3 and one
  // entry in failures. As each item ends in one of the two, deletedCount and the number of
  // failures add up to total.
  out["deletedCount"] = deleted;
  out["total"] = static_cast<std::uint32_t>(items.size());
  out["failures"] = std::move(failures);
  co_return out;
}

// ---- modify_futures_order ---------------------------------------------------------------------

Task<json::Value> modify_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  const std::uint64_t order_id = checked_order_id(ctx);
  const std::string side = checked_side(ctx);
  const auto price = ctx.args.required<double>("price");
  const auto quantity = ctx.args.required<double>("quantity");
  const auto position_side = checked_position_side(ctx);
  const auto client_order_id = checked_client_order_id(ctx, "newClientOrderId");
  const auto market = binance::market_type_arg(ctx.args);
  auto shared = shared_client(ctx);
  logger().info("🎯 modify_futures_order (user: {}, symbol: {}, orderId: {}, newClientOrderId: {})", user, symbol,
                order_id, debug_form(client_order_id));
  auto keys = co_await user_keys(factory, ctx, user);
  const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), market, false);
  nlohmann::json answer;
  try {
    // Side, position side and client order id arrive here already normalised or checked, while
    // price and quantity are handed on as they were read.
    answer = co_await modify_order(*shared, context, symbol, order_id, side, price, quantity, position_side,
                                   client_order_id);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to modify order: ") + e.what());
  }
  co_return answer_value(answer);
}

// ---- create_futures_market_order ----------------------------------------------------------------

Task<json::Value> market_order_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  const std::string side = checked_side(ctx);
  const double quantity = checked_market_quantity(ctx);
  const auto position_side = checked_position_side(ctx);
  // A missing reduceOnly means an ordinary order that may open or enlarge a position.
  const bool reduce_only = ctx.args.optional<bool>("reduceOnly").value_or(false);
  auto shared = shared_client(ctx);
  logger().info("🎯 create_futures_market_order (user: {}, symbol: {}, side: {}, qty: {}, posSide: {}, reduceOnly: {})",
                user, symbol, side, num(quantity), debug_form(position_side), reduce_only);
  // The ban is looked at before the keys are loaded, so during one the command stops without
  // sending anything.
  if (auto banned = co_await queue_ban_text(ctx)) throw CommandError(*banned);
  auto keys = co_await user_keys(factory, ctx, user);
  const RequestContext context =
      co_await trading::installed_context(*shared, std::move(keys), kMarketOrderMarket, true);
  nlohmann::json answer;
  try {
    answer = co_await create_market_order(*shared, context, symbol, side, quantity, position_side, reduce_only);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to create market order: ") + e.what());
  }
  co_return answer_value(answer);
}

// ---- panic_close_all_orders ---------------------------------------------------------------------

Task<json::Value> panic_orders_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  // Cancels open orders in one of two ways. Without a side it sends one cancel-all request per
  // symbol; with a side it has to cancel order by order, since the cancel-all call takes no side.
  // A failed cancel is logged and skipped, and shows in the answer only as a lower count.
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::required_market_type_arg(ctx.args);
  const auto side = checked_filter(ctx, "side");
  const auto symbol = checked_optional_symbol(ctx);
  auto shared = shared_client(ctx);
  logger().info("🎯 panic_close_all_orders (user: {}, market: {}, side: {}, symbol: {})", user, market, debug_form(side),
                debug_form(symbol));
  auto keys = co_await panic_keys(factory, ctx, user);
  // The sweep's market is fixed here: a switch by another command never redirects it.
  const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), market, true);

  std::vector<types::FuturesOrder> orders;
  // The error text is carried out of the catch block because C++ does not allow co_await inside a
  // handler, and the fallback has to await a second listing.
  std::optional<std::string> listing_error;
  try {
    orders = co_await shared->get_futures_orders(context, symbol);
  } catch (const ExchangeError& e) {
    listing_error = e.what();
  }
  if (listing_error) {
    logger().warn("⚠️ Failed to get open orders for symbol {}: {}. Falling back to all symbols.",
                  debug_form(symbol), *listing_error);
    try {
      // The second listing leaves the symbol out. If it fails too, nothing is known about the open
      // orders and the command fails.
      orders = co_await shared->get_futures_orders(context, std::nullopt);
    } catch (const ExchangeError& e) {
      throw CommandError(std::string("Failed to get open orders: ") + e.what());
    }
  }
  // After the fallback the list holds every symbol's orders, so this filter is what keeps the
  // sweep on the requested one. Without it the cancels below would reach other symbols.
  if (symbol) std::erase_if(orders, [&](const types::FuturesOrder& o) { return !symbol_matches(o.symbol, *symbol); });
  if (orders.empty()) co_return json::Value(0);

  std::uint32_t count = 0;
  // The count means different things in the two branches: without a side it counts symbols, with a
  // side it counts orders. Five orders on two symbols give 2 here when both requests succeed.
  if (!side) {
    // The set reduces the orders to distinct symbols, so each is sent one cancel-all request, in
    // sorted order.
    std::set<std::string> symbols;
    for (const auto& o : orders) symbols.insert(o.symbol);
    for (const auto& s : symbols) {
      try {
        co_await cancel_all_open_orders_for_symbol(*shared, context, s);
        ++count;
      } catch (const ExchangeError& e) {
        logger().error("Failed to cancel all open orders for {}: {}", s, e.what());
      }
    }
    co_return json::Value(count);
  }
  const std::string wanted = upper_text(*side);
  std::erase_if(orders, [&](const types::FuturesOrder& o) { return upper_text(o.side) != wanted; });
  // Groups the cancels by symbol while orders of the same symbol keep the order of the listing.
  std::stable_sort(orders.begin(), orders.end(),
                   [](const types::FuturesOrder& a, const types::FuturesOrder& b) { return a.symbol < b.symbol; });
  for (const auto& o : orders) {
    try {
      co_await cancel_order(*shared, context, o.symbol, o.orderId);
      ++count;
    } catch (const ExchangeError& e) {
      logger().error("Failed to cancel order {} for {}: {}", o.orderId, o.symbol, e.what());
    }
  }
  co_return json::Value(count);
}

// ---- panic_close_all_positions ------------------------------------------------------------------

bool is_panic_stable(const std::string& asset) {
  // Assets the spot sweep keeps instead of selling. The comparison is exact, so the caller passes
  // the name in upper case.
  for (const char* s : {"USDT", "USDC", "BUSD", "FDUSD", "DAI"})
    if (asset == s) return true;
  return false;
}

// One close; answers whether the exchange accepted it, logging either way.
Task<bool> close_one(BinanceClient& client, const RequestContext& context, const std::string& symbol, const char* side,
                     double quantity, std::optional<std::string> position_side, bool reduce_only, const char* label) {
  // Only an ExchangeError becomes false and lets the sweep go on to the next position; other
  // exceptions pass through and end it.
  std::optional<std::string> failure;
  try {
    co_await create_market_order(client, context, symbol, side, quantity, std::move(position_side), reduce_only);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  if (failure) {
    logger().error("{} failed for {}: {}", label, symbol, *failure);
    co_return false;
  }
  logger().info("{} successful: {} qty={}", label, symbol, num(quantity));
  co_return true;
}

// Reads the position mode and a fresh list of positions, then sends an opposite market order for
// each matching side: SELL closes a long, BUY closes a short. The result counts accepted closes,
// not symbols, so one symbol can add 2 in dual mode.
Task<std::uint32_t> close_futures(BinanceClient& client, const RequestContext& context,
                                  const std::optional<std::string>& side, const std::optional<std::string>& symbol,
                                  std::optional<double> qty) {
  bool dual = false;
  try {
    dual = co_await client.get_futures_position_mode(context);
  } catch (const ExchangeError&) {
    dual = false;
  }
  // The sweep acts on the positions as they stand now: a read an earlier command left in the
  // client's short cache (an order's position-side check) may predate the fill that opened one.
  {
    // The guard ends with this scope, before the positions are requested. Held any longer, it
    // would block whatever part of that read takes the same lock.
    auto cache = co_await client.cells().positions_cache.lock();
    cache->reset();
  }
  std::vector<types::FuturesSymbolPosition> positions;
  try {
    positions = co_await client.get_futures_positions(context);
  } catch (const ExchangeError& e) {
    // No close has been sent yet, so failing the whole command here leaves nothing half done.
    throw CommandError(std::string("Failed to get futures positions: ") + e.what());
  }
  std::stable_sort(positions.begin(), positions.end(),
                   [](const auto& a, const auto& b) { return a.symbol < b.symbol; });
  // The filter is compared with position directions, LONG or SHORT, not with order sides. Without
  // a filter both flags are true.
  const std::string wanted = side ? upper_text(*side) : "";
  const bool want_long = !side || wanted == "LONG";
  const bool want_short = !side || wanted == "SHORT";
  std::uint32_t count = 0;
  for (const auto& p : positions) {
    // Both sides come in upper case or are left to symbol_matches; a position that does not match
    // is passed over without a log line.
    if (symbol && !symbol_matches(p.symbol, *symbol)) continue;
    // In dual mode a symbol can hold a long and a short at once, so the two are tested
    // independently and each close names its position side. With long_qty 2, short_qty 1, no side
    // and no qty, this sends SELL 2 LONG and then BUY 1 SHORT.
    if (dual) {
      if (p.long_qty > 0 && want_long) {
        // A given qty replaces the size of each matching position and is not shared out among
        // them: qty 0.5 sells 0.5 of a long of 2, and 0.5 again on the next symbol.
        const bool ok = co_await close_one(client, context, p.symbol, "SELL", qty.value_or(p.long_qty), "LONG", true,
                                           "Futures dual LONG close");
        if (ok) ++count;
      }
      if (p.short_qty > 0 && want_short) {
        const bool ok = co_await close_one(client, context, p.symbol, "BUY", qty.value_or(p.short_qty), "SHORT", true,
                                           "Futures dual SHORT close");
        if (ok) ++count;
      }
    } else if (p.long_qty > 0 && want_long) {
      // One-way mode has a single net position per symbol, so the close carries no position side
      // and relies on reduce_only.
      const bool ok = co_await close_one(client, context, p.symbol, "SELL", qty.value_or(p.long_qty), std::nullopt,
                                         true, "Futures one-way LONG close");
      if (ok) ++count;
    } else if (p.short_qty > 0 && want_short) {
      const bool ok = co_await close_one(client, context, p.symbol, "BUY", qty.value_or(p.short_qty), std::nullopt,
                                         true, "Futures one-way SHORT close");
      if (ok) ++count;
    }
  }
  co_return count;
}

// Works in two passes: it first collects the balances worth selling from one account read, then
// sells each one against USDT. Since the list is complete before the first order, the sales do not
// change which assets are picked.
Task<std::uint32_t> sell_spot(BinanceClient& client, const RequestContext& context,
                              const std::optional<std::string>& symbol) {
  nlohmann::json account;
  try {
    account = co_await client.get_spot_account(context);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to get spot account info: ") + e.what());
  }
  struct Sale {
    std::string symbol;
    double free = 0;
  };
  std::vector<Sale> sales;
  // An answer that is not an object, or has no balances array, yields no sales and a count of 0
  // rather than an error.
  const auto balances = account.is_object() ? account.find("balances") : account.end();
  if (account.is_object() && balances != account.end() && balances->is_array()) {
    for (const auto& b : *balances) {
      // Upper case is needed twice: for the exact comparison in is_panic_stable and for the pair
      // name built below.
      std::string asset;
      if (b.is_object())
        if (auto a = b.find("asset"); a != b.end() && a->is_string()) asset = upper_text(a->get<std::string>());
      if (is_panic_stable(asset)) continue;
      // A missing or non-text balance counts as "0", and text that does not parse becomes 0 as
      // well, so such an entry is skipped by the threshold.
      std::string free_text = "0";
      if (b.is_object())
        if (auto f = b.find("free"); f != b.end() && f->is_string()) free_text = f->get<std::string>();
      const double free = platform::parse_decimal(free_text).value_or(0);
      // Skips dust, including a balance of exactly 0.00001. The negated comparison also drops NaN,
      // which "free <= 0.00001" would let through.
      if (!(free > 0.00001)) continue;
      const std::string pair = asset + "USDT";
      // The filter may name either the pair or the bare asset, so BTCUSDT and BTC can both select
      // the BTC balance.
      if (symbol && !symbol_matches(pair, *symbol) && !symbol_matches(asset, *symbol)) continue;
      // Only a pair the order road accepts; anything else has no USDT market to sell on.
      if (!is_order_symbol(pair)) continue;
      sales.push_back({pair, free});
    }
  }
  std::stable_sort(sales.begin(), sales.end(), [](const Sale& a, const Sale& b) { return a.symbol < b.symbol; });
  std::uint32_t count = 0;
  for (const auto& s : sales) {
    binance::AssetPrecision rules;
    try {
      // The rules are read for the market of this context. If they cannot be read, the asset stays
      // unsold and uncounted and the sweep moves on.
      rules = co_await client.asset_precision_on(context.market_type, s.symbol);
    } catch (const ExchangeError&) {
      continue;
    }
    double quantity = s.free;
    // Decimal arithmetic matters at the grid: in doubles 0.3 / 0.1 is 2.9999999999999996, and
    // cutting that down would lose a whole step. Rounding goes toward zero because rounding up
    // could ask for more than is held; 1.23456 with a step of 0.001 becomes 1.234.
    const auto free = platform::Decimal::from_double(s.free);
    const auto step = platform::Decimal::from_double(rules.step_size);
    // Exactly down to the step: a balance already on the grid is sold whole.
    if (free && step && rules.step_size > 0)
      quantity = free->rounded_to_multiple(*step, platform::DecimalRounding::toward_zero).to_double();
    // A balance smaller than one step, such as 0.0004 with a step of 0.001, has become 0 and is
    // not sent.
    if (!(quantity > 0)) continue;
    const bool ok =
        co_await close_one(client, context, s.symbol, "SELL", quantity, std::nullopt, false, "Spot panic sell");
    if (ok) ++count;
  }
  co_return count;
}

// Chooses the sweep by the market of the context. The spot path takes only the symbol filter; side
// and qty shape the futures path alone.
Task<json::Value> panic_positions_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::required_market_type_arg(ctx.args);
  const auto side = checked_filter(ctx, "side");
  const auto symbol = checked_optional_symbol(ctx);
  const auto qty = ctx.args.optional<double>("qty");
  // Refused before anything is sent, because in close_futures this value takes the place of the
  // position's own size.
  if (qty && !(std::isfinite(*qty) && *qty > 0)) refuse_arg(ctx, "qty", "expected a positive number");
  auto shared = shared_client(ctx);
  logger().info("🎯 panic_close_all_positions (user: {}, market: {}, side: {}, symbol: {}, qty: {})", user, market,
                debug_form(side), debug_form(symbol), qty ? fmt::format("Some({})", num(*qty)) : "None");
  auto keys = co_await panic_keys(factory, ctx, user);
  // The sweep's market is fixed here: a switch by another command never redirects it.
  const RequestContext context = co_await trading::installed_context(*shared, std::move(keys), market, true);
  std::optional<std::string> upper_symbol;
  // sell_spot compares the filter with upper-case asset and pair names, so it is brought to the
  // same case once, here.
  if (symbol) upper_symbol = upper_text(*symbol);
  std::uint32_t count = 0;
  if (context.spot()) count = co_await sell_spot(*shared, context, upper_symbol);
  else count = co_await close_futures(*shared, context, side, upper_symbol, qty);
  co_return json::Value(count);
}

}  // namespace

void register_order_change_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  // The outer lambda may capture by reference because it is used only during this call. The stored
  // inner one outlives it and so copies keys and the handler pointer. It is not a coroutine
  // itself: the handler receives its own copy of keys, so a running command does not read the
  // closure.
  auto plain = [&](const char* name, Task<json::Value> (*handler)(trading::KeySourceFactory, CommandContext)) {
    dispatcher.add_async(name, [keys, handler](CommandContext ctx) { return handler(keys, std::move(ctx)); });
  };
  plain("cancel_futures_order", cancel_order_cmd);
  // The bulk handler returns json::Ordered, which keeps the answer's fields in the order they were
  // set. Its type does not fit the pointer that plain takes, so it is registered directly.
  dispatcher.add_async_ordered("cancel_futures_orders_bulk",
                               [keys](CommandContext ctx) { return cancel_bulk_cmd(keys, std::move(ctx)); });
  plain("modify_futures_order", modify_cmd);
  plain("create_futures_market_order", market_order_cmd);
  plain("panic_close_all_orders", panic_orders_cmd);
  plain("panic_close_all_positions", panic_positions_cmd);
}

}  // namespace norvane::orders
