/*
 * Cuts text into sections at ICU's grapheme, word or sentence boundaries, finding them as they are
 * asked for. bounds_ holds a run of boundaries as byte offsets and first_ marks the last one at or
 * before the current offset; seek sets both up and sections reads on from there. Calls with rising
 * offsets reuse the run, while a step back behind it starts a new one. ICU reads the caller's
 * bytes in place, so they must outlive the object.
 */
#include "textcleave/boundaries.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>

namespace textcleave {
namespace {

// Past this distance a jump through the iterator is cheaper than walking to the offset.
constexpr std::size_t kWalkLimit = 64 * 1024;

UBreakIteratorType icu_type(BreakBoundaries::Kind kind) {
  switch (kind) {
    case BreakBoundaries::Kind::kGrapheme:
      return UBRK_CHARACTER;
    case BreakBoundaries::Kind::kWord:
      return UBRK_WORD;
    case BreakBoundaries::Kind::kSentence:
      return UBRK_SENTENCE;
  }
  return UBRK_CHARACTER;
}

}  // namespace

BreakBoundaries::BreakBoundaries(std::string_view text, Kind kind) : text_(text) {
  UErrorCode status = U_ZERO_ERROR;
  it_ = ubrk_open(icu_type(kind), "", nullptr, 0, &status);
  // One status serves all the calls: ICU functions do nothing when it already holds a failure.
  utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it_ != nullptr && utext_ != nullptr && U_SUCCESS(status)) ubrk_setUText(it_, utext_, &status);
  ok_ = it_ != nullptr && utext_ != nullptr && U_SUCCESS(status);
}

BreakBoundaries::~BreakBoundaries() {
  if (it_ != nullptr) ubrk_close(it_);
  if (utext_ != nullptr) utext_close(utext_);
}

// Restarts the run at a boundary near the offset. ubrk_preceding looks strictly before its
// argument, so one is added: in ASCII text with boundaries 0, 5 and 9, offset 5 asks before 6 and
// gets 5. The iterator stays there, and extend continues from it.
void BreakBoundaries::reposition(std::size_t offset) {
  std::int32_t b = ubrk_preceding(it_, static_cast<std::int32_t>(offset) + 1);
  if (b == UBRK_DONE) b = ubrk_first(it_);
  bounds_.assign(1, static_cast<std::size_t>(b));
  first_ = 0;
  done_ = false;
}

bool BreakBoundaries::extend() {
  if (done_) return false;
  const std::int32_t next = ubrk_next(it_);
  if (next == UBRK_DONE) {
    done_ = true;
    return false;
  }
  bounds_.push_back(static_cast<std::size_t>(next));
  return true;
}

void BreakBoundaries::seek(std::size_t offset) {
  // The empty check must come first, as the other two read bounds_.
  if (bounds_.empty() || offset < bounds_[first_] || offset > bounds_.back() + kWalkLimit) {
    reposition(offset);
  }
  while (bounds_.back() < offset && extend()) {
  }
  while (first_ + 1 < bounds_.size() && bounds_[first_ + 1] <= offset) ++first_;
  // Boundaries behind the chunking are not needed again.
  if (first_ > 4096 && first_ > bounds_.size() / 2) {
    bounds_.erase(bounds_.begin(), bounds_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

void BreakBoundaries::sections(std::size_t offset, const SectionVisitor& visit) {
  if (offset >= text_.size()) return;
  if (!ok_) {
    // Segmentation data is part of the ICU install; without it the rest is one section.
    visit({offset, text_.substr(offset)});
    return;
  }
  seek(offset);
  std::size_t from = offset;
  // An index, not an iterator, because extend may reallocate bounds_. An offset inside a section
  // starts with its remainder: boundaries 0, 5 and 9 with offset 3 give [3, 5), then [5, 9).
  for (std::size_t i = first_ + 1;; ++i) {
    while (i >= bounds_.size() && extend()) {
    }
    if (i >= bounds_.size()) return;
    const std::size_t to = bounds_[i];
    if (to <= from) continue;
    if (!visit({from, text_.substr(from, to - from)})) return;
    from = to;
  }
}

}  // namespace textcleave
