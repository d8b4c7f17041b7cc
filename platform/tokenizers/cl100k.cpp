#include "platform/tokenizers/cl100k.hpp"

#include <cstring>
#include <limits>
#include <string>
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
  for (Char ch = char_at(s, end); ch.len != 0 && is_letter(ch.c); ch = char_at(s, end)) end += ch.len;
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

// Merges the piece's bytes pair by pair, lowest rank first, and visits the resulting tokens.
bool merge_piece(const Cl100k::Tables& t, std::string_view piece,
                 const std::function<bool(std::uint32_t, std::size_t)>& visit) {
  // bounds[i] is the start of part i; rank[i] the rank of parts i and i+1 joined.
  std::vector<std::size_t> bounds(piece.size() + 1);
  for (std::size_t i = 0; i <= piece.size(); ++i) bounds[i] = i;
  std::vector<std::uint32_t> rank(piece.size(), kNoRank);
  const auto pair_rank = [&](std::size_t i) {
    if (i + 2 >= bounds.size()) return kNoRank;
    return t.rank(piece.substr(bounds[i], bounds[i + 2] - bounds[i]));
  };
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) rank[i] = pair_rank(i);
  while (bounds.size() > 2) {
    std::size_t best = 0;
    std::uint32_t best_rank = kNoRank;
    for (std::size_t i = 0; i + 2 < bounds.size(); ++i) {
      if (rank[i] < best_rank) best_rank = rank[i], best = i;
    }
    if (best_rank == kNoRank) break;
    bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    rank.erase(rank.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    rank[best] = pair_rank(best);
    if (best > 0) rank[best - 1] = pair_rank(best - 1);
  }
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view part = piece.substr(bounds[i], bounds[i + 1] - bounds[i]);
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
    if (!r.bytes16(tables->tokens[rank])) return std::unexpected(Error("cl100k table: truncated ranks"));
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
    if (!r.u32(id) || !r.bytes16(name)) return std::unexpected(Error("cl100k table: truncated specials"));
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
    const std::size_t n = next_piece(text, at);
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
