#pragma once
// How much of its headings a chunk carries. Every chunk copies its block's title and heading
// path, so one heading of a megabyte above thousands of chunks would cost a megabyte each: an
// entry is cut to kMaxHeadingBytes (at a character boundary) and a path holds at most
// kMaxHeadingDepth entries. Real headings are far shorter and shallower; the cut keeps the
// start, which is what a reader of a citation needs to place it.
//
// Bounding each chunk is not enough: many tiny sections under long headings copy a long path
// into every one. So a document's chunks share a HeadingBudget: the titles and paths they copy
// add up to at most the document's text so far (at least kHeadingFloorBytes); past that, a
// chunk keeps the innermost entries that still fit.
//
// Thread-safety: bounded_heading is pure; a HeadingBudget may be shared by threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nollo::text_process {

/// Largest heading entry (or title) one chunk carries, in bytes.
inline constexpr std::size_t kMaxHeadingBytes = 1024;
/// Most entries one chunk's heading path holds; deeper headings are left out of the path.
inline constexpr std::size_t kMaxHeadingDepth = 32;
/// What a document's chunks may copy of their headings in all, whatever its text: 1 MiB.
inline constexpr std::uint64_t kHeadingFloorBytes = std::uint64_t{1} << 20;

/// `heading` cut to at most `max_bytes` (kMaxHeadingBytes by default), never inside a UTF-8
/// sequence (a sequence that is not well-formed counts as one byte).
std::string bounded_heading(std::string_view heading, std::size_t max_bytes = kMaxHeadingBytes);

/// The headings one document's chunks copy, bounded in all by the document's text. A file of
/// several documents read in parallel (a book) shares one: once it runs out, which chunks are
/// shortened depends on the order the passes reach them, while the total holds.
class HeadingBudget {
 public:
  HeadingBudget() = default;
  HeadingBudget(const HeadingBudget&) = delete;
  HeadingBudget& operator=(const HeadingBudget&) = delete;

  /// Counts `bytes` more of the document's text (a chunk's text, before its headings are fitted).
  void add_text(std::size_t bytes) { text_bytes_.fetch_add(bytes, std::memory_order_relaxed); }

  /// Fits one chunk's headings into what the budget has left and takes them from it. The path
  /// (innermost last) is kept whole while it fits; past that its innermost entries are kept,
  /// the outermost kept one cut by bounded_heading to what is left, and the entries outside it
  /// are dropped. The title counts as the outermost entry.
  void fit(std::string& title, std::vector<std::string>& path);

  /// What the budget allows now: the larger of kHeadingFloorBytes and the text counted so far.
  [[nodiscard]] std::uint64_t limit() const;
  /// The bytes of titles and paths taken so far.
  [[nodiscard]] std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> text_bytes_ = 0;
  std::atomic<std::uint64_t> used_ = 0;
};

}  // namespace nollo::text_process
