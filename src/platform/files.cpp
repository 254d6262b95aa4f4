/*
 * Creates owner-only directories and replaces files through a temporary one, turning failed system
 * calls into FileError with a stage. A save runs in a fixed order: create, set mode, write, sync,
 * close, rename, sync the directory. Syncing before the rename keeps the target's name from
 * pointing at data that has not reached the disk. Two guards undo a save that throws midway: Fd
 * closes the descriptor and Cleanup unlinks the temporary file.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/crypto.hpp"

namespace norvane::platform {

namespace {

namespace fs = std::filesystem;

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Leaves -1 behind, so the destructor does not close a number the caller now owns.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

void ensure_private_dir(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), kPrivateDirMode) == 0) {
      // mkdir's mode passes through the umask; the explicit chmod is what decides.
      if (::chmod(built.c_str(), kPrivateDirMode) != 0)
        throw FileError(FileStage::create, sys_error("chmod of a new directory", errno));
      continue;
    }
    // EEXIST also covers a plain file: in the middle of the path the next mkdir then fails, at the
    // end the S_ISDIR check does.
    if (errno != EEXIST) throw FileError(FileStage::create, sys_error("mkdir", errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw FileError(FileStage::create, sys_error("stat", errno));
  if (!S_ISDIR(st.st_mode)) throw FileError(FileStage::create, "not a directory");
  // The mask keeps the setuid, setgid and sticky bits, so 01700 counts as different and is reset.
  if ((st.st_mode & 07777) != kPrivateDirMode && ::chmod(dir.c_str(), kPrivateDirMode) != 0)
    throw FileError(FileStage::create, sys_error("chmod", errno));
}

void write_private_file(const fs::path& target, std::string_view data, const std::function<void()>& before_rename) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tag;
  try {
    tag = crypto::hex_encode(crypto::random_bytes(6));
  } catch (const crypto::Error& e) {
    throw FileError(FileStage::create, e.what());
  }
  const fs::path temp = dir / ("." + target.filename().string() + ".tmp-" + tag);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (fd.get() < 0) throw FileError(FileStage::create, sys_error("create temporary file", errno));
  bool done = false;
  // Declared only after the open succeeded, so a name collision under O_EXCL never unlinks
  // somebody else's file.
  struct Cleanup {
    const fs::path& path;
    bool& done;
    ~Cleanup() {
      if (!done) ::unlink(path.c_str());
    }
  } cleanup{temp, done};

  if (::fchmod(fd.get(), kPrivateFileMode) != 0) throw FileError(FileStage::create, sys_error("fchmod", errno));
  std::size_t written = 0;
  // A write may be partial: if 4 of 10 bytes go out, the next call starts at offset 4 with 6 left.
  while (written < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError(FileStage::write, sys_error("write", n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) throw FileError(FileStage::sync, sys_error("fsync", errno));
  if (::close(fd.release()) != 0) throw FileError(FileStage::write, sys_error("close", errno));
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), target.c_str()) != 0) throw FileError(FileStage::write, sys_error("rename", errno));
  done = true;
  // From here a failure still throws, but the target already holds the new data.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0)
    throw FileError(FileStage::sync, sys_error("fsync of the directory", errno));
}

bool tighten_file_mode(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) == kPrivateFileMode) return true;
  return ::chmod(file.c_str(), kPrivateFileMode) == 0;
}

}  // namespace norvane::platform
