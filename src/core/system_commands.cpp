/*
 * Registers small commands for the page: version and platform texts, logging, the heartbeat,
 * memory trimming and the screen-resolution calls, which are refused here. The handlers capture
 * nothing; the heartbeat one writes to the shared application state, in the form watchdog_check
 * expects. Required arguments are read before a handler acts.
 */
#include "core/system_commands.hpp"

#include <malloc.h>

#include <string>

#include "core/version.hpp"
#include "platform/log.hpp"

namespace norvane::core {

std::uint64_t heartbeat_value(std::int64_t timestamp_ms) noexcept {
  // 0 is what watchdog_check takes as no heartbeat. A bare cast would turn -1 into a time far
  // ahead of the clock, which gives age 0 and keeps the watchdog silent.
  return timestamp_ms > 0 ? static_cast<std::uint64_t>(timestamp_ms) : 0;
}

std::string log_message_text(std::string_view message) {
  // Redaction comes before the cut, since a secret cut in half might no longer be recognized.
  std::string text = log::redact_secrets(message);
  if (text.size() <= kLogMessageMaxBytes) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If the first dropped byte is one, the
  // cut moves back to the character's start: with a three-byte character starting one byte before
  // the limit, it moves back by one and drops the character whole.
  std::size_t cut = kLogMessageMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  // The marker is added on top of the limit, so a cut text can be longer than kLogMessageMaxBytes.
  text += kLogMessageCutMarker;
  return text;
}

void register_system_commands(dispatch::CommandDispatcher& dispatcher) {
  dispatcher.add_async("get_app_version", [](dispatch::CommandContext) -> platform::Task<json::Value> {
    co_return json::Value(std::string(kAppVersion));
  });
  dispatcher.add_async("get_platform", [](dispatch::CommandContext) -> platform::Task<json::Value> {
    co_return json::Value(std::string(kPlatformName));
  });
  dispatcher.add_async("log_message", [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    const auto message = ctx.args.required<std::string>("message");
    log::root_logger().write(log::Level::Info, log_message_text(message));
    co_return json::Value(nullptr);
  });
  dispatcher.add_async("initialize_app", [](dispatch::CommandContext) -> platform::Task<json::Value> {
    log::root_logger().info("Initializing NORVANE application...");
    log::root_logger().info("Application initialized successfully");
    co_return json::Value(nullptr);
  });
  dispatcher.add_async("ui_heartbeat", [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
    // Just the time is stored; the two reads after it check that the call is complete.
    const auto timestamp = ctx.args.required<std::int64_t>("timestampMs");
    (void)ctx.args.required<std::string>("visibilityState");
    (void)ctx.args.required<bool>("hasFocus");
    // Without a state or heartbeat cell the value is dropped and the call still answers null.
    if (ctx.state && ctx.state->last_heartbeat_ms) ctx.state->last_heartbeat_ms->store(heartbeat_value(timestamp));
    co_return json::Value(nullptr);
  });
  dispatcher.add_async("trim_process_memory", [](dispatch::CommandContext) -> platform::Task<json::Value> {
    (void)malloc_trim(0);
    log::root_logger().info("🧹 [Memory] Linux glibc malloc_trim(0) executed successfully.");
    co_return json::Value(nullptr);
  });
  for (const char* name : {"get_screen_resolution", "get_max_supported_resolution"}) {
    dispatcher.add_async(name, [](dispatch::CommandContext) -> platform::Task<json::Value> {
      throw dispatch::CommandError(std::string(kWindowsOnlyText));
      // Not reached, but it makes the lambda a coroutine, so the error travels in the task instead
      // of leaving the call directly.
      co_return json::Value(nullptr);
    });
  }
  for (const char* name : {"set_screen_resolution", "restore_screen_resolution"}) {
    dispatcher.add_async(name, [](dispatch::CommandContext ctx) -> platform::Task<json::Value> {
      (void)ctx.args.required<std::uint32_t>("width");
      (void)ctx.args.required<std::uint32_t>("height");
      // Thrown after the arguments are read, so a bad width or height is reported first.
      throw dispatch::CommandError(std::string(kWindowsOnlyText));
      co_return json::Value(nullptr);
    });
  }
}

}  // namespace norvane::core
