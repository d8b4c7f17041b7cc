#pragma once
// Grapheme-cluster, word and sentence boundaries (UAX #29) of one text, found by one forward
// pass of an ICU break iterator and kept only around the chunking's position.
//
// Sections start at a boundary of the whole text; a section asked for at an offset inside a
// segment runs from there to the segment's end.
//
// Thread-safety: a BreakBoundaries belongs to one chunking (it owns its break iterator).

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

struct UBreakIterator;
struct UText;

namespace textcleave {

/// A section: its offset into the whole text and its text.
struct Section {
  std::size_t offset;
  std::string_view text;
};

using SectionVisitor = std::function<bool(const Section&)>;

class BreakBoundaries {
 public:
  enum class Kind { kGrapheme, kWord, kSentence };

  /// `text` is borrowed and must outlive this object. Requires: text.size() < 2^31.
  BreakBoundaries(std::string_view text, Kind kind);
  ~BreakBoundaries();
  BreakBoundaries(const BreakBoundaries&) = delete;
  BreakBoundaries& operator=(const BreakBoundaries&) = delete;

  /// Visits the sections of the text from `offset` on, in order, until the visitor returns
  /// false. Offsets must not move backwards between calls by more than the last section visited.
  void sections(std::size_t offset, const SectionVisitor& visit);

 private:
  void seek(std::size_t offset);
  void reposition(std::size_t offset);
  bool extend();

  std::string_view text_;
  UBreakIterator* it_ = nullptr;
  UText* utext_ = nullptr;
  bool ok_ = false;
  bool done_ = false;
  std::vector<std::size_t> bounds_;  // consecutive boundaries; bounds_[first_] <= the offset
  std::size_t first_ = 0;
};

}  // namespace textcleave
