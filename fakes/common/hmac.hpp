#pragma once
// HMAC-SHA256 for the fakes, which sign and verify like the exchange without linking the product.
// Thread-safe; never fails (a key longer than the block size is hashed first, per RFC 2104).
#include <string>
#include <string_view>

namespace norvane::fakes {

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string hmac_sha256_hex(std::string_view key, std::string_view data);

}  // namespace norvane::fakes
