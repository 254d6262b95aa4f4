#pragma once
// The compact (VDS) window mode of the main window and its state file.
//
// Contract:
// - apply_vds_window_mode stores `enabled` in dispatch::IS_VDS_MODE_ACTIVE first (also without a main
//   window), then, when the main window exists, turns it into the 400 px wide portrait window
//   (750 px tall with the assets shown, else 168; minimum 100 x 100, not resizable, not
//   maximizable, centred) or back into the normal maximized window (minimum 800 x 600). Each
//   window step goes through the window shell; a failed step is ignored and the next still runs.
//   The pauses (350 ms before sizing, 150 ms before maximizing) let the window manager finish
//   the state change before the next; they wait on the given clock.
// - resize_vds_window switches between the two VDS heights without touching the flag; only the
//   tall form is centred.
// - The state file is <config>/norvane/vds_state.json, <config> being XDG_CONFIG_HOME when it is
//   an absolute path, else ~/.config. It is written whole and atomically (a killed save leaves
//   the previous file), pretty printed with two-space indentation and no final line break.
//   save_vds_state refuses a user code, user name or device id of the wrong form before writing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "shell/window_control.hpp"

namespace norvane::remote {

inline constexpr int kVdsWidth = 400;
inline constexpr int kVdsTallHeight = 750;
inline constexpr int kVdsShortHeight = 168;

platform::Task<void> apply_vds_window_mode(std::shared_ptr<shell::WindowControl> windows, bool enabled,
                                           bool show_assets,
                                           std::shared_ptr<platform::Clock> clock = platform::default_clock());
platform::Task<void> resize_vds_window(std::shared_ptr<shell::WindowControl> windows, bool show_assets);

struct VdsStateRecord {
  std::string device_id;
  std::string user_code;
  std::string user_name;
  bool vds_mode_enabled = true;
};

class VdsStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// nullopt when neither XDG_CONFIG_HOME nor a home directory is known.
[[nodiscard]] std::optional<std::filesystem::path> vds_state_path();
// Writes the file with savedAt taken from the clock; answers its path. Throws VdsStateError.
std::filesystem::path save_vds_state(const VdsStateRecord& record,
                                     const platform::Clock& clock = *platform::default_clock());
// The file's content unchanged. Throws VdsStateError.
[[nodiscard]] std::string load_vds_state();

// The four VDS commands; without a window shell the window commands answer and do nothing.
void register_vds_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<shell::WindowControl> windows);

}  // namespace norvane::remote
