#include "core/commands/registry.hpp"

namespace norvane::core {

void register_all_commands(CommandDispatcher& dispatcher) {
  // Subsystem registrars go here, one call each, as their subsystems land.
  (void)dispatcher;
}

}  // namespace norvane::core
