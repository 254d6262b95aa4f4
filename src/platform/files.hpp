#pragma once
// Private files: directories 0700 and files 0600 set explicitly (never left to the umask), and
// saves that are atomic and durable, for the files that hold secrets (vault, session token).
//
// Contract:
// - `ensure_private_dir` creates every missing component with mode 0700 and sets the last one
//   to 0700 when it already exists; components that already exist above it are left alone.
// - `write_private_file` writes to a fresh temporary file beside the target (O_EXCL, 0600),
//   syncs it, renames it over the target and syncs the directory. Until the rename the old file
//   is untouched, so a failed or killed save leaves it whole; a failed save removes its
//   temporary file. The target's mode after a save is 0600 whatever it was before.
// - `tighten_file_mode` sets a regular file to 0600 when it has any other mode; symbolic links
//   are not followed.
// - Failures throw FileError with the stage that failed; `what()` names the stage and the
//   system error, never the data.
// Thread-safe; two saves of the same target race and the last rename wins.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvane::platform {

enum class FileStage { create, write, sync };

class FileError : public std::runtime_error {
 public:
  FileError(FileStage stage, const std::string& what) : std::runtime_error(what), stage_(stage) {}
  [[nodiscard]] FileStage stage() const noexcept { return stage_; }

 private:
  FileStage stage_;
};

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Throws FileError{create}.
void ensure_private_dir(const std::filesystem::path& dir);

// `before_rename` runs after the temporary file is written and synced; tests throw from it to
// stand for a crash between write and rename.
void write_private_file(const std::filesystem::path& target, std::string_view data,
                        const std::function<void()>& before_rename = {});

// Answers false when the file does not exist or its mode could not be changed.
bool tighten_file_mode(const std::filesystem::path& file);

}  // namespace norvane::platform
