#include "streams/stream_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/command_args.hpp"
#include "exchange/binance_client.hpp"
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

}  // namespace

void register_streams_commands(core::CommandDispatcher& dispatcher) {
  dispatcher.add_async("connect_binance_websocket", connect_binance_websocket_cmd);
  dispatcher.add_async("disconnect_binance_websocket", disconnect_binance_websocket_cmd);
}

}  // namespace norvane::streams
