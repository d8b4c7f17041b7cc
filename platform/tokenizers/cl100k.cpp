/*
 * Turns an embedded binary table into lookup structures and uses them to encode and decode text.
 * Loading reads a header, then the ranked tokens, whose position in the table is their id, then
 * the special tokens, and any short read ends it with an error. Encoding walks the text piece by
 * piece: a piece that is itself a token is visited at once, any other goes to a merge callback,
 * and a false from either ends the walk.
 */
#include "platform/tokenizers/cl100k.hpp"

#include <algorithm>
#include <string>

#include "platform/tokenizers/cl100k_internal.hpp"

extern "C" const unsigned char zorv_cl100k_table_begin[];
extern "C" const unsigned char zorv_cl100k_table_end[];

namespace platform::tokenizers {

namespace {

using internal::kNoRank;
constexpr std::size_t kMaxPiece = 4096;

class Reader {
 public:
  Reader(const unsigned char* begin, const unsigned char* end) : at_(begin), end_(end) {}
  bool u32(std::uint32_t& v) {
    // The remaining length is compared first, so no pointer past the end is ever formed. Values
    // are little-endian: bytes 01 02 00 00 read as 513.
    if (end_ - at_ < 4) return false;
    v = std::uint32_t{at_[0]} | (std::uint32_t{at_[1]} << 8) | (std::uint32_t{at_[2]} << 16) |
        (std::uint32_t{at_[3]} << 24);
    at_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (static_cast<std::size_t>(end_ - at_) < n) return false;
    out.assign(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return true;
  }
  bool bytes16(std::string& out) {
    out.clear();
    return append16(out);
  }
  // Appends a string of a 16-bit length.
  bool append16(std::string& out) {
    if (end_ - at_ < 2) return false;
    const std::size_t n = std::size_t{at_[0]} | (std::size_t{at_[1]} << 8);
    // Checked before anything is appended or advanced, so a failed read leaves both `out` and the
    // position as they were.
    if (static_cast<std::size_t>(end_ - at_ - 2) < n) return false;
    out.append(reinterpret_cast<const char*>(at_ + 2), n);
    at_ += 2 + n;
    return true;
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

}  // namespace

Result<Cl100k> Cl100k::load() {
  auto tables = std::make_shared<Tables>();
  Reader r(zorv_cl100k_table_begin, zorv_cl100k_table_end);
  std::string magic;
  std::uint32_t count = 0;
  if (!r.bytes(4, magic) || magic != "CLK1" || !r.u32(count)) {
    return std::unexpected(Error("cl100k table: bad header"));
  }
  // Widened before adding 1, so the largest count cannot wrap to 0. The leading 0 gives each token
  // both bounds: lengths 1, 1, 2 yield starts 0, 1, 2, 4.
  tables->starts.reserve(std::size_t{count} + 1);
  tables->starts.push_back(0);
  for (std::uint32_t rank = 0; rank < count; ++rank) {
    // The size check keeps every end offset within 32 bits, so the cast below loses nothing.
    if (!r.append16(tables->bytes) || tables->bytes.size() > kNoRank) {
      return std::unexpected(Error("cl100k table: truncated ranks"));
    }
    tables->starts.push_back(static_cast<std::uint32_t>(tables->bytes.size()));
  }
  // The rank table borrows both containers, so they must be complete here and stay unchanged, at
  // the same address, afterwards; the shared heap allocation keeps them in place.
  tables->ranks = internal::RankTable(tables->bytes, tables->starts);
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    const std::string_view one(reinterpret_cast<const char*>(&byte), 1);
    tables->byte_ranks[b] = tables->ranks.find(one);
    // Merging starts from single bytes and visits whatever parts remain, so a byte without a rank
    // would surface as the id kNoRank.
    if (tables->byte_ranks[b] == kNoRank) {
      return std::unexpected(Error("cl100k table: a single byte has no rank"));
    }
  }
  std::uint32_t specials = 0;
  if (!r.u32(specials)) return std::unexpected(Error("cl100k table: truncated specials"));
  for (std::uint32_t i = 0; i < specials; ++i) {
    std::uint32_t id = 0;
    std::string name;
    if (!r.u32(id) || !r.bytes16(name))
      return std::unexpected(Error("cl100k table: truncated specials"));
    tables->special_by_id.emplace(id, name);
    tables->special_by_name.emplace(name, id);
  }
  return Cl100k(std::move(tables));
}

namespace internal {

bool encode_pieces(const Cl100k::Tables& t, std::string_view text, const TokenVisitor& visit,
                   const PieceMerger& merge) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Pieces end within kMaxPiece bytes (at a character boundary): no real word is that long,
    // and a longer one would cost its whole length before an early stop could stop it.
    std::size_t limit = std::min(text.size(), at + kMaxPiece);
    // Steps back off UTF-8 continuation bytes: with `at` 0 and a three-byte character at 4095,
    // limit goes from 4096 to 4095. Stopping at at + 1 keeps the piece non-empty even in a run of
    // stray continuation bytes.
    while (limit < text.size() && limit > at + 1 &&
           (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
      --limit;
    }
    const std::size_t n = next_piece(text.substr(0, limit), at);
    const std::string_view piece = text.substr(at, n);
    const std::uint32_t rank = t.ranks.find(piece);
    if (rank != kNoRank ? !visit(rank, n) : !merge(piece, at)) return false;
    at += n;
  }
  return true;
}

}  // namespace internal

void Cl100k::encode_ordinary(std::string_view text,
                             const std::function<bool(std::uint32_t, std::size_t)>& visit) const {
  const Tables& t = *tables_;
  // Lives outside the callback so that its vectors keep their capacity from one piece to the next.
  internal::MergeScratch scratch;
  internal::encode_pieces(t, text, visit, [&](std::string_view piece, std::size_t) {
    return internal::merge_piece(t, piece, scratch, visit);
  });
}

std::vector<std::uint32_t> Cl100k::encode_ordinary(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  encode_ordinary(text, [&](std::uint32_t id, std::size_t) {
    ids.push_back(id);
    return true;
  });
  return ids;
}

std::optional<std::string_view> Cl100k::decode_token(std::uint32_t id) const {
  // Ranked ids are tried first, so a special token with an id below rank_count() would be hidden.
  // The returned view points into the shared tables and lasts only while some copy holds them.
  if (id < rank_count()) return tables_->token(id);
  if (auto it = tables_->special_by_id.find(id); it != tables_->special_by_id.end()) {
    return std::string_view(it->second);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Cl100k::special_token(std::string_view name) const {
  auto it = tables_->special_by_name.find(std::string(name));
  if (it == tables_->special_by_name.end()) return std::nullopt;
  return it->second;
}

// `starts` has one entry more than there are tokens.
std::size_t Cl100k::rank_count() const { return tables_->starts.size() - 1; }

}  // namespace platform::tokenizers
