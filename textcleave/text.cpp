#include "textcleave/text.hpp"

#include "platform/result/try.hpp"

namespace textcleave {

using chunk_size::ChunkSize;
using chunk_size::Fit;
using text::SemanticLevel;

TextChunks::TextChunks(std::string_view text, const chunk_size::ChunkSizer& sizer,
                       std::size_t capacity, bool trim_whitespace)
    : text_(text), sizer_(sizer, capacity), trim_(trim_whitespace), ranges_(text) {}

Result<ChunkSize> TextChunks::measure(std::size_t start, std::size_t end, bool exact) {
  Section measured{start, text_.substr(start, end - start)};
  if (trim_) measured = SemanticSplitRanges::trim_chunk(measured.offset, measured.text);
  return sizer_.check_capacity(measured.offset, measured.text, exact);
}

// Walks the levels upwards, examining the first section of each, and keeps the highest level
// whose first section fits; the first one that does not fit limits the candidates.
Result<TextChunks::LevelChoice> TextChunks::choose_level() {
  const std::vector<SemanticLevel> levels = ranges_.levels();
  const std::string_view rest = text_.substr(position_);
  LevelChoice choice{levels.front(), std::nullopt};
  std::optional<std::pair<SemanticLevel, Section>> pending;

  // Returns true when examining must stop (the section does not fit).
  const auto examine = [&](const std::pair<SemanticLevel, Section>& pair) -> Result<bool> {
    ZORV_ASSIGN_OR_RETURN(ChunkSize size, measure(pair.second.offset,
                                                  pair.second.offset + pair.second.text.size()));
    if (size.fit == Fit::kGreater) {
      choice.limit = size.last_fit_end;
      return true;
    }
    choice.level = pair.first;
    return false;
  };

  for (std::size_t i = 1; i < levels.size(); ++i) {
    std::optional<Section> first;
    ranges_.semantic_chunks(position_, rest, levels[i], [&](const Section& s) {
      first = s;
      return false;
    });
    if (!first) continue;
    if (!pending) {
      pending.emplace(levels[i], *first);
      continue;
    }
    if (pending->second.text.size() >= first->text.size()) {
      pending.emplace(levels[i], *first);
      continue;
    }
    ZORV_ASSIGN_OR_RETURN(bool stop, examine(*pending));
    if (stop) return choice;
    pending.emplace(levels[i], *first);
  }
  if (pending) {
    ZORV_ASSIGN_OR_RETURN(bool stop, examine(*pending));
    (void)stop;
  }
  return choice;
}

void TextChunks::gather_candidates(const LevelChoice& choice) {
  candidates_.clear();
  ranges_.semantic_chunks(position_, text_.substr(position_), choice.level, [&](const Section& s) {
    if (!s.text.empty()) candidates_.push_back(s);
    // Keep the first section past the limit, then stop.
    return !(choice.limit && s.offset > *choice.limit);
  });
}

// Binary search over the candidates' ends, then widening while the size does not grow.
Result<std::size_t> TextChunks::search_end() {
  const std::size_t start = position_;
  const auto end_of = [&](std::size_t i) {
    return candidates_[i].offset + candidates_[i].text.size();
  };
  std::size_t best_end = start;
  std::optional<std::pair<std::size_t, ChunkSize>> best;
  bool exact_seen = false;
  std::size_t lo = 0;
  std::size_t hi = candidates_.empty() ? 0 : candidates_.size() - 1;
  while (!candidates_.empty()) {
    const std::size_t mid = lo + (hi - lo) / 2;
    ZORV_ASSIGN_OR_RETURN(ChunkSize size, measure(start, end_of(mid)));
    if (size.fit == Fit::kLess) {
      if (end_of(mid) > best_end) best.emplace(mid, size), best_end = end_of(mid);
      lo = mid + 1;
      if (lo > hi) break;
      continue;
    }
    if (size.fit == Fit::kEqual) {
      if (end_of(mid) < best_end || !exact_seen) best.emplace(mid, size), best_end = end_of(mid);
      exact_seen = true;
    } else if (mid == 0 && best_end == start) {
      best.emplace(0, size);
      best_end = end_of(0);
    }
    if (mid == 0) break;
    hi = mid - 1;
    if (hi < lo) break;
  }
  if (!best) return best_end;

  // A chunk taken although too large needs exact sizes to compare against.
  const bool exact = best->second.fit == Fit::kGreater;
  std::size_t best_size = best->second.size;
  if (exact) {
    ZORV_ASSIGN_OR_RETURN(ChunkSize size, measure(start, end_of(best->first), /*exact=*/true));
    best_size = size.size;
  }
  for (std::size_t i = best->first + 1; i < candidates_.size(); ++i) {
    ZORV_ASSIGN_OR_RETURN(ChunkSize size, measure(start, end_of(i), exact));
    if (size.size > best_size) break;
    best_end = std::max(best_end, end_of(i));
  }
  return best_end;
}

Result<std::optional<TextChunks::Chunk>> TextChunks::next() {
  while (position_ < text_.size()) {
    sizer_.clear();
    candidates_.clear();
    ranges_.drop_before(position_);
    ZORV_ASSIGN_OR_RETURN(LevelChoice choice, choose_level());
    gather_candidates(choice);
    const std::size_t start = position_;
    ZORV_ASSIGN_OR_RETURN(std::size_t end, search_end());
    position_ = end > start ? end : text_.size();
    Section chunk{start, text_.substr(start, position_ - start)};
    if (trim_) chunk = SemanticSplitRanges::trim_chunk(chunk.offset, chunk.text);
    if (!chunk.text.empty()) return std::optional<Chunk>(Chunk{chunk.offset, chunk.text});
  }
  return std::optional<Chunk>();
}

Result<std::vector<std::string_view>> TextChunks::collect() {
  std::vector<std::string_view> out;
  while (true) {
    ZORV_ASSIGN_OR_RETURN(std::optional<Chunk> chunk, next());
    if (!chunk) return out;
    out.push_back(chunk->text);
  }
}

}  // namespace textcleave
