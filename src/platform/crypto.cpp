/*
 * Wraps OpenSSL and crypt_r for hashing, HMAC signing, AES-256-GCM, text encodings, random ids,
 * password checks and Ed25519 signature checks. Failed hashing, signing, random and cipher
 * operations throw Error, while malformed text and failed verifications answer an empty optional
 * or false. seal and open pack nonce, ciphertext and tag into one buffer around the two GCM
 * functions, which share their set-up in start. HMAC signing keeps a context and its last key per
 * thread, so threads never share signing state.
 */
#include "platform/crypto.hpp"

#include <crypt.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace norvane::crypto {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The OpenSSL calls fed from here take int lengths; a larger size is refused instead of being cut
// by the cast.
int as_int(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw Error(std::string(what) + ": input too large");
  return static_cast<int>(n);
}

// Must run before start: OpenSSL reads the key through a bare pointer and would read past the end
// of a shorter span.
void check_sizes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, const char* what) {
  if (key.size() != kAesKeySize) throw Error(std::string(what) + ": key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) throw Error(std::string(what) + ": nonce must be 12 bytes");
}

// Returns a context that has already taken key, nonce and associated data, so the caller only
// feeds the text. The set-up needs two init calls, because the nonce length can be set only once
// the cipher is chosen and must be set before the nonce is read.
CipherCtx start(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> aad, const char* what) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error(std::string(what) + ": out of memory");
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    throw Error(std::string(what) + ": cipher set-up failed");
  if (!aad.empty()) {
    int len = 0;
    const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output buffer marks these bytes as associated data: the tag covers them but they are
    // not part of the output. They have to go in before any text.
    if (update(ctx.get(), nullptr, &len, aad.data(), as_int(aad.size(), what)) != 1)
      throw Error(std::string(what) + ": associated data rejected");
  }
  return ctx;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and cuts them into four 6-bit symbols. The reserve rounds up to
// whole groups, so 4 bytes reserve 8 characters.
std::string b64_encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  // One byte left over needs two symbols, two bytes need three, with the missing low bits zero.
  // The bytes of "Ma" give "TWE", or "TWE=" with padding.
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// The flag changes only which characters stand for 62 and 63, so text in the other alphabet is
// refused as soon as it uses one of them.
int b64_value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Decodes unpadded symbols; refuses a dangling single symbol and non-zero unused bits.
std::optional<Bytes> b64_decode_symbols(std::string_view s, bool url) {
  // A single left-over symbol carries six bits, too few for a byte, so no encoder produces this
  // length.
  if (s.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(s.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = b64_value(c, url);
    if (v < 0) return std::nullopt;
    // The accumulator is never cleared: used bits drift off the top of the 32-bit value, and the
    // mask below picks out the current byte. At most 6 bits are left waiting after each symbol.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Without this check several texts would decode to the same bytes. "TWE" leaves two zero bits
  // and passes; "TWF" leaves 01 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> data) {
  Digest d{};
  if (EVP_Digest(data.data(), data.size(), d.data(), nullptr, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 failed");
  return d;
}

Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
};

// This thread's HMAC-SHA256 context, its digest chosen once: the one-shot HMAC() looks the MAC
// and the digest up by name on every call, which costs more than hashing a signed query.
//
// The context keeps the hashed inner and outer pads of the last key it was given, so a thread
// that signs with the same key again starts from them (an init without a key) instead of hashing
// the pads anew. To know that it is the same key, the thread keeps a copy of it: compared in
// constant time, wiped with OPENSSL_cleanse when a new key replaces it, when a signing fails and
// when the thread ends.
class ThreadHmac {
 public:
  // A failure at any step leaves ctx_ null instead of throwing; usable() then answers false and
  // hmac_sha256 takes the one-shot call.
  ThreadHmac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr) return;
    ctx_.reset(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);  // the context holds its own reference
    // A writable array, because the parameter constructor takes a non-const char pointer; the size
    // 0 passed with it means the text is NUL-terminated.
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx_ && EVP_MAC_CTX_set_params(ctx_.get(), params) != 1) ctx_.reset();
  }
  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;
  ~ThreadHmac() { forget_key(); }

  [[nodiscard]] bool usable() const noexcept { return ctx_ != nullptr; }

  // `key` is not empty: a keyless init with nothing remembered would sign with the context's
  // last key, whatever that was.
  [[nodiscard]] bool sign(std::string_view key, const unsigned char* data, std::size_t size, Digest& out) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // The sizes must match before the compare, which reads key.size() bytes from both sides.
    const bool same = !key_.empty() && key_.size() == key.size() && CRYPTO_memcmp(key_.data(), k, key.size()) == 0;
    // Forgotten before the init, so the copy never names a key the context may no longer hold.
    if (!same) forget_key();
    std::size_t len = 0;
    // A null key restarts the MAC with the key already in the context; a new key is passed in
    // full.
    const bool ok = EVP_MAC_init(ctx_.get(), same ? nullptr : k, same ? 0 : key.size(), nullptr) == 1 &&
                    EVP_MAC_update(ctx_.get(), data, size) == 1 &&
                    EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()) == 1 && len == out.size();
    if (!ok) {
      // The context's state is unknown after a failure, so the next call must hand over its key
      // again.
      forget_key();
      return false;
    }
    // Remembered only after a complete signing, which proves that the context took this key.
    if (!same) key_.assign(k, k + key.size());
    return true;
  }

 private:
  void forget_key() noexcept {
    // Wiped before clear, which only resets the size and leaves the bytes in the buffer. A later
    // assign that needs more room therefore frees a buffer already wiped.
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
  }

  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
  std::vector<unsigned char> key_;
};

ThreadHmac& thread_hmac() {
  thread_local ThreadHmac hmac;
  return hmac;
}

}  // namespace

Digest hmac_sha256(std::string_view key, std::string_view data) {
  Digest d{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // An empty key goes the one-shot road.
  if (!key.empty()) {
    // When the thread's context could not be built, signing falls through to the one-shot call
    // below with the same result.
    if (ThreadHmac& hmac = thread_hmac(); hmac.usable()) {
      if (!hmac.sign(key, bytes, data.size(), d)) throw Error("HMAC-SHA256 failed");
      return d;
    }
  }
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), as_int(key.size(), "HMAC-SHA256"), bytes, data.size(), d.data(), &len) ==
          nullptr ||
      len != d.size())
    throw Error("HMAC-SHA256 failed");
  return d;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return hex_encode(hmac_sha256(key, data)); }

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  // RAND_bytes reports failure through its result, and the buffer must not be used then, so
  // anything but 1 throws.
  if (n > 0 && RAND_bytes(out.data(), as_int(n, "random bytes")) != 1) throw Error("random generator failed");
  return out;
}

// Answers the ciphertext, as long as the plaintext, with the tag appended. The nonce is not part
// of the result, and the caller must never use the same one twice with a key.
Bytes aes256gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                        std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  const char* const what = "AES-256-GCM encrypt";
  check_sizes(key, nonce, what);
  CipherCtx ctx = start(true, key, nonce, aad, what);
  Bytes out(plaintext.size() + kGcmTagSize);
  int len = 0;
  int total = 0;
  // An empty text skips the update; the result is then the tag alone, which still covers nonce and
  // associated data.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), as_int(plaintext.size(), what)) != 1)
      throw Error(std::string(what) + " failed");
    total = len;
  }
  // GCM adds no padding, so this step writes no text, but the tag can be read only after it.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) throw Error(std::string(what) + " failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.data() + total) != 1)
    throw Error(std::string(what) + ": tag not produced");
  out.resize(static_cast<std::size_t>(total) + kGcmTagSize);
  return out;
}

// Expects the layout aes256gcm_encrypt produces, tag last, and the same key, nonce and associated
// data. A difference in any of them ends in the authentication error.
Bytes aes256gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                        std::span<const std::uint8_t> ciphertext_with_tag, std::span<const std::uint8_t> aad) {
  const char* const what = "AES-256-GCM decrypt";
  check_sizes(key, nonce, what);
  if (ciphertext_with_tag.size() < kGcmTagSize) throw Error(std::string(what) + ": input shorter than the tag");
  // Zero is allowed: an empty text has no ciphertext, and only its tag is checked.
  const std::size_t n = ciphertext_with_tag.size() - kGcmTagSize;
  CipherCtx ctx = start(false, key, nonce, aad, what);
  Bytes out(n);
  int len = 0;
  int total = 0;
  if (n > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_with_tag.data(), as_int(n, what)) != 1)
      throw Error(std::string(what) + " failed");
    total = len;
  }
  // OpenSSL's set-tag control takes a non-const buffer it only reads.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::memcpy(tag.data(), ciphertext_with_tag.data() + n, kGcmTagSize);
  // The expected tag has to be set before the final step, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1)
    throw Error(std::string(what) + " failed");
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    // The buffer already holds decrypted text that failed its check, so it is wiped before the
    // throw releases it.
    OPENSSL_cleanse(out.data(), out.size());
    throw Error(std::string(what) + ": authentication failed (wrong key or damaged data)");
  }
  out.resize(static_cast<std::size_t>(total) + static_cast<std::size_t>(len));
  return out;
}

// Produces nonce, ciphertext and tag in that order, so the stored value carries what open needs
// except the key. A fresh random nonce is drawn for each call, because repeating one under the
// same key breaks GCM's secrecy and its authentication.
Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext) {
  Bytes nonce = random_bytes(kGcmNonceSize);
  Bytes body = aes256gcm_encrypt(key, nonce, plaintext);
  nonce.insert(nonce.end(), body.begin(), body.end());
  return nonce;
}

Bytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed) {
  // first and subspan have undefined behaviour on a span that is too short, so the length comes
  // first. An input of exactly this size is a sealed empty text.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) throw Error("AES-256-GCM decrypt: input too short");
  return aes256gcm_decrypt(key, sealed.first(kGcmNonceSize), sealed.subspan(kGcmNonceSize));
}

std::string hex_encode(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    // The high half goes first: 0xAF gives 10 and 15, written "af".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string hex_encode(std::string_view data) { return hex_encode(as_bytes(data)); }

// Takes digits of either case and refuses an odd length or any other character. Empty text is
// valid and gives an empty, filled result.
std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> data) { return b64_encode(data, kB64, true); }
std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }

// Padding is required here, so the length must be a multiple of four. At most two trailing '=' are
// removed; a third stays and is refused as a symbol. "TQ==" is cut to "TQ" and gives the single
// byte 0x4D.
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return b64_decode_symbols(text.substr(0, text.size() - pad), false);
}

std::string base64url_encode(std::span<const std::uint8_t> data) { return b64_encode(data, kB64Url, false); }
// Expects no padding: a '=' is not in the alphabet and makes the whole text fail.
std::optional<Bytes> base64url_decode(std::string_view text) { return b64_decode_symbols(text, true); }

std::string uuid_v4() {
  Bytes b = random_bytes(16);
  // The high half of byte 6 holds the version, the top two bits of byte 8 the variant. Random
  // bytes of 0xFF become 0x4F and 0xBF, so the third group begins with 4 and the fourth with 8, 9,
  // a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hex_encode(b);
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' + h.substr(20);
}

// The stored hash carries its own cost and salt, so it is passed to crypt_r as the setting; the
// right password reproduces the same string in full.
bool bcrypt_verify(std::string_view password, std::string_view hash) {
  // Only bcrypt is accepted: crypt_r would also verify weaker schemes a stored hash might name.
  if (hash.size() < 7 || hash.substr(0, 2) != "$2" || (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') ||
      hash[3] != '$')
    return false;
  // crypt_r reads C strings: an embedded NUL would silently shorten the password.
  if (password.find('\0') != std::string_view::npos || hash.find('\0') != std::string_view::npos) return false;
  const std::string pw(password);
  const std::string stored(hash);
  auto data = std::make_unique<crypt_data>();
  // crypt_r needs its work area zeroed before the first use.
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(pw.c_str(), stored.c_str(), data.get());
  // Depending on the library, crypt_r reports failure as null or as a text starting with '*';
  // neither may count as a match.
  const bool ok = out != nullptr && out[0] != '*' && constant_time_equal(out, stored);
  // The work area can hold data derived from the password. The result points into it, so the
  // comparison has to come before the wipe.
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

// The time does not show where two texts of equal length differ, but a length difference returns
// at once. Two empty texts are equal, without handing possibly null pointers to the compare.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts a PEM public key or the base64 of the 32 raw key bytes; anything else gives nullopt.
std::optional<Ed25519PublicKey> Ed25519PublicKey::parse(std::string_view text) {
  std::shared_ptr<EVP_PKEY> key;
  if (text.starts_with("-----BEGIN")) {
    // The memory BIO takes an int length and treats a negative one as NUL-terminated text, which a
    // string_view need not be.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  &BIO_free);
    if (bio) key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  } else if (auto raw = base64_decode(text); raw && raw->size() == 32) {
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()), EVP_PKEY_free);
  }
  // A PEM block can hold another kind of key, such as RSA, so the type is checked after parsing.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  // Shares ownership with the typed pointer, so EVP_PKEY_free still runs when the last copy goes.
  return Ed25519PublicKey(std::shared_ptr<void>(key, key.get()));
}

bool Ed25519PublicKey::verify(std::span<const std::uint8_t> signature, std::string_view message) const {
  if (signature.size() != 64 || !key_) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  // No digest is named, because Ed25519 does its own hashing and takes the message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  static constexpr unsigned char kEmpty = 0;
  // An empty view may carry a null pointer, so a valid address is passed with length 0.
  const auto* data = message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  // A mismatch gives 0 and an error can give a negative value; only 1 means the signature holds.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) == 1;
}

}  // namespace norvane::crypto
