#pragma once
// The first-run and update commands of the application core: check_is_first_run,
// run_first_run_setup, check_version_compatibility, check_update_file_exists and
// trigger_app_update (see core/first_run.hpp and core/updater.hpp for their behaviour).
//
// Register once at start-up, before the first call (CommandDispatcher::add_async rules apply).
#include <functional>

#include "core/first_run.hpp"
#include "core/shutdown.hpp"
#include "core/updater.hpp"
#include "dispatch/dispatcher.hpp"

namespace norvane::core {

// The updater's settings are read at each call, so a test or the start-up can change them first.
using UpdaterConfigSource = std::function<updater::UpdaterConfig()>;

void register_first_run_commands(dispatch::CommandDispatcher& dispatcher, first_run::ConfigDirResolver resolve);
// trigger_app_update ends the program through `exit` once the installer has started.
void register_update_commands(dispatch::CommandDispatcher& dispatcher, UpdaterConfigSource config, ExitRoad exit);

}  // namespace norvane::core
