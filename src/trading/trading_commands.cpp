/*
 * Answers the trading commands: each handler reads its arguments, fetches signing keys through the
 * KeySourceFactory, builds one RequestContext and makes its exchange request with it. The
 * open-order, positions and balance handlers go through per_call_keys and a BinanceClient of their
 * own on the shared exchange state. The single-order and position-mode handlers go through
 * command_keys and installed_context, which set the keys on the shared client. An ExchangeError
 * becomes a CommandError with the command's own prefix. register_trading_commands binds each
 * handler to its name and to a copy of the factory.
 */
#include "trading/trading_commands.hpp"

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "exchange/exchange_info.hpp"
#include "exchange/request_context.hpp"
#include "platform/log.hpp"
#include "trading/program_keys.hpp"

namespace norvane::trading {
namespace {

// A co_await never stands inside a braced initialiser here: g++ 12 mis-destroys its members.

using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

// A function-local static is built at the first call, and the language makes that initialisation
// thread-safe, so no start-up order matters.
const log::Logger& logger() {
  static const log::Logger l("norvane::trading");
  return l;
}

// Handlers call this before they ask for the client or the keys, so a malformed symbol is answered
// even when neither is available.
void check_symbol(const CommandContext& ctx, const std::string& symbol) {
  if (!binance::is_valid_symbol(symbol))
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, "symbol", "expected 1 to 32 ASCII letters or digits"));
}

// The keys of the per-call reads (open orders, positions, balances), with their log lines.
Task<types::BinanceCredentials> per_call_keys(const KeySourceFactory& factory, const CommandContext& ctx,
                                              const std::string& user, const char* loaded_line) {
  // Passing user fills the optional, which picks the per-user road in load_keys; the single stored
  // set is not consulted here. The caller's string stays intact for the log lines below.
  LoadedKeys loaded = co_await load_keys(factory, ctx, user);
  // Failure comes before absence: a vault error also leaves keys empty, and would otherwise tell
  // the user to set keys that may already be stored.
  if (loaded.vault_error) {
    logger().error("❌ Failed to load credentials for user {}: {}", user, *loaded.vault_error);
    throw CommandError("Failed to load credentials: " + *loaded.vault_error);
  }
  if (!loaded.keys) {
    logger().error("❌ API credentials not found for user: {}", user);
    throw CommandError(fmt::format("API credentials not found for user: {}. Please set your API keys first.", user));
  }
  // loaded_line is a parameter, so fmt cannot check it at compile time and fmt::runtime is needed.
  // A caller's line must be a valid format that takes at most the one argument, the user.
  logger().info(fmt::runtime(loaded_line), user);
  co_return std::move(*loaded.keys);
}

// The keys of the position-mode commands, handed to the shared client as those commands do, on
// `market`, or without one on the market the shared client holds now.
Task<RequestContext> position_mode_context(const KeySourceFactory& factory, const CommandContext& ctx,
                                           const std::string& user, std::optional<std::string> market) {
  // Taken before the key look-up, so a missing client is answered first. The local shared_ptr also
  // keeps the client alive while installed_context works on a plain reference to it.
  auto shared = shared_client(ctx);
  const KeyTexts texts{"Failed to load user credentials", true,
                       "API credentials not found. Please set your API keys first."};
  auto keys = co_await command_keys(factory, ctx, user, texts);
  logger().info("✅ User credentials loaded for position mode check: {}", user);
  // The last argument is false, so the market is used for this call's context and is not installed
  // on the shared client. A position-mode read on futures therefore leaves a client set to spot on
  // spot.
  co_return co_await installed_context(*shared, std::move(keys), std::move(market), false);
}

// Starts from an explicit array, so an empty list is answered as [] and not as null.
json::Ordered orders_json(const std::vector<types::FuturesOrder>& orders) {
  json::Ordered out = json::Ordered::array();
  for (const auto& o : orders) out.push_back(json::to_ordered(o));
  return out;
}

// ---- commands ---------------------------------------------------------------------------------

Task<json::Ordered> get_futures_orders_cmd(KeySourceFactory factory, CommandContext ctx) {
  // The coroutine takes factory and ctx by value, so its frame owns them and the references handed
  // to the helpers stay valid across each co_await. The arguments are read and checked first, then
  // the client, then the keys: a bad argument costs no vault look-up.
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::market_type_arg(ctx.args);
  const auto symbol = ctx.args.optional<std::string>("symbol");
  if (symbol) check_symbol(ctx, *symbol);
  auto shared = shared_client(ctx);

  logger().info("📋 get_futures_orders called for user: {}, symbol: {}", user, symbol.value_or("(all symbols)"));
  logger().info("🔑 User-specific credentials yükleniyor: {}", user);
  auto keys = co_await per_call_keys(factory, ctx, user, "✅ User-specific credentials başarıyla yüklendi: {}");
  // Without a marketType this read falls back to futures, not to the market the shared client
  // holds, which is what get_futures_order_cmd uses in the same case.
  RequestContext context{std::move(keys), "futures"};
  if (market) {
    context.market_type = *market;
    logger().warn("🎯🎯🎯 get_futures_orders: Market type set edildi: {}", *market);
  } else {
    logger().warn(
        "⚠️⚠️⚠️ get_futures_orders: Market type parametresi YOK! Default 'futures' kullanılacak");
  }
  // A client local to this call. The keys travel in the context and are not set on the shared
  // client, which only lends its state.
  BinanceClient client(shared->state());
  std::vector<types::FuturesOrder> orders;
  try {
    // Only the exchange request stands inside the try. Key and session refusals were thrown
    // earlier and keep their own texts, without the "Failed to get futures orders" prefix.
    orders = co_await client.get_futures_orders(context, symbol);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to get futures orders: ") + e.what());
  }
  co_return orders_json(orders);
}

// Reads one order through the shared client. The key set stays installed on that client
// afterwards, so this command changes state that later users of the shared client can see.
Task<json::Ordered> get_futures_order_cmd(KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto symbol = ctx.args.required<std::string>("symbol");
  const auto order_id = ctx.args.required<std::uint64_t>("orderId");
  const auto market = binance::market_type_arg(ctx.args);
  check_symbol(ctx, symbol);
  auto shared = shared_client(ctx);

  // With vault_cause false, the answer to a failed vault is exactly "Failed to load credentials";
  // the vault's own error text is dropped.
  const KeyTexts texts{"Failed to load credentials", false, "No credentials found"};
  auto keys = co_await command_keys(factory, ctx, user, texts);
  // A marketType given reads that market; none reads the one the shared client holds now.
  const RequestContext context = co_await installed_context(*shared, std::move(keys), market, false);
  types::FuturesOrder order;
  try {
    order = co_await shared->get_futures_order(context, symbol, order_id);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Failed to get order: ") + e.what());
  }
  co_return json::to_ordered(order);
}

// Reads whether the account is in hedge mode (true) or one-way mode (false). The answer is a bare
// JSON boolean.
Task<json::Value> get_futures_position_mode_cmd(KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  logger().info("🎯 get_futures_position_mode called for user: {}", user);
  // Position mode is a property of the futures account: read on futures whatever market another
  // command left on the shared client (on spot the read answers one-way without asking, and the
  // page caches that answer for its life).
  const RequestContext context = co_await position_mode_context(factory, ctx, user, std::string("futures"));
  bool dual = false;
  try {
    // The temporary shared_ptr lives until the whole co_await expression is finished, so the
    // client outlasts the request.
    dual = co_await shared_client(ctx)->get_futures_position_mode(context);
  } catch (const ExchangeError& e) {
    logger().error("❌ Position mode kontrolü başarısız (user: {}): {}", user, e.what());
    throw CommandError(std::string("Failed to get position mode: ") + e.what());
  }
  logger().info("✅ Position mode tespit edildi (user: {}): {}", user, dual ? "Dual/Hedge" : "One-way");
  co_return json::Value(dual);
}

// Changes the position mode. Success is answered with true, and a failure is thrown, so false is
// not an answer of this command.
Task<json::Value> set_futures_position_mode_cmd(KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto dual = ctx.args.required<bool>("dual");
  logger().info("🎯 set_futures_position_mode called for user: {}, dual: {}", user, dual);
  // nullopt takes the shared client's market at the moment the context is built. The read command
  // passes futures instead, so the two can address different markets when the client is on spot.
  const RequestContext context = co_await position_mode_context(factory, ctx, user, std::nullopt);
  try {
    co_await shared_client(ctx)->set_futures_position_mode(context, dual);
  } catch (const ExchangeError& e) {
    logger().error("❌ Position mode güncelleme başarısız (user: {}): {}", user, e.what());
    throw CommandError(std::string("Failed to set position mode: ") + e.what());
  }
  logger().info("✅ Position mode güncellendi (user: {}, dual: {})", user, dual);
  co_return json::Value(true);
}

// Takes no userCode: the nullopt user sends load_keys down the single-set road, which asks for a
// live session first.
Task<json::Value> debug_position_mode_cmd(KeySourceFactory factory, CommandContext ctx) {
  auto shared = shared_client(ctx);
  // The two texts match, but a vault failure still adds its cause. No live session or no stored
  // set gives "Failed to load credentials", while an absent vault gives "Failed to load
  // credentials: credential vault is not available".
  const KeyTexts texts{"Failed to load credentials", true, "Failed to load credentials"};
  auto keys = co_await command_keys(factory, ctx, std::nullopt, texts);
  const RequestContext context = co_await installed_context(*shared, std::move(keys), std::nullopt, false);
  bool dual = false;
  try {
    dual = co_await shared->get_futures_position_mode(context);
  } catch (const ExchangeError& e) {
    throw CommandError(std::string("Position mode check failed: ") + e.what());
  }
  // With dual true the text is "Position mode: Hedge (Dual) (dual: true)", with false "Position
  // mode: One-way (dual: false)".
  co_return json::Value(fmt::format("Position mode: {} (dual: {})", dual ? "Hedge (Dual)" : "One-way", dual));
}

// Decides by text whether the exchange refused the key or the calling address; one of the three
// marks is enough. "Invalid API-key, IP, or permissions" matches through its lower-cased form.
bool names_refused_key_or_address(const std::string& text) {
  std::string lower = text;
  // Folds only ASCII letters, independent of the locale: 'I' is 73, and 73 - 65 + 97 = 105 is 'i'.
  // Bytes of multi-byte UTF-8 characters lie outside A to Z and stay as they are.
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The code is searched in the original text because it holds no letters. The two phrases must be
  // written in lower case here, or they could not match the folded copy.
  return text.find("-2015") != std::string::npos || lower.find("invalid api-key, ip") != std::string::npos ||
         lower.find("not whitelisted") != std::string::npos;
}

// Follows the same road as the open-order read, and on a refused key or address also emits an
// event, so the page can react to more than the error text.
Task<json::Ordered> get_futures_positions_cmd(KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::market_type_arg(ctx.args);
  auto shared = shared_client(ctx);
  logger().info("🎯 get_futures_positions called for user: {}", user);
  auto keys = co_await per_call_keys(factory, ctx, user, "✅ User credentials loaded: {}");
  RequestContext context{std::move(keys), "futures"};
  if (market) {
    context.market_type = *market;
    logger().warn("🎯🎯🎯 get_futures_positions: Market type set edildi: {}", *market);
  } else {
    logger().warn(
        "⚠️⚠️⚠️ get_futures_positions: Market type parametresi YOK! Default 'futures' kullanılacak");
  }
  BinanceClient client(shared->state());
  std::vector<types::FuturesSymbolPosition> positions;
  try {
    positions = co_await client.get_futures_positions(context);
  } catch (const ExchangeError& e) {
    // One copy of the message serves the log line, the event and the thrown error, so all three
    // carry the same text.
    const std::string text = e.what();
    logger().error("❌ Failed to get positions: {}", text);
    // The event has to go out before the throw, which ends the command. Its timestamp comes from
    // the exchange state's clock in epoch milliseconds, so a clock injected there also governs
    // this value. Other exchange errors emit nothing.
    if (names_refused_key_or_address(text))
      dispatch::emit_quietly(ctx.app, "ip-restriction-detected",
                             {{"error", text}, {"timestamp", shared->state()->clock->epoch_ms()}});
    throw CommandError("Failed to get futures positions: " + text);
  }
  logger().info("✅ Positions fetched: {} items", positions.size());
  // As in orders_json, no positions is answered as an empty array.
  json::Ordered out = json::Ordered::array();
  for (const auto& p : positions) out.push_back(json::to_ordered(p));
  co_return out;
}

// Reads the balance totals with a client of its own. Without a marketType it uses futures; the
// opening log line then shows "None", because it reports the argument and not the market used.
Task<json::Ordered> get_futures_account_balance_summary_cmd(KeySourceFactory factory, CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const auto market = binance::market_type_arg(ctx.args);
  auto shared = shared_client(ctx);
  logger().info("🎯 get_futures_account_balance_summary called for user: {}, market_type: {}", user,
                market.value_or("None"));
  auto keys = co_await per_call_keys(factory, ctx, user, "✅ User credentials loaded: {}");
  RequestContext context{std::move(keys), "futures"};
  if (market) {
    context.market_type = *market;
    logger().warn("🎯 get_futures_account_balance_summary: Market type set edildi: {}", *market);
  }
  BinanceClient client(shared->state());
  types::FuturesAccountBalanceSummary summary;
  try {
    summary = co_await client.get_futures_account_balance_summary(context);
  } catch (const ExchangeError& e) {
    logger().error("❌ Failed to get balance: {}", e.what());
    throw CommandError(std::string("Failed to get futures account balance summary: ") + e.what());
  }
  logger().info("✅ Balance summary fetched");
  co_return json::to_ordered(summary);
}

}  // namespace

// Both helpers capture this frame by reference and are used only here. The lambdas they hand to
// the dispatcher capture keys and handler by value, because those run long after this function has
// returned.
void register_trading_commands(dispatch::CommandDispatcher& dispatcher, KeySourceFactory keys) {
  // For handlers that answer json::Ordered. The inner lambda just calls the handler and returns
  // its task: the factory is copied into the coroutine's parameters, so a running command does not
  // depend on the lambda's captures.
  auto ordered = [&](const char* name, Task<json::Ordered> (*handler)(KeySourceFactory, CommandContext)) {
    dispatcher.add_async_ordered(name, [keys, handler](CommandContext ctx) { return handler(keys, std::move(ctx)); });
  };
  // The same binding for handlers that answer a plain json::Value. The handler's return type
  // decides which helper it needs, and a mismatch does not compile.
  auto plain = [&](const char* name, Task<json::Value> (*handler)(KeySourceFactory, CommandContext)) {
    dispatcher.add_async(name, [keys, handler](CommandContext ctx) { return handler(keys, std::move(ctx)); });
  };
  ordered("get_futures_orders", get_futures_orders_cmd);
  ordered("get_futures_order", get_futures_order_cmd);
  ordered("get_futures_positions", get_futures_positions_cmd);
  ordered("get_futures_account_balance_summary", get_futures_account_balance_summary_cmd);
  plain("get_futures_position_mode", get_futures_position_mode_cmd);
  plain("set_futures_position_mode", set_futures_position_mode_cmd);
  plain("debug_position_mode", debug_position_mode_cmd);
}

}  // namespace norvane::trading
