#pragma once
// `vrell_index::vector::hnsw::HNSW`: a stack of stored levels (index 0 the bottom, holding every
// node), an entry point present on every level and a distance type; searched greedily down to
// level 1, then by beam search on level 0.
//
// Levels are loaded from a data file by the row offsets of an HnswMetadata (file_metadata.hpp).
// Metadata read from a file is checked before anything is read: offsets start at 0, never
// decrease and end inside the graph's rows, and the entry point lies inside the storage.
//
// Ownership: levels share their vector storage and batches.
// Thread-safety: immutable; any number of searches may share one graph.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/hnsw/level.hpp"

namespace vrell_index::vector::hnsw {

using graph::storage::DistanceType;
using graph::storage::VectorStorage;

class HNSW {
 public:
  HNSW(std::vector<HnswLevel> levels, std::uint32_t entry_point, DistanceType distance_type)
      : levels_(std::move(levels)), entry_point_(entry_point), distance_type_(distance_type) {}

  /// At most k (node id, distance) pairs nearest first, from a beam of width ef on level 0;
  /// `allow` (null: all) limits which nodes are returned. Errors: Index "HNSW graph has no
  /// levels"; the storage's calculator errors; the graph searches' errors.
  [[nodiscard]] vrell_core::Result<std::vector<graph::OrderedNode>> search(
      std::span<const float> query, std::size_t k, std::size_t ef,
      const vrell_core::utils::roaring::Bitmap* allow = nullptr) const;

  /// The entry point and [0, running sums of the levels' row counts].
  HnswMetadata metadata() const;
  /// Level 0's storage. Errors: Index "HNSW graph has no levels".
  [[nodiscard]] vrell_core::Result<std::shared_ptr<const VectorStorage>> storage() const;

  /// The graph stored at rows [range.first, range.second) of the file, levels read concurrently
  /// (at most one read per CPU). Errors: Index "HNSW metadata has no levels", "HNSW level
  /// offsets must start at 0", "HNSW level offsets decrease at level <l>", "HNSW level offsets
  /// end at row <n>, beyond the graph's <r> rows", "HNSW entry point <e> is out of range: the
  /// storage has <n> vectors"; the level loads' errors.
  [[nodiscard]] static vrell_core::Result<HNSW> load_partition(
      const vrell_file::reader::FileReader& reader, ivf::storage::RowRange range,
      DistanceType distance_type, std::shared_ptr<const VectorStorage> storage,
      const HnswMetadata& metadata);
  /// A file holding one graph ("vrell:index" of type "HNSW", "vrell:hnsw"). Errors: Index
  /// "index metadata not found in the schema", "index type is not HNSW", "hnsw metadata not
  /// found in the schema"; Arrow for unreadable JSON or distance names; load_partition's.
  [[nodiscard]] static vrell_core::Result<HNSW> load(const vrell_file::reader::FileReader& reader,
                                                     std::shared_ptr<const VectorStorage> storage);

  /// "HNSW(max_layers: 3, metric=l2)".
  std::string debug_text() const;

  const std::vector<HnswLevel>& levels() const { return levels_; }
  std::uint32_t entry_point() const { return entry_point_; }
  DistanceType distance_type() const { return distance_type_; }

 private:
  std::vector<HnswLevel> levels_;
  std::uint32_t entry_point_ = 0;
  DistanceType distance_type_ = DistanceType::L2;
};

}  // namespace vrell_index::vector::hnsw
