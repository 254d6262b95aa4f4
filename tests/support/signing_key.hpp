/*
 * Generates a fresh Ed25519 key pair on construction and gives out its public half as base64 or
 * PEM, along with signatures made by its private half. OpenSSL objects are held in unique_ptrs
 * with their own free functions, so each is released on return.
 */
#pragma once
// An Ed25519 key pair for tests that sign what a fake update location serves.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto.hpp"

namespace norvane::test {

struct KeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

  KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &raw) == 1) key.reset(raw);
  }
  [[nodiscard]] std::string public_base64() const {
    unsigned char buf[32];
    std::size_t len = sizeof buf;
    // len goes in as the buffer's size and comes back as the bytes written, 32 for Ed25519.
    EVP_PKEY_get_raw_public_key(key.get(), buf, &len);
    return crypto::base64_encode(std::span<const std::uint8_t>(buf, len));
  }
  [[nodiscard]] std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // data points into memory the BIO owns, so the text is copied before bio is freed.
    return std::string(data, static_cast<std::size_t>(n));
  }
  [[nodiscard]] std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; it also needs the one-shot
    // EVP_DigestSign instead of update calls.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    // An Ed25519 signature is 64 raw bytes; the string holds binary, not base64.
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }
};

}  // namespace norvane::test
