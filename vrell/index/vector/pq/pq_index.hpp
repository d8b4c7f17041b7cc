#pragma once
// `vrell::index::vector::pq::PQIndex`: the rows of one IVF partition as product-quantisation
// codes with their row ids, searched by table look-up distances. Two roles:
//   - the template an opener makes from the quantiser and the distance type (no codes, no row
//     ids): searching it fails; its `load` reads one partition from an IVF_PQ file;
//   - a loaded partition: `code` holds rows × m bytes (row r at r·m), `row_ids` one id per row.
//
// Search: waits for the prefilter, then on the engine's CPU pool drops the rows the prefilter
// refuses (no copy when it is empty), scores the remaining codes with the quantiser
// (L2 table for L2 and Cosine, negated dot products for Dot) and keeps the k × refine_factor
// nearest, ascending ("_distance", "_rowid").
//
// Debug form "PQ(m=16, nbits=8, l2)". Statistics: {"index_type": "PQ", "nbits", "num_sub_vectors",
// "dimension", "metric_type"}.
//
// Ownership: the quantiser and the arrays are shared and never changed once shared; `remap`
// replaces them on an object its caller owns alone.
// Thread-safety: const operations may run on any thread at once.

#include <arrow/array.h>

#include <memory>
#include <utility>

#include "vrell/index/vector/traits.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"

namespace vrell::index::vector::pq {

using traits::BatchPtr;
using traits::DistanceType;
using traits::PreFilterPtr;
using traits::Query;
using traits::ReaderPtr;
using traits::Result;
using vrell_index::vector::pq::ProductQuantizerPtr;

class PQIndex final : public traits::VectorIndex {
 public:
  /// A template: the quantiser and the distance type, no rows.
  PQIndex(ProductQuantizerPtr pq, DistanceType metric_type)
      : pq_(std::move(pq)), metric_type_(metric_type) {}
  /// A loaded partition. Requires: code holds m values per row id.
  PQIndex(ProductQuantizerPtr pq, DistanceType metric_type, std::shared_ptr<arrow::UInt8Array> code,
          std::shared_ptr<arrow::UInt64Array> row_ids)
      : pq_(std::move(pq)),
        code_(std::move(code)),
        row_ids_(std::move(row_ids)),
        metric_type_(metric_type) {}

  const ProductQuantizerPtr& pq() const { return pq_; }
  /// Null on a template.
  const std::shared_ptr<arrow::UInt8Array>& code() const { return code_; }
  /// Null on a template.
  const std::shared_ptr<arrow::UInt64Array>& row_ids() const { return row_ids_; }

  std::string debug() const override;
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
  [[nodiscard]] Result<nlohmann::ordered_json> statistics() const override;
  /// Errors: Index "PQIndex::caclulate_included_frags: PQ is not initialized" on a template.
  [[nodiscard]] Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags()
      const override;

  /// Errors: Index "PQIndex::search: PQ is not initialized" on a template; InvalidInput
  /// "PQIndex::search: the query has <n> values, the index's vectors <d>"; the prefilter's; the
  /// quantiser's.
  [[nodiscard]] Result<BatchPtr> search(const Query& query,
                                        const PreFilterPtr& prefilter) const override;
  /// `search` on the calling thread, for callers that already spread partitions over the CPU
  /// pool. Requires: the prefilter, if any, is ready (wait_for_ready succeeded). Errors: as
  /// search.
  [[nodiscard]] Result<BatchPtr> search_here(const Query& query,
                                             const PreFilterPtr& prefilter) const;
  bool is_loadable() const override { return true; }
  bool use_residual() const override { return pq_->use_residual(); }
  [[nodiscard]] Result<void> check_can_remap() const override { return {}; }
  /// The partition of `length` rows at byte `offset`: length × m code bytes, then length u64 row
  /// ids, in one read. Errors: Index when the region's size does not fit 64 bits; the reader's
  /// (a region past the end of the file included); IO for a short read.
  [[nodiscard]] Result<std::unique_ptr<traits::VectorIndex>> load(
      ReaderPtr reader, std::uint64_t offset, std::uint64_t length) const override;
  /// Errors: Index "PQIndex::remap: PQ is not initialized" on a template or without sub-vectors.
  [[nodiscard]] Result<void> remap(const traits::RowIdMap& mapping) override;
  DistanceType metric_type() const override { return metric_type_; }

  /// The codes and row ids of the rows `prefilter` lets through, in their order. Requires:
  /// wait_for_ready succeeded; code holds m values per row id. Errors: the prefilter's; Arrow.
  [[nodiscard]] static Result<
      std::pair<std::shared_ptr<arrow::UInt8Array>, std::shared_ptr<arrow::UInt64Array>>>
  filter_arrays(const prefilter::PreFilter& prefilter,
                const std::shared_ptr<arrow::UInt8Array>& code,
                const std::shared_ptr<arrow::UInt64Array>& row_ids, std::int32_t m);

 private:
  ProductQuantizerPtr pq_;
  std::shared_ptr<arrow::UInt8Array> code_;
  std::shared_ptr<arrow::UInt64Array> row_ids_;
  DistanceType metric_type_;
};

}  // namespace vrell::index::vector::pq
