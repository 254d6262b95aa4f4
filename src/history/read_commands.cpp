/*
 * Checks the arguments of three read commands, finds the keys, runs the matching exchange read and
 * returns the list as ordered JSON. Argument checks come first and throw, so bad input costs
 * neither a key look-up nor a request. The all-orders and filled-order commands work on a client
 * of their own over the shared state, with keys and futures market held in the call's context; the
 * trades command works on the shared client itself. In each command an ExchangeError from the read
 * leaves as a CommandError with that command's prefix.
 */
#include "history/read_commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/request_context.hpp"
#include "history/history_common.hpp"
#include "history/history_reads.hpp"
#include "platform/log.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::ExchangeError;
using dispatch::ArgumentError;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane");
  return l;
}

// Does not return, which the checks below rely on: the code after a call goes on as if the tested
// condition held.
[[noreturn]] void refuse(const CommandContext& ctx, std::string_view key, std::string_view cause) {
  throw ArgumentError(dispatch::invalid_args_text(ctx.name, key, cause));
}

constexpr std::string_view kSymbolCause = "expected 1 to 32 ASCII letters or digits";

std::string checked_symbol(const CommandContext& ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  if (!binance::is_valid_symbol(symbol)) refuse(ctx, "symbol", kSymbolCause);
  return symbol;
}

// Keeps an absent list apart from an empty one. The size is tested before the entries, so an
// oversized list is refused without walking it.
std::optional<std::vector<std::string>> checked_symbols(const CommandContext& ctx) {
  auto symbols = ctx.args.optional<std::vector<std::string>>("symbols");
  if (!symbols) return symbols;
  if (symbols->size() > kMaxReadSymbols) refuse(ctx, "symbols", "expected at most 1000 symbols");
  for (const auto& s : *symbols)
    if (!binance::is_valid_symbol(s)) refuse(ctx, "symbols", "expected symbols of 1 to 32 ASCII letters or digits");
  return symbols;
}

// A map of symbol to unsigned integer: an object of at most kMaxReadSymbols entries.
std::optional<std::map<std::string, std::uint64_t>> checked_map(const CommandContext& ctx, std::string_view key) {
  const auto value = ctx.args.optional<json::Value>(key);
  if (!value) return std::nullopt;
  // A missing argument gives no map, while a present one of another JSON type is refused. The
  // difference matters in orders_since, where the presence of a map, even an empty one, shuts out
  // the less specific starting points.
  if (!value->is_object()) refuse(ctx, key, "expected an object of symbols to unsigned integers");
  if (value->size() > kMaxReadSymbols) refuse(ctx, key, "expected at most 1000 entries");
  std::map<std::string, std::uint64_t> out;
  for (const auto& [name, v] : value->items()) {
    // Keys are kept in the letter case they came in, and the later look-up is exact, so they have
    // to be spelled like the entries of "symbols" to take effect.
    if (!binance::is_valid_symbol(name)) refuse(ctx, key, "expected keys of 1 to 32 ASCII letters or digits");
    // A non-negative integer may be stored as signed or unsigned, and both are taken. For example
    // 0 and 1700000000000 pass, while -1, 1.5 and "5" are refused. Without the sign test, -1 would
    // turn into a huge unsigned value in the conversion below.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
      refuse(ctx, key, "expected unsigned integer values");
    out.emplace(name, v.get<std::uint64_t>());
  }
  return out;
}

// Changes ASCII letters alone and does not depend on the locale.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Reads every argument before the command first suspends. The three starting points may be given
// together; which one counts is settled for each symbol when its request is built.
OrdersSince orders_since_args(const CommandContext& ctx) {
  OrdersSince r;
  r.start_time = ctx.args.optional<std::uint64_t>("startTime");
  r.symbols = checked_symbols(ctx);
  r.start_times = checked_map(ctx, "assetStartTimes");
  r.order_ids = checked_map(ctx, "assetOrderIds");
  return r;
}

// ---- get_futures_all_orders_with_start_time --------------------------------------------------

Task<json::Ordered> all_orders_since_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const OrdersSince request = orders_since_args(ctx);
  auto shared = trading::shared_client(ctx);
  logger().info("🎯 get_futures_all_orders_with_start_time (user: {})", user);

  trading::LoadedKeys loaded = co_await trading::load_keys(factory, ctx, user);
  // Tested before the missing keys, so that a vault that failed to read is not reported to the
  // user as keys that were never set.
  if (loaded.vault_error)
    throw CommandError(fmt::format("Failed to load credentials for user {}: {}", user, *loaded.vault_error));
  if (!loaded.keys)
    throw CommandError(fmt::format("API credentials not found for user: {}. Please set your API keys first.", user));

  // Built on the shared state, so what that state holds, such as the clock, stays common with
  // other clients, while keys and market travel in the context alone.
  BinanceClient client(shared->state());
  const binance::RequestContext context = context_of(std::move(*loaded.keys), std::string(binance::kFuturesMarket));
  std::optional<std::string> failure;
  std::vector<types::FuturesOrder> orders;
  try {
    orders = co_await orders_since(client, context, request);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  // The message is carried out of the handler and thrown here, so the exchange exception is
  // finished with before the command's own error starts.
  if (failure) throw CommandError("Failed to get all orders: " + *failure);
  co_return json::to_ordered(orders);
}

// ---- get_user_trades -------------------------------------------------------------------------

Task<json::Ordered> user_trades_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const std::string symbol = checked_symbol(ctx);
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  auto shared = trading::shared_client(ctx);
  // No user code is passed, unlike in the other two commands, as this one takes no such argument.
  auto keys = co_await trading::command_keys(factory, ctx, std::nullopt, kCommandKeyTexts);
  // The keys stay on the shared client, its market as another command left it.
  const binance::RequestContext context =
      co_await trading::installed_context(*shared, std::move(keys), std::nullopt, false);
  std::optional<std::string> failure;
  std::vector<types::UserTrade> trades;
  try {
    // The limit goes on unchecked because user_trades brings it into 1 to 1000 itself.
    trades = co_await user_trades(*shared, context, symbol, limit);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  if (failure) throw CommandError("Failed to get user trades: " + *failure);
  co_return json::to_ordered(trades);
}

// ---- get_filled_order_history ----------------------------------------------------------------

std::string completed_symbol(const std::string& symbol, const std::optional<std::string>& market) {
  // The ending is compared on an upper-case copy, but the symbol goes back as written: "ethusdt"
  // stays "ethusdt" and "BTC" becomes "BTCUSDT". With the spot market named, "BTC" stays "BTC".
  if (upper(symbol).ends_with("USDT")) return symbol;
  if (market && *market == binance::kSpotMarket) return symbol;
  return symbol + "USDT";
}

Task<json::Ordered> filled_order_history_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  const auto market = binance::market_type_arg(ctx.args);
  auto shared = trading::shared_client(ctx);
  // Comes before the key look-up, so a call refused for a ban does not read the stored keys.
  co_await refuse_during_ban(ctx);
  auto keys = co_await trading::command_keys(factory, ctx, user, kCommandKeyTexts);

  BinanceClient client(shared->state());
  // The marketType argument affects just the symbol's completion below; the context names futures
  // whichever value was given.
  const binance::RequestContext context = context_of(std::move(keys), std::string(binance::kFuturesMarket));
  std::optional<std::string> failure;
  std::vector<types::FuturesOrder> orders;
  try {
    orders = co_await client.get_futures_order_history(context, completed_symbol(symbol, market), limit);
  } catch (const ExchangeError& e) {
    failure = e.what();
  }
  if (failure) throw CommandError("Failed to get filled order history: " + *failure);
  co_return json::to_ordered(orders);
}

}  // namespace

// Each lambda holds its own copy of the key factory and hands a further copy to the coroutine, so
// a running command does not depend on the registering call's argument.
void register_read_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async_ordered("get_futures_all_orders_with_start_time",
                               [keys](CommandContext ctx) { return all_orders_since_cmd(keys, std::move(ctx)); });
  dispatcher.add_async_ordered("get_user_trades",
                               [keys](CommandContext ctx) { return user_trades_cmd(keys, std::move(ctx)); });
  dispatcher.add_async_ordered("get_filled_order_history",
                               [keys](CommandContext ctx) { return filled_order_history_cmd(keys, std::move(ctx)); });
}

}  // namespace norvane::history
