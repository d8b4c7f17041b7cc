#include "platform/tokenizers/cl100k.hpp"

#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/tokenizers/unicode_internal.hpp"

extern "C" const unsigned char zorv_cl100k_table_begin[];
extern "C" const unsigned char zorv_cl100k_table_end[];

namespace platform::tokenizers {

namespace {

using internal::decode_utf8;
using internal::is_letter;
using internal::is_number;
using internal::is_white_space;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kGone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMaxPiece = 4096;

}  // namespace

struct Cl100k::Tables {
  std::vector<std::string> tokens;  // by rank
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ranks;
  std::unordered_map<std::uint32_t, std::string> special_by_id;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> special_by_name;

  std::uint32_t rank(std::string_view bytes) const {
    auto it = ranks.find(bytes);
    return it == ranks.end() ? kNoRank : it->second;
  }
};

namespace {

class Reader {
 public:
  Reader(const unsigned char* begin, const unsigned char* end) : at_(begin), end_(end) {}
  bool u32(std::uint32_t& v) {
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
    if (end_ - at_ < 2) return false;
    const std::size_t n = std::size_t{at_[0]} | (std::size_t{at_[1]} << 8);
    at_ += 2;
    return bytes(n, out);
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

// Character at `at` and its length; length 0 at the end of the text.
struct Char {
  char32_t c = 0;
  std::size_t len = 0;
};
Char char_at(std::string_view s, std::size_t at) {
  Char ch;
  if (at < s.size()) ch.c = decode_utf8(s, at, ch.len);
  return ch;
}

bool is_crlf(char32_t c) { return c == '\r' || c == '\n'; }

// The pattern's alternatives, tried in order at `at`; each returns the match length or 0.
// 1: an apostrophe contraction ('s 't 're 've 'm 'll 'd, any letter case).
std::size_t match_contraction(std::string_view s, std::size_t at) {
  if (s[at] != '\'' || at + 1 >= s.size()) return 0;
  const auto lower = [&](std::size_t i) {
    return i < s.size() ? static_cast<char>(s[i] | 0x20) : '\0';
  };
  const char a = lower(at + 1);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  const char b = lower(at + 2);
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
  return 0;
}

std::size_t letters_from(std::string_view s, std::size_t at) {
  std::size_t end = at;
  for (Char ch = char_at(s, end); ch.len != 0 && is_letter(ch.c); ch = char_at(s, end))
    end += ch.len;
  return end;
}

// 2: [^\r\n\p{L}\p{N}]?\p{L}+
std::size_t match_word(std::string_view s, std::size_t at) {
  const Char first = char_at(s, at);
  if (is_letter(first.c)) return letters_from(s, at) - at;
  if (is_crlf(first.c) || is_number(first.c)) return 0;
  const Char next = char_at(s, at + first.len);
  if (next.len == 0 || !is_letter(next.c)) return 0;
  return letters_from(s, at + first.len) - at;
}

// 3: \p{N}{1,3}
std::size_t match_digits(std::string_view s, std::size_t at) {
  std::size_t end = at;
  for (int i = 0; i < 3; ++i) {
    const Char ch = char_at(s, end);
    if (ch.len == 0 || !is_number(ch.c)) break;
    end += ch.len;
  }
  return end - at;
}

bool is_symbol(char32_t c) { return !is_white_space(c) && !is_letter(c) && !is_number(c); }

// 4: " ?[^\s\p{L}\p{N}]+[\r\n]*"
std::size_t match_symbols(std::string_view s, std::size_t at) {
  std::size_t end = at;
  if (s[at] == ' ') {
    const Char next = char_at(s, at + 1);
    if (next.len == 0 || !is_symbol(next.c)) return 0;
    end = at + 1;
  }
  const Char first = char_at(s, end);
  if (first.len == 0 || !is_symbol(first.c)) return 0;
  for (Char ch = first; ch.len != 0 && is_symbol(ch.c); ch = char_at(s, end)) end += ch.len;
  while (end < s.size() && is_crlf(static_cast<unsigned char>(s[end]))) ++end;
  return end - at;
}

// 5 to 7 on a run of white space starting at `at`:
// \s*[\r\n]+  up to and including the run's last CR or LF;
// \s+(?!\S)   the run without its last character, unless the run ends the text;
// \s+         the whole run.
std::size_t match_space(std::string_view s, std::size_t at) {
  std::size_t end = at;
  std::size_t last_crlf_end = 0;
  std::size_t last_char_start = at;
  for (Char ch = char_at(s, end); ch.len != 0 && is_white_space(ch.c); ch = char_at(s, end)) {
    last_char_start = end;
    end += ch.len;
    if (is_crlf(ch.c)) last_crlf_end = end;
  }
  if (end == at) return 0;
  if (last_crlf_end != 0) return last_crlf_end - at;
  if (end == s.size() || last_char_start == at) return end - at;
  return last_char_start - at;
}

std::size_t next_piece(std::string_view s, std::size_t at) {
  if (std::size_t n = match_contraction(s, at)) return n;
  if (std::size_t n = match_word(s, at)) return n;
  if (std::size_t n = match_digits(s, at)) return n;
  if (std::size_t n = match_symbols(s, at)) return n;
  if (std::size_t n = match_space(s, at)) return n;
  // Unreachable for valid text; a lone undecodable byte still moves on.
  std::size_t len;
  decode_utf8(s, at, len);
  return len;
}

// Merges the piece's bytes pair by pair, lowest rank first (the leftmost of equal ranks), and
// visits the resulting tokens. The candidate pairs sit in a heap, so a piece of n bytes costs
// n log n rather than n squared.
bool merge_piece(const Cl100k::Tables& t, std::string_view piece,
                 const std::function<bool(std::uint32_t, std::size_t)>& visit) {
  const std::size_t n = piece.size();
  // Parts are linked by their start offsets; end[i] is the end of the part starting at i.
  std::vector<std::size_t> end(n), prev(n);
  for (std::size_t i = 0; i < n; ++i) end[i] = i + 1, prev[i] = i == 0 ? kGone : i - 1;
  // (rank, left part's start, the pair's end): the heap's order is lowest rank, then leftmost.
  using Pair = std::tuple<std::uint32_t, std::size_t, std::size_t>;
  std::priority_queue<Pair, std::vector<Pair>, std::greater<>> heap;
  const auto offer = [&](std::size_t left) {
    if (left == kGone || end[left] >= n) return;
    const std::size_t pair_end = end[end[left]];
    const std::uint32_t rank = t.rank(piece.substr(left, pair_end - left));
    if (rank != kNoRank) heap.emplace(rank, left, pair_end);
  };
  for (std::size_t i = 0; i + 1 < n; ++i) offer(i);
  while (!heap.empty()) {
    const auto [rank, left, pair_end] = heap.top();
    heap.pop();
    // Skip pairs that an earlier merge changed.
    if (end[left] == kGone || end[left] >= n || end[end[left]] != pair_end) continue;
    const std::size_t right = end[left];
    end[left] = end[right];
    end[right] = kGone;
    if (end[left] < n) prev[end[left]] = left;
    offer(left);
    offer(prev[left]);
  }
  for (std::size_t i = 0; i < n; i = end[i]) {
    const std::string_view part = piece.substr(i, end[i] - i);
    // Every single byte is ranked, so every part is.
    if (!visit(t.rank(part), part.size())) return false;
  }
  return true;
}

}  // namespace

Result<Cl100k> Cl100k::load() {
  auto tables = std::make_shared<Tables>();
  Reader r(zorv_cl100k_table_begin, zorv_cl100k_table_end);
  std::string magic;
  std::uint32_t count = 0;
  if (!r.bytes(4, magic) || magic != "CLK1" || !r.u32(count)) {
    return std::unexpected(Error("cl100k table: bad header"));
  }
  tables->tokens.resize(count);
  tables->ranks.reserve(count);
  for (std::uint32_t rank = 0; rank < count; ++rank) {
    if (!r.bytes16(tables->tokens[rank]))
      return std::unexpected(Error("cl100k table: truncated ranks"));
    tables->ranks.emplace(tables->tokens[rank], rank);
  }
  for (int b = 0; b < 256; ++b) {
    if (!tables->ranks.contains(std::string(1, static_cast<char>(b)))) {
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

void Cl100k::encode_ordinary(std::string_view text,
                             const std::function<bool(std::uint32_t, std::size_t)>& visit) const {
  const Tables& t = *tables_;
  std::size_t at = 0;
  while (at < text.size()) {
    // Pieces end within kMaxPiece bytes (at a character boundary): no real word is that long,
    // and a longer one would cost its whole length before an early stop could stop it.
    std::size_t limit = std::min(text.size(), at + kMaxPiece);
    while (limit < text.size() && limit > at + 1 &&
           (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
      --limit;
    }
    const std::size_t n = next_piece(text.substr(0, limit), at);
    const std::string_view piece = text.substr(at, n);
    at += n;
    if (std::uint32_t rank = t.rank(piece); rank != kNoRank) {
      if (!visit(rank, piece.size())) return;
      continue;
    }
    if (!merge_piece(t, piece, visit)) return;
  }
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
  if (id < tables_->tokens.size()) return std::string_view(tables_->tokens[id]);
  if (auto it = tables_->special_by_id.find(id); it != tables_->special_by_id.end()) {
    return std::string_view(it->second);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Cl100k::special_token(std::string_view name) const {
  auto it = tables_->special_by_name.find(name);
  if (it == tables_->special_by_name.end()) return std::nullopt;
  return it->second;
}

std::size_t Cl100k::rank_count() const { return tables_->tokens.size(); }

}  // namespace platform::tokenizers
