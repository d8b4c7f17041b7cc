#pragma once
// Semantic levels of a text and its sections at each level: characters, extended grapheme
// clusters, UAX #29 words and sentences, and runs of line breaks. All offsets are byte offsets
// into the UTF-8 text and lie on character boundaries.
//
// Nothing is listed for the whole text: boundaries and line-break runs are found as the
// chunking moves forward and forgotten behind it, so time stays linear in the text and memory
// does not grow with it.
//
// Thread-safety: a SemanticSplitRanges belongs to one chunking (it owns its break iterators).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "textcleave/boundaries.hpp"
#include "textcleave/line_breaks.hpp"

namespace textcleave::text {

/// Character < Grapheme < Word < Sentence < LineBreakRun(n), runs ordered by n.
struct SemanticLevel {
  enum class Kind : std::uint8_t { kCharacter, kGrapheme, kWord, kSentence, kLineBreakRun };
  Kind kind;
  std::uint32_t n = 0;  // the run's length in grapheme clusters, for kLineBreakRun only

  static constexpr SemanticLevel character() { return {Kind::kCharacter}; }
  static constexpr SemanticLevel grapheme() { return {Kind::kGrapheme}; }
  static constexpr SemanticLevel word() { return {Kind::kWord}; }
  static constexpr SemanticLevel sentence() { return {Kind::kSentence}; }
  static constexpr SemanticLevel line_break_run(std::uint32_t n) {
    return {Kind::kLineBreakRun, n};
  }

  auto operator<=>(const SemanticLevel&) const = default;
};

/// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);

}  // namespace textcleave::text

namespace textcleave {

class SemanticSplitRanges {
 public:
  /// `text` is borrowed and must outlive this object. Requires: text.size() < 2^31.
  explicit SemanticSplitRanges(std::string_view text);

  /// The fixed levels and the levels of the runs that start at or after `position`, ascending.
  std::vector<text::SemanticLevel> levels(std::size_t position) const;

  /// Visits the sections of the text from `offset` to its end at `level`, in order; the visitor
  /// returns false to stop. Sections are never empty and cover the rest. At line-break levels
  /// the separators are the runs of that level or more that start at or after `offset`.
  /// Offsets of successive calls should move forward, as a chunking's do.
  void semantic_chunks(std::size_t offset, text::SemanticLevel level, const SectionVisitor& visit);

  /// The first section from `offset` at `level` (none at the end of the text).
  std::optional<Section> first_section(std::size_t offset, text::SemanticLevel level);

  /// (offset + byte length of the leading white space, chunk without leading and trailing
  /// white space); a white-space-only chunk gives (offset + its length, empty).
  static Section trim_chunk(std::size_t offset, std::string_view chunk);

 private:
  void line_break_sections(std::uint32_t n, std::size_t offset, const SectionVisitor& visit);

  std::string_view text_;
  LineBreakRuns runs_;
  BreakBoundaries graphemes_;
  BreakBoundaries words_;
  BreakBoundaries sentences_;
};

}  // namespace textcleave
