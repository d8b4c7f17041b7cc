// Slices of one text, encoded with the tokens of the pieces merged for earlier slices.
//
// A piece of a slice often overlaps a remembered piece x whose merge gave the tokens t1..tk:
// the same piece cut shorter by a slice's end, or, where pieces end at the length limit, the
// piece that began a little before it. Merging lowest rank first has two properties that make
// such a piece cheap:
// - a merge never crosses the boundaries between its result's tokens, so each adjacent pair of
//   them is the merge of the pair's own bytes; and conversely, a sequence of tokens in which
//   every adjacent pair is the merge of its own bytes is the merge of all of its bytes;
// - hence the piece's merge is the merge of its bytes before some ti, then ti..tj, then the
//   merge of its bytes after tj, whenever both junctions are such pairs. The ti and tj nearest
//   to the piece's ends nearly always do, so only the bytes near its ends are merged.
#include <algorithm>
#include <map>

#include "platform/tokenizers/cl100k_internal.hpp"

namespace platform::tokenizers {

namespace {

// Token ids remembered before the pieces behind the slice are forgotten (512 KiB).
constexpr std::size_t kRemembered = std::size_t{1} << 17;
// Junctions tried at either end before a piece is merged whole.
constexpr std::size_t kJunctions = 8;
// Tokens at the end of a remembered piece not taken where the piece read goes on past it.
constexpr std::size_t kCutTokens = 2;

}  // namespace

struct Cl100k::SliceEncoder::Memo {
  struct Piece {
    std::uint32_t length;
    std::uint32_t first;  // its tokens are ids[first, first + count)
    std::uint32_t count;
  };

  std::shared_ptr<const Tables> tables;
  std::string_view text;
  internal::MergeScratch scratch;
  std::map<std::size_t, Piece> pieces;  // by offset in the text
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> found, head, tail, junction;

  std::size_t length_of(std::uint32_t id) const { return tables->token(id).size(); }
  void merge(std::string_view piece, std::vector<std::uint32_t>& out);
  bool is_junction(std::uint32_t left, std::string_view bytes);
  bool from_remembered(std::size_t at, std::string_view piece);
  bool encode_piece(std::string_view piece, std::size_t at, const internal::TokenVisitor& visit);
  void forget_before(std::size_t offset);
};

// Appends the merge of `piece` (never looked up whole: the properties above hold for merges).
void Cl100k::SliceEncoder::Memo::merge(std::string_view piece, std::vector<std::uint32_t>& out) {
  internal::merge_piece(*tables, piece, scratch, [&](std::uint32_t id, std::size_t) {
    out.push_back(id);
    return true;
  });
}

// True when `bytes`, token `left` and one more, merge to those two tokens.
bool Cl100k::SliceEncoder::Memo::is_junction(std::uint32_t left, std::string_view bytes) {
  junction.clear();
  merge(bytes, junction);
  return junction.size() == 2 && junction.front() == left;
}

// The merge of `piece` (at offset `at` of the text) into `found`, from the remembered piece
// that starts last at or before it; false when it does not overlap the piece or no junction
// within reach passed.
bool Cl100k::SliceEncoder::Memo::from_remembered(std::size_t at, std::string_view piece) {
  auto it = pieces.upper_bound(at);
  if (it == pieces.begin()) return false;
  --it;
  if (it->first + it->second.length <= at) return false;
  const std::uint32_t* tokens = ids.data() + it->second.first;
  const std::size_t count = it->second.count;
  // The remembered tokens tokens[i, j) lie within the piece, at [begin, end) of it.
  std::size_t i = 0, begin = it->first;
  while (i < count && begin < at) begin += length_of(tokens[i++]);
  begin -= at;
  std::size_t j = i, end = begin;
  while (j < count && end + length_of(tokens[j]) <= piece.size()) end += length_of(tokens[j++]);
  // Where this piece goes on past the remembered one, that one's last tokens were merged
  // without the bytes after them; they seldom stand.
  if (j == count && end < piece.size()) {
    for (std::size_t d = 0; d < kCutTokens && j > i; ++d) end -= length_of(tokens[--j]);
  }
  head.clear();
  for (std::size_t tried = 0; begin > 0; ++tried, begin += length_of(tokens[i++])) {
    if (i >= j || tried == kJunctions) return false;
    head.clear();
    merge(piece.substr(0, begin), head);
    const std::size_t last = length_of(head.back());
    if (is_junction(head.back(), piece.substr(begin - last, last + length_of(tokens[i])))) break;
  }
  tail.clear();
  for (std::size_t tried = 0; end < piece.size(); ++tried, end -= length_of(tokens[--j])) {
    if (i >= j || tried == kJunctions) return false;
    tail.clear();
    merge(piece.substr(end), tail);
    const std::size_t last = length_of(tokens[j - 1]);
    if (is_junction(tokens[j - 1], piece.substr(end - last, last + length_of(tail.front())))) break;
  }
  if (i >= j) return false;
  found.assign(head.begin(), head.end());
  found.insert(found.end(), tokens + i, tokens + j);
  found.insert(found.end(), tail.begin(), tail.end());
  return true;
}

bool Cl100k::SliceEncoder::Memo::encode_piece(std::string_view piece, std::size_t at,
                                              const internal::TokenVisitor& visit) {
  const auto it = pieces.find(at);
  if (it != pieces.end() && it->second.length == piece.size()) {
    found.assign(ids.begin() + it->second.first, ids.begin() + it->second.first + it->second.count);
  } else {
    if (!from_remembered(at, piece)) {
      found.clear();
      merge(piece, found);
    }
    // A longer piece at the same place serves more slices than this one.
    if (it == pieces.end() || it->second.length < piece.size()) {
      if (ids.size() + found.size() > kRemembered) forget_before(at);
      pieces[at] =
          Piece{static_cast<std::uint32_t>(piece.size()), static_cast<std::uint32_t>(ids.size()),
                static_cast<std::uint32_t>(found.size())};
      ids.insert(ids.end(), found.begin(), found.end());
    }
  }
  for (const std::uint32_t id : found) {
    if (!visit(id, length_of(id))) return false;
  }
  return true;
}

// Chunkers move forward: the pieces that end before `offset` are the ones to drop.
void Cl100k::SliceEncoder::Memo::forget_before(std::size_t offset) {
  auto keep = pieces.upper_bound(offset);
  if (keep != pieces.begin()) --keep;
  pieces.erase(pieces.begin(), keep);
  std::vector<std::uint32_t> kept;
  for (auto& [at, piece] : pieces) {
    const auto first = ids.begin() + piece.first;
    piece.first = static_cast<std::uint32_t>(kept.size());
    kept.insert(kept.end(), first, first + piece.count);
  }
  ids = std::move(kept);
  if (ids.size() > kRemembered / 2) {
    pieces.clear();
    ids.clear();
  }
}

Cl100k::SliceEncoder::SliceEncoder(const Cl100k& encoder, std::string_view text)
    : memo_(std::make_unique<Memo>()) {
  memo_->tables = encoder.tables_;
  memo_->text = text;
}

Cl100k::SliceEncoder::~SliceEncoder() = default;
Cl100k::SliceEncoder::SliceEncoder(SliceEncoder&&) noexcept = default;
Cl100k::SliceEncoder& Cl100k::SliceEncoder::operator=(SliceEncoder&&) noexcept = default;

void Cl100k::SliceEncoder::encode(std::size_t offset, std::size_t length,
                                  const std::function<bool(std::uint32_t, std::size_t)>& visit) {
  Memo& m = *memo_;
  internal::encode_pieces(*m.tables, m.text.substr(offset, length), visit,
                          [&](std::string_view piece, std::size_t at) {
                            return m.encode_piece(piece, offset + at, visit);
                          });
}

}  // namespace platform::tokenizers
