#pragma once
// Semantic levels of a text and its sections at each level: characters, extended grapheme
// clusters, UAX #29 words and sentences, and runs of line breaks. All offsets are byte offsets
// into the UTF-8 text and lie on character boundaries.
//
// Thread-safety: a SemanticSplitRanges belongs to one chunking (it owns its break iterators).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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
  static constexpr SemanticLevel line_break_run(std::uint32_t n) { return {Kind::kLineBreakRun, n}; }

  auto operator<=>(const SemanticLevel&) const = default;
};

struct LineBreak {
  std::uint32_t n;  // level LineBreakRun(n)
  std::size_t start;
  std::size_t end;
};

/// The line-break runs of `text`, in order: maximal matches of "(\r\n)+|\r+|\n+" found left to
/// right with leftmost-first alternation. A CR LF pair counts as one grapheme cluster.
std::vector<LineBreak> find_line_breaks(std::string_view text);

/// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);

}  // namespace textcleave::text

namespace textcleave {

/// A section: its offset into the whole text and its text.
struct Section {
  std::size_t offset;
  std::string_view text;
};

class SemanticSplitRanges {
 public:
  /// Finds the line-break runs of `text`, which is borrowed and must outlive this object.
  explicit SemanticSplitRanges(std::string_view text);
  ~SemanticSplitRanges();
  SemanticSplitRanges(const SemanticSplitRanges&) = delete;
  SemanticSplitRanges& operator=(const SemanticSplitRanges&) = delete;

  /// Forgets the line-break runs that start before `position`.
  void drop_before(std::size_t position);

  /// The fixed levels and the levels of the remaining runs, ascending, without duplicates.
  std::vector<text::SemanticLevel> levels() const;

  /// Visits the sections of `rest` (the text from `offset` to its end) at `level` in order;
  /// the visitor returns false to stop. Sections are never empty and cover `rest`.
  void semantic_chunks(std::size_t offset, std::string_view rest, text::SemanticLevel level,
                       const std::function<bool(const Section&)>& visit);

  /// (offset + byte length of the leading white space, chunk without leading and trailing
  /// white space); a white-space-only chunk gives (offset + its length, empty).
  static Section trim_chunk(std::size_t offset, std::string_view chunk);

  const std::vector<text::LineBreak>& line_breaks() const { return line_breaks_; }

 private:
  struct Iterators;
  struct BoundaryCache;
  void break_sections(int kind, std::size_t offset, std::string_view rest,
                      const std::function<bool(const Section&)>& visit);
  void cached_sections(int kind, std::size_t offset,
                       const std::function<bool(const Section&)>& visit);
  void line_break_sections(std::uint32_t n, std::size_t offset, std::string_view rest,
                           const std::function<bool(const Section&)>& visit) const;

  std::string_view text_;
  std::vector<text::LineBreak> line_breaks_;
  std::size_t first_live_ = 0;  // runs before this index start before the current position
  std::map<std::uint32_t, std::size_t> last_run_of_level_;
  std::unique_ptr<Iterators> iterators_;
};

}  // namespace textcleave
