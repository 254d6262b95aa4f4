/*
 * Connects named application commands to the exchange client, the request queue and the
 * process-wide ban state. A handler reads its arguments from the CommandContext, fetches the
 * service it needs through client_of or manager_of, awaits the work and answers with a JSON value.
 * The queue manager is shared, so it is used only while its cell's lock is held. Bad arguments end
 * as ArgumentError and a missing service as CommandError. A ban time can go to the queue alone or
 * to both the queue and the ExchangeState.
 */
#include "exchange/exchange_commands.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "dispatch/command_args.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/health_check.hpp"
#include "exchange/types.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

using dispatch::CommandContext;
using order_manager::OrderManager;
using platform::Task;

const log::Logger& queue_logger() {
  static const log::Logger l("norvane::order_manager");
  return l;
}

// The services a handler needs; a missing one is a start-up fault, answered as an error rather
// than a crash.
BinanceClient& client_of(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->binance_client) throw dispatch::CommandError("Binance client is not available");
  return *ctx.state->binance_client;
}

std::shared_ptr<platform::AsyncCell<OrderManager>> manager_of(const CommandContext& ctx) {
  if (!ctx.state || !ctx.state->order_manager) throw dispatch::CommandError("Request queue is not available");
  return ctx.state->order_manager;
}

// Takes the argument as raw JSON first, so that a conversion failure and an unusable value are
// both reported as an argument error naming this command.
types::BinanceCredentials read_credentials(const CommandContext& ctx) {
  const auto value = ctx.args.required<json::Value>("credentials");
  types::BinanceCredentials credentials;
  try {
    credentials = json::from_value<types::BinanceCredentials>(value);
  } catch (const json::Error& e) {
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "credentials", e.what()));
  }
  if (auto problem = types::credentials_problem(credentials))
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "credentials", *problem));
  return credentials;
}

// A ban end handed in by the page: refused when negative or too far ahead; nothing when it has
// passed already (then the call changes nothing).
std::optional<std::int64_t> future_ban_end(const CommandContext& ctx, std::int64_t until_ms, std::int64_t now_ms) {
  if (auto problem = ban_end_problem(until_ms, now_ms))
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "banUntil", *problem));
  // A ban ending exactly now counts as passed: with now at 1000, 1000 gives nothing, while 1001 is
  // returned.
  if (until_ms <= now_ms) return std::nullopt;
  return until_ms;
}

Task<json::Value> set_binance_credentials_cmd(CommandContext ctx) {
  auto credentials = read_credentials(ctx);
  // set_credentials makes the same check but throws ExchangeError; read_credentials has run it
  // first, so the caller sees an argument error.
  co_await client_of(ctx).set_credentials(std::move(credentials));
  co_return json::Value("Binance credentials set successfully");
}

Task<json::Value> set_market_type_cmd(CommandContext ctx) {
  auto market_type = binance::required_market_type_arg(ctx.args);
  co_await client_of(ctx).set_market_type(std::move(market_type));
  co_return json::Value(nullptr);
}

// Takes both pointers by value: the task runs detached, and its frame must keep the manager and
// client alive after the command has returned.
Task<void> start_processor(std::shared_ptr<platform::AsyncCell<OrderManager>> manager,
                           std::shared_ptr<BinanceClient> client) {
  auto guard = co_await manager->lock();
  co_await guard->start_queue_processor(std::move(client));
}

Task<json::Value> start_request_queue_cmd(CommandContext ctx) {
  auto manager = manager_of(ctx);
  auto client = ctx.state->binance_client;
  if (!client) throw dispatch::CommandError("Binance client is not available");
  {
    // This lock ends with the block, before the spawn, because start_processor takes the same
    // lock.
    auto guard = co_await manager->lock();
    if (co_await guard->processor_started()) co_return json::Value("Queue processor already running");
  }
  const auto ex = co_await boost::asio::this_coro::executor;
  // The answer does not wait for the start: an exception in the detached task goes to
  // report_detached_failure, not to the caller.
  boost::asio::co_spawn(boost::asio::make_strand(ex), start_processor(manager, client), [](std::exception_ptr e) {
    if (e) platform::detail::report_detached_failure(e);
  });
  log::root_logger().info("✅ Queue processor started");
  co_return json::Value("Queue processor started successfully");
}

Task<json::Value> queue_merged_trades_request_cmd(CommandContext ctx) {
  auto symbol = ctx.args.required<std::string>("symbol");
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  auto manager = manager_of(ctx);
  std::string id;
  {
    auto guard = co_await manager->lock();
    // Answers with the request's ID only, not with trades; an absent limit is passed on as absent.
    id = co_await guard->queue_merged_trades_request(std::move(symbol), limit);
  }
  log::root_logger().info("📥 Request queued with ID: {}", id);
  co_return json::Value(id);
}

Task<json::Value> get_queue_stats_cmd(CommandContext ctx) {
  auto manager = manager_of(ctx);
  auto guard = co_await manager->lock();
  co_return co_await guard->get_queue_stats();
}

Task<json::Value> sync_ban_from_binance_cmd(CommandContext ctx) {
  const auto value = ctx.args.required<std::int64_t>("banUntil");
  auto manager = manager_of(ctx);
  {
    auto guard = co_await manager->lock();
    // The time is judged by the manager's own clock, so the lock must be held already. A passed
    // time skips the sync and still answers null.
    const auto ban_until = future_ban_end(ctx, value, guard->clock()->epoch_ms());
    if (ban_until) co_await guard->sync_ban_from_binance(*ban_until);
  }
  co_return json::Value(nullptr);
}

Task<json::Value> set_backend_ban_until_cmd(CommandContext ctx) {
  const auto ban_until = ctx.args.optional<std::int64_t>("banUntil");
  auto manager = manager_of(ctx);
  ExchangeState& exchange = *client_of(ctx).state();
  if (ban_until) {
    const auto ahead = future_ban_end(ctx, *ban_until, exchange.clock->epoch_ms());
    // Leaves before either the queue or the process-wide state is touched. An absent banUntil
    // skips this check and takes the clearing path.
    if (!ahead) co_return json::Value(nullptr);
  }
  co_await set_backend_ban_until(*manager, exchange, ban_until);
  co_return json::Value(nullptr);
}

Task<json::Value> binance_http_health_check_cmd(CommandContext ctx) {
  // A client of its own, on the process-wide state the program's client shares.
  BinanceClient client(client_of(ctx).state());
  // Awaited here because the check holds a reference to the local client. A copy of the program's
  // client would have shared its credential and market cells.
  co_return co_await health_check_command(client);
}

}  // namespace

// Both references must stay valid until the task ends; the command handler ensures this for the
// manager by holding its shared pointer while awaiting. The queue is updated first, and its lock
// is released before the process-wide state changes.
Task<void> set_backend_ban_until(platform::AsyncCell<OrderManager>& manager, ExchangeState& exchange,
                                 std::optional<std::int64_t> ban_until_ms) {
  {
    auto guard = co_await manager.lock();
    co_await guard->set_ban_until(ban_until_ms);
  }
  // Without a time the queue's ban is set to empty, and the process-wide one is left to
  // clear_global_ban_if_expired.
  if (!ban_until_ms) {
    clear_global_ban_if_expired(exchange);
    co_return;
  }
  set_global_ban(exchange, *ban_until_ms);
  queue_logger().info("✅ Backend ban timestamp kaydedildi: {} ({})", *ban_until_ms, utc_date_text(*ban_until_ms));
}

Task<nlohmann::json> health_check_command(BinanceClient& client) {
  try {
    // The co_await must stay inside the try block, or failures raised while the check runs would
    // not be caught. Exceptions other than ExchangeError pass through unchanged.
    co_return co_await binance_http_health_check(client);
  } catch (const ExchangeError& e) {
    throw dispatch::CommandError(fmt::format("Binance HTTP health check failed: {}", e.what()));
  }
}

// The handlers have internal linkage, so a command omitted here cannot be reached from outside.
void register_exchange_commands(dispatch::CommandDispatcher& dispatcher) {
  dispatcher.add_async("set_binance_credentials", set_binance_credentials_cmd);
  dispatcher.add_async("set_market_type", set_market_type_cmd);
  dispatcher.add_async("start_request_queue", start_request_queue_cmd);
  dispatcher.add_async("queue_merged_trades_request", queue_merged_trades_request_cmd);
  dispatcher.add_async("get_queue_stats", get_queue_stats_cmd);
  dispatcher.add_async("sync_ban_from_binance", sync_ban_from_binance_cmd);
  dispatcher.add_async("set_backend_ban_until", set_backend_ban_until_cmd);
  dispatcher.add_async("binance_http_health_check", binance_http_health_check_cmd);
}

}  // namespace norvane::binance
