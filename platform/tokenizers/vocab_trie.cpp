#include <algorithm>
#include <bit>

#include "platform/tokenizers/tokenizer_internal.hpp"

namespace platform::tokenizers {

VocabTrie::VocabTrie(const Vocab& vocab) {
  // A node for each distinct prefix of the entries: in sorted order, an entry adds one for each
  // byte past what it shares with the one before.
  std::vector<std::string_view> sorted;
  sorted.reserve(vocab.size());
  for (const auto& [token, id] : vocab) sorted.emplace_back(token);
  std::sort(sorted.begin(), sorted.end());
  std::size_t nodes = 1;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::size_t shared = 0;
    if (i > 0) {
      const std::size_t most = std::min(sorted[i].size(), sorted[i - 1].size());
      while (shared < most && sorted[i][shared] == sorted[i - 1][shared]) ++shared;
    }
    nodes += sorted[i].size() - shared;
  }
  ids_.reserve(nodes);
  // At most half full: an edge into every node but the root.
  const std::size_t size = std::bit_ceil(2 * nodes);
  edges_.resize(size);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const auto& [token, id] : vocab) {
    std::uint32_t node = kRoot;
    for (const char c : token) {
      std::uint32_t next = child(node, static_cast<unsigned char>(c));
      if (next == kNone) {
        next = static_cast<std::uint32_t>(ids_.size());
        ids_.push_back(kNone);
        add((std::uint64_t{node} << 8 | static_cast<unsigned char>(c)) + 1, next);
      }
      node = next;
    }
    ids_[node] = id;
  }
}

void VocabTrie::add(std::uint64_t key, std::uint32_t to) {
  std::size_t at = home(key);
  while (edges_[at].key != 0) at = (at + 1) & (edges_.size() - 1);
  edges_[at] = Edge{key, to};
}

std::uint32_t VocabTrie::child(std::uint32_t node, unsigned char byte) const {
  if (edges_.empty()) return kNone;
  const std::uint64_t key = (std::uint64_t{node} << 8 | byte) + 1;
  for (std::size_t at = home(key);; at = (at + 1) & (edges_.size() - 1)) {
    if (edges_[at].key == key) return edges_[at].to;
    if (edges_[at].key == 0) return kNone;
  }
}

std::uint32_t VocabTrie::walk(std::uint32_t node, std::string_view bytes) const {
  for (const char c : bytes) {
    if (node == kNone) return kNone;
    node = child(node, static_cast<unsigned char>(c));
  }
  return node;
}

}  // namespace platform::tokenizers
