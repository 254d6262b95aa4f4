/*
 * Switches the main window between a narrow portrait form and the normal maximized one, and keeps
 * a small JSON state file. The two halves meet only in the command registration: window changes
 * touch no file, and saving or loading the state moves no window. The window coroutines await one
 * shell step after another, so the order of the lines is the order of the requests. The state
 * functions do not suspend and report failures as VdsStateError, which the command lambdas turn
 * into CommandError.
 */
#include "remote/vds_window.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/vault.hpp"
#include "dispatch/app_state.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "remote/account_proxies.hpp"

namespace norvane::remote {

namespace fs = std::filesystem;

namespace {

using dispatch::CommandContext;
using dispatch::CommandError;
using namespace std::chrono_literals;

constexpr const char* kMain = "main";
constexpr std::size_t kMaxUserName = 128;
constexpr std::uintmax_t kMaxStateFile = 1U << 20U;

// Reads each lead byte for the number n of continuation bytes, then requires the form 10xxxxxx of
// each. For "é" (C3 A9), C3 >> 5 is 6, so n is 1; A9 & C0 is 80, and i moves on by 2 to the end.
// An empty text passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) n = 0;
    else if ((c >> 5) == 0x6) n = 1;
    else if ((c >> 4) == 0xE) n = 2;
    else if ((c >> 3) == 0x1E) n = 3;
    else return false;
    // Keeps s[i + k] below within bounds: a lone C3 gives 0 + 1 >= 1 and is refused as cut short.
    if (i + n >= s.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

bool plain_text(std::string_view s) {
  // Taking unsigned char matters: as signed values, the bytes from 0x80 up would be negative and
  // count as control characters. They pass here and are judged by valid_utf8. Tabs and line breaks
  // are refused.
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }) && valid_utf8(s);
}

}  // namespace

platform::Task<void> apply_vds_window_mode(std::shared_ptr<shell::WindowControl> windows, bool enabled,
                                           bool show_assets, std::shared_ptr<platform::Clock> clock) {
  dispatch::IS_VDS_MODE_ACTIVE.exchange(enabled);
  if (!windows || !windows->exists(kMain)) co_return;
  // Every step is best effort: the window stays usable whatever the window manager refuses.
  if (enabled) {
    // The minimum is lowered first because the normal mode sets 800 x 600, wider than the 400
    // wanted here. Resizing and maximizing are unlocked next, since an earlier run of this branch
    // leaves both off, and locked again once the size is set.
    const int height = show_assets ? kVdsTallHeight : kVdsShortHeight;
    (void)co_await windows->set_min_size(kMain, 100, 100);
    (void)co_await windows->unfullscreen(kMain);
    (void)co_await windows->set_resizable(kMain, true);
    (void)co_await windows->set_maximizable(kMain, true);
    (void)co_await windows->unmaximize(kMain);
    // The coroutine holds windows and clock by value, so both stay alive across the pause.
    co_await platform::sleep_for(350ms, clock);
    (void)co_await windows->set_size(kMain, kVdsWidth, height);
    (void)co_await windows->center(kMain);
    (void)co_await windows->set_resizable(kMain, false);
    (void)co_await windows->set_maximizable(kMain, false);
    log::root_logger().info("✅ VDS window mode applied (portrait 400x{})", height);
  } else {
    (void)co_await windows->unfullscreen(kMain);
    (void)co_await windows->set_resizable(kMain, true);
    (void)co_await windows->set_maximizable(kMain, true);
    (void)co_await windows->set_min_size(kMain, 800, 600);
    co_await platform::sleep_for(150ms, clock);
    (void)co_await windows->maximize(kMain);
    log::root_logger().info("✅ VDS window mode disabled (maximized)");
  }
}

platform::Task<void> resize_vds_window(std::shared_ptr<shell::WindowControl> windows, bool show_assets) {
  if (!windows || !windows->exists(kMain)) co_return;
  // Works like the sizing part of apply_vds_window_mode, without leaving fullscreen or maximized
  // state and without a pause, so it suits a window already in VDS form. Resizing is unlocked only
  // around set_size.
  const int height = show_assets ? kVdsTallHeight : kVdsShortHeight;
  (void)co_await windows->set_min_size(kMain, 100, 100);
  (void)co_await windows->set_resizable(kMain, true);
  (void)co_await windows->set_size(kMain, kVdsWidth, height);
  (void)co_await windows->set_resizable(kMain, false);
  if (show_assets) (void)co_await windows->center(kMain);
  log::root_logger().info("✅ VDS window resized (show_assets: {}, height: {})", show_assets ? "true" : "false", height);
}

std::optional<fs::path> vds_state_path() {
  fs::path config;
  // An unset, empty or relative value falls through to the home directory. With /tmp/c the result
  // is /tmp/c/norvane/vds_state.json.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // The passwd entry lies in storage that a later lookup may overwrite; the path built below
      // copies the text at once.
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return std::nullopt;
    config = fs::path(home) / ".config";
  }
  return config / "norvane" / "vds_state.json";
}

fs::path save_vds_state(const VdsStateRecord& record, const platform::Clock& clock) {
  log::root_logger().info("💾 [VDS State] Saving VDS state to disk for user: {}", record.user_code);
  const auto path = vds_state_path();
  if (!path) throw VdsStateError("Cannot determine config directory");
  std::error_code ec;
  // A directory that exists already is no error, so repeated saves pass here.
  fs::create_directories(path->parent_path(), ec);
  if (ec) throw VdsStateError("Failed to create config dir: " + ec.message());
  nlohmann::ordered_json j;
  j["deviceId"] = record.device_id;
  // A clock set before 1970 gives a negative count, which is stored as 0.
  j["savedAt"] = std::max<std::int64_t>(0, clock.epoch_ms());
  j["userCode"] = record.user_code;
  j["userName"] = record.user_name;
  j["vdsModeEnabled"] = record.vds_mode_enabled;
  try {
    // The texts in the record must be valid UTF-8: dump throws nlohmann's own error on other
    // bytes, and the catch below takes only FileError.
    platform::write_private_file(*path, j.dump(2));
  } catch (const platform::FileError& e) {
    throw VdsStateError(std::string("Failed to write VDS state file: ") + e.what());
  }
  log::root_logger().info("✅ [VDS State] Saved to \"{}\"", path->string());
  return *path;
}

std::string load_vds_state() {
  const auto path = vds_state_path();
  if (!path) throw VdsStateError("Cannot determine config directory");
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  // Any failure to query the path is reported as not found, not just a missing file.
  if (ec || !fs::exists(status)) throw VdsStateError("VDS state file not found");
  // Checked before opening, because opening a named pipe for reading can block. status follows
  // symbolic links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(status)) throw VdsStateError("Failed to read VDS state file: not a regular file");
  const auto size = fs::file_size(*path, ec);
  if (ec) throw VdsStateError("Failed to read VDS state file: " + ec.message());
  // Tested before the content is read into memory: 1048576 bytes still pass, one more is refused.
  if (size > kMaxStateFile) throw VdsStateError("Failed to read VDS state file: file too large");
  std::ifstream in(*path, std::ios::binary);
  if (!in) throw VdsStateError("Failed to read VDS state file: cannot open");
  std::ostringstream out;
  // An empty file sets only the fail state of `out`; the text is then empty and is returned as
  // such.
  out << in.rdbuf();
  std::string text = out.str();
  if (!valid_utf8(text)) throw VdsStateError("Failed to read VDS state file: stream did not contain valid UTF-8");
  log::root_logger().info("📂 [VDS State] Loaded from \"{}\"", path->string());
  return text;
}

void register_vds_commands(dispatch::CommandDispatcher& d, std::shared_ptr<shell::WindowControl> windows) {
  // The capture lives in the registered closure, not in the coroutine frame, so the closure must
  // outlive the tasks it starts.
  d.add_async("apply_vds_window_mode", [windows](CommandContext ctx) -> platform::Task<json::Value> {
    const bool enabled = ctx.args.required<bool>("enabled");
    const bool show_assets = ctx.args.optional<bool>("showAssets").value_or(true);
    co_await apply_vds_window_mode(windows, enabled, show_assets);
    co_return json::Value(nullptr);
  });
  d.add_async("resize_vds_window", [windows](CommandContext ctx) -> platform::Task<json::Value> {
    const bool show_assets = ctx.args.required<bool>("showAssets");
    co_await resize_vds_window(windows, show_assets);
    co_return json::Value(nullptr);
  });
  d.add_async("save_vds_state", [](CommandContext ctx) -> platform::Task<json::Value> {
    VdsStateRecord record;
    record.user_code = ctx.args.required<std::string>("userCode");
    record.user_name = ctx.args.optional<std::string>("userName").value_or("");
    record.device_id = ctx.args.optional<std::string>("deviceId").value_or("");
    record.vds_mode_enabled = ctx.args.optional<bool>("vdsModeEnabled").value_or(true);
    // The dashboard's reset writes empty texts; anything else must have its own form.
    if (!record.user_code.empty() && !credential_manager::valid_user_code(record.user_code))
      throw CommandError("Invalid user code");
    // The limit counts bytes, not characters: 64 letters "é" fill the 128.
    if (record.user_name.size() > kMaxUserName || !plain_text(record.user_name))
      throw CommandError("Invalid user name");
    if (!record.device_id.empty() && !valid_device_id(record.device_id)) throw CommandError("Invalid device id");
    try {
      co_return json::Value(save_vds_state(record).string());
    } catch (const VdsStateError& e) {
      throw CommandError(e.what());
    }
  });
  d.add_async("load_vds_state", [](CommandContext) -> platform::Task<json::Value> {
    try {
      // The answer is one JSON string holding the file's text; its JSON is not parsed here, so the
      // caller must do that.
      co_return json::Value(load_vds_state());
    } catch (const VdsStateError& e) {
      throw CommandError(e.what());
    }
  });
}

}  // namespace norvane::remote
