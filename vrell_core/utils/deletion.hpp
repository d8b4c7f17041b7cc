#pragma once
// `DeletionVector`: the deleted row offsets of one fragment (rows are never removed from a data
// file). Three representations, picked by size: nothing, a hash set for few deletions, a Roaring
// bitmap for many. Every operation answers the same for the same offsets whatever the
// representation, except the iteration order of a Set.
//
// extend() picks the representation: from NoDeletions, 0 offsets stay NoDeletions, 1 to 4999 make
// a Set, 5000 or more a Bitmap (counting the offsets as given, repeats included); a Set becomes a
// Bitmap once it holds more than 5000 offsets; a Bitmap stays one. The deletion-file reader may
// build a Set or a Bitmap of any size directly.
//
// Thread-safety: a plain value without locking; once read it is shared read-only (the
// file-metadata cache hands out shared pointers).

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vrell_core/utils/roaring.hpp"

namespace vrell_core::utils::deletion {

using roaring::Bitmap;

struct NoDeletions {
  bool operator==(const NoDeletions&) const = default;
};
using OffsetSet = std::unordered_set<std::uint32_t>;

class DeletionVector {
 public:
  using Variant = std::variant<NoDeletions, OffsetSet, Bitmap>;

  /// The threshold of extend(): see the header comment.
  static constexpr std::size_t kBitmapThreshold = 5000;

  DeletionVector() = default;  ///< NoDeletions
  explicit DeletionVector(OffsetSet set) : value_(std::move(set)) {}
  explicit DeletionVector(Bitmap bitmap) : value_(std::move(bitmap)) {}

  const Variant& value() const { return value_; }
  bool is_none() const { return std::holds_alternative<NoDeletions>(value_); }
  bool is_set() const { return std::holds_alternative<OffsetSet>(value_); }
  bool is_bitmap() const { return std::holds_alternative<Bitmap>(value_); }

  /// The number of deleted offsets.
  std::uint64_t len() const;
  bool contains(std::uint32_t offset) const;
  /// True when every offset in [start, end) is deleted; true for an empty range.
  bool contains_range(std::uint32_t start, std::uint32_t end) const;

  /// None for NoDeletions; otherwise one value per input (a row id or a bare offset, read by its
  /// low 32 bits), true where the row is not deleted. The array has no nulls.
  std::shared_ptr<arrow::BooleanArray> build_predicate(
      std::span<const std::uint64_t> row_ids) const;

  /// The deleted offsets: a Set's own order, a Bitmap's ascending order, nothing for NoDeletions.
  std::vector<std::uint32_t> offsets() const;
  /// A new bitmap of the same offsets.
  Bitmap to_bitmap() const;

  /// Adds the offsets, choosing the representation as the header comment says.
  void extend(std::span<const std::uint32_t> offsets);

  /// `NoDeletions`, `Set({1, 2})` or `Bitmap({1, 2})` (bitmap offsets ascending).
  std::string debug() const;

 private:
  Variant value_;
};

}  // namespace vrell_core::utils::deletion
