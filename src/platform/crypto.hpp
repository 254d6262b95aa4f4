#pragma once
// Hashes, message authentication, authenticated encryption and text encodings, on OpenSSL 3 and
// libxcrypt.
//
// Contract:
// - All functions are thread-safe and keep no state.
// - Decoders and `aes256gcm_decrypt` never hand back partial or unauthenticated data: a bad input is a
//   `crypto::Error` (or nullopt for the decoders), never garbage.
// - Errors never carry key material or plaintext.
// - `Bytes` is the byte-string type; functions taking `std::string_view` treat it as raw bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// A failure inside a cryptographic operation. `what()` names the operation ("AES-256-GCM decrypt"),
// and for authentication failures says so; cipher error names of the caller's texts come from
// `name()` ("Error" for every cipher failure, as callers print it).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  [[nodiscard]] static std::string_view name() noexcept { return "Error"; }
};

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

[[nodiscard]] Digest sha256(std::string_view data);
[[nodiscard]] Digest sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Digest hmac_sha256(std::string_view key, std::string_view data);
// Lower-case hex of HMAC-SHA256: the exchange's request signature.
[[nodiscard]] std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Cryptographically secure random bytes; throws Error when the generator fails.
[[nodiscard]] Bytes random_bytes(std::size_t n);

// AES-256-GCM with a 12-byte nonce; the result is the ciphertext with the 16-byte tag appended.
// Throws Error on a key or nonce of the wrong size.
[[nodiscard]] Bytes aes256gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad = {});
// Inverse of the above; throws Error when the tag does not verify (wrong key, damaged data), when
// the input is shorter than the tag, or on sizes as above.
[[nodiscard]] Bytes aes256gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> ciphertext_with_tag,
                                      std::span<const std::uint8_t> aad = {});
// nonce ‖ ciphertext ‖ tag with a fresh random nonce, and its inverse (Error when shorter than
// nonce + tag or not authentic).
[[nodiscard]] Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext);
[[nodiscard]] Bytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed);

// Lower-case hex; decoding accepts either case and refuses odd lengths and other characters.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> data);
[[nodiscard]] std::string hex_encode(std::string_view data);
[[nodiscard]] std::optional<Bytes> hex_decode(std::string_view text);

// RFC 4648 Base64 with "=" padding. Decoding is strict: no white space, canonical padding only
// (length a multiple of 4, unused bits zero).
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> data);
[[nodiscard]] std::string base64_encode(std::string_view data);
[[nodiscard]] std::optional<Bytes> base64_decode(std::string_view text);
// The URL-safe alphabet ("-", "_") without padding; decoding accepts neither padding nor "+/".
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> data);
[[nodiscard]] std::optional<Bytes> base64url_decode(std::string_view text);

// A random version-4 UUID, lower-case hyphenated ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
[[nodiscard]] std::string uuid_v4();

// True when `password` matches the bcrypt hash ($2a$, $2b$, $2y$). Any malformed hash is false.
[[nodiscard]] bool bcrypt_verify(std::string_view password, std::string_view hash);

// An Ed25519 public key, for checking signatures of downloaded files. `parse` takes a PEM
// SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----") or the 32 raw key bytes in Base64, and
// gives nullopt for anything else (another key type included). Copies share the key; `verify`
// is thread-safe.
class Ed25519PublicKey {
 public:
  [[nodiscard]] static std::optional<Ed25519PublicKey> parse(std::string_view text);
  // True only when `signature` (64 bytes) is this key's signature of `message`.
  [[nodiscard]] bool verify(std::span<const std::uint8_t> signature, std::string_view message) const;

 private:
  explicit Ed25519PublicKey(std::shared_ptr<void> key) : key_(std::move(key)) {}
  std::shared_ptr<void> key_;
};

// Equality whose time depends only on the lengths, not on where the texts differ.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// Bytes of a text, and a text of bytes (no validation).
[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
[[nodiscard]] inline std::string to_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace norvane::crypto
