#pragma once
// Measuring text for the chunker: the measurement (ChunkSize), the sizer interface, the
// per-chunking measurer of slices of one text and the per-chunk memo of measurements.
//
// Thread-safety: sizers are only read and must allow concurrent measurements; a SliceSizer and
// a MemoizedChunkSizer belong to one chunking.

#include <compare>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "textcleave/error.hpp"

namespace textcleave::chunk_size {

enum class Fit { kLess, kEqual, kGreater };

/// Counts units given by their byte ranges, in order, against a capacity.
class OffsetCounter {
 public:
  explicit OffsetCounter(std::size_t capacity) : capacity_(capacity) {}
  void add(std::size_t end) {
    ++count_;
    if (count_ <= capacity_) last_fit_end_ = end;
  }
  std::size_t count() const { return count_; }
  bool over_capacity() const { return count_ > capacity_; }
  struct ChunkSize result() const;

 private:
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::optional<std::size_t> last_fit_end_;
};

struct ChunkSize {
  std::size_t size = 0;
  Fit fit = Fit::kLess;
  /// Where the last unit that still fits ends, relative to the measured text's start (or, from
  /// check_capacity, into the whole text); absent without units or with capacity 0.
  std::optional<std::size_t> last_fit_end;

  /// From the text's units in order, each as its byte range (start, end) within the text.
  static ChunkSize from_offsets(std::span<const std::pair<std::size_t, std::size_t>> units,
                                std::size_t capacity);

  bool operator==(const ChunkSize&) const = default;
};

/// Measures slices of one text for one chunking, and may keep what it learns from one
/// measurement for the next (a chunker measures many prefixes of the same stretch of text).
class SliceSizer {
 public:
  virtual ~SliceSizer() = default;

  /// The measurement of text[offset, offset + length), exactly as the sizer's chunk_size gives
  /// it when `exact` is set, else as its chunk_size_bounded does.
  /// Requires: offset + length <= the text's length.
  [[nodiscard]] virtual Result<ChunkSize> measure(std::size_t offset, std::size_t length,
                                                  std::size_t capacity, bool exact) = 0;
};

class ChunkSizer {
 public:
  virtual ~ChunkSizer() = default;

  /// The measurement of `chunk` against `capacity`, last_fit_end relative to the chunk.
  [[nodiscard]] virtual Result<ChunkSize> chunk_size(std::string_view chunk,
                                                     std::size_t capacity) const = 0;

  /// Like chunk_size, but the sizer may stop counting once the count exceeds the capacity:
  /// fit and last_fit_end are then still exact, size is only a lower bound above the capacity.
  [[nodiscard]] virtual Result<ChunkSize> chunk_size_bounded(std::string_view chunk,
                                                             std::size_t capacity) const {
    return chunk_size(chunk, capacity);
  }

  /// A measurer of slices of `text` (borrowed; it must outlive the result) for one chunking.
  /// The default measures each slice alone with chunk_size or chunk_size_bounded.
  [[nodiscard]] virtual std::unique_ptr<SliceSizer> slice_sizer(std::string_view text) const;
};

/// Measurements of one chunk step, memoised by byte range within the whole text.
class MemoizedChunkSizer {
 public:
  /// Measures slices of `text`; `sizer` and `text` are borrowed and must outlive this object.
  MemoizedChunkSizer(const ChunkSizer& sizer, std::string_view text, std::size_t capacity)
      : slices_(sizer.slice_sizer(text)), capacity_(capacity) {}

  /// The measurement of `chunk` (found at `offset` of the whole text) with last_fit_end as an
  /// offset into the whole text. With `exact` set the size is exact even above the capacity.
  /// Requires: `chunk` is the text's bytes [offset, offset + chunk.size()).
  [[nodiscard]] Result<ChunkSize> check_capacity(std::size_t offset, std::string_view chunk,
                                                 bool exact = false);

  /// Forgets every measurement (keeps the storage).
  void clear() { sizes_.clear(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct RangeHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& r) const {
      return std::hash<std::size_t>{}(r.first * 0x9E3779B97F4A7C15ull ^ r.second);
    }
  };
  struct Entry {
    ChunkSize size;
    bool exact;
  };

  std::unique_ptr<SliceSizer> slices_;
  std::size_t capacity_;
  std::unordered_map<std::pair<std::size_t, std::size_t>, Entry, RangeHash> sizes_;
};

}  // namespace textcleave::chunk_size
