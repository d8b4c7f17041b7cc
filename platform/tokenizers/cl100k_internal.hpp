#pragma once
// Parts of the cl100k encoder: the pattern that cuts text into pieces, the table from token bytes
// to rank, and the merging of one piece. Package-internal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/tokenizers/cl100k.hpp"

namespace platform::tokenizers {

namespace internal {

inline constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

/// The byte length of the piece the encoding's pattern matches at `at` (at least 1): the
/// pattern sees `text` as ending where it ends. Requires: at < text.size().
std::size_t next_piece(std::string_view text, std::size_t at);

/// Polynomial hashes of the prefixes of a text: the hash of any substring follows from two of
/// them in constant time, so a merge hashes no byte twice.
class PrefixHashes {
 public:
  static std::uint64_t step(std::uint64_t h, unsigned char c) { return h * kBase + c + 1; }

  /// Hashes of the prefixes of `text` (the previous text's are dropped, the storage kept).
  void assign(std::string_view text);
  /// The hash of text[begin, end), as the hash of a string of those bytes would be.
  /// Requires: begin <= end <= the text's length, end - begin < powers.size().
  std::uint64_t of(std::size_t begin, std::size_t end,
                   const std::vector<std::uint64_t>& powers) const {
    return prefix_[end] - prefix_[begin] * powers[end - begin];
  }

  static constexpr std::uint64_t kBase = 0x100000001B3ull;

 private:
  std::vector<std::uint64_t> prefix_;  // prefix_[i] is the hash of text[0, i)
};

/// Token bytes to rank, by open addressing over the polynomial hash.
///
/// Thread-safety: immutable after construction.
class RankTable {
 public:
  RankTable() = default;
  /// `bytes` holds the tokens back to back, token r at [starts[r], starts[r + 1]); both are
  /// borrowed and must outlive the table. A token given twice is found at its lower rank.
  RankTable(std::string_view bytes, const std::vector<std::uint32_t>& starts);

  /// The rank of `token`, or kNoRank.
  std::uint32_t find(std::string_view token) const;
  /// The same for a token whose hash is `hash`.
  std::uint32_t find(std::string_view token, std::uint64_t hash) const;
  /// The length of the longest token: nothing longer has a rank.
  std::size_t longest() const { return powers_.size() - 1; }
  /// kBase^i for every i up to longest().
  const std::vector<std::uint64_t>& powers() const { return powers_; }

 private:
  struct Slot {
    std::uint32_t rank = kNoRank;
    std::uint32_t tag = 0;  // more bits of the hash, to skip most other tokens unread
  };
  std::size_t home(std::uint64_t hash) const { return (hash * kMix) >> shift_; }
  static std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
  }
  static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;

  std::string_view bytes_;
  const std::vector<std::uint32_t>* starts_ = nullptr;
  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  std::vector<std::uint64_t> powers_{1};
};

/// Storage reused from piece to piece of one encoding.
struct MergeScratch {
  PrefixHashes hashes;
  std::vector<std::uint32_t> end;   // end[i]: end of the part starting at i, kGone once merged
  std::vector<std::uint32_t> prev;  // start of the part before the one starting at i
  struct Pair {
    std::uint32_t rank;
    std::uint32_t left;  // start of the left part
    std::uint32_t pair_end;
  };
  std::vector<Pair> heap;
};

using TokenVisitor = std::function<bool(std::uint32_t id, std::size_t length)>;

}  // namespace internal

struct Cl100k::Tables {
  std::string bytes;                  // every token's bytes, by rank, back to back
  std::vector<std::uint32_t> starts;  // token r is bytes[starts[r], starts[r + 1])
  internal::RankTable ranks;
  std::uint32_t byte_ranks[256];  // the rank of each single byte
  std::unordered_map<std::uint32_t, std::string> special_by_id;
  std::unordered_map<std::string, std::uint32_t> special_by_name;

  std::string_view token(std::uint32_t rank) const {
    return std::string_view(bytes).substr(starts[rank], starts[rank + 1] - starts[rank]);
  }
};

namespace internal {

using PieceMerger = std::function<bool(std::string_view piece, std::size_t at)>;

/// Cuts `text` into the encoding's pieces, each ending within 4096 bytes, and visits the tokens
/// of each in order: a piece that is a token whole at once, any other through `merge` (called
/// with the piece and its offset in `text`), which visits them itself. False when a visitor
/// asked to stop.
bool encode_pieces(const Cl100k::Tables& t, std::string_view text, const TokenVisitor& visit,
                   const PieceMerger& merge);

/// Merges `piece`'s bytes pair by pair, lowest rank first (the leftmost of equal ranks), and
/// visits the resulting tokens; false when the visitor asked to stop. `scratch` is storage only.
/// Requires: the piece is shorter than 2^32 - 1 bytes.
bool merge_piece(const Cl100k::Tables& t, std::string_view piece, MergeScratch& scratch,
                 const TokenVisitor& visit);

}  // namespace internal
}  // namespace platform::tokenizers
