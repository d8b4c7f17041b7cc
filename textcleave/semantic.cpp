#include "textcleave/semantic.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>

namespace textcleave {
namespace text {

std::vector<LineBreak> find_line_breaks(std::string_view s) {
  std::vector<LineBreak> runs;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    std::uint32_t n = 0;
    if (s.compare(i, 2, "\r\n") == 0) {
      while (s.compare(i, 2, "\r\n") == 0) i += 2, ++n;
    } else if (s[i] == '\r' || s[i] == '\n') {
      const char c = s[i];
      while (i < s.size() && s[i] == c) ++i, ++n;
    } else {
      ++i;
      continue;
    }
    runs.push_back({n, start, i});
  }
  return runs;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace text

namespace {

using text::SemanticLevel;

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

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
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  return p;
}

}  // namespace

namespace {

constexpr std::array<UBreakIteratorType, 3> kBreakTypes = {UBRK_CHARACTER, UBRK_WORD, UBRK_SENTENCE};
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

// Boundaries of one kind found so far by iterating the text from a boundary `start` onwards.
// The forward rules started at a boundary see only the text after it, so the boundaries after
// any boundary b of this list are exactly those of segmenting the text from b afresh: later
// chunk steps that start at a listed boundary reuse the list instead of segmenting their rest
// again.
struct SemanticSplitRanges::BoundaryCache {
  UBreakIterator* it = nullptr;
  UText text = UTEXT_INITIALIZER;
  std::size_t start = kNone;
  std::vector<std::size_t> bounds;  // absolute offsets, ascending; bounds[first] onwards live
  std::size_t first = 0;
  bool done = false;

  ~BoundaryCache() {
    if (it != nullptr) ubrk_close(it);
    utext_close(&text);
  }

  bool reset(int kind, std::string_view whole, std::size_t offset) {
    UErrorCode status = U_ZERO_ERROR;
    if (it == nullptr) it = ubrk_open(kBreakTypes[kind], "", nullptr, 0, &status);
    const std::string_view rest = whole.substr(offset);
    utext_openUTF8(&text, rest.data(), static_cast<int64_t>(rest.size()), &status);
    if (it != nullptr && U_SUCCESS(status)) ubrk_setUText(it, &text, &status);
    if (it == nullptr || U_FAILURE(status)) {
      start = kNone;
      return false;
    }
    start = offset;
    bounds.assign(1, offset);
    first = 0;
    done = false;
    ubrk_first(it);
    return true;
  }

  // Adds the next boundary; false at the end of the text.
  bool extend() {
    if (done) return false;
    const std::int32_t next = ubrk_next(it);
    if (next == UBRK_DONE) {
      done = true;
      return false;
    }
    if (start + static_cast<std::size_t>(next) > bounds.back()) {
      bounds.push_back(start + static_cast<std::size_t>(next));
    }
    return true;
  }

  // Moves the live part to start at `offset` when it is a listed boundary.
  bool seek(std::size_t offset) {
    if (start == kNone || offset < bounds[first]) return false;
    while (bounds.back() < offset && extend()) {
    }
    const auto at = std::lower_bound(bounds.begin() + static_cast<std::ptrdiff_t>(first), bounds.end(), offset);
    if (at == bounds.end() || *at != offset) return false;
    first = static_cast<std::size_t>(at - bounds.begin());
    if (first > 4096 && first > bounds.size() / 2) {
      bounds.erase(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(first));
      first = 0;
    }
    return true;
  }
};

struct SemanticSplitRanges::Iterators {
  std::array<UBreakIterator*, 3> it{};  // grapheme, word, sentence
  UText text = UTEXT_INITIALIZER;
  std::array<BoundaryCache, 3> caches;
  ~Iterators() {
    for (UBreakIterator* b : it) {
      if (b != nullptr) ubrk_close(b);
    }
    utext_close(&text);
  }
};

SemanticSplitRanges::SemanticSplitRanges(std::string_view text)
    : text_(text), line_breaks_(text::find_line_breaks(text)), iterators_(std::make_unique<Iterators>()) {
  for (std::size_t i = 0; i < line_breaks_.size(); ++i) last_run_of_level_[line_breaks_[i].n] = i;
}

SemanticSplitRanges::~SemanticSplitRanges() = default;

void SemanticSplitRanges::drop_before(std::size_t position) {
  while (first_live_ < line_breaks_.size() && line_breaks_[first_live_].start < position) {
    ++first_live_;
  }
}

std::vector<SemanticLevel> SemanticSplitRanges::levels() const {
  std::vector<SemanticLevel> out = {SemanticLevel::character(), SemanticLevel::grapheme(),
                                    SemanticLevel::word(), SemanticLevel::sentence()};
  for (const auto& [n, last] : last_run_of_level_) {
    if (last >= first_live_) out.push_back(SemanticLevel::line_break_run(n));
  }
  return out;
}

void SemanticSplitRanges::cached_sections(int kind, std::size_t offset,
                                          const std::function<bool(const Section&)>& visit) {
  BoundaryCache& cache = iterators_->caches[kind];
  for (std::size_t i = cache.first;; ++i) {
    while (i + 1 >= cache.bounds.size() && cache.extend()) {
    }
    if (i + 1 >= cache.bounds.size()) return;
    const std::size_t a = cache.bounds[i];
    const std::size_t b = cache.bounds[i + 1];
    if (!visit({a, text_.substr(a, b - a)})) return;
  }
}

void SemanticSplitRanges::break_sections(int kind, std::size_t offset, std::string_view rest,
                                         const std::function<bool(const Section&)>& visit) {
  // The rest of this object's own text is served from the boundary cache.
  if (rest.data() == text_.data() + offset && rest.size() == text_.size() - offset) {
    BoundaryCache& cache = iterators_->caches[kind];
    if (cache.seek(offset) || cache.reset(kind, text_, offset)) {
      return cached_sections(kind, offset, visit);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator*& bi = iterators_->it[kind];
  if (bi == nullptr) bi = ubrk_open(kBreakTypes[kind], "", nullptr, 0, &status);
  UText* ut = utext_openUTF8(&iterators_->text, rest.data(), static_cast<int64_t>(rest.size()), &status);
  if (bi != nullptr && U_SUCCESS(status)) ubrk_setUText(bi, ut, &status);
  if (bi == nullptr || U_FAILURE(status)) {
    // Segmentation data is part of the ICU install; without it the whole rest is one section.
    if (!rest.empty()) visit({offset, rest});
    return;
  }
  std::int32_t from = ubrk_first(bi);
  for (std::int32_t to = ubrk_next(bi); to != UBRK_DONE; from = to, to = ubrk_next(bi)) {
    if (to <= from) continue;
    const auto a = static_cast<std::size_t>(from);
    const auto b = static_cast<std::size_t>(to);
    if (!visit({offset + a, rest.substr(a, b - a)})) return;
  }
}

void SemanticSplitRanges::line_break_sections(std::uint32_t n, std::size_t offset,
                                              std::string_view rest,
                                              const std::function<bool(const Section&)>& visit) const {
  const std::size_t end = offset + rest.size();
  std::size_t at = offset;
  for (std::size_t i = first_live_; i < line_breaks_.size(); ++i) {
    const text::LineBreak& run = line_breaks_[i];
    if (run.start < offset || run.n < n) continue;
    if (run.start > at && !visit({at, text_.substr(at, run.start - at)})) return;
    if (!visit({run.start, text_.substr(run.start, run.end - run.start)})) return;
    at = run.end;
  }
  if (at < end) visit({at, text_.substr(at, end - at)});
}

void SemanticSplitRanges::semantic_chunks(std::size_t offset, std::string_view rest,
                                          SemanticLevel level,
                                          const std::function<bool(const Section&)>& visit) {
  switch (level.kind) {
    case SemanticLevel::Kind::kCharacter:
      for (std::size_t at = 0; at < rest.size();) {
        const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(rest[at])), rest.size() - at);
        if (!visit({offset + at, rest.substr(at, len)})) return;
        at += len;
      }
      return;
    case SemanticLevel::Kind::kGrapheme:
      return break_sections(0, offset, rest, visit);
    case SemanticLevel::Kind::kWord:
      return break_sections(1, offset, rest, visit);
    case SemanticLevel::Kind::kSentence:
      return break_sections(2, offset, rest, visit);
    case SemanticLevel::Kind::kLineBreakRun:
      return line_break_sections(level.n, offset, rest, visit);
  }
}

Section SemanticSplitRanges::trim_chunk(std::size_t offset, std::string_view chunk) {
  std::size_t begin = 0;
  while (begin < chunk.size()) {
    const std::size_t len = utf8_length(static_cast<unsigned char>(chunk[begin]));
    if (!text::is_white_space(decode(chunk, begin, len))) break;
    begin += len;
  }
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
