#pragma once
// The `.env` loader: name=value lines read into the process environment at start-up.
//
// Contract:
// - `load_dotenv` loads the first file named `.env` in the current directory or one of its ancestors
//   up to the root; when none is found, or loading it fails, the `.env` beside the executable; when
//   that fails too, nothing. Variables already set (also by an earlier line) keep their values.
// - A file is loaded whole or not at all: a malformed line fails the load and sets nothing.
// - Syntax: blank lines and lines starting with '#' are skipped; an optional `export ` prefix;
//   NAME is letters, digits, '_' and '.', not starting with a digit; the value is either
//     'single quoted' (literal, may span lines),
//     "double quoted" (escapes \n \r \t \" \\ \$, may span lines), or
//     unquoted (trimmed; a '#' preceded by white space starts a comment).
//   Text after a closing quote may only be white space or a comment.
// - Not thread-safe against other threads reading or writing the environment: call it while the
//   process has one thread.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::settings {

class DotenvError : public std::runtime_error {
 public:
  DotenvError(std::size_t line, const std::string& cause)
      : std::runtime_error("line " + std::to_string(line) + ": " + cause), line_(line) {}
  [[nodiscard]] std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

// Parses a file's text into pairs in file order; throws DotenvError.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Reads and applies one file; false (and nothing set) when it cannot be read or parsed.
bool load_dotenv_file(const std::filesystem::path& file, std::string* error = nullptr);

struct DotenvOutcome {
  std::optional<std::filesystem::path> loaded;       // the file applied, if any
  std::optional<std::filesystem::path> current_dir;  // where the search started
  std::optional<std::filesystem::path> exe_dir;      // the executable's directory

  // The start-up log text for a failed search: ".env file not found. Checked: current_dir=\"...\",
  // exe_dir=Some(\"...\")" (None when unknown), without the leading mark.
  [[nodiscard]] std::string not_found_text() const;
};

// The search and load described above. `start` and `exe_dir` default to the current directory
// and the directory of /proc/self/exe; tests pass their own.
DotenvOutcome load_dotenv(std::optional<std::filesystem::path> start = std::nullopt,
                          std::optional<std::filesystem::path> exe_dir = std::nullopt);

// The directory of the running executable, when it can be determined.
[[nodiscard]] std::optional<std::filesystem::path> executable_dir();

}  // namespace norvane::settings
