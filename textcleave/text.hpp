#pragma once
// The semantic text splitter: cuts a text into consecutive chunks of at most `capacity` units of
// its sizer, at the highest semantic level that still gives a fitting chunk, each chunk as large
// as the capacity allows at that level.
//
// Each step reads about twice its own chunk of the text (plus the next boundary of each level),
// so a chunking takes time linear in the text and memory that does not grow with it.
//
// Thread-safety: a TextSplitter is only read while chunking, so several chunkings may share it
// (its sizer must allow concurrent measurements). A TextChunks belongs to one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "textcleave/chunk_size.hpp"
#include "textcleave/semantic.hpp"

namespace textcleave {

/// One chunking in progress; produced by TextSplitter::chunks.
class TextChunks {
 public:
  struct Chunk {
    std::size_t offset;  // of the chunk's first byte in the text
    std::string_view text;
  };

  /// `sizer` and `text` are borrowed and must outlive this object.
  TextChunks(std::string_view text, const chunk_size::ChunkSizer& sizer, std::size_t capacity,
             bool trim_whitespace);

  /// The next chunk, nullopt at the end. Errors: the sizer failed to measure a text; a text of
  /// 2 GiB or more (the segmentation library counts in 32 bits).
  [[nodiscard]] Result<std::optional<Chunk>> next();

  /// Every remaining chunk's text, in order.
  [[nodiscard]] Result<std::vector<std::string_view>> collect();

 private:
  [[nodiscard]] Result<chunk_size::ChunkSize> measure(std::size_t start, std::size_t end,
                                                      bool exact = false);
  struct LevelChoice {
    text::SemanticLevel level;
    std::optional<std::size_t> limit;
  };
  [[nodiscard]] Result<LevelChoice> choose_level();
  [[nodiscard]] Result<void> gather_candidates(LevelChoice choice);
  [[nodiscard]] Result<std::size_t> search_end();
  [[nodiscard]] Result<std::size_t> widen(std::size_t best, std::size_t best_size, bool exact);
  std::size_t end_of(std::size_t i) const {
    return candidates_[i].offset + candidates_[i].text.size();
  }

  std::string_view text_;
  chunk_size::MemoizedChunkSizer sizer_;
  bool trim_;
  SemanticSplitRanges ranges_;
  std::size_t position_ = 0;
  std::vector<Section> candidates_;
};

namespace text {

class TextSplitter {
 public:
  /// `sizer` is shared by every chunking of this splitter.
  TextSplitter(std::shared_ptr<const chunk_size::ChunkSizer> sizer, bool trim_whitespace)
      : sizer_(std::move(sizer)), trim_whitespace_(trim_whitespace) {}

  /// The lazy sequence of `text`'s chunks; the splitter and the text must outlive it.
  /// Requires: `text` is valid UTF-8.
  [[nodiscard]] TextChunks chunks(std::string_view text, std::size_t capacity) const {
    return TextChunks(text, *sizer_, capacity, trim_whitespace_);
  }

  /// All chunks of `text` at once.
  [[nodiscard]] Result<std::vector<std::string_view>> chunk_all(std::string_view text,
                                                                std::size_t capacity) const {
    return chunks(text, capacity).collect();
  }

  const chunk_size::ChunkSizer& sizer() const { return *sizer_; }
  bool trim_whitespace() const { return trim_whitespace_; }

 private:
  std::shared_ptr<const chunk_size::ChunkSizer> sizer_;
  bool trim_whitespace_;
};

}  // namespace text
}  // namespace textcleave
