/*
 * Computes a keyed SHA-256 digest with OpenSSL's one-shot HMAC call and spells it out as
 * hexadecimal text.
 */
#include "common/hmac.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace norvane::fakes {

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, so a byte of 0xa7 becomes 'a' then '7'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace norvane::fakes
