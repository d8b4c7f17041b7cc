#pragma once
// Training of a B-tree index: a sorted stream of (value, row id) chunks becomes the page-data
// file (one page per chunk of 4096 rows, page n = chunk n) and the page-lookup file (each page's
// smallest and largest non-null value in the key order, its null count and its page number).
//
// Failures, each ending training at once (files already written stay, for the caller to clean
// up with the uncommitted directory):
// - a NaN among the values: NotSupported "Scalar indices cannot currently be created on columns
//   with NaN values", before anything of that page is written;
// - no rows at all: the page-data file cannot be finished (InvalidInput "empty page table"), so
//   "page_lookup.vrell" is never written;
// - a page whose values are all null (4096 or more nulls, or only nulls, since nulls come
//   first): Arrow "Invalid argument error: Column 'min' is declared as non-nullable but contains
//   null values";
// - a stream error (a query-engine error, converted to IO with its text), store and writer
//   errors unchanged.
//
// Thread-safety: one training runs on the calling thread, one page at a time.

#include <arrow/record_batch.h>
#include <arrow/scalar.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/scalar.hpp"
#include "vrell_index/scalar/btree_traits.hpp"

namespace vrell_index::scalar::btree {

/// The statistics of one page.
struct BatchStats {
  std::shared_ptr<arrow::Scalar> min;  ///< smallest non-null value; a null when there is none
  std::shared_ptr<arrow::Scalar> max;  ///< largest non-null value; a null when there is none
  std::uint32_t null_count = 0;
};

struct EncodedBatch {
  BatchStats stats;
  std::uint32_t page_number = 0;
};

/// Writes "page_data.vrell" and "page_lookup.vrell" of a new index into `store`, asking `source`
/// for chunks of kBTreePageSize rows.
[[nodiscard]] vrell_core::Result<void> train_btree_index(BtreeTrainingSource& source,
                                                         const BTreeSubIndex& sub_index,
                                                         const IndexStore& store);

/// Analyses, trains and writes one chunk as page `page_number`.
[[nodiscard]] vrell_core::Result<EncodedBatch> train_btree_page(const BatchPtr& chunk,
                                                                std::uint32_t page_number,
                                                                const BTreeSubIndex& sub_index,
                                                                IndexWriter& writer);

/// The statistics of column 0 of `chunk`, minimum and maximum in the key order. Errors: the NaN
/// error; Index for a column type without a key order.
[[nodiscard]] vrell_core::Result<BatchStats> analyze_batch(const arrow::RecordBatch& chunk);

/// `value` unchanged, or the NaN error for a Float32 or Float64 NaN.
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::Scalar>> check_for_nan(
    std::shared_ptr<arrow::Scalar> value);

/// The page-lookup batch of `pages`: "min", "max" (the value type), "null_count", "page_idx"
/// (UInt32), all non-nullable. Errors: IO for an empty list; Arrow for a null minimum or maximum.
[[nodiscard]] vrell_core::Result<BatchPtr> btree_stats_as_batch(
    const std::vector<EncodedBatch>& pages);

}  // namespace vrell_index::scalar::btree
