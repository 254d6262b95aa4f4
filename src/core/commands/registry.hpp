#pragma once
// The one list of command registrars. Each subsystem owns a
//   void register_<subsystem>_commands(dispatch::CommandDispatcher&[, its services]);
// in its own folder that adds the commands it owns (add_sync/add_async, see dispatcher.hpp),
// and one call to it in register_all_commands. Called once at start-up, before the shell
// delivers the first call; main calls nothing else.
#include <memory>

#include "dispatch/dispatcher.hpp"

namespace norvane::shell {
class WindowControl;
}

namespace norvane::core {

struct ShutdownEnv;

// The services a registrar needs beyond the shared state, built once by main. A null service
// leaves its commands out (a test that builds only part of the program); the program sets all.
struct CommandServices {
  std::shared_ptr<shell::WindowControl> windows;  // the window commands
  std::shared_ptr<ShutdownEnv> shutdown;          // exit_app, force_exit_process and the relaunch
};

// Registers every subsystem's commands. Throws std::logic_error on a registration the command
// table refuses (see CommandDispatcher::add_sync).
void register_all_commands(dispatch::CommandDispatcher& dispatcher, const CommandServices& services);

}  // namespace norvane::core
