#pragma once
// The program's levelled logger, on spdlog.
//
// Contract:
// - Records carry a target named as the module path ("norvane", "norvane::binance",
//   "norvane::order_manager"). Each target's level comes from directives: comma-separated
//   `target=level` pairs; a directive applies to its target and to every target below it
//   ("norvane" covers "norvane::binance"); the longest matching directive wins; targets no directive
//   covers use the default level (Warn). Levels: trace, debug, info, warn, error, off (any case).
// - `init_from_env` reads the variable NORVANE_LOG. As at start-up, a bare level in it is replaced by
//   the default Warn; only `target=level` directives change levels there. `configure` applies a
//   directive text as given (a bare level sets the default) and is for tests and tools.
// - One line per record on standard error, written with a single write(2):
//   "[2026-12-15T05:30:00Z WARN norvane::binance] message". Control characters and invalid UTF-8 in the
//   message are escaped ("\n", "\r", "\t", "\x1b", "\u{85}"), and so are the line separators
//   U+2028/U+2029 and the bidirectional controls U+202A..U+202E and U+2066..U+2069 ("\u{202e}"),
//   so a record always stays one line and reads in its own order; other UTF-8 (Turkish letters,
//   emoji) passes unchanged.
// - Redaction: every text handed to `add_secret` (API keys and secrets, tokens, passwords, proxy
//   credentials) is replaced by "***" in each record before it is escaped and before any sink sees
//   it. Hand a secret over as soon as it is read, before anything can log it. Redaction takes time
//   linear in the record's length however many and however long the secrets are.
// - Everything here is thread-safe. Loggers are cheap handles; a disabled level costs one atomic load
//   and formats nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class logger;
}

namespace norvane::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 6 };

inline constexpr std::string_view kEnvVar = "NORVANE_LOG";
inline constexpr Level kDefaultLevel = Level::Warn;

// Upper-case name as written in the line: "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF".
[[nodiscard]] std::string_view level_name(Level l) noexcept;
// Reads "warn", "WARN", "warning", "Info", "err", ...; nullopt for anything else.
[[nodiscard]] std::optional<Level> parse_level(std::string_view s) noexcept;

// A parsed directive text. Malformed entries (unknown level, empty target) are skipped and listed
// in `rejected`, so a typo in the variable never stops the program.
struct Directives {
  std::optional<Level> bare;                           // a directive without a target
  std::vector<std::pair<std::string, Level>> targets;  // in the order given; a later one wins
  std::vector<std::string> rejected;

  // The level that applies to `target` given `fallback` for uncovered targets.
  [[nodiscard]] Level level_for(std::string_view target, Level fallback) const;
};
[[nodiscard]] Directives parse_directives(std::string_view text);

// Installs the standard-error sink (once) and the levels of NORVANE_LOG with default Warn.
void init_from_env();
// Replaces the level configuration: default = directives' bare level, else `fallback`.
void configure(std::string_view directives, Level fallback = kDefaultLevel);
// The level currently in force for a target.
[[nodiscard]] Level level_for(std::string_view target);

// Redaction registry. Empty texts are ignored. `remove_secret` forgets one (a logged-out token).
void add_secret(std::string_view secret);
void remove_secret(std::string_view secret);
// The message as it would be written: secrets replaced, then control characters escaped.
[[nodiscard]] std::string sanitize(std::string_view message);
// Only the redaction step, for a caller that must cut a text after its secrets are hidden.
[[nodiscard]] std::string redact_secrets(std::string_view text);
// Only the escaping step.
[[nodiscard]] std::string escape_control(std::string_view text);

// A handle on one target. Construct once (e.g. a function-local or namespace-scope static) and keep.
class Logger;

// The program's own records (target "norvane").
[[nodiscard]] const Logger& root_logger();

class Logger {
 public:
  explicit Logger(std::string_view target);

  [[nodiscard]] bool enabled(Level l) const noexcept;
  [[nodiscard]] const std::string& target() const noexcept { return target_; }

  void write(Level l, std::string_view message) const;

  template <class... Args>
  void log(Level l, fmt::format_string<Args...> f, Args&&... args) const {
    if (enabled(l)) write(l, fmt::vformat(f, fmt::make_format_args(args...)));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Trace, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Debug, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Info, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Warn, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Error, f, std::forward<Args>(args)...);
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::logger> impl_;
};

// Observers of the written lines: while attached, an observer is handed every line exactly as
// written to standard error (secrets redacted, control characters escaped, without the line
// feed). For keeping the log in memory, as the tests' capture does. An observer runs inside the
// write, in write order, and must neither log nor block.
using LineObserver = std::function<void(const std::string& line)>;
using ObserverId = std::uint64_t;
[[nodiscard]] ObserverId add_line_observer(LineObserver observer);
void remove_line_observer(ObserverId id);

}  // namespace norvane::log
