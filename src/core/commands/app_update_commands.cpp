/*
 * Connects the first-run and updater functions to the command dispatcher. Each handler reads its
 * arguments, calls the function that does the work and turns the answer into JSON, rethrowing that
 * subsystem's own error type as CommandError so the caller gets its message. The resolver, the
 * settings source and the exit road are copied into the handlers at registration and used at each
 * call.
 */
#include "core/commands/app_update_commands.hpp"

#include <string>
#include <utility>

namespace norvane::core {

void register_first_run_commands(dispatch::CommandDispatcher& dispatcher, first_run::ConfigDirResolver resolve) {
  // Captures live in the closure, not in the coroutine frame, so the registered handler must
  // outlive each task it starts.
  dispatcher.add_async("check_is_first_run", [resolve](dispatch::CommandContext) -> platform::Task<json::Value> {
    try {
      co_return json::Value(first_run::is_first_run(resolve));
    } catch (const first_run::Error& e) {
      throw dispatch::CommandError(std::string("First-run check failed: ") + e.what());
    }
  });
  dispatcher.add_async_ordered("run_first_run_setup",
                               [resolve](dispatch::CommandContext) -> platform::Task<json::Ordered> {
                                 try {
                                   co_return json::to_ordered(first_run::run_first_run_setup(resolve));
                                 } catch (const first_run::Error& e) {
                                   throw dispatch::CommandError(std::string("First-run setup failed: ") + e.what());
                                 }
                               });
}

void register_update_commands(dispatch::CommandDispatcher& dispatcher, UpdaterConfigSource config, ExitRoad exit) {
  dispatcher.add_async_ordered("check_version_compatibility",
                               [](dispatch::CommandContext ctx) -> platform::Task<json::Ordered> {
                                 // Read before the try block, so a missing or wrong argument keeps
                                 // its own error type and text.
                                 const auto current = ctx.args.required<std::string>("currentVersion");
                                 try {
                                   co_return json::to_ordered(updater::check_version_compatibility(current));
                                 } catch (const updater::VersionError& e) {
                                   throw dispatch::CommandError(e.what());
                                 }
                               });
  dispatcher.add_async("check_update_file_exists",
                       [config](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
                         const auto version = ctx.args.required<std::string>("version");
                         try {
                           co_return json::Value(co_await updater::check_update_file_exists(config(), version));
                         } catch (const updater::UpdateError& e) {
                           throw dispatch::CommandError(e.what());
                         }
                       });
  dispatcher.add_async("trigger_app_update",
                       [config, exit](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
                         // This must stay outside the try block: the std::exception handler below
                         // would otherwise catch argument errors too.
                         const auto version = ctx.args.required<std::string>("version");
                         // A fresh settings object for this call, so the quit hook set below
                         // affects this update alone.
                         auto settings = config();
                         // The hook owns copies of the exit road and the state, so it does not
                         // depend on this coroutine's frame. With an empty exit road, quit keeps
                         // whatever config() gave it.
                         if (exit) settings.quit = [exit, state = ctx.state] { return exit(state); };
                         try {
                           co_await updater::trigger_app_update(std::move(settings), version);
                         } catch (const updater::UpdateError& e) {
                           throw dispatch::CommandError(e.what());
                         } catch (const std::exception& e) {
                           throw dispatch::CommandError(e.what());
                         }
                         // Success carries no data: the answer is JSON null, given only after the
                         // updater's task has finished without an error.
                         co_return json::Value(nullptr);
                       });
}

}  // namespace norvane::core
