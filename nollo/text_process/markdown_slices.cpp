#include "nollo/text_process/markdown_slices.hpp"

#include "platform/result/try.hpp"

namespace nollo::text_process::markdown {
namespace {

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

// A fence line: up to three spaces, then at least three backticks or tildes. Returns the fence
// character and the run's length, or 0 when the line is none.
std::pair<char, std::size_t> fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return {0, 0};
  const char c = line[at];
  std::size_t run = 0;
  while (at + run < line.size() && line[at + run] == c) ++run;
  if (run < 3) return {0, 0};
  return {c, run};
}

}  // namespace

void SliceCutter::update_fence(std::string_view line) {
  const auto [c, run] = fence_of(line);
  if (c == 0) return;
  if (fence_.empty()) {
    // A backtick fence's info string holds no backtick.
    const std::string_view rest = line.substr(line.find(c) + run);
    if (c == '`' && rest.find('`') != std::string_view::npos) return;
    fence_ = std::string(line);
    if (fence_.empty() || fence_.back() != '\n') fence_ += '\n';
    return;
  }
  const auto [open_c, open_run] = fence_of(fence_);
  const std::string_view rest = line.substr(line.find(c) + run);
  if (c == open_c && run >= open_run && is_blank(rest)) fence_.clear();
}

// Dense input is taken as text: more than two marks in five bytes.
Result<void> SliceCutter::emit(std::string_view slice, std::size_t marks) {
  const bool dense = marks >= kDenseMarks && marks * 5 > slice.size() * 2;
  return emit_(slice, dense);
}

Result<void> SliceCutter::flush(std::size_t end) {
  if (end == 0) return {};
  const std::size_t marks = end == blank_end_ ? marks_at_blank_ : slice_marks_;
  std::string rest = slice_.substr(end);
  slice_.resize(end);
  ZORV_TRY(emit(slice_, marks));
  slice_.clear();
  // A cut inside a fenced code block opens it again.
  const std::string& reopen = end == blank_end_ ? fence_at_blank_ : fence_;
  slice_ = reopen + rest;
  slice_marks_ = end == blank_end_ ? slice_marks_ - marks_at_blank_ : 0;
  blank_end_ = 0;
  marks_at_blank_ = 0;
  fence_at_blank_.clear();
  return {};
}

Result<void> SliceCutter::end_line() {
  const std::string_view line = line_;
  const bool was_in_fence = !fence_.empty();
  update_fence(line);
  const bool fence_line = was_in_fence == fence_.empty();  // it opened or closed one
  if (line_marks_ > kSliceMarks && !fence_line) {
    // Too many marks for one slice on one line: its own slice, taken as text.
    ZORV_TRY(flush(slice_.size()));
    ZORV_TRY(emit_(line, /*literal=*/true));
    slice_ = fence_;
    slice_marks_ = 0;
  } else {
    if (slice_marks_ + line_marks_ > kSliceMarks) {
      ZORV_TRY(flush(blank_end_ > 0 ? blank_end_ : slice_.size()));
      if (slice_marks_ + line_marks_ > kSliceMarks) {
        ZORV_TRY(flush(slice_.size()));
      }
    }
    slice_ += line;
    slice_marks_ += line_marks_;
    if (is_blank(line)) {
      blank_end_ = slice_.size();
      marks_at_blank_ = slice_marks_;
      fence_at_blank_ = fence_;
    }
  }
  line_.clear();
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
  // A slice that only opens the fence again holds nothing.
  if (!slice_.empty() && slice_ != fence_) {
    ZORV_TRY(emit(slice_, slice_marks_));
  }
  slice_.clear();
  return {};
}

}  // namespace nollo::text_process::markdown
