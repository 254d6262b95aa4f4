#include "platform/secret_scan.hpp"

#include <algorithm>
#include <cstring>
#include <deque>

namespace norvane::platform {

std::uint32_t SecretScanner::child(std::uint32_t node, unsigned char byte) const noexcept {
  if (node == 0) return root_[byte] != 0 ? root_[byte] : kNone;
  for (std::uint32_t e = nodes_[node].first_edge; e != kNone; e = edges_[e].next) {
    if (edges_[e].byte == byte) return edges_[e].child;
  }
  return kNone;
}

std::uint32_t SecretScanner::add_child(std::uint32_t node, unsigned char byte) {
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  Node n;
  n.depth = nodes_[node].depth + 1;
  nodes_.push_back(n);
  if (node == 0) {
    root_[byte] = id;
  } else {
    edges_.push_back(Edge{id, nodes_[node].first_edge, byte});
    nodes_[node].first_edge = static_cast<std::uint32_t>(edges_.size() - 1);
  }
  return id;
}

std::uint32_t SecretScanner::piece_slot(const char* at) noexcept {
  std::uint32_t piece = 0;
  std::memcpy(&piece, at, sizeof piece);
  return (piece * 2654435761u) >> (32 - kPieceBits);
}

// Which text positions are sampled, and why no secret can hide between them: let k = m_min - 3,
// m_min the length of the shortest secret (at least 8, so k >= 5). A secret of length m >= m_min
// found at text position p covers the 4-byte windows starting at p, p + 1, ..., p + m - 4: m - 3
// consecutive positions, and m - 3 >= k. Any k consecutive integers hold a multiple of k, so one
// of those windows starts at a multiple q of k, and the text's 4 bytes there are the secret's
// own piece at offset q - p, whose bit is set. The window ends at q + 3 <= p + m - 1, inside the
// text. So when no window at 0, k, 2k, ... (each wholly inside the text) has its bit set, the
// text holds no secret.
bool SecretScanner::may_hold_secret(std::string_view text) const noexcept {
  if (sample_step_ == 0) return true;
  for (std::size_t q = 0; q + 4 <= text.size(); q += sample_step_) {
    const std::uint32_t slot = piece_slot(text.data() + q);
    if ((pieces_[slot / 64] >> (slot % 64)) & 1u) return true;
  }
  return false;
}

SecretScanner::SecretScanner(const std::vector<std::string>& secrets) {
  std::size_t shortest = 0;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    shortest = shortest == 0 ? s.size() : std::min(shortest, s.size());
  }
  if (shortest >= kSampledSecretLength) {
    sample_step_ = shortest - 3;
    pieces_.assign((std::size_t{1} << kPieceBits) / 64, 0);
    for (const auto& s : secrets) {
      for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
        const std::uint32_t slot = piece_slot(s.data() + i);
        pieces_[slot / 64] |= std::uint64_t{1} << (slot % 64);
      }
    }
  }
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    std::uint32_t node = 0;
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      const std::uint32_t next = child(node, b);
      node = next != kNone ? next : add_child(node, b);
    }
    nodes_[node].longest = nodes_[node].depth;
  }
  // Failure links breadth first: a node's link is the longest proper suffix of its path that is
  // also a path, so every node's `longest` also covers secrets that end inside it.
  std::deque<std::uint32_t> queue;
  for (unsigned b = 0; b < 256; ++b) {
    if (root_[b] != 0) queue.push_back(root_[b]);
  }
  const auto visit = [&](std::uint32_t parent, unsigned char b, std::uint32_t v) {
    std::uint32_t f = nodes_[parent].fail;
    std::uint32_t target = kNone;
    while (true) {
      target = child(f, b);
      if (target != kNone || f == 0) break;
      f = nodes_[f].fail;
    }
    nodes_[v].fail = target != kNone ? target : 0;
    nodes_[v].longest = std::max(nodes_[v].longest, nodes_[nodes_[v].fail].longest);
    queue.push_back(v);
  };
  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    for (std::uint32_t e = nodes_[u].first_edge; e != kNone; e = edges_[e].next)
      visit(u, edges_[e].byte, edges_[e].child);
  }
}

std::string SecretScanner::redact(std::string_view text, std::size_t* steps) const {
  std::size_t work = 0;
  // For each end position, the earliest start of a secret ending there (kNone: none).
  std::vector<std::uint32_t> start_at;
  std::uint32_t state = 0;
  if (!empty() && may_hold_secret(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      std::uint32_t next;
      while ((next = child(state, b)) == kNone && state != 0) {
        state = nodes_[state].fail;
        ++work;
      }
      state = next != kNone ? next : 0;
      ++work;
      if (const std::uint32_t len = nodes_[state].longest; len != 0) {
        if (start_at.empty()) start_at.assign(text.size(), kNone);
        start_at[i] = static_cast<std::uint32_t>(i + 1 - len);
      }
    }
  }
  if (steps != nullptr) *steps = work;
  if (start_at.empty()) return std::string(text);

  // A byte is hidden when some secret ending at or after it starts at or before it; one pass
  // from the right keeps the earliest start seen so far.
  std::vector<bool> hidden(text.size(), false);
  std::uint64_t earliest = UINT64_MAX;
  for (std::size_t j = text.size(); j-- > 0;) {
    if (start_at[j] != kNone) earliest = std::min<std::uint64_t>(earliest, start_at[j]);
    hidden[j] = earliest <= j;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "***";
    }
  }
  return out;
}

}  // namespace norvane::platform
