/*
 * Registers the handlers that let the page control the main and splash windows and open addresses
 * in the desktop's browser. A call arrives with a CommandContext, has its arguments read, finds
 * its window by label and then awaits the window steps one after another. Failures leave as
 * CommandError; most successes answer JSON null. The handlers share the WindowControl, and
 * open_url also holds the launcher and the launch limiter, all captured by value so that they stay
 * alive after registration returns.
 */
#include "core/window_commands.hpp"

#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::core {

namespace {

// Success without data is an explicit JSON null, so each coroutine still has a json::Value to
// return.
json::Value null_value() { return json::Value(nullptr); }

}  // namespace

// The refusal carries a reason; this form drops it. open_url calls the same settings function
// directly because it needs the text for its error.
bool is_openable_url(std::string_view url) { return !settings::openable_address_refusal(url).has_value(); }

void register_window_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<WindowControl> windows,
                              Launcher launcher, std::shared_ptr<platform::StartRate> browser_starts) {
  // Owned strings are made once here and copied into the handlers, which run long after these
  // locals are gone.
  const std::string main_label(kMainWindow);
  const std::string splash_label(kSplashWindow);

  dispatcher.add_async("show_main_window",
                       [windows, main_label](dispatch::CommandContext) -> platform::Task<json::Value> {
                         if (!windows->exists(main_label)) co_return null_value();
                         // Each step returns an error text or nothing, so a set optional means
                         // failure. Focus is requested only after show has succeeded.
                         if (auto e = co_await windows->show(main_label)) throw dispatch::CommandError(*e);
                         if (auto e = co_await windows->focus(main_label)) throw dispatch::CommandError(*e);
                         co_return null_value();
                       });
  dispatcher.add_async("maximize_window",
                       [windows, main_label](dispatch::CommandContext) -> platform::Task<json::Value> {
                         if (!windows->exists(main_label)) co_return null_value();
                         (void)co_await windows->show(main_label);
                         (void)co_await windows->focus(main_label);
                         // Maximizing must be permitted before it is requested:
                         // set_window_maximizable may have turned it off earlier. The setting
                         // stays on after this command.
                         if (auto e = co_await windows->set_maximizable(main_label, true))
                           throw dispatch::CommandError(*e);
                         if (auto e = co_await windows->maximize(main_label)) throw dispatch::CommandError(*e);
                         log::root_logger().info("✅ Window maximized");
                         co_return null_value();
                       });
  dispatcher.add_async("set_window_title",
                       [windows, main_label](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
                         // Arguments are read before the window lookup, so a malformed call is
                         // refused even when the main window does not exist.
                         const auto title = ctx.args.required<std::string>("title");
                         if (!windows->exists(main_label)) co_return null_value();
                         if (auto e = co_await windows->set_title(main_label, title)) throw dispatch::CommandError(*e);
                         log::root_logger().info("✅ Window title set to: {}", title);
                         co_return null_value();
                       });
  dispatcher.add_async("set_window_maximizable",
                       [windows, main_label](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
                         const auto maximizable = ctx.args.required<bool>("maximizable");
                         if (!windows->exists(main_label)) co_return null_value();
                         if (auto e = co_await windows->set_maximizable(main_label, maximizable))
                           throw dispatch::CommandError(*e);
                         log::root_logger().info("✅ Window maximizable set to: {}", maximizable);
                         co_return null_value();
                       });
  dispatcher.add_async("close_splash_window",
                       [windows, splash_label](dispatch::CommandContext) -> platform::Task<json::Value> {
                         // The lookup makes a repeated call harmless: once the splash window is
                         // gone, the answer is null.
                         if (!windows->exists(splash_label)) co_return null_value();
                         if (auto e = co_await windows->close(splash_label)) throw dispatch::CommandError(*e);
                         co_return null_value();
                       });
  dispatcher.add_async("is_window_maximized",
                       [windows, main_label](dispatch::CommandContext) -> platform::Task<json::Value> {
                         log::root_logger().info("📸 is_window_maximized called");
                         if (!windows->exists(main_label)) throw dispatch::CommandError("Main window not found");
                         const auto state = co_await windows->is_maximized(main_label);
                         // The result holds either an error text or the bool. Testing for the text
                         // first is what makes the later std::get<bool> valid.
                         if (const auto* error = std::get_if<std::string>(&state)) {
                           log::root_logger().error("❌ Failed to get window maximized state: {}", *error);
                           throw dispatch::CommandError("Failed to get window maximized state: " + *error);
                         }
                         log::root_logger().info("✅ Window maximized state: {}", std::get<bool>(state));
                         co_return json::Value(std::get<bool>(state));
                       });
  dispatcher.add_async("take_monitor_screenshot", [](dispatch::CommandContext) -> platform::Task<json::Value> {
    log::root_logger().info(
        "📸 take_monitor_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    throw dispatch::CommandError(std::string(kScreenshotDeprecatedText));
    // Never reached, but a co_return makes the lambda a coroutine. Without it the lambda would be
    // an ordinary function that throws when called, not when its task is awaited.
    co_return null_value();
  });
  dispatcher.add_async("take_window_screenshot", [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    (void)ctx.args.required<std::string>("windowLabel");
    log::root_logger().info(
        "📸 take_window_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    log::root_logger().info(
        "📸 take_monitor_screenshot called: deprecated, the page captures itself with HTML-to-canvas");
    throw dispatch::CommandError(std::string(kScreenshotDeprecatedText));
    co_return null_value();
  });
  dispatcher.add_async("open_url",
                       [launcher, browser_starts](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
                         const auto url = ctx.args.required<std::string>("url");
                         // The address is checked before try_start, so a refused address does not
                         // count as a launch and cannot block a good one that follows.
                         if (auto refusal = settings::openable_address_refusal(url))
                           throw dispatch::CommandError("Failed to open URL: " + *refusal);
                         if (!browser_starts->try_start())
                           throw dispatch::CommandError(std::string(platform::kTooManyLaunchesText));
                         // The address is one argv element, so spaces, quotes or & in it are not
                         // split or interpreted on the way to xdg-open.
                         if (auto e = launcher({"xdg-open", url}))
                           throw dispatch::CommandError("Failed to open URL: " + *e);
                         co_return null_value();
                       });
}

}  // namespace norvane::core
