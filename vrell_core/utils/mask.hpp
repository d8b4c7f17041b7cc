#pragma once
// Sets of row ids and the allow/block filters built from them.
//
// RowIdTreeMap: row ids kept per fragment (row id = fragment id << 32 | offset), each fragment
// either a Roaring bitmap of offsets or one marker for every row of the fragment. Union (|) and
// intersection (&) work in place on the left operand; the byte form below exists only inside the
// mask's Arrow form.
//
// RowIdMask: an optional allow list and an optional block list; a row is selected when (no allow
// list, or the allow list holds it) and (no block list, or the block list does not hold it).
// Intersection is always exact. Union and negation are exact too; when the two-list form cannot
// hold the exact answer (a whole fragment minus some of its offsets, whose row count is not
// known here) they fail with an Index error instead of selecting too much, so that the caller
// can fall back to evaluating the filter without the index.
//
// Byte form of a tree map (little-endian): entry count (u32), then per entry in ascending
// fragment id: fragment id (u32), bitmap size (u32; 0 for a whole fragment), and that many bytes
// of the bitmap's portable form (vrell_core/utils/roaring.hpp). An offsets entry is never 0
// bytes (an empty bitmap takes 8).
//
// Thread-safety: plain values without locking; share them read-only behind a shared_ptr.

#include <arrow/array.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"

namespace vrell_core::utils::mask {

using roaring::Bitmap;

/// Every row of a fragment; the fragment's row count is not held.
struct WholeFragment {
  bool operator==(const WholeFragment&) const = default;
};

/// The selected rows of one fragment: every row, or the offsets in a bitmap (possibly empty).
using RowIdSelection = std::variant<WholeFragment, Bitmap>;

class RowIdTreeMap {
 public:
  RowIdTreeMap() = default;

  /// A tree map of the given row ids (order and repeats do not matter).
  static RowIdTreeMap from_row_ids(std::span<const std::uint64_t> row_ids);

  /// The fragment's entry becomes these offsets, replacing any earlier entry.
  void insert_bitmap(std::uint32_t fragment_id, Bitmap offsets);
  /// The fragment's entry becomes the whole fragment, replacing any earlier entry.
  void insert_fragment(std::uint32_t fragment_id);
  /// Adds each row id; a fragment held whole stays whole.
  void extend(std::span<const std::uint64_t> row_ids);

  bool contains(std::uint64_t row_id) const;
  /// Every row id in ascending order, or none when any fragment is held whole.
  std::optional<std::vector<std::uint64_t>> row_ids() const;
  /// Keeps only the entries of the given fragments (an empty list empties the map).
  void remove_fragments(std::span<const std::uint32_t> fragment_ids);
  /// The same for 64-bit fragment ids, each cut to its low 32 bits.
  void remove_fragments(std::span<const std::uint64_t> fragment_ids);

  /// Union in place: a whole fragment on either side stays (or becomes) whole.
  RowIdTreeMap& operator|=(const RowIdTreeMap& other);
  /// Intersection in place: entries missing from `other` go, a whole fragment takes the other's
  /// offsets, bitmaps intersect, and offset entries left empty are removed.
  RowIdTreeMap& operator&=(const RowIdTreeMap& other);
  friend RowIdTreeMap operator|(RowIdTreeMap a, const RowIdTreeMap& b) { return a |= b; }
  friend RowIdTreeMap operator&(RowIdTreeMap a, const RowIdTreeMap& b) { return a &= b; }

  /// The rows of this map that `other` does not hold. Errors: Index when a fragment held whole
  /// here loses some of its offsets (not representable without the fragment's row count).
  [[nodiscard]] Result<RowIdTreeMap> difference(const RowIdTreeMap& other) const;

  /// Byte length of the byte form: 4 + per entry 8 + the bitmap's portable size.
  std::size_t serialized_size() const;
  /// Writes the byte form into `out`. Errors: IO "failed to write whole buffer" when `out` ends
  /// first (the bytes written up to there stay).
  [[nodiscard]] Result<void> serialize_into(std::span<std::uint8_t> out) const;
  /// Reads the byte form; bytes after the announced entries are ignored, a repeated fragment
  /// replaces the earlier entry. Errors: IO "failed to fill whole buffer" for short input; IO
  /// with the bitmap reader's text for a malformed bitmap.
  [[nodiscard]] static Result<RowIdTreeMap> deserialize_from(std::span<const std::uint8_t> bytes);

  const std::map<std::uint32_t, RowIdSelection>& entries() const { return inner_; }
  bool empty() const { return inner_.empty(); }
  bool operator==(const RowIdTreeMap& other) const;

 private:
  std::map<std::uint32_t, RowIdSelection> inner_;
};

class RowIdMask {
 public:
  std::optional<RowIdTreeMap> allow_list;
  std::optional<RowIdTreeMap> block_list;

  /// Neither list: every row.
  static RowIdMask all_rows() { return RowIdMask{}; }
  static RowIdMask from_allowed(RowIdTreeMap allow) { return RowIdMask{std::move(allow), {}}; }
  static RowIdMask from_block(RowIdTreeMap block) { return RowIdMask{{}, std::move(block)}; }

  bool selected(std::uint64_t row_id) const;

  /// The ascending positions of `row_ids` whose row the mask selects. Errors: Internal
  /// "filter_row_ids called but prefilter has nothing to filter with" for a mask with neither
  /// list.
  [[nodiscard]] Result<std::vector<std::uint64_t>> selected_indices(
      std::span<const std::uint64_t> row_ids) const;

  /// The mask with `block`'s rows added to its block list (unchanged when `block` is empty).
  RowIdMask also_block(RowIdTreeMap block) &&;

  /// A two-element Binary array: element 0 the block list's byte form, element 1 the allow
  /// list's, null for an absent list. Errors: Arrow when the two forms exceed 2,147,483,647 bytes.
  [[nodiscard]] Result<std::shared_ptr<arrow::BinaryArray>> into_arrow() const;
  /// Reads the Arrow form (elements after the second are ignored). Errors: IO from
  /// deserialize_from (a valid empty element included); IO for an array of fewer than two
  /// elements.
  [[nodiscard]] static Result<RowIdMask> from_arrow(const arrow::BinaryArray& array);

  bool operator==(const RowIdMask&) const = default;
};

/// The rows both masks select: allow lists intersect (an absent one counts as every row), block
/// lists unite (an absent one counts as empty).
RowIdMask operator&(RowIdMask a, RowIdMask b);

/// The rows either mask selects, exactly. Two allow lists unite; two block lists intersect; a
/// mask with neither list selects every row; a mask with both lists counts as its allow list
/// minus its block list; an allow list A with a block list B gives the block list B minus A.
/// Errors: Index when a set difference is not representable (see RowIdTreeMap::difference).
[[nodiscard]] Result<RowIdMask> unite(RowIdMask a, RowIdMask b);

/// The rows the mask does not select, exactly: an allow list becomes the block list and the
/// other way round; both lists A and B give the block list A minus B; neither list gives an empty
/// allow list (no row). Errors: Index as for unite.
[[nodiscard]] Result<RowIdMask> negate(RowIdMask mask);

}  // namespace vrell_core::utils::mask
