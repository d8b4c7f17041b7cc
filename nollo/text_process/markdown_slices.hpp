#pragma once
// Cuts Markdown into slices that are parsed one at a time, each as its own document, so that the
// parser's memory and time stay in proportion to the file's size. The parser makes a node (and
// often a delimiter or bracket record) for every inline mark character, keeps all of a
// document's inline nodes until the end, and walks its bracket stack once per link: a few
// megabytes of brackets or emphasis marks need gigabytes and hours. A slice holds at most
// kSliceMarks marks (newlines counted), so both are bounded by the slice.
//
// Slices end at whole lines, at the last blank line when there is one, so that a document with
// fewer marks is one slice and parses exactly as before. A cut inside a fenced code block opens
// the fence again at the start of the next slice (the code stays code): a fence line of its own,
// without the info string (which gives no text) and just long enough that no line of the slice
// closes it before the block's own closing line does, so that reopening costs no more than the
// slice it opens, however long the opening line was. Two kinds of slice are
// handed over as literal text, kept word for word with its structure unread: a single line
// holding more marks than a slice may, and a slice of at least kDenseMarks marks that is more
// than two fifths marks (no prose is: such input only makes the parser slow) and does not start
// inside a fenced code block (code is read without its inline marks). Link reference
// definitions reach only the links of their own slice.
//
// Marks: the inline ones ([ ] ! * _ ` < & \ and line ends) anywhere, block quote and list
// markers (> - + * . )) in a line's leading run of markers, digits and spaces. A blank line
// holds none.
//
// Thread-safety: one cutter per thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "nollo/error.hpp"

namespace nollo::text_process::markdown {

/// Most mark characters in one slice handed to the parser.
inline constexpr std::size_t kSliceMarks = 2048;
/// Longest line of a document. A line is held whole until it ends and then parsed at once, so a
/// line of hundreds of megabytes would cost several copies of itself before any other limit
/// could refuse it; past this, it is refused as soon as it passes the limit.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;
/// Fewest marks of a slice that is handed over as literal text for being dense.
inline constexpr std::size_t kDenseMarks = 256;

class SliceCutter {
 public:
  /// Receives each slice in order: to be parsed as its own document, or (`literal`) to be taken
  /// as text as it is.
  using Emit = std::function<Result<void>(std::string_view slice, bool literal)>;
  explicit SliceCutter(Emit emit) : emit_(std::move(emit)) {}

  /// The next bytes of the document. Errors: the emitter's; "the document holds a line larger
  /// than the limit of <kMaxLineBytes> bytes".
  [[nodiscard]] Result<void> feed(std::string_view bytes);
  /// Hands over what is left. Errors: the emitter's.
  [[nodiscard]] Result<void> finish();

 private:
  // A fenced code block: its mark ('`' or '~', 0 outside one), the length of its opening run
  // and the spaces before it.
  struct Fence {
    char mark = 0;
    std::size_t run = 0;
    std::size_t indent = 0;
    bool open() const { return mark != 0; }
  };

  Result<void> end_line();
  Result<void> flush(std::size_t end, const Fence& at_end);
  Result<void> emit(std::string_view slice, std::size_t marks);
  void update_fence(std::string_view line);
  std::string reopening(std::string_view slice) const;

  Emit emit_;
  std::string line_;
  std::size_t line_marks_ = 0;
  bool in_prefix_ = true;  // still in the line's leading run of block markers
  std::string slice_;
  std::size_t slice_marks_ = 0;
  // Where the slice could be cut (after its last blank line), with what the cut leaves open.
  std::size_t blank_end_ = 0;
  std::size_t marks_at_blank_ = 0;
  Fence fence_at_blank_;
  // The fenced code block the input is in, and the one the slice starts in.
  Fence fence_;
  Fence slice_fence_;
};

}  // namespace nollo::text_process::markdown
