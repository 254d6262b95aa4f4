/*
 * Answers two read commands on a user's past trades. Each coroutine checks its arguments, asks
 * queue_ban whether the request queue is blocked, loads the user's keys, reads from the exchange
 * and turns the trades into ordered JSON. A refusal or a failed read leaves as a CommandError, so
 * a normal return means a complete answer. The commands share the small helpers and differ in the
 * client: one borrows the shared client, the other builds its own for the call.
 */
#include "history/trade_history_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "platform/log.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::BinanceClient;
using binance::RequestContext;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::history");
  return l;
}

constexpr const char* kVaultFailed = "Failed to load credentials";
constexpr const char* kNoKeys = "API credentials not found. Please set your API keys first.";

// Both commands call this before their first co_await, so a malformed symbol is refused before the
// queue is locked. The text comes back unchanged, letter case included.
std::string checked_symbol(const CommandContext& ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  if (!binance::is_valid_symbol(symbol))
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, "symbol", "expected 1 to 32 ASCII letters or digits"));
  return symbol;
}

// Changes ASCII letters only and ignores the locale; other bytes pass through as they are.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// For log lines only: an absent marketType prints as None, a given one as Some("spot"), so the two
// can be told apart.
std::string debug_form(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// The symbol read for get_merged_user_trades: the quote suffix added unless it is there already
// or the market is spot; the letters' case is kept.
std::string merged_symbol(const std::string& symbol, const std::optional<std::string>& market) {
  // Only the comparison uses the upper-cased copy: "btcusdt" comes back as it is, "BTC" without a
  // market becomes "BTCUSDT", and "ETHBTC" with market "spot" stays "ETHBTC".
  if (upper(symbol).ends_with("USDT")) return symbol;
  if (market && *market == "spot") return symbol;
  return fmt::format("{}USDT", symbol);
}

// Each field is set only while more than zero milliseconds remain, so its presence alone means the
// block is running.
struct QueueBan {
  std::optional<std::int64_t> ban_remaining_ms;
  std::optional<std::int64_t> cooldown_remaining_ms;
};

// The request queue's ban and cool-down as they stand now; both none without a queue.
Task<QueueBan> queue_ban(const CommandContext& ctx) {
  QueueBan out;
  if (!ctx.state || !ctx.state->order_manager) co_return out;
  // The handle lives until this coroutine ends, so both deadlines are read in one hold of the
  // queue and measured against the same `now`. Callers get plain numbers and do not keep the queue
  // locked during the key look-up.
  auto queue = co_await ctx.state->order_manager->lock();
  const std::int64_t now = queue->clock()->epoch_ms();
  const auto ban_until = co_await queue->ban_until();
  // A deadline equal to `now` counts as over, here and for the cool-down below.
  if (ban_until && *ban_until - now > 0) out.ban_remaining_ms = *ban_until - now;
  const auto cooldown_until = co_await queue->cooldown_until();
  if (cooldown_until && *cooldown_until > now) out.cooldown_remaining_ms = *cooldown_until - now;
  co_return out;
}

// Whole minutes, then the whole seconds left over: 125,900 ms reads as 2 dakika 5 saniye. The
// fraction is dropped, so the last second of a ban reads as 0 and 0. `mark` is a prefix and may be
// empty.
std::string ban_text(const char* mark, std::int64_t remaining_ms) {
  return fmt::format("{}API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", mark, remaining_ms / 60'000,
                     (remaining_ms % 60'000) / 1'000);
}

// The returned pointer shares ownership, so the client stays alive while a command is suspended.
std::shared_ptr<BinanceClient> shared_client(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw CommandError("Binance client is not available");
  return ctx.state->binance_client;
}

// Built outside the coroutines: g++ 12 miscompiles braced initialiser lists inside them.
RequestContext context_of(types::BinanceCredentials keys, std::string market) {
  return RequestContext{std::move(keys), std::move(market)};
}

// ---- get_merged_user_trades -----------------------------------------------------------------

Task<json::Ordered> merged_user_trades_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  // Both parameters are taken by value: a coroutine keeps them in its own frame, so they stay
  // valid across each co_await after the caller has moved on.
  const auto user = ctx.args.required<std::string>("userCode");
  const std::string symbol = checked_symbol(ctx);
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  const auto market = binance::market_type_arg(ctx.args);
  const bool deep = ctx.args.optional<bool>("deep").value_or(false);
  auto shared = shared_client(ctx);
  logger().info("🎯 get_merged_user_trades called for user: {}, symbol: {}, marketType: {}", user, symbol,
                debug_form(market));

  const QueueBan ban = co_await queue_ban(ctx);
  // The ban is tested before the cool-down, so when both are running the caller is told about the
  // ban.
  if (ban.ban_remaining_ms) {
    const std::int64_t ms = *ban.ban_remaining_ms;
    logger().warn("🚫 BAN AKTİF: get_merged_user_trades engellendi {} ({}dk {}sn kaldı)", symbol, ms / 60'000,
                  (ms % 60'000) / 1'000);
    throw CommandError(ban_text("🚫 ", ms));
  }
  if (ban.cooldown_remaining_ms) {
    // Truncated to whole seconds: 900 ms left is reported as 0.
    const std::int64_t seconds = *ban.cooldown_remaining_ms / 1'000;
    logger().warn("⏳ POST-BAN COOLDOWN: get_merged_user_trades engellendi {} ({}sn kaldı)", symbol, seconds);
    throw CommandError(fmt::format("⏳ Post-ban cooldown aktif. {} saniye sonra tekrar deneyin.", seconds));
  }

  trading::LoadedKeys loaded = co_await trading::load_keys(factory, ctx, user);
  // The vault error is tested first, so empty keys are taken to mean "this user has none" only
  // after a look-up that worked.
  if (loaded.vault_error) {
    logger().error("❌ Failed to load credentials for user {}: {}", user, *loaded.vault_error);
    throw CommandError(fmt::format("{}: {}", kVaultFailed, *loaded.vault_error));
  }
  if (!loaded.keys) {
    logger().error("❌ API credentials not found for user: {}", user);
    throw CommandError(kNoKeys);
  }

  const std::string used = merged_symbol(symbol, market);
  // Carries the message out of the handler; the command's own error is thrown once the try block
  // is left. Exceptions not derived from std::exception pass through unchanged.
  std::optional<std::string> failure;
  std::vector<types::MergedTrade> trades;
  try {
    // Moves the keys out, so loaded.keys must not be used after this line. Setting up the context
    // shares the try with the read, so a failure of either is answered with the same prefix.
    const RequestContext context = co_await trading::installed_context(*shared, std::move(*loaded.keys), market, true);
    if (market) logger().info("✅ Market type set to: {}", *market);
    trades = co_await shared->get_merged_user_trades(context, used, limit, deep);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    logger().error("❌ Failed to get merged trades for {}: {}", used, *failure);
    throw CommandError("Failed to get merged user trades: " + *failure);
  }
  logger().info("✅ Merged trades fetched: {} trades for {} (Market: {})", trades.size(), used, debug_form(market));
  co_return json::to_ordered(trades);
}

// ---- get_user_trades_all_from_id ------------------------------------------------------------

Task<json::Ordered> user_trades_all_from_id_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  // A plain string rather than an optional: the context built below always needs a market, and
  // this command has no fallback for it.
  auto market = binance::required_market_type_arg(ctx.args);
  const std::string symbol = checked_symbol(ctx);
  const auto start_id = ctx.args.optional<std::uint64_t>("startFromId");
  const bool deep = ctx.args.optional<bool>("deep").value_or(false);
  auto shared = shared_client(ctx);

  const QueueBan ban = co_await queue_ban(ctx);
  // Only the ban refuses here; cooldown_remaining_ms is left unread, so during a cool-down the
  // call goes on.
  if (ban.ban_remaining_ms) throw CommandError(ban_text("", *ban.ban_remaining_ms));

  trading::LoadedKeys loaded = co_await trading::load_keys(factory, ctx, user);
  if (loaded.vault_error) throw CommandError(fmt::format("{}: {}", kVaultFailed, *loaded.vault_error));
  if (!loaded.keys) throw CommandError(kNoKeys);

  // A client of the call's own: its server-time offset (set by a rejected-timestamp retry) and
  // caches end with the call.
  BinanceClient client(shared->state());
  const RequestContext context = context_of(std::move(*loaded.keys), std::move(market));
  std::optional<std::string> failure;
  std::vector<types::UserTrade> trades;
  try {
    // start_id is passed on as given, also when absent. The client and the context are locals of
    // this coroutine, so they last for the whole read.
    trades = co_await client.get_user_trades_all_from_id(context, symbol, start_id, binance::kTradePageMax,
                                                         std::nullopt, deep);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) throw CommandError("Failed to get user trades: " + *failure);
  co_return json::to_ordered(trades);
}

}  // namespace

// Each lambda holds its own copy of the key source and hands a further copy to the coroutine. The
// lambdas are not coroutines themselves, so a running command does not depend on their captures.
void register_history_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async_ordered("get_merged_user_trades",
                               [keys](CommandContext ctx) { return merged_user_trades_cmd(keys, std::move(ctx)); });
  dispatcher.add_async_ordered("get_user_trades_all_from_id", [keys](CommandContext ctx) {
    return user_trades_all_from_id_cmd(keys, std::move(ctx));
  });
}

}  // namespace norvane::history
