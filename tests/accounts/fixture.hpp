/*
 * Prepares and clears the disk and environment state that account tests run against, with small
 * helpers to write files and to read back their text and permission bits. A test reaches its data
 * either through XDG_DATA_HOME or through vault(), which is built on the same paths, so a fixture
 * that overrides SetUp or TearDown has to call the ones here.
 */
#pragma once
// A private data home per test: XDG_DATA_HOME points into a fresh temporary directory, with a
// host name file of the test's own and an empty older storage directory beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accounts/vault.hpp"

namespace norvane::test {

namespace fs = std::filesystem;

// Gives 0 when the path cannot be examined, so a missing file fails a comparison with a mode such
// as 0600.
inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct DataHome : ::testing::Test {
  fs::path root;
  fs::path data;
  fs::path hostname_file;
  fs::path legacy;

  void SetUp() override {
    static std::atomic<int> counter{0};
    root = fs::temp_directory_path() / ("nv-acc-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so an aborted run may have left a directory of this name.
    fs::remove_all(root);
    data = root / "data";
    hostname_file = root / "hostname";
    legacy = root / "exe" / "norvane_data";
    fs::create_directories(data);
    put(hostname_file, "alpha\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    unsetenv("NORVANE_VAULT_KEY_SUFFIX");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }

  [[nodiscard]] credential_manager::CredentialManagerService vault() const {
    return credential_manager::CredentialManagerService({data, legacy, hostname_file});
  }
  [[nodiscard]] fs::path store() const { return data / "NORVANE" / "norvane_data"; }
};

}  // namespace norvane::test
