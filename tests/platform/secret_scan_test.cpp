#include "platform/secret_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace norvane::platform {
namespace {

// The plain definition: every byte of every occurrence hidden, each hidden run one "***".
std::string reference_redact(const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<bool> hidden(text.size(), false);
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 1))
      for (std::size_t i = pos; i < pos + s.size(); ++i) hidden[i] = true;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) out += text[i];
    else if (i == 0 || !hidden[i - 1]) out += "***";
  }
  return out;
}

TEST(SecretScanner, HidesWhatThePlainDefinitionHides) {
  struct Case {
    std::vector<std::string> secrets;
    std::string text;
    std::string out;
  };
  const Case cases[] = {
      {{"abcdef", "defghi"}, "x abcdefghi y abc", "x *** y abc"},
      {{"abc", "abc"}, "abcabc", "***"},
      {{"aa"}, "aaa b aa", "*** b ***"},
      {{"bc", "abcd"}, "abcx abcd", "a***x ***"},  // a short secret inside a longer one's prefix
      {{"he", "she", "his", "hers"}, "ushers", "u***"},
      {{"", "k"}, "kkk-", "***-"},
      {{std::string("\xff\x00z", 3)}, std::string("a\xff\x00z", 4), "a***"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretScanner(c.secrets).redact(c.text), c.out) << c.text;
    EXPECT_EQ(reference_redact(c.text, c.secrets), c.out) << c.text;
  }
  EXPECT_TRUE(SecretScanner({""}).empty());
  EXPECT_EQ(SecretScanner().redact("plain"), "plain");

  // Random secrets and texts over a small alphabet, where overlaps and shared prefixes abound.
  std::mt19937 rng(7);
  const auto word = [&](std::size_t max) {
    std::string w(1 + rng() % max, 'a');
    for (char& ch : w) ch = static_cast<char>('a' + rng() % 3);
    return w;
  };
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> secrets;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) secrets.push_back(word(5));
    const std::string text = word(40);
    ASSERT_EQ(SecretScanner(secrets).redact(text), reference_redact(text, secrets)) << text;
  }
}

// The work of a scan depends on the text only: a 1 MB secret and 2 MB texts built to make a
// per-secret search revisit every byte a million times cost at most two steps a byte.
TEST(SecretScanner, WorkIsLinearInTheTextWhateverTheSecrets) {
  const std::string long_secret(1'000'000, 'a');
  std::vector<std::string> many;  // 200 secrets sharing one long prefix
  for (int i = 0; i < 200; ++i) many.push_back(std::string(static_cast<std::size_t>(i + 1), 'a') + "b");
  const std::string almost(999'999, 'a');
  const std::string texts[] = {std::string(2'000'000, 'a'), almost + "x" + almost + "x", std::string(2'000'000, 'b')};
  std::vector<std::string> long_and_short{long_secret, "ab", "ba"};
  for (const std::vector<std::string>* secrets : {&many, &long_and_short}) {
    const SecretScanner scanner(*secrets);
    for (const auto& text : texts) {
      std::size_t steps = 0;
      (void)scanner.redact(text, &steps);
      EXPECT_LE(steps, 2 * text.size());
    }
  }
  std::size_t steps = 0;
  EXPECT_EQ(SecretScanner({long_secret}).redact("x" + long_secret + "x", &steps), "x***x");
  EXPECT_LE(steps, 2 * (long_secret.size() + 2));
}

// A text is scanned only when one of the sampled 4-byte windows is a piece of a secret; the
// sampling step follows from the shortest secret. Each secret, alone and beside a shorter one,
// is found at every offset of texts of several lengths, and a text without any piece costs no
// automaton step.
TEST(SecretScanner, SampledTextsStillShowEverySecretAtEveryOffset) {
  struct Case {
    std::vector<std::string> secrets;
    std::size_t placed;  // index of the secret placed in the text
  };
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {{"abcdefgh"}, 0},               // the shortest registered length: windows every 5 bytes
      {{"abcdefghi"}, 0},              // 6
      {{"k3y-Secret-13"}, 0},          // 10
      {{hex}, 0},                      // 61
      {{"zyxwvuts", hex}, 1},          // the long one sampled at the short one's step
      {{hex, "QWERTYUIOPASDFGH"}, 0},  // the step of the shortest, whatever the order
      {{"abc", "abcdefghijkl"}, 1},    // a secret under 8 bytes: every text is scanned
  };
  for (const auto& c : cases) {
    const SecretScanner scanner(c.secrets);
    const std::string& secret = c.secrets[c.placed];
    for (const std::size_t length : {secret.size(), secret.size() + 1, secret.size() + 7, 3 * secret.size() + 5}) {
      for (std::size_t at = 0; at + secret.size() <= length; ++at) {
        std::string text(length, '.');
        text.replace(at, secret.size(), secret);
        ASSERT_EQ(scanner.redact(text), reference_redact(text, c.secrets))
            << secret << " at " << at << " of " << length;
      }
    }
  }
  std::size_t steps = 1;
  EXPECT_EQ(SecretScanner({hex}).redact("✅ order placed: BTCUSDT 0.001 @ 60000", &steps),
            "✅ order placed: BTCUSDT 0.001 @ 60000");
  EXPECT_EQ(steps, 0u);
  EXPECT_EQ(SecretScanner({hex}).redact("key " + hex.substr(0, 63), &steps), "key " + hex.substr(0, 63));
  EXPECT_GT(steps, 0u) << "a text with a piece of the secret is scanned";
}

}  // namespace
}  // namespace norvane::platform
