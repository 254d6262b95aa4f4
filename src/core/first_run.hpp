#pragma once
// first_run: the flag file that tells the first start of the program for a user of this machine
// from every later one, and the one-step setup that writes it.
//
// The flag is `first_run_completed` in the application's configuration directory; only its
// existence counts (a directory of that name counts too), its content "completed" is never read.
//
// Contract:
//  - Errors are first_run::Error, whose what() is the outermost text ("App config directory
//    bulunamadı", "App config directory oluşturulamadı", "First-run flag yazılamadı") and whose
//    cause() is the underlying system error, for logs. Commands show only what().
//  - The flag is written relative to the resolved configuration directory and never through a
//    symbolic link: a link at the flag's place fails the write (ELOOP) and its target is untouched.
//  - Computing the flag path creates the configuration directory (with every missing parent)
//    as a side effect, so is_first_run creates it too.
//  - Stateless; safe from any thread (concurrent marks write the same content).
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace norvane::first_run {

inline constexpr const char* kFlagFileName = "first_run_completed";
inline constexpr const char* kFlagContent = "completed";

class Error : public std::runtime_error {
 public:
  Error(const std::string& text, std::string cause) : std::runtime_error(text), cause_(std::move(cause)) {}
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// Answers the application's configuration directory, or nullopt when it cannot be resolved.
using ConfigDirResolver = std::function<std::optional<std::filesystem::path>()>;

// The user's configuration directory joined with the application identifier, as the window shell
// resolves it (NORVANE_DATA_DIR included); nullopt for an empty identifier or no home.
[[nodiscard]] ConfigDirResolver shell_config_dir_resolver(std::string identifier);

[[nodiscard]] std::filesystem::path get_first_run_flag_path(const ConfigDirResolver& resolve);
[[nodiscard]] bool is_first_run(const ConfigDirResolver& resolve);
void mark_first_run_completed(const ConfigDirResolver& resolve);

// One step report of the first-run setup; written with its keys in this order.
struct FirstRunStatus {
  std::string step;
  bool success = false;
  std::string message;
  bool can_continue = false;

  static constexpr auto json_fields() {
    return std::tuple{json::field("step", &FirstRunStatus::step), json::field("success", &FirstRunStatus::success),
                      json::field("message", &FirstRunStatus::message),
                      json::field("can_continue", &FirstRunStatus::can_continue)};
  }
};

// Writes the flag and answers the step list; the flag's errors pass through and no list is answered.
[[nodiscard]] std::vector<FirstRunStatus> run_first_run_setup(const ConfigDirResolver& resolve);

}  // namespace norvane::first_run
