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
//   linear in the record's length however many and however long the secrets are. Texts shorter
//   than kMinSecretLength are not registered: no key, secret, token or password the program
//   accepts is that short, and a one-letter "secret" would blank that letter in every line.
// - Bounded values: every text argument of a record (std::string, std::string_view, C string)
//   longer than kMaxLoggedValue bytes is shown as its first kMaxLoggedValue bytes (cut at a UTF-8
//   boundary, after its secrets are hidden, so no part of a secret is left behind) followed by
//   "…(<length> bytes)", so a page that sends 1 MB values cannot fill the log. Numbers and the
//   format text itself are not cut; write() takes a finished message as it is.
// - Everything here is thread-safe. Loggers are cheap handles; a disabled level costs one atomic load
//   and formats nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Redaction registry. Texts shorter than kMinSecretLength (the empty one included) are ignored.
// `remove_secret` forgets one (a logged-out token).
inline constexpr std::size_t kMinSecretLength = 8;
void add_secret(std::string_view secret);
void remove_secret(std::string_view secret);
// The message as it would be written: secrets replaced, then control characters escaped.
[[nodiscard]] std::string sanitize(std::string_view message);
// Only the redaction step, for a caller that must cut a text after its secrets are hidden.
[[nodiscard]] std::string redact_secrets(std::string_view text);
// Only the escaping step.
[[nodiscard]] std::string escape_control(std::string_view text);

// Longest text argument a record shows in full; see "Bounded values" above.
inline constexpr std::size_t kMaxLoggedValue = 256;
// The text as a record shows it: secrets hidden, then cut to kMaxLoggedValue bytes with its
// length noted when longer.
[[nodiscard]] std::string bounded_value(std::string_view text);

namespace detail {
// A text argument on its way into a record; formatted through bounded_value when long.
struct ShownText {
  std::string_view text;
};
template <class T>
constexpr bool kIsText =
    std::is_same_v<std::decay_t<T>, std::string> || std::is_same_v<std::decay_t<T>, std::string_view> ||
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;
template <class T>
decltype(auto) shown(const T& value) {
  if constexpr (kIsText<T>) return ShownText{std::string_view(value)};
  else return (value);
}
}  // namespace detail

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
    if (enabled(l)) write_shown(l, f, detail::shown(args)...);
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
  template <class... Shown>
  void write_shown(Level l, fmt::string_view f, const Shown&... shown) const {
    write(l, fmt::vformat(f, fmt::make_format_args(shown...)));
  }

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

template <>
struct fmt::formatter<norvane::log::detail::ShownText> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const norvane::log::detail::ShownText& value, Context& ctx) const {
    if (value.text.size() <= norvane::log::kMaxLoggedValue)
      return fmt::formatter<fmt::string_view>::format(fmt::string_view(value.text.data(), value.text.size()), ctx);
    const std::string shown = norvane::log::bounded_value(value.text);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(shown.data(), shown.size()), ctx);
  }
};
