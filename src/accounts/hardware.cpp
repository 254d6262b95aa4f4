/*
 * Reduces the first machine id file that opens to a fixed-length digest, so callers never handle
 * the raw id.
 */
#include "accounts/hardware.hpp"

#include <fstream>
#include <sstream>

#include "platform/crypto.hpp"

namespace norvane::hardware {

std::string machine_id_from(const std::vector<std::filesystem::path>& sources) {
  for (const auto& path : sources) {
    std::ifstream in(path, std::ios::binary);
    // Only a failed open moves on to the next path, so the order of sources is their order of
    // preference.
    if (!in) continue;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string id = buffer.str();
    // White space goes before hashing because it would change the digest: "ab12\n" and "ab12" must
    // give the same identifier.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!id.empty() && blank(id.back())) id.pop_back();
    std::size_t start = 0;
    while (start < id.size() && blank(id[start])) ++start;
    id.erase(0, start);
    return crypto::hex_encode(crypto::sha256(id));
  }
  throw HardwareError("Failed to get machine UUID: no readable machine id");
}

std::string get_machine_id() { return machine_id_from({"/var/lib/dbus/machine-id", "/etc/machine-id"}); }

}  // namespace norvane::hardware
