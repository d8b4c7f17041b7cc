#pragma once
// `vrell::index::vector::ivf::IVFIndex`: an opened IVF index. A search picks the `nprobes`
// partitions whose centroids are nearest to the query (by L2 for a Cosine index, whose query is
// normalised first), loads each partition's sub-index through the session's index cache (key
// "<uuid>-ivf-<partition>"), searches them concurrently with the query (minus the partition's
// centroid when the sub-index works on residuals) and the shared prefilter, and keeps the
// k × refine_factor nearest of all their rows.
//
// Partitions missing from the cache are read on the blocking pool, at most one per logical CPU;
// then the partitions are searched, at most one per logical CPU (fewer for small probes), PQ
// partitions scoring on the CPU pool's threads, results taken in completion order. The first
// failure ends the search (partitions loaded before it stay cached). The prefilter is waited for
// once, before any partition is searched.
// Nothing to probe (nprobes 0, no partitions) answers an empty result.
//
// Debug form "Ivf(l2) -> PQ(m=16, nbits=8, l2)". Statistics: {"index_type": "IVF", "uuid",
// "uri", "metric_type", "num_partitions", "sub_index", "partitions": [{"size"}...],
// "centroids": [[...]...]}.
//
// Lifetime: the index holds its session weakly, so it never keeps the session alive; every
// partition load upgrades it and fails once the session is gone, cached or not.
// Thread-safety: immutable after try_new; any number of searches may run at once.

#include <cstdint>
#include <memory>
#include <string>

#include "vrell/index/vector/ivf/model.hpp"
#include "vrell/index/vector/traits.hpp"
#include "vrell/session.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"

namespace vrell::index::vector::ivf {

using traits::BatchPtr;
using traits::PreFilterPtr;
using traits::Query;
using traits::ReaderPtr;
using traits::VectorIndexPtr;

class IVFIndex final : public traits::VectorIndex {
 public:
  /// Errors: Index "IVF sub index must be loadable, got: <sub-index debug form>"; the probing
  /// model's construction errors (centroids of an unsupported type, dimension 0).
  [[nodiscard]] static Result<std::shared_ptr<IVFIndex>> try_new(const session::SessionPtr& session,
                                                                 std::string uuid, Ivf ivf,
                                                                 ReaderPtr reader,
                                                                 VectorIndexPtr sub_index,
                                                                 DistanceType metric_type);

  const std::string& uuid() const { return uuid_; }
  const Ivf& ivf() const { return ivf_; }
  const ReaderPtr& reader() const { return reader_; }
  const VectorIndexPtr& sub_index() const { return sub_index_; }

  /// Partition `partition_id`'s sub-index, from the cache or read through the template (and
  /// cached when `write_cache`). Errors: Internal "attempt to use index after dataset was
  /// destroyed"; Index "partition id <p> is out of range of <n> partitions"; the template's
  /// load_partition errors.
  [[nodiscard]] Result<VectorIndexPtr> load_partition(std::uint32_t partition_id,
                                                      bool write_cache) const;
  using traits::VectorIndex::load_partition;

  /// The query for partition `partition_id`'s sub-index: key − centroid when the sub-index uses
  /// residuals, else the query unchanged. Errors: Index for a partition out of range; Arrow.
  [[nodiscard]] Result<Query> preprocess_query(std::uint32_t partition_id,
                                               const Query& query) const;

  /// Loads (and caches) the partition, adjusts the query and searches the partition.
  [[nodiscard]] Result<BatchPtr> search_in_partition(std::uint32_t partition_id, const Query& query,
                                                     const PreFilterPtr& prefilter) const;

  std::string debug() const override;
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
  /// Errors: Index "Invalid centroid"; Index "IVF centroids must be FixedSizeList of floating
  /// number, got: <type>"; the sub-index's.
  [[nodiscard]] Result<nlohmann::ordered_json> statistics() const override;
  /// The union over every partition, loaded without filling the cache.
  [[nodiscard]] Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags()
      const override;
  /// Errors: InvalidInput "IVFIndex::search: the query has <n> values, the index's vectors <d>";
  /// Arrow for a failed normalisation; the partitions' first failure.
  [[nodiscard]] Result<BatchPtr> search(const Query& query,
                                        const PreFilterPtr& prefilter) const override;
  bool is_loadable() const override { return false; }
  bool use_residual() const override { return false; }
  [[nodiscard]] Result<void> check_can_remap() const override { return {}; }
  /// Errors: Index "Flat index does not support load".
  [[nodiscard]] Result<std::unique_ptr<traits::VectorIndex>> load(ReaderPtr, std::uint64_t,
                                                                  std::uint64_t) const override;
  /// Errors: Index "Remapping IVF in this way not supported".
  [[nodiscard]] Result<void> remap(const traits::RowIdMap&) override;
  DistanceType metric_type() const override { return metric_type_; }

 private:
  IVFIndex() = default;

  /// The cached sub-index of a partition, or null. Errors: the dropped-session error.
  [[nodiscard]] Result<VectorIndexPtr> cached_partition(std::uint32_t partition_id) const;
  /// The sub-indexes of `partitions`, the uncached ones read on the blocking pool.
  [[nodiscard]] Result<std::vector<VectorIndexPtr>> probed_partitions(
      const arrow::UInt32Array& partitions) const;

  std::string uuid_;
  Ivf ivf_;
  ReaderPtr reader_;
  VectorIndexPtr sub_index_;
  DistanceType metric_type_ = DistanceType::L2;
  std::weak_ptr<session::Session> session_;
  vrell_index::vector::ivf::IvfPtr probe_;  // the centroids under the probing distance
};

}  // namespace vrell::index::vector::ivf
