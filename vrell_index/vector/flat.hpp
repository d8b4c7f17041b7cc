#pragma once
// `vrell_index::vector::flat`: the exact (brute-force) nearest-neighbour search over a stream of
// record batches. Every row's vector in the query's column is scored against the query's key
// under its metric; the result is one batch of the k nearest rows, ascending by the added last
// column "_distance" (Float32, nullable). An input "_distance" column is replaced.
//
// Rows whose "_rowid" is null (deleted rows a scan kept) and rows whose vector is null are never
// returned, whatever a null vector's slot holds. A NaN distance sorts after every number and can
// be returned; equal distances come in no defined order.
//
// Concurrency: the per-batch searches, at most 16 at once, run on the blocking pool (the caller
// takes part); each pulls its batch from the stream under a lock, so the stream sees one consumer
// at a time, and reduces it to its k nearest rows where it scored them; the calling thread keeps
// the running k nearest and copies the columns of those rows once, at the end. Spans (target "vrell_index::vector::flat"): "flat_search" around the search,
// "flat_search_batch" with the field "mt" (the metric's debug form) around each batch.
//
// Errors are engine errors; the linear-algebra code's become the Arrow kind.

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/query.hpp"
#include "vrell_io/stream.hpp"

namespace vrell_index::vector::flat {

/// Per-batch searches in flight at once.
inline constexpr std::size_t kBatchesInFlight = 16;

/// The field "_distance": Float32, nullable.
std::shared_ptr<arrow::Field> distance_field();

/// The k nearest rows of the whole stream, which is read to its end (empty batches skipped). With
/// no rows at all: an empty batch of the stream's schema, with "_distance" appended unless it has
/// one. Errors: the stream's first error; the first per-batch error.
vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> flat_search(
    vrell_io::stream::RecordBatchStream& stream, const Query& query);

/// The min(k, rows with a valid "_rowid" and vector) nearest rows of one batch with their
/// "_distance"
/// (Float32 whatever the vectors' float type), computed on the calling thread under `metric`;
/// fields keep their metadata, the schema's own metadata is not carried over.
/// Errors: Schema "column <name> does not exist in dataset"; InvalidInput when the column is not
/// a fixed-size list of 16-, 32- or 64-bit floats, its list size is 0, its child values do not
/// cover its rows, the query has no key, or the key's length differs from the list size; Arrow
/// for the distance function's errors (a key of another type than the vectors) and Arrow
/// kernels' errors.
vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> flat_search_batch(
    const Query& query, vrell_linalg::distance::DistanceType metric,
    const std::shared_ptr<arrow::RecordBatch>& batch);

/// The batches (all of `schema`) one after another; float-vector columns are joined through
/// concat_fsl. No batches: an empty batch of `schema`. Errors: Arrow.
vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> concat_batches(
    const std::shared_ptr<arrow::Schema>& schema,
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches);

/// Fixed-size-list arrays of `list_size` joined by their values (each read from its value
/// offset), as one array with item field "item"; a null vector of the inputs stays null.
/// Errors: Arrow.
vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> concat_fsl(
    const arrow::ArrayVector& arrays, std::int32_t list_size);

}  // namespace vrell_index::vector::flat
