/*
 * Reads the text of a CMap in two ways: as code space and CID ranges, or as a map from codes to
 * destination bytes. Both readers pull tokens from a lexer, pass over everything up to a "begin"
 * operator they know, and then take that section's operands up to its "end" operator. They treat
 * bad entries differently: read_code_mapping fails at the first one, while read_to_unicode skips
 * and counts them and fails only when the map would exceed its budget of codes.
 */
#include "pdfglean/cmap_reader.hpp"

#include <optional>

#include "pdfglean/ps_lexer.hpp"

namespace pdfglean {
namespace {

using ps::Token;
using ps::TokenKind;

std::optional<uint32_t> code_of(const Token& t) {
  if (t.kind != TokenKind::HexString && t.kind != TokenKind::LiteralString) return std::nullopt;
  // Four bytes are the most that fit the result. The length is lost here: <41> and <0041> both
  // give 0x41, so a caller that needs the width must take it from the token.
  if (t.text.empty() || t.text.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (unsigned char b : t.text) v = (v << 8) | b;
  return v;
}

bool is_string(const Token& t) {
  return t.kind == TokenKind::HexString || t.kind == TokenKind::LiteralString;
}

std::optional<uint32_t> cid_of(const Token& t) {
  auto v = ps::as_integer(t);
  if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Collects the operand tokens of one section (up to its end operator). An array is returned as
// its elements preceded by an ArrayOpen token and followed by an ArrayClose token.
std::vector<Token> section(ps::Lexer& lex, std::string_view end) {
  std::vector<Token> out;
  // The end operator is consumed but not returned. Without one, the section runs to the end of the
  // input.
  while (auto t = lex.next()) {
    if (t->kind == TokenKind::Operator && t->text == end) break;
    out.push_back(std::move(*t));
  }
  return out;
}

std::string bad(std::string_view what) { return "malformed cmap: " + std::string(what); }

// Destination bytes plus `offset`, carried from the last byte up.
std::string add_to_last_byte(std::string dst, uint32_t offset) {
  // Adding 1 to the bytes 00 FF gives 01 00: the last byte sums to 0x100, keeps 00 and carries 1.
  // The length never changes, so a carry out of the first byte is lost.
  for (std::size_t i = dst.size(); i-- > 0 && offset != 0;) {
    uint32_t sum = static_cast<unsigned char>(dst[i]) + (offset & 0xFF);
    dst[i] = static_cast<char>(sum & 0xFF);
    offset = (offset >> 8) + (sum >> 8);
  }
  return dst;
}

}  // namespace

// One code space range of two-byte codes and one CID range starting at 0, so each code is its own
// CID.
CodeMapping CodeMapping::identity_h() { return {{{2, 0x0000, 0xFFFF}}, {{0x0000, 0xFFFF, 0}}}; }

std::expected<CodeMapping, std::string> read_code_mapping(std::string_view cmap) {
  CodeMapping out;
  ps::Lexer lex(cmap);
  while (auto t = lex.next()) {
    if (t->kind != TokenKind::Operator) continue;
    if (t->text == "begincodespacerange") {
      auto ops = section(lex, "endcodespacerange");
      // The bound leaves out an incomplete entry at the end of a section.
      for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
        auto lo = code_of(ops[i]), hi = code_of(ops[i + 1]);
        if (!lo || !hi) return std::unexpected(bad("codespacerange"));
        // The width comes from the low code's bytes, since the numeric value no longer shows
        // leading zeros.
        out.code_space.push_back({static_cast<uint32_t>(ops[i].text.size()), *lo, *hi});
      }
    } else if (t->text == "begincidrange") {
      auto ops = section(lex, "endcidrange");
      for (std::size_t i = 0; i + 2 < ops.size(); i += 3) {
        auto lo = code_of(ops[i]), hi = code_of(ops[i + 1]);
        auto cid = cid_of(ops[i + 2]);
        if (!lo || !hi || !cid) return std::unexpected(bad("cidrange"));
        out.cid_ranges.push_back({*lo, *hi, *cid});
      }
    } else if (t->text == "begincidchar") {
      auto ops = section(lex, "endcidchar");
      for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
        auto code = code_of(ops[i]);
        auto cid = cid_of(ops[i + 1]);
        if (!code || !cid) return std::unexpected(bad("cidchar"));
        // A single code is stored as a range of one, so look-up has one kind of entry to deal
        // with.
        out.cid_ranges.push_back({*code, *code, *cid});
      }
    }
  }
  return out;
}

namespace {

using UnicodeMap = std::unordered_map<uint32_t, std::string>;

std::expected<void, std::string> too_many(std::size_t max_codes) {
  return std::unexpected(std::string(kTooManyCodes) + std::to_string(max_codes) + " codes");
}

// The most codes the ranges of a bfrange section can define (fewer when they overlap).
std::uint64_t range_codes(const std::vector<Token>& ops) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i + 2 < ops.size();) {
    auto lo = code_of(ops[i]), hi = code_of(ops[i + 1]);
    // A range is cut at the end of the 256-code block of its low code, as read_bfrange does when
    // it expands it: 20F0 to 2110 stops at 20FF and counts 16 codes. The two must agree for the
    // budget check to hold.
    if (lo && hi && *hi >= *lo) total += std::min(*hi, *lo | 0xFFu) - *lo + 1;
    if (ops[i + 2].kind != TokenKind::ArrayOpen) {
      i += 3;
      continue;
    }
    // An array's elements are stepped over without counting, because they cannot define more codes
    // than the range already counted.
    for (i += 3; i < ops.size() && ops[i].kind != TokenKind::ArrayClose; ++i) {
    }
    ++i;
  }
  return total;
}

std::expected<void, std::string> read_bfrange(const std::vector<Token>& ops, UnicodeMap& out,
                                              std::size_t max_codes, std::size_t& dropped) {
  // Counted before anything is expanded: a small section can stand for millions of codes.
  if (out.size() + range_codes(ops) > max_codes) return too_many(max_codes);
  std::size_t i = 0;
  while (i + 2 < ops.size()) {
    auto lo = code_of(ops[i]), hi = code_of(ops[i + 1]);
    const Token& dst = ops[i + 2];
    bool usable = lo && hi && *hi >= *lo;
    uint32_t last = usable ? std::min(*hi, *lo | 0xFFu) : 0;
    if (dst.kind == TokenKind::ArrayOpen) {
      std::size_t j = i + 3;
      // Elements take successive codes from the low one. Strings beyond the end of a usable range
      // are ignored without counting as dropped; in an unusable range every element counts.
      for (uint32_t code = usable ? *lo : 0; j < ops.size() && ops[j].kind != TokenKind::ArrayClose;
           ++j) {
        if (usable && code <= last && is_string(ops[j])) {
          out.insert_or_assign(code, ops[j].text);
          if (out.size() > max_codes) return too_many(max_codes);
        } else if (!usable || !is_string(ops[j])) {
          ++dropped;
        }
        // The code advances past a skipped element too, so that the later ones keep their own
        // codes.
        ++code;
      }
      i = j + 1;
      continue;
    }
    if (!usable || !is_string(dst)) {
      ++dropped;  // this range only: the others are read
      i += 3;
      continue;
    }
    for (uint32_t code = *lo; code <= last; ++code) {
      // Each text is worked out from the range's first destination, with an offset of at most 255.
      out.insert_or_assign(code, add_to_last_byte(dst.text, code - *lo));
      if (out.size() > max_codes) return too_many(max_codes);
      // If the range ends at the largest 32-bit value, the increment would wrap to 0 and the loop
      // would not end.
      if (code == 0xFFFFFFFFu) break;
    }
    i += 3;
  }
  return {};
}

}  // namespace

std::expected<UnicodeMap, std::string> read_to_unicode(std::string_view cmap, std::size_t max_codes,
                                                       std::size_t* dropped) {
  UnicodeMap out;
  std::size_t bad = 0;
  ps::Lexer lex(cmap);
  while (auto t = lex.next()) {
    if (t->kind != TokenKind::Operator) continue;
    if (t->text == "beginbfchar") {
      auto ops = section(lex, "endbfchar");
      for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
        auto code = code_of(ops[i]);
        const Token& dst = ops[i + 1];
        if (!code || !is_string(dst)) {
          ++bad;
          continue;
        }
        // A code defined again takes its latest text, and the budget counts distinct codes.
        out.insert_or_assign(*code, dst.text);
        if (out.size() > max_codes) return std::unexpected(too_many(max_codes).error());
      }
    } else if (t->text == "beginbfrange") {
      // Counted as the tokens arrive, so that a map far past the budget is refused before its
      // whole text is read.
      std::vector<Token> ops;
      while (auto op = lex.next()) {
        if (op->kind == TokenKind::Operator && op->text == "endbfrange") break;
        ops.push_back(std::move(*op));
        // Each check walks all the tokens gathered so far, so it runs once per 3000 tokens, or
        // 1000 entries without arrays. An entry whose three leading tokens have not all arrived is
        // left for a later count.
        if (ops.size() % 3000 == 0 && out.size() + range_codes(ops) > max_codes) {
          return std::unexpected(too_many(max_codes).error());
        }
      }
      if (auto r = read_bfrange(ops, out, max_codes, bad); !r) return std::unexpected(r.error());
    }
  }
  // Added to the caller's count, not stored over it, and left untouched when reading fails.
  if (dropped != nullptr) *dropped += bad;
  return out;
}

}  // namespace pdfglean
