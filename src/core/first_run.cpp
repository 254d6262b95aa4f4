/*
 * Records whether the program has been set up, using a flag file in the configuration directory. A
 * resolver supplies the directory, get_first_run_flag_path creates it if needed and gives the
 * flag's path, and both the check and the setup go through that path. Only the flag's existence is
 * tested; its content is never read back here.
 */
#include "core/first_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/log.hpp"
#include "shell/shell.hpp"

namespace norvane::first_run {
namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::first_run");
  return l;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates or truncates `name` in the directory and writes the whole content; the errno of the
// first failure. The directory is resolved and opened once and the file opened relative to it,
// never through a symbolic link: a link planted at the flag's place cannot redirect the write.
int write_file(const fs::path& dir, const char* name, std::string_view content) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(dir, ec);
  if (ec) return ec.value();
  // canonical has already followed the links in the path, so O_NOFOLLOW fails here only if the
  // last component has become a link since then.
  const int dir_fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Saved before the directory is closed, because close may overwrite errno. The value means
  // something only when fd is negative.
  const int open_err = errno;
  ::close(dir_fd);
  if (fd < 0) return open_err;
  std::size_t done = 0;
  // write may accept only part of the data: with 10 bytes to write and 4 accepted, done becomes 4
  // and the next round offers the remaining 6. A call interrupted by a signal is repeated from the
  // same place.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that was delayed until now, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace

ConfigDirResolver shell_config_dir_resolver(std::string identifier) {
  return [identifier = std::move(identifier)]() -> std::optional<fs::path> {
    if (identifier.empty()) return std::nullopt;
    const auto dirs = shell::default_app_dirs(identifier);
    if (dirs.config.empty()) return std::nullopt;
    return dirs.app_config;
  };
}

// Even a caller that only asks for the path creates the directory, so is_first_run can throw Error
// as well. An empty resolver is treated like one that finds no directory.
fs::path get_first_run_flag_path(const ConfigDirResolver& resolve) {
  std::optional<fs::path> dir = resolve ? resolve() : std::nullopt;
  if (!dir || dir->empty()) throw Error("App config directory bulunamadı", "no configuration directory");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) throw Error("App config directory oluşturulamadı", ec.message());
  // create_directories succeeds on an existing non-directory leaf in some library versions.
  if (!fs::is_directory(*dir, ec)) throw Error("App config directory oluşturulamadı", "not a directory");
  return *dir / kFlagFileName;
}

bool is_first_run(const ConfigDirResolver& resolve) {
  const fs::path flag = get_first_run_flag_path(resolve);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at this place counts as the
  // flag. A failed lookup answers true, as a missing flag does.
  const auto st = fs::symlink_status(flag, ec);
  if (ec) return true;
  return !fs::exists(st);
}

void mark_first_run_completed(const ConfigDirResolver& resolve) {
  const fs::path flag = get_first_run_flag_path(resolve);
  if (const int err = write_file(flag.parent_path(), kFlagFileName, kFlagContent); err != 0) {
    throw Error("First-run flag yazılamadı", errno_text(err));
  }
  logger().info("✅ First-run flag işaretlendi: \"{}\"", flag.string());
}

std::vector<FirstRunStatus> run_first_run_setup(const ConfigDirResolver& resolve) {
  logger().info("🚀 First-run setup başlıyor...");
  std::vector<FirstRunStatus> steps;
  // This step is a fixed success entry; no work is done for it here. The list reaches the caller
  // only if writing the flag below does not throw.
  steps.push_back(FirstRunStatus{"shortcut", true, "Application ready", true});
  mark_first_run_completed(resolve);
  logger().info("✅ First-run setup tamamlandı");
  return steps;
}

}  // namespace norvane::first_run
