// The rank table and the merging of one piece.
#include <algorithm>
#include <bit>

#include "platform/tokenizers/cl100k_internal.hpp"

namespace platform::tokenizers::internal {

namespace {

constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();

// The heap's order: lowest rank first, then leftmost.
struct Later {
  bool operator()(const MergeScratch::Pair& a, const MergeScratch::Pair& b) const {
    return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
  }
};

// Tokens are short: a loop beats a call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void PrefixHashes::assign(std::string_view text) {
  prefix_.resize(text.size() + 1);
  std::uint64_t h = 0;
  prefix_[0] = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    h = step(h, static_cast<unsigned char>(text[i]));
    prefix_[i + 1] = h;
  }
}

RankTable::RankTable(std::string_view bytes, const std::vector<std::uint32_t>& starts)
    : bytes_(bytes), starts_(&starts) {
  const std::size_t count = starts.size() - 1;
  // At most half full, so a miss ends within a slot or two.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * count, 2));
  slots_.resize(size);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  std::size_t longest = 0;
  for (std::uint32_t rank = 0; rank < count; ++rank) {
    const std::string_view token = bytes.substr(starts[rank], starts[rank + 1] - starts[rank]);
    longest = std::max(longest, token.size());
    std::uint64_t h = 0;
    for (const char c : token) h = PrefixHashes::step(h, static_cast<unsigned char>(c));
    std::size_t at = home(h);
    while (slots_[at].rank != kNoRank) at = (at + 1) & (size - 1);
    slots_[at] = Slot{rank, tag_of(h)};
  }
  powers_.resize(longest + 1);
  for (std::size_t i = 1; i <= longest; ++i) powers_[i] = powers_[i - 1] * PrefixHashes::kBase;
}

std::uint32_t RankTable::find(std::string_view token) const {
  if (token.size() > longest()) return kNoRank;
  std::uint64_t h = 0;
  for (const char c : token) h = PrefixHashes::step(h, static_cast<unsigned char>(c));
  return find(token, h);
}

std::uint32_t RankTable::find(std::string_view token, std::uint64_t hash) const {
  if (token.size() > longest()) return kNoRank;
  const std::uint32_t tag = tag_of(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = home(hash);; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.rank == kNoRank) return kNoRank;
    if (slot.tag != tag) continue;
    const std::uint32_t start = (*starts_)[slot.rank];
    if ((*starts_)[slot.rank + 1] - start == token.size() &&
        same_bytes(bytes_.data() + start, token.data(), token.size())) {
      return slot.rank;
    }
  }
}

namespace {

std::uint32_t rank_in(const Cl100k::Tables& t, std::string_view piece, const PrefixHashes& h,
                      std::uint32_t begin, std::uint32_t end) {
  if (end - begin > t.ranks.longest()) return kNoRank;
  return t.ranks.find(piece.substr(begin, end - begin), h.of(begin, end, t.ranks.powers()));
}

// A short piece: its parts in an array, the lowest pair found by a scan, which beats a heap's
// upkeep for the few parts of a word.
constexpr std::uint32_t kShortPiece = 64;

bool merge_short(const Cl100k::Tables& t, std::string_view piece, const PrefixHashes& h,
                 const TokenVisitor& visit) {
  const auto n = static_cast<std::uint32_t>(piece.size());
  std::uint32_t start[kShortPiece + 1];
  std::uint32_t part[kShortPiece];  // the rank of each part
  std::uint32_t pair[kShortPiece];  // the rank of each part with the next
  for (std::uint32_t i = 0; i < n; ++i) {
    start[i] = i;
    part[i] = t.byte_ranks[static_cast<unsigned char>(piece[i])];
    pair[i] = i + 1 < n ? rank_in(t, piece, h, i, i + 2) : kNoRank;
  }
  start[n] = n;
  std::uint32_t count = n;
  while (true) {
    std::uint32_t k = 0;
    for (std::uint32_t i = 1; i + 1 < count; ++i) {
      if (pair[i] < pair[k]) k = i;
    }
    if (count < 2 || pair[k] == kNoRank) break;
    part[k] = pair[k];
    --count;
    for (std::uint32_t i = k + 1; i < count; ++i) {
      start[i] = start[i + 1];
      part[i] = part[i + 1];
      pair[i] = pair[i + 1];
    }
    start[count] = n;
    pair[k] = k + 1 < count ? rank_in(t, piece, h, start[k], start[k + 2]) : kNoRank;
    if (k > 0) pair[k - 1] = rank_in(t, piece, h, start[k - 1], start[k + 1]);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!visit(part[i], start[i + 1] - start[i])) return false;
  }
  return true;
}

}  // namespace

// Parts are linked by their start offsets. The candidate pairs sit in a heap, so a piece of n
// bytes costs n log n rather than n squared; a pair that an earlier merge changed is skipped
// when it comes up.
bool merge_piece(const Cl100k::Tables& t, std::string_view piece, MergeScratch& s,
                 const TokenVisitor& visit) {
  s.hashes.assign(piece);
  if (piece.size() <= kShortPiece) return merge_short(t, piece, s.hashes, visit);
  const auto n = static_cast<std::uint32_t>(piece.size());
  s.end.resize(n);
  s.prev.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) s.end[i] = i + 1, s.prev[i] = i == 0 ? kGone : i - 1;
  s.heap.clear();
  const auto rank_of = [&](std::uint32_t begin, std::uint32_t end) {
    return rank_in(t, piece, s.hashes, begin, end);
  };
  const auto offer = [&](std::uint32_t left) {
    if (left == kGone || s.end[left] >= n) return;
    const std::uint32_t pair_end = s.end[s.end[left]];
    const std::uint32_t rank = rank_of(left, pair_end);
    if (rank == kNoRank) return;
    s.heap.push_back({rank, left, pair_end});
    std::push_heap(s.heap.begin(), s.heap.end(), Later{});
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (const std::uint32_t rank = rank_of(i, i + 2); rank != kNoRank)
      s.heap.push_back({rank, i, i + 2});
  }
  std::make_heap(s.heap.begin(), s.heap.end(), Later{});
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), Later{});
    const MergeScratch::Pair top = s.heap.back();
    s.heap.pop_back();
    const std::uint32_t left = top.left;
    if (s.end[left] == kGone || s.end[left] >= n || s.end[s.end[left]] != top.pair_end) continue;
    const std::uint32_t right = s.end[left];
    s.end[left] = s.end[right];
    s.end[right] = kGone;
    if (s.end[left] < n) s.prev[s.end[left]] = left;
    offer(left);
    offer(s.prev[left]);
  }
  for (std::uint32_t i = 0; i < n; i = s.end[i]) {
    // Every single byte is ranked, so every part is.
    if (!visit(rank_of(i, s.end[i]), s.end[i] - i)) return false;
  }
  return true;
}

}  // namespace platform::tokenizers::internal
