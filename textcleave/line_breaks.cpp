#include "textcleave/line_breaks.hpp"

#include <algorithm>

namespace textcleave {
namespace {

using text::kMaxRunLevel;
using text::LineBreak;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_break(char c) { return c == '\n' || c == '\r'; }

// The run that starts at `at`, which holds CR or LF.
LineBreak run_at(std::string_view s, std::size_t at) {
  std::size_t i = at;
  std::size_t n = 0;
  if (s.compare(i, 2, "\r\n") == 0) {
    while (s.compare(i, 2, "\r\n") == 0) i += 2, ++n;
  } else {
    const char c = s[i];
    while (i < s.size() && s[i] == c) ++i, ++n;
  }
  return {static_cast<std::uint32_t>(std::min<std::size_t>(n, kMaxRunLevel)), at, i};
}

// The next CR or LF at or after `at`, or the text's length.
std::size_t next_break(std::string_view s, std::size_t at) {
  while (at < s.size() && !is_break(s[at])) ++at;
  return at;
}

}  // namespace

namespace text {

std::vector<LineBreak> find_line_breaks(std::string_view s) {
  std::vector<LineBreak> runs;
  for (std::size_t at = next_break(s, 0); at < s.size(); at = next_break(s, at)) {
    runs.push_back(run_at(s, at));
    at = runs.back().end;
  }
  return runs;
}

}  // namespace text

LineBreakRuns::LineBreakRuns(std::string_view text) : text_(text) {
  last_start_.fill(kNone);
  for (std::size_t at = next_break(text, 0); at < text.size(); at = next_break(text, at)) {
    const LineBreak run = run_at(text, at);
    last_start_[run.n] = run.start;
    at = run.end;
  }
}

std::vector<std::uint32_t> LineBreakRuns::levels_from(std::size_t position) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = 1; n <= kMaxRunLevel; ++n) {
    if (last_start_[n] != kNone && last_start_[n] >= position) out.push_back(n);
  }
  return out;
}

// Runs are matched left to right, so where one begins inside a block of CR and LF depends on
// the block's start: a scan that starts inside a block first finds the run holding `from`.
std::size_t LineBreakRuns::align(std::size_t from) const {
  std::size_t block = from;
  while (block > 0 && is_break(text_[block - 1])) --block;
  std::size_t at = block;
  while (at < from && at < text_.size() && is_break(text_[at])) at = run_at(text_, at).end;
  return std::max(at, from);
}

// The first run of `level` or more starting in [from, stop) (or at any later point when stop is
// npos); `from` must be aligned.
std::optional<LineBreak> LineBreakRuns::scan(std::uint32_t level, std::size_t from,
                                             std::size_t stop) const {
  for (std::size_t at = next_break(text_, from); at < text_.size() && at < stop;
       at = next_break(text_, at)) {
    const LineBreak run = run_at(text_, at);
    if (run.n >= level) return run;
    at = run.end;
  }
  return std::nullopt;
}

std::optional<LineBreak> LineBreakRuns::next_run(std::uint32_t level, std::size_t from) {
  level = std::clamp<std::uint32_t>(level, 1, kMaxRunLevel);
  Cursor& c = cursors_[level];
  if (c.known && from >= c.valid_from && (!c.run || from <= c.run->start)) return c.run;
  if (c.known && from < c.valid_from) {
    // Only the gap before the known answer needs a look.
    if (auto earlier = scan(level, align(from), c.valid_from)) c.run = earlier;
  } else {
    // Past the known answer (or the first call): scan on from `from`.
    c.run = scan(level, align(from), kNone);
  }
  c.valid_from = from;
  c.known = true;
  return c.run;
}

}  // namespace textcleave
