#include "textcleave/text.hpp"

#include <cstdint>
#include <limits>

#include "platform/result/try.hpp"

namespace textcleave {

using chunk_size::ChunkSize;
using chunk_size::Fit;
using text::SemanticLevel;

namespace {

// Widening walks this many candidates one by one before it doubles its steps; real text stops
// after one or two, a long run of sections that add nothing would otherwise cost a
// measurement each.
constexpr std::size_t kLinearWidening = 16;

}  // namespace

TextChunks::TextChunks(std::string_view text, const chunk_size::ChunkSizer& sizer,
                       std::size_t capacity, bool trim_whitespace)
    : text_(text), sizer_(sizer, text, capacity), trim_(trim_whitespace), ranges_(text) {}

Result<ChunkSize> TextChunks::measure(std::size_t start, std::size_t end, bool exact) {
  Section measured{start, text_.substr(start, end - start)};
  if (trim_) measured = SemanticSplitRanges::trim_chunk(measured.offset, measured.text);
  return sizer_.check_capacity(measured.offset, measured.text, exact);
}

// Walks the levels upwards, examining the first section of each, and keeps the highest level
// whose first section fits; the first one that does not fit limits the candidates.
Result<TextChunks::LevelChoice> TextChunks::choose_level() {
  const std::vector<SemanticLevel> levels = ranges_.levels(position_);
  LevelChoice choice{levels.front(), std::nullopt};
  std::optional<std::pair<SemanticLevel, Section>> pending;

  // Returns true when examining must stop (the section does not fit).
  const auto examine = [&](const std::pair<SemanticLevel, Section>& pair) -> Result<bool> {
    ZORV_ASSIGN_OR_RETURN(
        ChunkSize size, measure(pair.second.offset, pair.second.offset + pair.second.text.size()));
    if (size.fit == Fit::kGreater) {
      choice.limit = size.last_fit_end;
      return true;
    }
    choice.level = pair.first;
    return false;
  };

  for (std::size_t i = 1; i < levels.size(); ++i) {
    const std::optional<Section> first = ranges_.first_section(position_, levels[i]);
    if (!first) continue;
    if (!pending || pending->second.text.size() >= first->text.size()) {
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

// The sections at the chosen level up to the limit, and the first one past it. Without a limit
// from a higher level, prefixes of 1, 2, 4, ... sections are measured until one does not fit,
// and that measurement gives the limit: the search then sees the same end as over every
// section of the rest, while a step reads only about twice its own chunk.
Result<void> TextChunks::gather_candidates(LevelChoice choice) {
  candidates_.clear();
  std::optional<Error> failed;
  std::size_t next_probe = 1;
  // Keeps the first candidate past the limit and drops the rest; true when none was past it.
  const auto cut_at_limit = [&] {
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (candidates_[i].offset > *choice.limit) {
        candidates_.resize(i + 1);
        return false;
      }
    }
    return true;
  };
  ranges_.semantic_chunks(position_, choice.level, [&](const Section& s) {
    if (s.text.empty()) return true;
    candidates_.push_back(s);
    if (choice.limit) return s.offset <= *choice.limit;
    if (candidates_.size() < next_probe) return true;
    next_probe *= 2;
    auto size = measure(position_, end_of(candidates_.size() - 1));
    if (!size) {
      failed = std::move(size).error();
      return false;
    }
    if (size->fit != Fit::kGreater) return true;
    choice.limit = size->last_fit_end.value_or(end_of(candidates_.size() - 1));
    return cut_at_limit();
  });
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

// Binary search over the candidates' ends, then widening while the size does not grow.
Result<std::size_t> TextChunks::search_end() {
  const std::size_t start = position_;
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
  ZORV_ASSIGN_OR_RETURN(std::size_t widened, widen(best->first, best_size, exact));
  return std::max(best_end, widened);
}

// The end of the last candidate after `best` reached without the size growing past
// `best_size`: one by one at first, then in doubling steps with a binary search back.
Result<std::size_t> TextChunks::widen(std::size_t best, std::size_t best_size, bool exact) {
  const std::size_t start = position_;
  const auto keeps_size = [&](std::size_t i) -> Result<bool> {
    ZORV_ASSIGN_OR_RETURN(ChunkSize size, measure(start, end_of(i), exact));
    return size.size <= best_size;
  };
  const std::size_t count = candidates_.size();
  std::size_t ok = best;
  for (std::size_t walked = 0; walked < kLinearWidening; ++walked) {
    if (ok + 1 >= count) return end_of(ok);
    ZORV_ASSIGN_OR_RETURN(bool keeps, keeps_size(ok + 1));
    if (!keeps) return end_of(ok);
    ++ok;
  }
  std::size_t bad = count;
  for (std::size_t step = 2; ok + 1 < count; step *= 2) {
    const std::size_t i = std::min(ok + step, count - 1);
    ZORV_ASSIGN_OR_RETURN(bool keeps, keeps_size(i));
    if (!keeps) {
      bad = i;
      break;
    }
    ok = i;
  }
  while (bad < count && bad - ok > 1) {
    const std::size_t mid = ok + (bad - ok) / 2;
    ZORV_ASSIGN_OR_RETURN(bool keeps, keeps_size(mid));
    (keeps ? ok : bad) = mid;
  }
  return end_of(ok);
}

Result<std::optional<TextChunks::Chunk>> TextChunks::next() {
  if (text_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error("Text of " + std::to_string(text_.size()) +
                                 " bytes is too long to chunk (the limit is 2 GiB)"));
  }
  while (position_ < text_.size()) {
    sizer_.clear();
    ZORV_ASSIGN_OR_RETURN(LevelChoice choice, choose_level());
    ZORV_TRY(gather_candidates(choice));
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
