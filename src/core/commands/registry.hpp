#pragma once
// The one list of command registrars. Each subsystem owns a
//   void register_<subsystem>_commands(core::CommandDispatcher&);
// in its own folder that adds the commands it owns (add_sync/add_async, see dispatcher.hpp),
// and one call to it in register_all_commands. Called once at start-up, before the shell
// delivers the first call.
#include "core/dispatcher.hpp"
#include "core/shutdown.hpp"

namespace norvane::core {

// Registers every subsystem's commands. Throws std::logic_error on a registration the command
// table refuses (see CommandDispatcher::add_sync).
// `exit` is the program's exit road, for commands that end the program (the self-update).
void register_all_commands(CommandDispatcher& dispatcher, ExitRoad exit);

}  // namespace norvane::core
