#include "streams/stream_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounts/vault.hpp"
#include "core/command_args.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/order_manager.hpp"
#include "platform/log.hpp"
#include "streams/listen_key.hpp"
#include "streams/market_stream.hpp"

namespace norvane::streams {
namespace {

using core::CommandContext;
using platform::Task;

binance::BinanceClient client_of(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw core::CommandError("Binance client is not available");
  return *ctx.state->binance_client;
}

Task<json::Value> connect_binance_websocket_cmd(CommandContext ctx) {
  auto symbols = ctx.args.required<std::vector<std::string>>("symbols");
  auto interval = ctx.args.optional<std::string>("interval");
  auto client = client_of(ctx);
  try {
    co_return json::Value(co_await connect_websocket(std::move(client), std::move(symbols), std::move(interval)));
  } catch (const StreamRequestError& e) {
    throw core::CommandError(e.what());
  }
}

Task<json::Value> disconnect_binance_websocket_cmd(CommandContext ctx) {
  co_await disconnect_websocket(client_of(ctx));
  co_return json::Value("WebSocket disconnected successfully");
}

const log::Logger& cmd_logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Refuses while the request queue reports a ban; close_binance_listen_key skips this.
Task<void> refuse_during_ban(const CommandContext& ctx, const char* command) {
  if (!ctx.state || !ctx.state->order_manager) co_return;
  std::optional<std::int64_t> remaining;
  {
    auto guard = co_await ctx.state->order_manager->lock();
    remaining = co_await guard->get_ban_remaining_ms();
  }
  if (!remaining || *remaining <= 0) co_return;
  const auto minutes = *remaining / 60000, seconds = (*remaining % 60000) / 1000;
  cmd_logger().warn("🚫 BAN AKTİF: {} engellendi ({}dk {}sn kaldı)", command, minutes, seconds);
  throw core::CommandError(fmt::format("API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", minutes, seconds));
}

// The user's keys on the futures market, whatever market type the shared client holds.
Task<binance::RequestContext> user_context(const CommandContext& ctx) {
  const auto user_code = ctx.args.required<std::string>("userCode");
  if (!ctx.state || !ctx.state->credential_manager) throw core::CommandError("Credential vault is not available");
  std::optional<types::BinanceCredentials> credentials;
  {
    auto vault = co_await ctx.state->credential_manager->lock();
    try {
      credentials = vault->get_user_api_credentials(user_code);
    } catch (const credential_manager::VaultError& e) {
      throw core::CommandError(fmt::format("Failed to load credentials: {}", e.what()));
    }
  }
  if (!credentials) throw core::CommandError("API credentials not set");
  credentials->apiSecret = credentials->secretKey;
  credentials->testnet = false;
  co_return binance::RequestContext{*credentials, "futures"};
}

// The listen key handed in by the page; checked before any request since it goes into a URL.
std::string listen_key_arg(const CommandContext& ctx) {
  auto key = ctx.args.required<std::string>("listenKey");
  if (!valid_listen_key(key))
    throw core::ArgumentError(core::invalid_args_text(ctx.name, "listenKey", "invalid listen key"));
  return key;
}

// A temporary client on the process-wide state: it holds no application handle, so no event.
binance::BinanceClient temporary_client(const CommandContext& ctx) {
  return binance::BinanceClient(client_of(ctx).state());
}

Task<json::Value> create_binance_listen_key_cmd(CommandContext ctx) {
  co_await refuse_during_ban(ctx, "create_binance_listen_key");
  auto context = co_await user_context(ctx);
  try {
    co_return json::Value(co_await create_listen_key(temporary_client(ctx), std::move(context)));
  } catch (const binance::ExchangeError& e) {
    throw core::CommandError(fmt::format("Failed to create listen key: {}", e.what()));
  }
}

Task<json::Value> keepalive_binance_listen_key_cmd(CommandContext ctx) {
  auto key = listen_key_arg(ctx);
  co_await refuse_during_ban(ctx, "keepalive_binance_listen_key");
  auto context = co_await user_context(ctx);
  try {
    co_await keepalive_listen_key(temporary_client(ctx), std::move(context), std::move(key));
  } catch (const binance::ExchangeError& e) {
    throw core::CommandError(fmt::format("Failed to keep alive listen key: {}", e.what()));
  }
  co_return json::Value(nullptr);
}

Task<json::Value> close_binance_listen_key_cmd(CommandContext ctx) {
  auto key = listen_key_arg(ctx);
  auto context = co_await user_context(ctx);
  try {
    co_await close_listen_key(temporary_client(ctx), std::move(context), std::move(key));
  } catch (const binance::ExchangeError& e) {
    throw core::CommandError(fmt::format("Failed to close listen key: {}", e.what()));
  }
  co_return json::Value(nullptr);
}

}  // namespace

void register_streams_commands(core::CommandDispatcher& dispatcher) {
  dispatcher.add_async("connect_binance_websocket", connect_binance_websocket_cmd);
  dispatcher.add_async("disconnect_binance_websocket", disconnect_binance_websocket_cmd);
  dispatcher.add_async("create_binance_listen_key", create_binance_listen_key_cmd);
  dispatcher.add_async("keepalive_binance_listen_key", keepalive_binance_listen_key_cmd);
  dispatcher.add_async("close_binance_listen_key", close_binance_listen_key_cmd);
}

}  // namespace norvane::streams
