// The save dialog's answers as the export command reads them: newest first, each once, a bounded
// number, relative paths ignored.
#include "shell/save_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(SaveAnswers, NewestFirstEachOnceBoundedAndAbsoluteOnly) {
  shell::clear_save_answers();
  shell::remember_save_answer("/a/one.xlsx");
  shell::remember_save_answer("relative.xlsx");
  shell::remember_save_answer("");
  shell::remember_save_answer("/b/two.xlsx");
  shell::remember_save_answer("/a/one.xlsx");
  EXPECT_EQ(shell::save_answers(), (std::vector<fs::path>{"/a/one.xlsx", "/b/two.xlsx"}));

  for (std::size_t i = 0; i < shell::kMaxSaveAnswers + 3; ++i)
    shell::remember_save_answer("/c/" + std::to_string(i) + ".xlsx");
  const auto kept = shell::save_answers();
  ASSERT_EQ(kept.size(), shell::kMaxSaveAnswers);
  EXPECT_EQ(kept.front(), fs::path("/c/" + std::to_string(shell::kMaxSaveAnswers + 2) + ".xlsx"));
  shell::clear_save_answers();
  EXPECT_TRUE(shell::save_answers().empty());
}

}  // namespace
}  // namespace norvane::testing
