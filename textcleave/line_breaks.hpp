#pragma once
// The line-break runs of a text: maximal matches of "(\r\n)+|\r+|\n+" found left to right with
// leftmost-first alternation, each ranked by its length in grapheme clusters (a CR LF pair is
// one). Runs are found on demand, never listed for the whole text, so that memory stays
// constant however many lines a text has.
//
// Thread-safety: a LineBreakRuns belongs to one chunking.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace textcleave::text {

struct LineBreak {
  std::uint32_t n;  // level LineBreakRun(n), at most kMaxRunLevel
  std::size_t start;
  std::size_t end;
};

/// Runs longer than this many grapheme clusters rank with runs of this length: it bounds the
/// levels a chunk step examines, whatever a text's blank lines look like.
inline constexpr std::uint32_t kMaxRunLevel = 32;

/// Every run of `text`, in order (for tests and small texts).
std::vector<LineBreak> find_line_breaks(std::string_view text);

}  // namespace textcleave::text

namespace textcleave {

class LineBreakRuns {
 public:
  /// Scans `text` once for the levels it holds; `text` is borrowed and must outlive this object.
  explicit LineBreakRuns(std::string_view text);

  /// The levels of the runs that start at or after `position`, ascending.
  std::vector<std::uint32_t> levels_from(std::size_t position) const;

  /// The first run of level at least `level` that starts at or after `from`, if any.
  /// Cheap when calls for one level move forward, as a chunking's do.
  std::optional<text::LineBreak> next_run(std::uint32_t level, std::size_t from);

 private:
  // The answer for one level: the first run of that level or more at or after `valid_from`.
  struct Cursor {
    std::size_t valid_from = 0;
    std::optional<text::LineBreak> run;
    bool known = false;
  };

  std::optional<text::LineBreak> scan(std::uint32_t level, std::size_t from,
                                      std::size_t stop) const;
  std::size_t align(std::size_t from) const;

  std::string_view text_;
  // For each level, where its last run starts (npos when the text has none).
  std::array<std::size_t, text::kMaxRunLevel + 1> last_start_;
  std::array<Cursor, text::kMaxRunLevel + 1> cursors_;
};

}  // namespace textcleave
