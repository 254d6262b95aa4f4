/*
 * Serves two commands: one reads a symbol's orders with stored keys through the shared client, the
 * other lists the symbols open for trading without keys. Both check their arguments before they
 * fetch the shared client, and both turn an ExchangeError from the read into a CommandError, the
 * first with a prefix and the second with the bare text. The symbol list uses a client made for
 * the call on the shared state, so choosing its market leaves the shared client alone.
 */
#include "history/order_history_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/request_context.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser here: g++ 12 mis-destroys its members.

using binance::BinanceClient;
using binance::ExchangeError;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

Task<json::Ordered> get_futures_order_history_cmd(trading::KeySourceFactory factory, CommandContext ctx) {
  const auto symbol = ctx.args.required<std::string>("symbol");
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  // Refused before any key is looked up, and the error names the argument without repeating its
  // value.
  if (!binance::is_valid_symbol(symbol))
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, "symbol", "expected 1 to 32 ASCII letters or digits"));
  auto shared = trading::shared_client(ctx);
  const trading::KeyTexts texts{"Failed to load credentials", true,
                                "API credentials not found. Please set your API keys first."};
  auto keys = co_await trading::command_keys(factory, ctx, std::nullopt, texts);
  // The command sets no market: the history is read on the market the shared client holds now
  // (the one the page last chose with set_market_type).
  const binance::RequestContext context =
      co_await trading::installed_context(*shared, std::move(keys), std::nullopt, false);
  std::vector<types::FuturesOrder> orders;
  try {
    orders = co_await shared->get_futures_order_history(context, symbol, limit);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to get order history: ") + e.what());
  }
  // Created as an array so that a symbol without orders answers [] and not null.
  json::Ordered out = json::Ordered::array();
  for (const auto& o : orders) out.push_back(json::to_ordered(o));
  co_return out;
}

Task<json::Value> get_exchange_symbols_cmd(CommandContext ctx) {
  auto market = binance::required_market_type_arg(ctx.args);
  auto shared = trading::shared_client(ctx);
  // A client of its own: the shared client's market type stays as it is.
  BinanceClient client(shared->state());
  co_await client.set_market_type(std::move(market));
  json::Value document;
  try {
    document = co_await client.get_exchange_info();
  } catch (const ExchangeError& e) {
    throw CommandError(e.what());
  }
  std::vector<std::string> symbols;
  // A document without a "symbols" array is not treated as an error: the loop is skipped and the
  // answer is an empty list.
  const auto list = document.is_object() ? document.find("symbols") : document.end();
  if (document.is_object() && list != document.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      const auto status = entry.find("status");
      const auto name = entry.find("symbol");
      // The string test has to come before get_ref, which throws on another type. One odd entry is
      // thus skipped instead of failing the whole list.
      if (status == entry.end() || !status->is_string() || status->get_ref<const std::string&>() != "TRADING") continue;
      if (name == entry.end() || !name->is_string()) continue;
      symbols.push_back(name->get<std::string>());
    }
  }
  // Plain byte comparison puts digits before letters, so "1000SHIBUSDT" comes ahead of "ADAUSDT".
  std::stable_sort(symbols.begin(), symbols.end());
  co_return json::Value(symbols);
}

}  // namespace

// The lambda is not a coroutine itself: it copies the factory into the coroutine's by-value
// parameter, which lives in the coroutine frame across every suspension.
void register_order_history_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async_ordered("get_futures_order_history", [keys](CommandContext ctx) {
    return get_futures_order_history_cmd(keys, std::move(ctx));
  });
  dispatcher.add_async("get_exchange_symbols", get_exchange_symbols_cmd);
}

}  // namespace norvane::history
