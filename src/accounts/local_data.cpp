/*
 * Finds the user's data directory from the environment and checks text for strict UTF-8; the two
 * functions share no state.
 */
#include "accounts/local_data.hpp"

#include <cstdint>
#include <cstdlib>

namespace norvane::accounts {

std::optional<std::filesystem::path> local_data_dir() {
  // A relative value such as "data" is ignored and HOME is tried next, so the result does not hang
  // on the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') return std::filesystem::path(x);
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    return std::filesystem::path(h) / ".local" / "share";
  return std::nullopt;
}

}  // namespace norvane::accounts

namespace norvane::accounts {

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last continuation byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // C0 80 decodes to 0 with n = 1 and is refused as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace norvane::accounts
