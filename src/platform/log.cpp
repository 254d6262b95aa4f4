/*
 * Turns log records into single redacted lines on standard error and decides which targets may log
 * at which level. A Logger holds a spdlog logger from the registry; a record that passes its level
 * reaches the one LineSink, where format_line stamps it and sanitize hides secrets and escapes it
 * before observers and standard error receive it. Directive texts are parsed into Directives,
 * which the registry applies to loggers it has already made and to later ones. Two process-wide
 * objects hold the shared state, the secret list and the registry, each behind its own lock.
 */
#include "platform/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "platform/secret_scan.hpp"
#include "platform/time_format.hpp"

namespace norvane::log {

namespace {

// ---- redaction ----------------------------------------------------------------------------------
class Secrets {
 public:
  void add(std::string_view s) {
    if (s.size() < kMinSecretLength) return;
    std::unique_lock lock(mu_);
    // Keeps the list free of duplicates, so one remove() forgets a secret however often it was
    // added, and a repeated add does not rebuild the scanner.
    if (std::find(list_.begin(), list_.end(), s) != list_.end()) return;
    list_.emplace_back(s);
    rebuild();
  }
  void remove(std::string_view s) {
    std::unique_lock lock(mu_);
    const auto before = list_.size();
    list_.erase(std::remove(list_.begin(), list_.end(), s), list_.end());
    if (list_.size() != before) rebuild();
  }
  // Takes only a shared_ptr copy under the lock and scans without it, so long records do not hold
  // up add() or remove(). The copy keeps its scanner alive if a rebuild replaces it meanwhile;
  // that record is then still redacted with the older list.
  [[nodiscard]] std::string redact(std::string_view text) const {
    std::shared_ptr<const platform::SecretScanner> scanner;
    {
      std::shared_lock lock(mu_);
      scanner = scanner_;
    }
    if (!scanner) return std::string(text);
    return scanner->redact(text);
  }

 private:
  // Called with the lock held; the scan itself runs outside it.
  void rebuild() { scanner_ = list_.empty() ? nullptr : std::make_shared<const platform::SecretScanner>(list_); }

  mutable std::shared_mutex mu_;
  std::vector<std::string> list_;
  // Null exactly while list_ is empty, which redact() takes as nothing to hide. It is replaced as
  // a whole and never changed in place, since readers may still be using the old one.
  std::shared_ptr<const platform::SecretScanner> scanner_;
};

Secrets& secrets() {
  static Secrets* s = new Secrets;  // never destroyed: loggers may run during static destruction
  return *s;
}

// ---- line building and sinks --------------------------------------------------------------------
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal before any byte was written is retried. On any other error the rest of the line
      // is dropped, and the caller is not told.
      if (errno == EINTR) continue;
      return;
    }
    // write() may take only part of the data; the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lines come in bursts within one second, and the stamp shows whole seconds: the thread keeps its
// last one.
const std::string& stamp_of(std::chrono::system_clock::time_point t) {
  thread_local std::optional<std::chrono::seconds> second;
  thread_local std::string stamp;
  const auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  // An empty optional differs from every value, so a thread's first call formats too. The second
  // is stored after the stamp, so if formatting throws, the old pair stays consistent.
  if (second != whole) {
    stamp = platform::format_rfc3339(t, platform::Fraction::none);
    second = whole;
  }
  return stamp;
}

std::string format_line(const spdlog::details::log_msg& msg) {
  const std::string& stamp = stamp_of(msg.time);
  const std::string body = sanitize(std::string_view(msg.payload.data(), msg.payload.size()));
  std::string line;
  // Beyond body and name, a line needs about 30 bytes: 3 for brackets and the space after them, 20
  // for a stamp like 2026-12-15T05:30:00Z, up to 5 for the level and 2 separating spaces. 40 also
  // leaves room for the line feed added by the sink.
  line.reserve(body.size() + msg.logger_name.size() + 40);
  line += '[';
  line += stamp;
  line += ' ';
  line += level_name(static_cast<Level>(msg.level));
  line += ' ';
  line.append(msg.logger_name.data(), msg.logger_name.size());
  line += "] ";
  line += body;
  return line;
}

// The one sink of every target: builds the line once, writes it to standard error in one call and
// hands it to the attached observers.
class LineSink final : public spdlog::sinks::sink {
 public:
  // The line is built before the lock is taken, so threads format in parallel. Observers run under
  // mu_, which is not recursive: one that logs, attaches or detaches from inside its call would
  // lock it a second time.
  void log(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg);
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, observe] : observers_) observe(line);
    }
    line += '\n';
    write_all(STDERR_FILENO, line);
  }
  void flush() override {}
  // Pattern and formatter changes are ignored, because a spdlog formatter would bypass format_line
  // and with it redaction and escaping.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  ObserverId attach(LineObserver observer) {
    std::lock_guard lock(mu_);
    const ObserverId id = next_id_++;
    observers_.emplace(id, std::move(observer));
    return id;
  }
  // Waits for mu_, so once this returns the observer is not running and will not be called again.
  // An unknown id does nothing.
  void detach(ObserverId id) {
    std::lock_guard lock(mu_);
    observers_.erase(id);
  }

 private:
  std::mutex mu_;
  ObserverId next_id_ = 1;
  std::map<ObserverId, LineObserver> observers_;
};

// ---- targets and levels -------------------------------------------------------------------------
class Registry {
 public:
  // The program's root logger is also spdlog's default, so a stray spdlog::info() still goes
  // through redaction, escaping and the NORVANE_LOG levels.
  Registry() : sink_(std::make_shared<LineSink>()) { spdlog::set_default_logger(get("norvane")); }

  // Returns the same logger for the same target, which is how configure() reaches handles that
  // callers already hold. A new logger takes its level from the directives in force now.
  std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(mu_);
    auto it = loggers_.find(target);
    if (it != loggers_.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), sink_);
    l->set_level(static_cast<spdlog::level::level_enum>(directives_.level_for(target, fallback_)));
    // Nothing is buffered in the sink, so no level needs to trigger a flush.
    l->flush_on(spdlog::level::off);
    loggers_.emplace(std::string(target), l);
    return l;
  }

  void configure(Directives d, Level fallback) {
    std::lock_guard lock(mu_);
    directives_ = std::move(d);
    fallback_ = fallback;
    for (auto& [name, l] : loggers_)
      l->set_level(static_cast<spdlog::level::level_enum>(directives_.level_for(name, fallback_)));
  }

  // Works the level out from the directives without creating a logger for the target.
  Level level_for(std::string_view target) {
    std::lock_guard lock(mu_);
    return directives_.level_for(target, fallback_);
  }

  LineSink& sink() { return *sink_; }

 private:
  std::mutex mu_;
  std::shared_ptr<LineSink> sink_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
  Directives directives_;
  Level fallback_ = kDefaultLevel;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed, see secrets()
  return *r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  // The match must end at a module boundary: "norvane" covers "norvane" and "norvane::binance",
  // but not "norvanex".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Decodes one UTF-8 sequence at s[i]; 0 when the bytes there are not a valid, shortest encoding.
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    // The lead byte fixes the length and gives the top bits of cp. C0, C1 and F5 upwards are
    // refused here, as they could only start overlong forms or values above U+10FFFF.
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 A8 gives 0x2, then 0x80, then 0x2028.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong three- and four-byte forms, values above U+10FFFF and surrogates. Two-byte
  // forms need no check, since a lead of C2 or more already means at least 0x80.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string_view level_name(Level l) noexcept {
  switch (l) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
    case Level::Off:
      return "OFF";
  }
  // Reached for values outside the enum, such as spdlog's critical (5), which a direct spdlog call
  // can pass in through format_line's cast.
  return "ERROR";
}

std::optional<Level> parse_level(std::string_view s) noexcept {
  std::string lower;
  for (char c : trim(s)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error" || lower == "err") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

// For example, "info, norvane::binance=debug, =warn" gives bare Info, one target at Debug and
// "=warn" in rejected. Empty items are skipped silently, and a later bare level replaces an
// earlier one.
Directives parse_directives(std::string_view text) {
  Directives d;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(item)) {
        d.bare = *l;
      } else if (item.find_first_of(" \t") == std::string_view::npos) {
        d.targets.emplace_back(std::string(item), Level::Trace);  // a bare target enables everything
      } else {
        d.rejected.emplace_back(item);
      }
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    // Only the first '=' splits the item, so "a=b=c" asks for the level "b=c" and is rejected.
    const auto level = parse_level(item.substr(eq + 1));
    if (target.empty() || !level) {
      d.rejected.emplace_back(item);
      continue;
    }
    d.targets.emplace_back(std::string(target), *level);
  }
  return d;
}

Level Directives::level_for(std::string_view target, Level fallback) const {
  std::size_t best_len = 0;
  std::optional<Level> best;
  for (const auto& [name, level] : targets) {
    // With norvane=info and norvane::binance=debug, the target "norvane::binance" matches both,
    // and 16 characters beat 7, giving Debug. Covering names of equal length are identical, so >=
    // lets the later entry win.
    if (covers(name, target) && (!best || name.size() >= best_len)) {
      best_len = name.size();
      best = level;
    }
  }
  return best.value_or(fallback);
}

void init_from_env() {
  const char* raw = std::getenv(std::string(kEnvVar).c_str());
  Directives d = parse_directives(raw != nullptr ? raw : "");
  d.bare.reset();
  // Copied before d is moved away. The warnings wait until configure() has run, so they obey the
  // new levels.
  const auto rejected = d.rejected;
  registry().configure(std::move(d), kDefaultLevel);
  if (!rejected.empty()) {
    for (const auto& r : rejected) root_logger().warn("⚠️ ignored log directive in {}: {}", kEnvVar, r);
  }
}

void configure(std::string_view directives, Level fallback) {
  Directives d = parse_directives(directives);
  // Must be read before d is moved into the registry.
  const Level def = d.bare.value_or(fallback);
  registry().configure(std::move(d), def);
}

Level level_for(std::string_view target) { return registry().level_for(target); }

void add_secret(std::string_view secret) { secrets().add(secret); }

std::string bounded_value(std::string_view text) {
  std::string shown = secrets().redact(text);
  if (shown.size() <= kMaxLoggedValue) return shown;
  // The byte at the cut is the first one left out. If it is a continuation byte, the cut moves
  // back to the start of that character: a two-byte letter at 255 and 256 gives a cut of 255.
  std::size_t cut = kMaxLoggedValue;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  shown.resize(cut);
  // Gives the length of the text as passed in, before redaction. The note comes on top of the
  // kMaxLoggedValue bytes.
  shown += fmt::format("…({} bytes)", text.size());
  return shown;
}
void remove_secret(std::string_view secret) { secrets().remove(secret); }

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII, most of any record, goes over in runs.
    std::size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_length(text, i, cp);
    if (n == 0) {
      // Only this one byte is escaped and decoding restarts at the next, so valid text after a
      // broken sequence survives.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069)) {
      // Line separators and bidirectional overrides: either could make a record read as
      // something it is not.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

// Redaction comes first because escaping could alter a secret that holds control characters, and
// it would no longer match.
std::string sanitize(std::string_view message) { return escape_control(secrets().redact(message)); }
std::string redact_secrets(std::string_view text) { return secrets().redact(text); }

Logger::Logger(std::string_view target) : target_(target), impl_(registry().get(target)) {}

const Logger& root_logger() {
  static const Logger logger("norvane");
  return logger;
}

bool Logger::enabled(Level l) const noexcept { return impl_->should_log(static_cast<spdlog::level::level_enum>(l)); }

void Logger::write(Level l, std::string_view message) const {
  // Passed as a plain string view, not as a format string, so braces in the message are left as
  // they are.
  impl_->log(static_cast<spdlog::level::level_enum>(l), spdlog::string_view_t(message.data(), message.size()));
}

ObserverId add_line_observer(LineObserver observer) { return registry().sink().attach(std::move(observer)); }
void remove_line_observer(ObserverId id) { registry().sink().detach(id); }

}  // namespace norvane::log
