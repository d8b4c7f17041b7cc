#include "nollo/text_process/markdown_slices.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/result/try.hpp"

namespace nollo::text_process::markdown {
namespace {

constexpr std::size_t kShrinkAbove = 1u << 20;

// The characters the parser makes an inline node (and often a delimiter or bracket record) of:
// inline marks, entity and escape starts, line ends.
constexpr bool is_inline_mark(char c) {
  switch (c) {
    case '[':
    case ']':
    case '!':
    case '*':
    case '_':
    case '`':
    case '<':
    case '&':
    case '\\':
    case '\n':
      return true;
    default:
      return false;
  }
}

// Block quote and list markers, which open a container each (without limit on one line).
constexpr bool is_block_mark(char c) {
  switch (c) {
    case '>':
    case '-':
    case '+':
    case '*':
    case '.':
    case ')':
      return true;
    default:
      return false;
  }
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A fence line: up to three spaces, then at least three backticks or tildes.
struct FenceLine {
  char mark = 0;  // 0 when the line is none
  std::size_t run = 0;
  std::size_t indent = 0;
  std::string_view rest;  // after the run
};

FenceLine fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return {};
  const char c = line[at];
  std::size_t run = 0;
  while (at + run < line.size() && line[at + run] == c) ++run;
  if (run < 3) return {};
  return {c, run, at, line.substr(at + run)};
}

}  // namespace

void SliceCutter::update_fence(std::string_view line) {
  const FenceLine f = fence_of(line);
  if (f.mark == 0) return;
  if (!fence_.open()) {
    // A backtick fence's info string holds no backtick.
    if (f.mark == '`' && f.rest.find('`') != std::string_view::npos) return;
    fence_ = {f.mark, f.run, f.indent};
    return;
  }
  if (f.mark == fence_.mark && f.run >= fence_.run && is_blank(f.rest)) fence_ = {};
}

// The fence line that opens the slice's code block again: its mark and indent, and a run one
// longer than any line of the slice that could close a fence before the block's own closing
// line (those are all shorter than the block's run, so that line still closes it).
std::string SliceCutter::reopening(std::string_view slice) const {
  std::size_t longest = 0;
  for (std::size_t at = 0; at < slice.size();) {
    const std::size_t newline = slice.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? slice.size() : newline + 1;
    const FenceLine f = fence_of(slice.substr(at, end - at));
    at = end;
    if (f.mark != slice_fence_.mark || !is_blank(f.rest)) continue;
    if (f.run >= slice_fence_.run) break;  // the block's closing line
    longest = std::max(longest, f.run);
  }
  std::string line(slice_fence_.indent, ' ');
  line.append(std::max<std::size_t>(3, longest + 1), slice_fence_.mark);
  line += '\n';
  return line;
}

// Dense input is taken as text: more than two marks in five bytes. A slice that starts inside a
// fenced code block is parsed however dense: up to the block's closing line it is code, which
// the parser reads without looking for inline marks, and the closing line must stay syntax.
Result<void> SliceCutter::emit(std::string_view slice, std::size_t marks) {
  const bool dense = !slice_fence_.open() && marks >= kDenseMarks && marks * 5 > slice.size() * 2;
  if (dense || !slice_fence_.open()) return emit_(slice, dense);
  return emit_(reopening(slice) + std::string(slice), /*literal=*/false);
}

// Hands over the slice up to `end` (a line end); `at_end` is the fence the slice's last line
// leaves open.
Result<void> SliceCutter::flush(std::size_t end, const Fence& at_end) {
  if (end == 0) return {};
  const std::size_t marks = end == blank_end_ ? marks_at_blank_ : slice_marks_;
  std::string rest = slice_.substr(end);
  slice_.resize(end);
  ZORV_TRY(emit(slice_, marks));
  // A cut inside a fenced code block opens it again (emit does, for the next slice).
  slice_fence_ = end == blank_end_ ? fence_at_blank_ : at_end;
  slice_ = std::move(rest);
  slice_marks_ = end == blank_end_ ? slice_marks_ - marks_at_blank_ : 0;
  blank_end_ = 0;
  marks_at_blank_ = 0;
  fence_at_blank_ = {};
  return {};
}

Result<void> SliceCutter::end_line() {
  const std::string_view line = line_;
  // A blank line makes no node of the parser's: it costs no mark, and many of them neither cut
  // a slice nor make it dense.
  if (is_blank(line)) line_marks_ = 0;
  // A cut before this line leaves open what the lines before it left open.
  const Fence before = fence_;
  update_fence(line);
  const bool fence_line = before.open() != fence_.open();  // it opened or closed one
  if (line_marks_ > kSliceMarks && !fence_line) {
    // Too many marks for one slice on one line: its own slice, taken as text.
    ZORV_TRY(flush(slice_.size(), before));
    ZORV_TRY(emit_(line, /*literal=*/true));
    slice_.clear();
    slice_fence_ = fence_;
    slice_marks_ = 0;
  } else {
    if (slice_marks_ + line_marks_ > kSliceMarks) {
      ZORV_TRY(flush(blank_end_ > 0 ? blank_end_ : slice_.size(), before));
      if (slice_marks_ + line_marks_ > kSliceMarks) {
        ZORV_TRY(flush(slice_.size(), before));
      }
    }
    const bool blank = is_blank(line);
    if (slice_.empty()) {
      slice_.swap(line_);  // a long line is not copied (`line` views line_: not used after)
    } else {
      slice_ += line;
    }
    slice_marks_ += line_marks_;
    if (blank) {
      blank_end_ = slice_.size();
      marks_at_blank_ = slice_marks_;
      fence_at_blank_ = fence_;
    }
  }
  line_.clear();
  // The room of a long line is not kept for the short ones after it.
  if (line_.capacity() > kShrinkAbove) line_ = std::string();
  line_marks_ = 0;
  return {};
}

Result<void> SliceCutter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view part =
        bytes.substr(0, newline == std::string_view::npos ? bytes.size() : newline + 1);
    for (const char c : part) {
      if (in_prefix_) {
        if (c == ' ' || c == '\t' || (c >= '0' && c <= '9')) continue;
        if (is_block_mark(c)) {
          ++line_marks_;
          continue;
        }
        in_prefix_ = false;
      }
      if (is_inline_mark(c)) ++line_marks_;
      if (c == '\n') in_prefix_ = true;
    }
    if (line_.size() + part.size() > kMaxLineBytes) {
      return std::unexpected(Error(fmt::format(
          "the document holds a line larger than the limit of {} bytes", kMaxLineBytes)));
    }
    line_.append(part);
    bytes.remove_prefix(part.size());
    if (newline != std::string_view::npos) {
      ZORV_TRY(end_line());
    }
  }
  return {};
}

Result<void> SliceCutter::finish() {
  if (!line_.empty()) {
    ZORV_TRY(end_line());
  }
  if (!slice_.empty()) {
    ZORV_TRY(emit(slice_, slice_marks_));
  }
  slice_.clear();
  return {};
}

}  // namespace nollo::text_process::markdown
