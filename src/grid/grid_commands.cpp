/*
 * Connects the page's grid commands to the shared engine. A command checks its arguments first,
 * then takes the engine's lock and keeps it while it awaits the engine's own coroutine. A refusal
 * leaves the engine as GridError and is rethrown as CommandError behind that command's prefix,
 * while results go back as JSON. The application handle reaches the same engine cell through a
 * separate detached task, so it waits for the lock like any command.
 */
#include "grid/grid_commands.hpp"

#include <regex>
#include <string>
#include <utility>

#include "grid/grid_engine.hpp"

namespace norvane::grid {

namespace {

using dispatch::CommandContext;
using dispatch::CommandError;

std::string session_id_arg(const CommandContext& ctx) {
  auto id = ctx.args.required<std::string>("sessionId");
  // Static, so the pattern is compiled once, on the first call, and only read afterwards.
  static const std::regex pattern("^[A-Za-z0-9_-]{1,64}$");
  if (!std::regex_match(id, pattern)) {
    throw dispatch::ArgumentError("invalid args `sessionId` for command `" + ctx.name +
                                  "`: expected a session id of letters, digits, '-' and '_'");
  }
  return id;
}

// The record is decoded here, not by the argument reader, so that its own rules (positional form,
// enum names) apply; a refusal reads like any argument error and names no value.
GridBotParams params_arg(const CommandContext& ctx) {
  const auto value = ctx.args.required<json::Value>("params");
  try {
    return json::from_value<GridBotParams>(value);
  } catch (const json::Error& e) {
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "params", e.what()));
  }
}

// The reference is to the state's own shared pointer, so it is good only while that state lives.
// The failure prefix is passed in so that a missing engine reads like the command's other errors.
const std::shared_ptr<platform::AsyncCell<GridBotEngine>>& engine_of(const CommandContext& ctx,
                                                                     const std::string& failure) {
  if (!ctx.state || !ctx.state->grid_engine) throw CommandError(failure + "grid engine is not running");
  return ctx.state->grid_engine;
}

// Start, pause and stop differ only in the status and the two texts. The lambda is itself a
// coroutine, and its captures stay in the closure rather than in the coroutine frame. They are
// read after suspension, so the registered closure must outlive the tasks it starts.
void add_status_command(dispatch::CommandDispatcher& dispatcher, const char* name, SessionStatus status,
                        std::string failure, std::string success) {
  dispatcher.add_async(name, [status, failure, success](CommandContext ctx) -> platform::Task<json::Value> {
    const auto id = session_id_arg(ctx);
    auto engine = co_await engine_of(ctx, failure)->lock();
    try {
      co_await engine->set_status(id, status);
    } catch (const GridError& e) {
      throw CommandError(failure + e.what());
    }
    co_return json::Value(success);
  });
}

}  // namespace

std::shared_ptr<platform::AsyncCell<GridBotEngine>> make_engine_cell() {
  return std::make_shared<platform::AsyncCell<GridBotEngine>>(GridBotEngine::create());
}

void give_app_handle(const dispatch::AppState& state, std::shared_ptr<dispatch::AppHandle> app,
                     platform::Runtime& runtime) {
  if (!state.grid_engine) return;
  // This closure is a temporary that is gone once the task is spawned. The cell and handle are
  // therefore passed as parameters, which the coroutine frame owns, and not captured.
  runtime.spawn([](std::shared_ptr<platform::AsyncCell<GridBotEngine>> cell,
                   std::shared_ptr<dispatch::AppHandle> handle) -> platform::Task<void> {
    auto engine = co_await cell->lock();
    engine->set_app_handle(std::move(handle));
  }(state.grid_engine, std::move(app)));
}

void register_grid_commands(dispatch::CommandDispatcher& dispatcher) {
  dispatcher.add_async_ordered("create_grid_session", [](CommandContext ctx) -> platform::Task<json::Ordered> {
    const std::string failure = "Failed to create grid session: ";
    // Decoding comes before the lock, so malformed parameters never make other commands wait.
    auto params = params_arg(ctx);
    auto engine = co_await engine_of(ctx, failure)->lock();
    try {
      co_return json::to_ordered(co_await engine->create_session(std::move(params)));
    } catch (const GridError& e) {
      throw CommandError(failure + e.what());
    }
  });
  add_status_command(dispatcher, "start_grid_session", SessionStatus::active,
                     "Failed to start grid session: ", "Grid session started successfully");
  add_status_command(dispatcher, "pause_grid_session", SessionStatus::paused,
                     "Failed to pause grid session: ", "Grid session paused successfully");
  add_status_command(dispatcher, "stop_grid_session", SessionStatus::stopped,
                     "Failed to stop grid session: ", "Grid session stopped successfully");
  dispatcher.add_async_ordered("get_grid_session", [](CommandContext ctx) -> platform::Task<json::Ordered> {
    const auto id = session_id_arg(ctx);
    auto engine = co_await engine_of(ctx, "Failed to get grid session: ")->lock();
    // An unknown id comes back as an empty optional, not as a GridError, so there is nothing to
    // catch here.
    auto session = co_await engine->get_session(id);
    if (!session) co_return json::Ordered(nullptr);
    co_return json::to_ordered(*session);
  });
  dispatcher.add_async_ordered("get_all_grid_sessions", [](CommandContext ctx) -> platform::Task<json::Ordered> {
    // With the empty prefix, a missing engine is reported as plain "grid engine is not running".
    auto engine = co_await engine_of(ctx, "")->lock();
    co_return json::to_ordered(co_await engine->get_all_sessions());
  });
}

}  // namespace norvane::grid
