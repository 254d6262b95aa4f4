#pragma once
// The machine identifier: SHA-256 of the operating system's machine id (/var/lib/dbus/machine-id,
// else /etc/machine-id, trimmed), as 64 lower-case hex characters. Nothing is stored; the same
// machine always yields the same text. Throws HardwareError "Failed to get machine UUID: {cause}".
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane::hardware {

class HardwareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[nodiscard]] std::string get_machine_id();
// The same from the first readable of the given files (tests).
[[nodiscard]] std::string machine_id_from(const std::vector<std::filesystem::path>& sources);

}  // namespace norvane::hardware
