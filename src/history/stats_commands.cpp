/*
 * Reads the merged trades of many symbols one after another and answers an object keyed by symbol,
 * with statistics alone or with statistics and the first trades. Both commands check their
 * arguments, take the bulk lock on the shared exchange state, then ask about a ban and load the
 * keys through start_bulk. Holding that lock to the end makes bulk runs take turns. A read that
 * fails fills its own symbol's entry and the loop goes on, while a ban ends the loop. Pauses
 * between symbols grow with the used request weight.
 */
#include "history/stats_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "history/filled_stats.hpp"
#include "history/history_common.hpp"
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
using std::chrono::milliseconds;

const log::Logger& logger() {
  static const log::Logger l("norvane");
  return l;
}

// Limits the trades sent back for each symbol, not the trades the statistics are worked out from.
constexpr std::size_t kOrdersKept = 50;

struct BulkArgs {
  std::string user;
  std::vector<std::string> symbols;
  std::uint32_t limit = 0;
  std::string market;
};

// After this the symbols are well formed, the limit lies in 1 to 1000 and the market is set, with
// futures as the default. The two commands differ in their default limit, 1000 or 500; a given 0
// becomes 1. Repeated symbols are not merged: each is read again and its later entry replaces the
// earlier one.
BulkArgs read_bulk_args(const CommandContext& ctx, std::uint32_t default_limit) {
  BulkArgs a;
  a.user = ctx.args.required<std::string>("userCode");
  a.symbols = ctx.args.required<std::vector<std::string>>("symbols");
  if (a.symbols.size() > kMaxBulkSymbols)
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "symbols", "expected at most 1000 symbols"));
  for (const auto& s : a.symbols)
    if (!binance::is_valid_symbol(s))
      throw dispatch::ArgumentError(
          dispatch::invalid_args_text(ctx.name, "symbols", "expected symbols of 1 to 32 ASCII letters or digits"));
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  a.limit = std::clamp<std::uint32_t>(limit.value_or(default_limit), 1, 1000);
  a.market = binance::market_type_arg(ctx.args).value_or(std::string(binance::kFuturesMarket));
  return a;
}

// Adds the error to a shape of default values, so a failed symbol has the same fields as a good
// one and a reader can tell them apart by "error".
json::Ordered failed_entry(json::Ordered shape, const std::string& error) {
  shape["error"] = error;
  return shape;
}

struct Started {
  std::shared_ptr<BinanceClient> client;
  RequestContext context;
};

// A plain function, which keeps the braced initialiser out of the coroutine that calls it.
Started started_on(const BinanceClient& shared, types::BinanceCredentials keys, const std::string& market) {
  return Started{std::make_shared<BinanceClient>(shared.state()), context_of(std::move(keys), market)};
}

// The common start after the bulk lock: ban, keys, the call's own client and context.
Task<std::optional<Started>> start_bulk(const trading::KeySourceFactory& factory, const CommandContext& ctx,
                                        const BulkArgs& a) {
  co_await refuse_during_ban(ctx);
  // Nothing to read: the callers answer an empty object and no keys are loaded. Since the ban
  // check stands above, an empty list is still refused during a ban.
  if (a.symbols.empty()) co_return std::nullopt;
  auto keys = co_await trading::command_keys(factory, ctx, a.user, kCommandKeyTexts);
  auto shared = trading::shared_client(ctx);
  co_return started_on(*shared, std::move(keys), a.market);
}

struct Read {
  std::vector<types::MergedTrade> trades;
  std::optional<std::string> error;
};

// Catches every standard exception and returns its text, so one symbol cannot end the run;
// stopping for a ban is left to the loops. The parameters are references held across a suspension,
// so the caller must keep them alive until the read is awaited, as both loops do.
Task<Read> read_symbol(Started& s, const std::string& symbol, std::uint32_t limit) {
  Read r;
  try {
    r.trades = co_await s.client->get_merged_user_trades(s.context, symbol, limit, false);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  co_return r;
}

Task<json::Ordered> filled_order_stats_bulk_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const BulkArgs a = read_bulk_args(ctx, 1000);
  auto shared = trading::shared_client(ctx);
  // The guard has to stay in scope until the command ends. It is taken before start_bulk, so a run
  // that waited its turn asks about the ban when it starts and not when it was called.
  auto bulk = co_await shared->state()->bulk_lock.lock();
  std::optional<Started> started = co_await start_bulk(factory, ctx, a);
  json::Ordered out = json::Ordered::object();
  if (!started) co_return out;
  const auto& exchange = started->client->state();
  for (std::size_t i = 0; i < a.symbols.size(); ++i) {
    const std::string& symbol = a.symbols[i];
    // Two separate signs are checked before each symbol: the flag on the exchange state and the
    // request queue's own ban. Either one throws, so the results gathered so far are not answered.
    if (exchange->is_banned.load()) throw CommandError("Loop ortasında global ban tespit edildi, işlem durduruldu.");
    if (co_await queue_is_banned(ctx)) throw CommandError("Loop ortasında ban tespit edildi, işlem durduruldu.");
    const Read r = co_await read_symbol(*started, symbol, a.limit);
    if (r.error) {
      out[symbol] = failed_entry(json::to_ordered(FilledOrderStats{}), *r.error);
    } else {
      out[symbol] = json::to_ordered(get_filled_order_stats_from_merged_trades(r.trades));
    }
    // No pause follows the last symbol. A used weight of 1900 waits 600 ms here, and one of 500
    // waits 250 ms.
    if (i + 1 < a.symbols.size()) {
      const milliseconds pause =
          pause_for(started->client->get_used_weight(), milliseconds(1200), milliseconds(600), milliseconds(250));
      co_await platform::sleep_for(pause, exchange->clock);
    }
  }
  co_return out;
}

Task<json::Ordered> filled_orders_and_stats_bulk_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const BulkArgs a = read_bulk_args(ctx, 500);
  auto shared = trading::shared_client(ctx);
  auto bulk = co_await shared->state()->bulk_lock.lock();
  std::optional<Started> started = co_await start_bulk(factory, ctx, a);
  json::Ordered out = json::Ordered::object();
  if (!started) co_return out;
  const auto& exchange = started->client->state();
  for (std::size_t i = 0; i < a.symbols.size(); ++i) {
    const std::string& symbol = a.symbols[i];
    if (co_await queue_is_banned(ctx)) {
      logger().warn("🚫 Ban aktif (bulk loop), işlem durduruldu: {}", symbol);
      // Unlike the statistics-only command, this one answers what it has: finished symbols stay in
      // the object and the remaining ones have no key in it.
      break;
    }
    // The first symbol is read at once. Later ones wait according to the weight used up to then,
    // which includes the previous symbol's read.
    if (i > 0) {
      const milliseconds pause =
          pause_for(started->client->get_used_weight(), milliseconds(1500), milliseconds(750), milliseconds(300));
      co_await platform::sleep_for(pause, exchange->clock);
    }
    Read r = co_await read_symbol(*started, symbol, a.limit);
    FilledOrdersAndStats entry;
    if (!r.error) {
      // Must come before the cut and the move below. With 500 trades read, the statistics cover
      // all 500 and the answer carries the first 50; cutting first would leave the statistics with
      // 50.
      entry.stats = get_filled_order_stats_from_merged_trades(r.trades);
      if (r.trades.size() > kOrdersKept) r.trades.resize(kOrdersKept);
      entry.orders = std::move(r.trades);
    }
    out[symbol] = r.error ? failed_entry(json::to_ordered(entry), *r.error) : json::to_ordered(entry);
  }
  co_return out;
}

}  // namespace

milliseconds pause_for(std::uint64_t used_weight, milliseconds high, milliseconds mid, milliseconds low) {
  // Both limits are exclusive: with pauses of 1500, 750 and 300 ms, a weight of 2101 gives 1500,
  // 2100 gives 750 and 1800 gives 300.
  if (used_weight > 2100) return high;
  if (used_weight > 1800) return mid;
  return low;
}

void register_stats_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async_ordered("get_filled_order_stats_bulk", [keys](CommandContext ctx) {
    return filled_order_stats_bulk_cmd(keys, std::move(ctx));
  });
  dispatcher.add_async_ordered("get_filled_orders_and_stats_bulk", [keys](CommandContext ctx) {
    return filled_orders_and_stats_bulk_cmd(keys, std::move(ctx));
  });
}

}  // namespace norvane::history
