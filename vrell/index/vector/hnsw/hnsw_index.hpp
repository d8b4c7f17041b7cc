#pragma once
// `vrell::index::vector::hnsw::HNSWIndex`: the graph sub-index of an IVF_HNSW index. Two roles:
//   - the template an opener makes: a graph without levels (its distance type only), the
//     auxiliary file's per-partition PQ storage and the index file's per-partition graph
//     metadata; its `load_partition` reads one partition;
//   - a loaded partition: that partition's graph over its PQ storage, which answers searches.
//
// Search: the prefilter (when not empty) is turned into a bitmap of the allowed node ids; the
// graph is searched for k' = k × refine_factor results with a beam of k' + k'/2; the answer is
// ("_distance", "_rowid") nearest first, row ids taken from the PQ storage.
//
// Debug form "HNSW(max_layers: 3, metric=l2)". Statistics: {"index_type": "HNSW",
// "distance_type": "l2"}. Remapping a loaded partition in place is refused: its graph must be
// built again over the vectors (ivf/remap_hnsw.hpp does, for the partitions that changed).
//
// Ownership: the partition storage and metadata are shared by the template and every loaded
// partition. Thread-safety: immutable; concurrent searches may share one partition.

#include <memory>
#include <optional>
#include <vector>

#include "vrell/index/vector/traits.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/hnsw/hnsw.hpp"
#include "vrell_index/vector/pq/storage.hpp"

namespace vrell::index::vector::hnsw {

using traits::BatchPtr;
using traits::DistanceType;
using traits::PreFilterPtr;
using traits::Query;
using traits::ReaderPtr;
using traits::Result;
using vrell_index::vector::hnsw::HNSW;
using vrell_index::vector::hnsw::HnswMetadata;
using PartitionStorage = vrell_index::vector::pq::storage::IvfProductQuantizationStorage;
using PartitionMetadata = std::shared_ptr<const std::vector<HnswMetadata>>;

class HNSWIndex final : public traits::VectorIndex {
 public:
  /// `partition_metadata` null: the index file had none.
  /// `empty_partition`: a loaded partition that holds no vector (a graph without levels), which
  /// answers every search with no rows.
  HNSWIndex(HNSW hnsw, std::shared_ptr<const PartitionStorage> partition_storage,
            PartitionMetadata partition_metadata, bool use_residual, bool empty_partition = false)
      : hnsw_(std::move(hnsw)),
        partition_storage_(std::move(partition_storage)),
        partition_metadata_(std::move(partition_metadata)),
        use_residual_(use_residual),
        empty_partition_(empty_partition) {}

  /// The beam width of a search for `limit` results: half again as many candidates.
  static std::size_t ef_for(std::size_t limit) { return limit + limit / 2; }

  const HNSW& hnsw() const { return hnsw_; }
  const PartitionMetadata& partition_metadata() const { return partition_metadata_; }
  const std::shared_ptr<const PartitionStorage>& partition_storage() const {
    return partition_storage_;
  }

  std::string debug() const override { return hnsw_.debug_text(); }
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
  [[nodiscard]] Result<nlohmann::ordered_json> statistics() const override;
  /// Errors: NotSupported "not implemented".
  [[nodiscard]] Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags()
      const override;

  /// Errors: Index "HNSW graph has no levels" on a template; Index "HNSW query key must be
  /// float32, got <type>"; the prefilter's; Index "Error creating RoaringBitmap: <text>"; the
  /// graph search's (the PQ storage refuses Dot); Index "HNSW result node <n> is beyond the
  /// <r> row ids".
  [[nodiscard]] Result<BatchPtr> search(const Query& query,
                                        const PreFilterPtr& prefilter) const override;
  bool is_loadable() const override { return true; }
  bool use_residual() const override { return use_residual_; }
  [[nodiscard]] Result<void> check_can_remap() const override { return {}; }
  /// The whole file as one graph over partition 0's PQ storage. Errors: the file reader's;
  /// the storage's; HNSW::load's.
  [[nodiscard]] Result<std::unique_ptr<traits::VectorIndex>> load(
      ReaderPtr reader, std::uint64_t offset, std::uint64_t length) const override;
  /// Partition `partition_id`, whose graph is stored at rows [offset, offset + length) of the
  /// index file; a partition whose metadata has no level is an empty partition. Errors: the file reader's; Index "No partition metadata found"; Index
  /// "partition <p> has no graph metadata: the index has <n> partitions"; the PQ storage's;
  /// HNSW::load_partition's.
  [[nodiscard]] Result<std::unique_ptr<traits::VectorIndex>> load_partition(
      ReaderPtr reader, std::uint64_t offset, std::uint64_t length,
      std::uint32_t partition_id) const override;
  /// Errors: always Index "Remapping HNSW in this way not supported".
  [[nodiscard]] Result<void> remap(const traits::RowIdMap& mapping) override;
  DistanceType metric_type() const override { return hnsw_.distance_type(); }

 private:
  HNSW hnsw_;
  std::shared_ptr<const PartitionStorage> partition_storage_;
  PartitionMetadata partition_metadata_;
  bool use_residual_;
  bool empty_partition_ = false;
};

}  // namespace vrell::index::vector::hnsw
