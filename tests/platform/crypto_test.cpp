#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace crypto = norvane::crypto;

TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(crypto::hex_encode(crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::hex_encode(crypto::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacMatchesTheExchangeDocumentation) {
  struct Case {
    const char* secret;
    const char* payload;
    const char* signature;
  } cases[] = {
      {"NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559",
       "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {"2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&recvWindow=5000&timestamp="
       "1591702613943",
       "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::hmac_sha256_hex(c.secret, c.payload), c.signature);
}

TEST(Crypto, AesGcmRoundTripAndTamperDetection) {
  const auto key = crypto::sha256("passphrase");
  const auto nonce = crypto::random_bytes(crypto::kGcmNonceSize);
  const std::string plain = R"({"token":"abc","expires":1})";
  const auto ct = crypto::aes256gcm_encrypt(key, nonce, crypto::as_bytes(plain));
  ASSERT_EQ(ct.size(), plain.size() + crypto::kGcmTagSize);
  EXPECT_EQ(crypto::to_text(crypto::aes256gcm_decrypt(key, nonce, ct)), plain);

  // Every single flipped bit, anywhere in ciphertext or tag, is refused.
  for (std::size_t i = 0; i < ct.size(); ++i) {
    auto bad = ct;
    bad[i] ^= 0x01;
    EXPECT_THROW((void)crypto::aes256gcm_decrypt(key, nonce, bad), crypto::Error) << "byte " << i;
  }
  auto other_key = key;
  other_key[0] ^= 0x80;
  EXPECT_THROW((void)crypto::aes256gcm_decrypt(other_key, nonce, ct), crypto::Error);
  auto other_nonce = nonce;
  other_nonce[11] ^= 1;
  EXPECT_THROW((void)crypto::aes256gcm_decrypt(key, other_nonce, ct), crypto::Error);
  EXPECT_THROW((void)crypto::aes256gcm_decrypt(key, nonce, std::span(ct).first(15)), crypto::Error);
  EXPECT_THROW((void)crypto::aes256gcm_encrypt(std::span(key).first(16), nonce, crypto::as_bytes(plain)),
               crypto::Error);

  // Associated data is authenticated too.
  const auto aad = crypto::as_bytes("v1");
  const auto ct2 = crypto::aes256gcm_encrypt(key, nonce, crypto::as_bytes(plain), aad);
  EXPECT_EQ(crypto::to_text(crypto::aes256gcm_decrypt(key, nonce, ct2, aad)), plain);
  EXPECT_THROW((void)crypto::aes256gcm_decrypt(key, nonce, ct2, crypto::as_bytes("v2")), crypto::Error);

  // Empty plaintext still carries a tag.
  const auto empty = crypto::aes256gcm_encrypt(key, nonce, {});
  EXPECT_EQ(empty.size(), crypto::kGcmTagSize);
  EXPECT_TRUE(crypto::aes256gcm_decrypt(key, nonce, empty).empty());
}

TEST(Crypto, AesGcmKnownAnswer) {
  // The published AES-GCM test vectors 13 and 14: 256-bit zero key, zero IV.
  const crypto::Bytes key(32, 0), nonce(12, 0);
  EXPECT_EQ(crypto::hex_encode(crypto::aes256gcm_encrypt(key, nonce, {})), "530f8afbc74536b9a963b4f1c4cb738b");
  const crypto::Bytes block(16, 0);
  EXPECT_EQ(crypto::hex_encode(crypto::aes256gcm_encrypt(key, nonce, block)),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Crypto, SealOpen) {
  const auto key = crypto::sha256(
      "host"
      "suffix");
  const auto a = crypto::seal(key, crypto::as_bytes("secret"));
  const auto b = crypto::seal(key, crypto::as_bytes("secret"));
  EXPECT_NE(a, b);  // fresh nonce each time
  EXPECT_EQ(crypto::to_text(crypto::open(key, a)), "secret");
  EXPECT_THROW((void)crypto::open(key, std::span(a).first(27)), crypto::Error);
}

TEST(Crypto, HexTable) {
  EXPECT_EQ(crypto::hex_encode(std::string_view("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(crypto::hex_decode("0001ABff"), (crypto::Bytes{0x00, 0x01, 0xab, 0xff}));
  EXPECT_EQ(crypto::hex_decode(""), crypto::Bytes{});
  for (const char* bad : {"0", "0g", "zz", " 00", "0x00"}) EXPECT_FALSE(crypto::hex_decode(bad).has_value()) << bad;
}

TEST(Crypto, Base64Table) {
  // RFC 4648 test vectors.
  struct Case {
    const char* plain;
    const char* b64;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::base64_encode(std::string_view(c.plain)), c.b64);
    const auto d = crypto::base64_decode(c.b64);
    ASSERT_TRUE(d.has_value()) << c.b64;
    EXPECT_EQ(crypto::to_text(*d), c.plain);
  }
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "Z===", "====", "Zg==Zg==", "Zm9-", "Zm8_"})
    EXPECT_FALSE(crypto::base64_decode(bad).has_value()) << bad;

  const crypto::Bytes bin{0xfb, 0xff, 0xbf};
  EXPECT_EQ(crypto::base64_encode(bin), "+/+/");
  EXPECT_EQ(crypto::base64url_encode(bin), "-_-_");
  EXPECT_EQ(crypto::base64url_decode("-_-_"), bin);
  EXPECT_EQ(crypto::base64url_encode(crypto::as_bytes("f")), "Zg");
  EXPECT_FALSE(crypto::base64url_decode("Zg==").has_value());
  EXPECT_FALSE(crypto::base64url_decode("+/+/").has_value());
}

TEST(Crypto, UuidV4) {
  // x: lower-case hex digit; y: one of 8, 9, a, b.
  const std::string_view form = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  const auto matches = [&](const std::string& u) {
    if (u.size() != form.size()) return false;
    for (std::size_t i = 0; i < u.size(); ++i) {
      const char c = u[i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      if (form[i] == 'x'   ? !hex
          : form[i] == 'y' ? std::string_view("89ab").find(c) == std::string_view::npos
                           : c != form[i])
        return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto u = crypto::uuid_v4();
    EXPECT_TRUE(matches(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Crypto, BcryptVerify) {
  const std::string hash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  EXPECT_TRUE(crypto::bcrypt_verify("U*U", hash));
  EXPECT_FALSE(crypto::bcrypt_verify("U*V", hash));
  EXPECT_FALSE(crypto::bcrypt_verify("", hash));
  EXPECT_FALSE(crypto::bcrypt_verify(std::string("U*U\0x", 5), hash));
  EXPECT_FALSE(crypto::bcrypt_verify("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeX"));
  EXPECT_FALSE(crypto::bcrypt_verify("U*U", "$2a$05$short"));
  EXPECT_FALSE(crypto::bcrypt_verify("U*U", ""));
  // Other crypt schemes are not accepted as password hashes.
  EXPECT_FALSE(crypto::bcrypt_verify("password", "$1$saltsalt$qjXMvbEw8oaL.CzflDugX/"));
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constant_time_equal("", ""));
  EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abcd"));
}

// RFC 8032, section 7.1, test 1 (empty message), in both key forms the updater's setting takes.
TEST(Crypto, Ed25519KnownAnswerAndKeyForms) {
  const auto sig = *crypto::hex_decode(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b");
  const std::string raw = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n-----END PUBLIC "
      "KEY-----\n";
  for (const auto& text : {raw, pem}) {
    const auto key = crypto::Ed25519PublicKey::parse(text);
    ASSERT_TRUE(key) << text;
    EXPECT_TRUE(key->verify(sig, ""));
    EXPECT_FALSE(key->verify(sig, "x")) << "another message";
    auto bent = sig;
    bent[10] ^= 1;
    EXPECT_FALSE(key->verify(bent, ""));
    EXPECT_FALSE(key->verify(std::span(sig).first(63), "")) << "a short signature";
  }
  const std::string bad_texts[] = {"", "AAAA", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n",
                                   std::string(44, 'A') + "=="};
  for (const auto& bad : bad_texts) EXPECT_FALSE(crypto::Ed25519PublicKey::parse(bad)) << bad;
}

// A thread signs from the hashed pads of its last key when the key comes again: any other key,
// however close to the last (one byte changed, one byte longer, a prefix), is hashed afresh, and
// another thread keeps its own.
TEST(Crypto, HmacFollowsEveryChangeOfKeyOnAThread) {
  const std::string doc_key = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  const std::string doc_query =
      "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
  struct Case {
    std::string key;
    const char* signature;
  };
  const Case cases[] = {
      {doc_key, "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {doc_key, "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {doc_key.substr(0, 63) + "k", "591adb665603c87fae7491d9c356d2e6c4cb868e398dc7e2c66f02edd5253a6d"},
      {doc_key, "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {doc_key + "X", "bca111a2bd9947a2af82df04e4f347aee0c422259d1b04ff52bdc0bdff30639a"},
      {doc_key + "X", "bca111a2bd9947a2af82df04e4f347aee0c422259d1b04ff52bdc0bdff30639a"},
      {doc_key, "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::hmac_sha256_hex(c.key, doc_query), c.signature) << c.key;
  // A prefix of the last key, then the empty key (the one-shot road) and the last key again.
  const std::string prefix_sig = crypto::hmac_sha256_hex(doc_key.substr(0, 20), doc_query);
  EXPECT_NE(prefix_sig, cases[0].signature);
  EXPECT_EQ(crypto::hex_encode(crypto::hmac_sha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(crypto::hmac_sha256_hex(doc_key, doc_query), cases[0].signature);
  std::string other;
  std::thread([&] { other = crypto::hmac_sha256_hex(doc_key + "X", doc_query); }).join();
  EXPECT_EQ(other, cases[4].signature);
  EXPECT_EQ(crypto::hmac_sha256_hex(doc_key.substr(0, 20), doc_query), prefix_sig);
}
