#pragma once
// `vrell_io::ReadBatchParams`: the rows of one page or batch that a read selects: a range, all
// rows, a prefix, a suffix, or explicit ascending positions (an Arrow UInt32 array, shared when
// copied).
//
// Thread-safety: a plain value; copies share the immutable positions array.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrell_io {

struct ReadBatchParams {
  enum class Kind { kRange, kRangeFull, kRangeTo, kRangeFrom, kIndices };

  Kind kind = Kind::kRangeFull;
  std::uint64_t start = 0;                      ///< kRange, kRangeFrom
  std::uint64_t end = 0;                        ///< kRange, kRangeTo
  std::shared_ptr<arrow::UInt32Array> indices;  ///< kIndices

  static ReadBatchParams range(std::uint64_t start, std::uint64_t end) {
    return {Kind::kRange, start, end, nullptr};
  }
  static ReadBatchParams full() { return {Kind::kRangeFull, 0, 0, nullptr}; }
  static ReadBatchParams range_to(std::uint64_t end) { return {Kind::kRangeTo, 0, end, nullptr}; }
  static ReadBatchParams range_from(std::uint64_t start) {
    return {Kind::kRangeFrom, start, 0, nullptr};
  }
  static ReadBatchParams of_indices(std::shared_ptr<arrow::UInt32Array> indices) {
    return {Kind::kIndices, 0, 0, std::move(indices)};
  }
  /// Indices holding a new array with a copy of `positions` (no nulls).
  static ReadBatchParams of_positions(const std::vector<std::uint32_t>& positions);

  /// The row range this selection covers in a page of `length` rows (kIndices excluded).
  std::pair<std::uint64_t, std::uint64_t> to_range(std::uint64_t length) const;

  /// `Range(0..10)`, `RangeFull`, `RangeTo(..5)`, `RangeFrom(3..)`, `Indices([1, 2])`.
  std::string debug() const;
};

}  // namespace vrell_io
