#pragma once
// Finding registered secrets in a text in one pass (Aho–Corasick over the secrets' bytes).
//
// Contract:
// - `redact` replaces every maximal run of bytes covered by any occurrence of any secret with
//   "***", so overlapping or adjacent secrets leave no fragment behind.
// - Its work is linear in the length of the text whatever the number and length of the secrets:
//   at most 2 automaton steps per byte, each of them bounded (a node has at most 256 edges).
//   Building is linear in the secrets' total length.
// - When every secret is at least kSampledSecretLength bytes long, a text in which no secret's
//   4-byte pieces occur at the sampled positions is answered as it is without any automaton step
//   (most log records hold no secret at all).
// - A scanner is immutable once built and may be used from any number of threads at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::platform {

class SecretScanner {
 public:
  SecretScanner() = default;
  // Empty texts are ignored.
  explicit SecretScanner(const std::vector<std::string>& secrets);

  [[nodiscard]] bool empty() const noexcept { return nodes_.size() <= 1; }
  // `steps`, when given, receives the number of automaton steps taken (for tests and benchmarks).
  [[nodiscard]] std::string redact(std::string_view text, std::size_t* steps = nullptr) const;

 private:
  struct Node {
    std::uint32_t fail = 0;
    std::uint32_t first_edge = kNone;
    std::uint32_t longest = 0;  // length of the longest secret ending here, 0 for none
    std::uint32_t depth = 0;
  };
  struct Edge {
    std::uint32_t child;
    std::uint32_t next;
    unsigned char byte;
  };
  static constexpr std::uint32_t kNone = 0xFFFF'FFFFu;

  // The 4-byte pieces of the secrets, one bit each under a hash (a set bit may also stand for
  // a piece of no secret: the text is then scanned, which is always right).
  static constexpr unsigned kPieceBits = 16;
  static constexpr std::size_t kSampledSecretLength = 8;
  [[nodiscard]] static std::uint32_t piece_slot(const char* at) noexcept;
  [[nodiscard]] bool may_hold_secret(std::string_view text) const noexcept;

  [[nodiscard]] std::uint32_t child(std::uint32_t node, unsigned char byte) const noexcept;
  std::uint32_t add_child(std::uint32_t node, unsigned char byte);

  std::vector<Node> nodes_{Node{}};
  std::vector<Edge> edges_;
  std::uint32_t root_[256] = {};  // the root's edges as a table: it is visited on most bytes
  std::size_t sample_step_ = 0;   // 0: no sampling, every text is scanned
  std::vector<std::uint64_t> pieces_;
};

}  // namespace norvane::platform
