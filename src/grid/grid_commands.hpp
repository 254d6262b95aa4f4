#pragma once
// The grid engine's commands: create_grid_session, start_grid_session, pause_grid_session,
// stop_grid_session, get_grid_session and get_all_grid_sessions.
//
// Contract:
// - `params` is a GridBotParams (object or 12-element array); a malformed or missing one is
//   refused with the argument error before the engine is reached.
// - `sessionId` is ^[A-Za-z0-9_-]{1,64}$ (the engine's ids are UUIDs); another text is refused
//   with "invalid args `sessionId` ..." and is never echoed.
// - Failures answer "Failed to <verb> grid session: <error>"; an unknown id for start, pause and
//   stop is the error "Session not found: <id>", and get_grid_session answers null for it.
// - Each command locks the engine, then its session map, and holds both until it answers.
#include <memory>

#include "dispatch/app_handle.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "grid/grid_engine.hpp"
#include "platform/runtime.hpp"

namespace norvane::grid {

void register_grid_commands(dispatch::CommandDispatcher& dispatcher);

// The engine built at start-up, for AppState.
[[nodiscard]] std::shared_ptr<platform::AsyncCell<GridBotEngine>> make_engine_cell();

// Gives the engine the application handle, in a detached task; nothing when the state has no engine.
void give_app_handle(const dispatch::AppState& state, std::shared_ptr<dispatch::AppHandle> app,
                     platform::Runtime& runtime);

}  // namespace norvane::grid
