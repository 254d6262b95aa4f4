/*
 * Prepares the process before the window shell starts: environment variables, removal of other
 * running copies, the dotenv load and the logger. The load comes before the logger exists, so
 * load_env_file returns its outcome and log_dotenv_outcome writes it after install_logger.
 * kill_duplicate_processes does not test for service mode, so its caller must ask is_service_mode
 * first.
 */
#include "core/startup.hpp"

#include <unistd.h>
#include <chrono>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "platform/log.hpp"
#include "platform/process.hpp"

namespace norvane::core {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied because a later setenv may invalidate the pointer from getenv.
  return std::string(v);
}

void set_startup_environment() {
  for (const auto& [name, value] : {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                    std::pair{"LIBGL_ALWAYS_SOFTWARE", "1"}, std::pair{"MALLOC_ARENA_MAX", "2"}}) {
    // The first failure throws and leaves the variables before it set.
    if (setenv(name, value, 1) != 0) throw std::runtime_error(std::string("failed to set ") + name);
  }
}

bool is_service_mode(const EnvReader& env) {
  return env("INVOCATION_ID").has_value() || env("IS_SYSTEMD_SERVICE").has_value();
}

std::vector<std::uint32_t> parse_pgrep_output(std::string_view output, std::uint32_t own_pid) {
  std::vector<std::uint32_t> ids;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // std::from_chars accepts no leading '+', so one is dropped by hand: "+42" gives 42, while
    // "++42" is skipped.
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty() || line.front() < '0' || line.front() > '9') continue;
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
    // The whole line must be the number: "12a" stops at the letter and 4294967296 overflows 32
    // bits, so both are skipped.
    if (ec != std::errc{} || end != line.data() + line.size()) continue;
    // pgrep finds this process under the same name; without the test it would kill itself.
    if (id == own_pid) continue;
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::uint32_t> kill_duplicate_processes() {
  const auto found = platform::run({"pgrep", "-x", std::string(kProcessName)}, true);
  if (!found) return {};
  const auto ids = parse_pgrep_output(found->output, static_cast<std::uint32_t>(getpid()));
  // All kills are sent before the first wait, so the copies die side by side and the waits
  // overlap.
  for (const auto id : ids) (void)platform::kill_process(static_cast<pid_t>(id));
  // The single-instance step comes next: a copy still dying holds its socket and lock, and a
  // hand-over sent to it would never be taken.
  for (const auto id : ids) (void)platform::wait_until_ended(static_cast<pid_t>(id), std::chrono::seconds(2));
  return ids;
}

settings::DotenvOutcome load_env_file() { return settings::load_dotenv(); }

void install_logger() { log::init_from_env(); }

void log_dotenv_outcome(const settings::DotenvOutcome& outcome) {
  if (outcome.loaded) log::root_logger().info("✅ .env file loaded successfully");
  else log::root_logger().warn("⚠️ {}", outcome.not_found_text());
}

}  // namespace norvane::core
