/*
 * Splits a text into sections at a chosen level and trims white space from chunks. semantic_chunks
 * sends each level to its source: characters are stepped through here, graphemes, words and
 * sentences come from their own BreakBoundaries, and line breaks from the run index. Visitors
 * receive views into the borrowed text and end the walk by returning false. The sources keep their
 * position between calls, which is why offsets should move forward.
 */
#include "textcleave/semantic.hpp"

#include <algorithm>

namespace textcleave {
namespace text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace text

namespace {

using text::SemanticLevel;

// A continuation byte or an invalid lead byte counts as one byte, so loops that step by this
// length always advance.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 80
// 89 gives 0x2, then 0x80, then 0x2009. The bound on `at + i` keeps a cut-off sequence from
// reading past the end.
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (len == 1) return b0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len && at + i < s.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  }
  return c;
}

// The start of the character that ends at `end` (exclusive).
std::size_t previous_char(std::string_view s, std::size_t end) {
  // Requires end > 0. Steps back over continuation bytes, to at most four bytes before `end`.
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  return p;
}

}  // namespace

SemanticSplitRanges::SemanticSplitRanges(std::string_view text)
    : text_(text),
      runs_(text),
      graphemes_(text, BreakBoundaries::Kind::kGrapheme),
      words_(text, BreakBoundaries::Kind::kWord),
      sentences_(text, BreakBoundaries::Kind::kSentence) {}

std::vector<SemanticLevel> SemanticSplitRanges::levels(std::size_t position) const {
  std::vector<SemanticLevel> out = {SemanticLevel::character(), SemanticLevel::grapheme(),
                                    SemanticLevel::word(), SemanticLevel::sentence()};
  for (std::uint32_t n : runs_.levels_from(position))
    out.push_back(SemanticLevel::line_break_run(n));
  return out;
}

// Separators are found through the run index, so a section that spans many lower runs costs
// no more than a short one.
void SemanticSplitRanges::line_break_sections(std::uint32_t n, std::size_t offset,
                                              const SectionVisitor& visit) {
  // Runs below level `n` stay inside the text sections. For "a\nb\n\nc" at level 2 the sections
  // are "a\nb", "\n\n" and "c".
  std::size_t at = offset;
  while (at < text_.size()) {
    const auto run = runs_.next_run(n, at);
    const std::size_t text_end = run ? run->start : text_.size();
    // When `at` is already on a separator there is no text before it, and the empty section is
    // left out.
    if (text_end > at && !visit({at, text_.substr(at, text_end - at)})) return;
    if (!run) return;
    if (!visit({run->start, text_.substr(run->start, run->end - run->start)})) return;
    at = run->end;
  }
}

void SemanticSplitRanges::semantic_chunks(std::size_t offset, SemanticLevel level,
                                          const SectionVisitor& visit) {
  switch (level.kind) {
    case SemanticLevel::Kind::kCharacter:
      for (std::size_t at = offset; at < text_.size();) {
        // Clamped so that a sequence cut off at the end of the text still yields a section within
        // it.
        const std::size_t len =
            std::min(utf8_length(static_cast<unsigned char>(text_[at])), text_.size() - at);
        if (!visit({at, text_.substr(at, len)})) return;
        at += len;
      }
      return;
    case SemanticLevel::Kind::kGrapheme:
      return graphemes_.sections(offset, visit);
    case SemanticLevel::Kind::kWord:
      return words_.sections(offset, visit);
    case SemanticLevel::Kind::kSentence:
      return sentences_.sections(offset, visit);
    case SemanticLevel::Kind::kLineBreakRun:
      return line_break_sections(level.n, offset, visit);
  }
}

std::optional<Section> SemanticSplitRanges::first_section(std::size_t offset, SemanticLevel level) {
  std::optional<Section> first;
  semantic_chunks(offset, level, [&](const Section& s) {
    first = s;
    return false;
  });
  return first;
}

// Works inwards from both ends, decoding whole characters because white space can take up to three
// bytes. Offset 10 with "  ab " gives offset 12 and "ab".
Section SemanticSplitRanges::trim_chunk(std::size_t offset, std::string_view chunk) {
  std::size_t begin = 0;
  while (begin < chunk.size()) {
    const std::size_t len = utf8_length(static_cast<unsigned char>(chunk[begin]));
    if (!text::is_white_space(decode(chunk, begin, len))) break;
    begin += len;
  }
  // Tested with >= because the step length comes from the lead byte alone and can pass the end of
  // the chunk.
  if (begin >= chunk.size()) return {offset + chunk.size(), chunk.substr(chunk.size())};
  std::size_t end = chunk.size();
  while (end > begin) {
    const std::size_t p = previous_char(chunk, end);
    if (!text::is_white_space(decode(chunk, p, end - p))) break;
    end = p;
  }
  return {offset + begin, chunk.substr(begin, end - begin)};
}

}  // namespace textcleave
