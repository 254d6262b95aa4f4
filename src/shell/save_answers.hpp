#pragma once
// The paths the save-file dialog answered, so that a command writing a file can write where the
// user chose in the dialog and nowhere the page names on its own. Kept for the life of the
// process, the newest first, at most kMaxSaveAnswers. Thread-safe; no GTK.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace norvane::shell {

inline constexpr std::size_t kMaxSaveAnswers = 16;

// Records one answer of the save dialog (an absolute path; anything else is ignored).
void remember_save_answer(const std::filesystem::path& path);

// The recorded answers, the newest first.
[[nodiscard]] std::vector<std::filesystem::path> save_answers();

// Forgets every answer (tests).
void clear_save_answers();

}  // namespace norvane::shell
