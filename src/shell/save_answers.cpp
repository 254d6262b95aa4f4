/*
 * Keeps one process-wide list behind one mutex, both created on first use; readers get a copy, so
 * they need no lock while going through it.
 */
#include "shell/save_answers.hpp"

#include <algorithm>
#include <mutex>

namespace norvane::shell {
namespace {

std::mutex& answers_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::filesystem::path>& answers() {
  static std::vector<std::filesystem::path> list;
  return list;
}

}  // namespace

void remember_save_answer(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return;
  const std::lock_guard lock(answers_mutex());
  auto& list = answers();
  // Removing an equal path first keeps each path once: with a, b stored, remembering b gives b, a.
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > kMaxSaveAnswers) list.resize(kMaxSaveAnswers);
}

std::vector<std::filesystem::path> save_answers() {
  const std::lock_guard lock(answers_mutex());
  return answers();
}

void clear_save_answers() {
  const std::lock_guard lock(answers_mutex());
  answers().clear();
}

}  // namespace norvane::shell
