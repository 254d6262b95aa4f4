/*
 * Binds the stream command names to coroutines that check their arguments, call the stream and
 * listen-key functions and turn known failures into command errors. The market and mini-ticker
 * commands work on the application's shared client. The listen-key commands load the user's keys
 * through the key source and sign with a separate client built on the same state; creating and
 * keeping alive first ask the order manager about a ban. The account connect command loads keys
 * too, but leaves the connecting to a spawned task and answers without waiting for it.
 */
#include "streams/stream_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "dispatch/command_args.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "exchange/request_context.hpp"
#include "exchange/types.hpp"
#include "platform/log.hpp"
#include "streams/account_stream.hpp"
#include "streams/listen_key.hpp"
#include "streams/market_stream.hpp"
#include "streams/mini_ticker_stream.hpp"

namespace norvane::streams {
namespace {

using dispatch::CommandContext;
using platform::Task;

// Returns a copy of the client held by the application state, and throws when either is missing,
// so callers need no check of their own.
binance::BinanceClient client_of(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw dispatch::CommandError("Binance client is not available");
  return *ctx.state->binance_client;
}

Task<json::Value> connect_binance_websocket_cmd(CommandContext ctx) {
  // Arguments are read before the client is fetched, so a bad argument is reported even when no
  // client is available.
  auto symbols = ctx.args.required<std::vector<std::string>>("symbols");
  auto interval = ctx.args.optional<std::string>("interval");
  auto client = client_of(ctx);
  try {
    co_return json::Value(co_await connect_websocket(std::move(client), std::move(symbols), std::move(interval)));
  } catch (const StreamRequestError& e) {
    // Passes the refusal's own text on as a command error; other exceptions leave this command
    // unchanged.
    throw dispatch::CommandError(e.what());
  }
}

Task<json::Value> disconnect_binance_websocket_cmd(CommandContext ctx) {
  co_await disconnect_websocket(client_of(ctx));
  co_return json::Value("WebSocket disconnected successfully");
}

Task<json::Value> connect_mini_ticker_stream_cmd(CommandContext ctx) {
  // This check meets the precondition of connect_mini_ticker_stream, which takes the market type
  // as already valid.
  auto market_type = binance::required_market_type_arg(ctx.args);
  co_return json::Value(co_await connect_mini_ticker_stream(client_of(ctx), std::move(market_type)));
}

Task<json::Value> disconnect_mini_ticker_stream_cmd(CommandContext ctx) {
  co_await disconnect_mini_ticker_stream(client_of(ctx));
  co_return json::Value("Mini ticker stream stopped");
}

const log::Logger& cmd_logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Refuses while the request queue reports a ban; close_binance_listen_key skips this.
Task<void> refuse_during_ban(const CommandContext& ctx, const char* command) {
  // Without an order manager there is no ban to ask about, so the command goes ahead.
  if (!ctx.state || !ctx.state->order_manager) co_return;
  std::optional<std::int64_t> remaining;
  {
    // The inner scope releases the manager before the logging and the throw; the remaining time is
    // copied out for use after it.
    auto guard = co_await ctx.state->order_manager->lock();
    remaining = co_await guard->get_ban_remaining_ms();
  }
  if (!remaining || *remaining <= 0) co_return;
  // Whole minutes and the whole seconds left over, rounded down: 125900 ms gives 2 minutes and 5
  // seconds, and anything below 1000 ms shows as 0 and 0.
  const auto minutes = *remaining / 60000, seconds = (*remaining % 60000) / 1000;
  cmd_logger().warn("🚫 BAN AKTİF: {} engellendi ({}dk {}sn kaldı)", command, minutes, seconds);
  throw dispatch::CommandError(
      fmt::format("API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", minutes, seconds));
}

// The user's keys through the key source (session check, one vault look-up), as the vault record
// the commands sign with: apiSecret = secretKey, testnet false. A refused session keeps its text.
Task<std::optional<types::BinanceCredentials>> user_keys(const CommandContext& ctx, const trading::KeySource& keys,
                                                         const std::string& user_code, const char* failure_log) {
  std::optional<types::BinanceCredentials> credentials;
  try {
    credentials = co_await keys.user_keys(user_code);
  } catch (const dispatch::CommandError&) {
    // Caught ahead of the general handler so that the text is not wrapped in "Failed to load
    // credentials".
    throw;
  } catch (const std::exception& e) {
    // A null failure_log means the caller wants no log line; the error is thrown either way.
    if (failure_log) cmd_logger().error("{} {}", failure_log, e.what());
    throw dispatch::CommandError(fmt::format("Failed to load credentials: {}", e.what()));
  }
  if (credentials) {
    credentials->apiSecret = credentials->secretKey;
    credentials->testnet = false;
  }
  (void)ctx;
  // May be empty when the user has no keys. That is not an error here, since the callers answer it
  // with different texts.
  co_return credentials;
}

// The user's keys on the futures market, whatever market type the shared client holds.
Task<binance::RequestContext> user_context(const CommandContext& ctx, const trading::KeySource& keys) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  auto credentials = co_await user_keys(ctx, keys, user_code, nullptr);
  if (!credentials) throw dispatch::CommandError("API credentials not set");
  // Copies the keys into the context and fixes the market to futures, so the result does not
  // depend on the stream the shared client is running.
  co_return binance::RequestContext{*credentials, "futures"};
}

// The listen key handed in by the page; checked before any request since it goes into a URL.
std::string listen_key_arg(const CommandContext& ctx) {
  auto key = ctx.args.required<std::string>("listenKey");
  if (!valid_listen_key(key))
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "listenKey", "invalid listen key"));
  return key;
}

// A temporary client on the process-wide state: it holds no application handle, so no event.
binance::BinanceClient temporary_client(const CommandContext& ctx) {
  // Shares the state of the long-lived client but is a new object, so the listen-key calls leave
  // that client itself untouched.
  return binance::BinanceClient(client_of(ctx).state());
}

Task<json::Value> create_binance_listen_key_cmd(CommandContext ctx, trading::KeySourceFactory factory) {
  const auto keys = factory(*ctx.state);
  // Comes before the keys are loaded, so a call refused for a ban costs no vault look-up.
  co_await refuse_during_ban(ctx, "create_binance_listen_key");
  auto context = co_await user_context(ctx, keys);
  try {
    co_return json::Value(co_await create_listen_key(temporary_client(ctx), std::move(context)));
  } catch (const binance::ExchangeError& e) {
    // Exchange errors alone get this prefix; errors from the ban check and the key loading are
    // raised outside the try and keep their own text.
    throw dispatch::CommandError(fmt::format("Failed to create listen key: {}", e.what()));
  }
}

Task<json::Value> keepalive_binance_listen_key_cmd(CommandContext ctx, trading::KeySourceFactory factory) {
  const auto keys = factory(*ctx.state);
  // The key's form is checked first, so a malformed one is refused before the order manager is
  // locked or the vault is asked.
  auto key = listen_key_arg(ctx);
  co_await refuse_during_ban(ctx, "keepalive_binance_listen_key");
  auto context = co_await user_context(ctx, keys);
  try {
    co_await keepalive_listen_key(temporary_client(ctx), std::move(context), std::move(key));
  } catch (const binance::ExchangeError& e) {
    throw dispatch::CommandError(fmt::format("Failed to keep alive listen key: {}", e.what()));
  }
  co_return json::Value(nullptr);
}

Task<json::Value> close_binance_listen_key_cmd(CommandContext ctx, trading::KeySourceFactory factory) {
  const auto keys = factory(*ctx.state);
  auto key = listen_key_arg(ctx);
  // No ban check precedes this, so a listen key can still be given up while the other two
  // listen-key commands are refused.
  auto context = co_await user_context(ctx, keys);
  try {
    co_await close_listen_key(temporary_client(ctx), std::move(context), std::move(key));
  } catch (const binance::ExchangeError& e) {
    throw dispatch::CommandError(fmt::format("Failed to close listen key: {}", e.what()));
  }
  co_return json::Value(nullptr);
}

// Null when there is no state or no manager; the account connect task receives the pointer as it
// is.
std::shared_ptr<ManagerCell> manager_of(const CommandContext& ctx) {
  return ctx.state ? ctx.state->order_manager : nullptr;
}

Task<json::Value> connect_account_websocket_cmd(CommandContext ctx, trading::KeySourceFactory factory) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  // Has to stand before the factory call: client_of throws when the state is missing, and the next
  // line dereferences it.
  auto client = client_of(ctx);
  const auto keys = factory(*ctx.state);
  cmd_logger().info("📞 connect_account_websocket called for user: {}", user_code);
  auto credentials = co_await user_keys(ctx, keys, user_code, "❌ API key yükleme hatası:");
  // Ends the command before a new generation is taken, so a user without keys does not supersede
  // an account stream that is already running.
  if (!credentials) {
    cmd_logger().warn("⚠️ Kullanıcının API key bilgisi yok: {}", user_code);
    throw dispatch::CommandError("API key bilgisi yok");
  }
  // From here on every older task and every connect still starting is superseded; keys the client
  // will refuse supersede nothing (the connect task only reports them).
  const auto generation = types::credentials_problem(*credentials) ? 0 : next_account_generation(client);
  // The task is spawned on this command's executor and its handle dropped, so the answer below
  // says nothing about whether the connection succeeds. The generation is taken before the client
  // is moved into the task.
  auto ex = co_await boost::asio::this_coro::executor;
  (void)platform::spawn_with_handle(
      ex, run_account_connect(std::move(client), ctx.app, std::move(*credentials), manager_of(ctx), generation));
  cmd_logger().info("🔌 Account WebSocket bağlantısı başlatıldı");
  co_return json::Value(nullptr);
}

Task<json::Value> stop_account_websocket_cmd(CommandContext ctx) {
  auto client = client_of(ctx);
  cmd_logger().info("🛑 Account WebSocket durduruluyor...");
  // The stream is stopped before the page is told, so the event never announces a stop that has
  // not been requested yet.
  co_await disconnect_account_websocket(client);
  cmd_logger().info("✅ Backend Account WebSocket kapatıldı");
  if (ctx.app) {
    try {
      ctx.app->emit("stop-account-websocket", nlohmann::json::object());
    } catch (const std::exception& e) {
      // By now the disconnect has completed, so this error reports a failed notification and not a
      // stream left untouched. Without an application handle the event is skipped and the command
      // still succeeds.
      throw dispatch::CommandError(fmt::format("Failed to emit stop event: {}", e.what()));
    }
  }
  cmd_logger().info("✅ Account WebSocket durdurma event'i gönderildi");
  co_return json::Value(nullptr);
}

}  // namespace

// Each lambda keeps its own copy of the key source factory, because the commands run long after
// this function has returned. The coroutines take context and factory by value for the same
// reason: both must last across their suspensions. Commands that need no user keys are registered
// directly.
void register_streams_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys) {
  dispatcher.add_async("connect_binance_websocket", connect_binance_websocket_cmd);
  dispatcher.add_async("disconnect_binance_websocket", disconnect_binance_websocket_cmd);
  dispatcher.add_async("connect_mini_ticker_stream", connect_mini_ticker_stream_cmd);
  dispatcher.add_async("disconnect_mini_ticker_stream", disconnect_mini_ticker_stream_cmd);
  dispatcher.add_async("create_binance_listen_key",
                       [keys](CommandContext ctx) { return create_binance_listen_key_cmd(std::move(ctx), keys); });
  dispatcher.add_async("keepalive_binance_listen_key",
                       [keys](CommandContext ctx) { return keepalive_binance_listen_key_cmd(std::move(ctx), keys); });
  dispatcher.add_async("close_binance_listen_key",
                       [keys](CommandContext ctx) { return close_binance_listen_key_cmd(std::move(ctx), keys); });
  dispatcher.add_async("connect_account_websocket",
                       [keys](CommandContext ctx) { return connect_account_websocket_cmd(std::move(ctx), keys); });
  dispatcher.add_async("stop_account_websocket", stop_account_websocket_cmd);
}

}  // namespace norvane::streams
