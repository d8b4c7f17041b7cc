// Partition assignment in chunks, the partition-id column and the partition range filter.

#include "vrell_index/vector/ivf/transform.hpp"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "platform/log/log.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/kmeans.hpp"

namespace vrell_index::vector::ivf::transform {

namespace {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;
using vrell_core::Result;
using Ids = std::vector<std::optional<std::uint32_t>>;

constexpr const char* kTarget = "vrell_index::vector::ivf::transform";

// The ids as a UInt32 array: a null (stored value 0) for every none.
std::shared_ptr<arrow::UInt32Array> id_array(const Ids& ids) {
  const auto n = static_cast<std::int64_t>(ids.size());
  // Starts at 0 so that the slots under nulls hold a defined value.
  std::vector<std::uint32_t> values(ids.size(), 0);
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i]) {
      values[i] = *ids[i];
    } else {
      ++nulls;
    }
  }
  // Stays null when every id is present: Arrow reads a missing validity bitmap as "all valid".
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    validity = *arrow::AllocateEmptyBitmap(n);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The bitmap starts with all bits clear, meaning null, so only the rows that have an id are
      // marked.
      if (ids[i]) arrow::bit_util::SetBit(validity->mutable_data(), static_cast<std::int64_t>(i));
    }
  }
  return std::make_shared<arrow::UInt32Array>(n, arrow::Buffer::FromVector(std::move(values)),
                                              std::move(validity), nulls);
}

// The ids with a null wherever the vector is null.
Result<std::shared_ptr<arrow::UInt32Array>> without_null_vectors(const arrow::UInt32Array& ids,
                                                                 const arrow::Array& vectors) {
  // Every entry starts as none; a row gets its id back only if both the id and the vector are
  // valid, so nulls already in `ids` are kept.
  Ids masked(static_cast<std::size_t>(ids.length()));
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    if (ids.IsValid(i) && vectors.IsValid(i)) masked[static_cast<std::size_t>(i)] = ids.Value(i);
  }
  return id_array(masked);
}

// The batch without the rows whose id is null, and the ids of the rows kept.
Result<std::pair<BatchPtr, std::shared_ptr<arrow::UInt32Array>>> drop_null_ids(
    const arrow::RecordBatch& batch, const arrow::UInt32Array& ids) {
  // Both lists grow together: ids {5, null, 2} give rows {0, 2} and kept {5, 2}. Entry i of each
  // describes the same output row, which keeps the new id array aligned with the taken batch.
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> kept;
  rows.reserve(static_cast<std::size_t>(ids.length() - ids.null_count()));
  kept.reserve(rows.capacity());
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    if (ids.IsNull(i)) continue;
    rows.push_back(static_cast<std::uint32_t>(i));
    kept.push_back(ids.Value(i));
  }
  const auto n = static_cast<std::int64_t>(kept.size());
  VRELL_ASSIGN_OR_RETURN(auto taken, vector::transform::take_rows(batch, std::move(rows)));
  return std::pair{std::move(taken),
                   std::make_shared<arrow::UInt32Array>(n, arrow::Buffer::FromVector(kept))};
}

}  // namespace

// Splits the rows into contiguous, nearly equal chunks, at most one per CPU and never an empty
// one. 10 rows on 4 CPUs give [0, 3), [3, 6), [6, 9), [9, 10).
ChunkPlan plan_chunks(std::size_t rows, std::size_t cpus) {
  ChunkPlan plan;
  plan.reported = std::min(cpus, rows);
  // No rows or no CPUs: returns an empty plan before the division below.
  if (plan.reported == 0) return plan;
  const std::size_t per_chunk = (rows + plan.reported - 1) / plan.reported;
  for (std::size_t i = 0; i < plan.reported; ++i) {
    const std::size_t begin = i * per_chunk;
    // Rounding the chunk size up can use up the rows early. 9 rows on 6 CPUs make chunks of 2, so
    // 5 ranges cover everything and the sixth would begin at 10; `reported` still says 6, so work
    // must be sized by ranges.size().
    if (begin >= rows) break;
    plan.ranges.emplace_back(begin, std::min(begin + per_chunk, rows));
  }
  return plan;
}

// A cpu_count of 0 selects the machine's processor count; any other value caps the number of
// chunks per call.
template <vrell_linalg::FloatArrowType T>
IvfTransformer<T>::IvfTransformer(vrell_linalg::matrix::MatrixView<T> centroids,
                                  DistanceType metric_type, std::string input_column,
                                  std::size_t cpu_count)
    : centroids_(std::move(centroids)),
      metric_type_(metric_type),
      input_column_(std::move(input_column)),
      cpu_count_(cpu_count == 0 ? runtime::processor_count() : cpu_count) {}

// Finds a centroid for each vector, chunk by chunk on the blocking pool, and joins the results in
// row order. An entry is null where the k-means code returned no partition for the vector.
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::UInt32Array>> IvfTransformer<T>::compute_partitions(
    const vrell_linalg::matrix::MatrixView<T>& data) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "compute_partitions", [&] {
    return std::vector<platform::log::Field>{{"self", debug()}};
  });
  const std::size_t d = data.stored_columns();
  // The dimension is shared by both sides from here on: it turns value counts into rows and
  // centroids and sets the chunk offsets, so a mismatch has to stop here.
  if (d != centroids_.stored_columns()) {
    return std::unexpected(Error::index(
        fmt::format("IvfTransformer: vectors have dimension {}, but the centroids have {}", d,
                    centroids_.stored_columns())));
  }
  if (metric_type_ == DistanceType::Cosine) {
    return std::unexpected(
        Error::index("KMeans: should not use cosine distance to train kmeans, use L2 instead."));
  }
  const auto& stored = *data.stored();
  // The values lie flat, row after row, so the row count is their number divided by the dimension.
  const std::size_t rows = static_cast<std::size_t>(stored.length()) / d;
  const std::size_t k = static_cast<std::size_t>(centroids_.stored()->length()) / d;
  const ChunkPlan plan = plan_chunks(rows, cpu_count_);
  // An empty input gives an empty id array without logging or starting any pool work.
  if (rows == 0) return id_array({});
  ZORV_INFO(kTarget, "computing partition on {} chunks, out of {} centroids, and {} vectors",
            plan.reported, k, rows);
  const std::span<const vrell_linalg::Native<T>> values(stored.raw_values(), rows * d);
  // Uses the number of ranges as both task count and concurrency, so all chunks may run at once;
  // plan_chunks has already bounded them by the CPU count.
  auto parts = fan_out::in_order(
      runtime::blocking_pool(), plan.ranges.size(), plan.ranges.size(),
      [&](std::size_t c) -> Result<Ids> {
        // Chunk bounds are in rows and the span is in values: rows [3, 6) of dimension 4 are the
        // 12 values starting at 12.
        const auto [begin, end] = plan.ranges[c];
        return vrell_linalg::to_engine_result(vrell_linalg::kmeans::compute_partitions<T>(
            centroids_.stored(), values.subspan(begin * d, (end - begin) * d), d, metric_type_));
      });
  if (!parts) return std::unexpected(std::move(parts).error());
  Ids ids;
  ids.reserve(rows);
  // The parts come back by chunk index and the chunks are contiguous, so position i in `ids` is
  // row i of the input.
  for (const Ids& part : *parts) ids.insert(ids.end(), part.begin(), part.end());
  return id_array(ids);
}

// Adds the partition id column, dropping rows that have no id, so the result can be shorter than
// the input. The input batch itself is not changed.
template <vrell_linalg::FloatArrowType T>
Result<BatchPtr> IvfTransformer<T>::transform(const arrow::RecordBatch& batch) const {
  // Ids already present, for example assigned by an earlier step, are kept as they are, and the
  // input column is not even looked up.
  if (batch.GetColumnByName(output_column_) != nullptr) return vector::transform::share(batch);
  const auto column = batch.GetColumnByName(input_column_);
  if (column == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("IvfTransformer: column {} not found in the RecordBatch", input_column_)));
  }
  // The type must be verified before the static_cast below, which checks nothing itself.
  if (column->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("IvfTransformer: column {} is not a FixedSizeListArray: {}",
                                 input_column_, vrell_io::type_text(*column->type()))));
  }
  VRELL_ASSIGN_OR_RETURN(
      auto view, vrell_linalg::to_engine_result(vrell_linalg::matrix::MatrixView<T>::try_from(
                     static_cast<const arrow::FixedSizeListArray&>(*column))));
  VRELL_ASSIGN_OR_RETURN(auto ids, compute_partitions(view));
  if (column->null_count() > 0) {
    // A null vector is never indexed, whatever its slot holds.
    VRELL_ASSIGN_OR_RETURN(ids, without_null_vectors(*ids, *column));
  }
  // With no null ids the original columns are used as they are; rows are copied only when some
  // must go.
  BatchPtr kept = vector::transform::share(batch);
  if (ids->null_count() > 0) {
    ZORV_WARN(kTarget, "Filter out rows without valid partition IDs: null_count={}",
              ids->null_count());
    // Replaces the batch and the ids together: the column added below must have exactly as many
    // entries as the batch has rows.
    VRELL_ASSIGN_OR_RETURN(std::tie(kept, ids), drop_null_ids(batch, *ids));
  }
  auto field = arrow::field(output_column_, ids->type(), /*nullable=*/true);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::try_with_column(*kept, field, ids));
  return out;
}

template <vrell_linalg::FloatArrowType T>
std::string IvfTransformer<T>::debug() const {
  return dt::render(
      dt::record(
          "IvfTransformer",
          {{"centroids", dt::leaf(centroids_.debug())},
           {"metric_type", dt::leaf(std::string(vrell_linalg::distance::debug(metric_type_)))},
           {"input_column", dt::str(input_column_)},
           {"output_column", dt::str(output_column_)}}),
      /*pretty=*/false);
}

// The member templates are defined in this file, so other translation units can link only against
// the element types instantiated here; a further type needs its own line.
template class IvfTransformer<arrow::HalfFloatType>;
template class IvfTransformer<arrow::FloatType>;
template class IvfTransformer<arrow::DoubleType>;

PartitionFilter::PartitionFilter(std::string column, PartitionRange partition_range)
    : column_(std::move(column)), partition_range_(partition_range) {}

// Keeps the rows whose id lies in the half-open range, in their original order. For the range
// 2..4, ids {4, 2, 3, 1} keep rows 1 and 2; a range with start equal to end keeps none.
Result<BatchPtr> PartitionFilter::transform(const arrow::RecordBatch& batch) const {
  const auto column = batch.GetColumnByName(column_);
  if (column == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("PartitionFilter: column {} not found in the RecordBatch", column_)));
  }
  // The ids are read from the value buffer; a column of another width would be read past its end.
  if (column->type_id() != arrow::Type::UINT32) {
    return std::unexpected(
        Error::index(fmt::format("PartitionFilter: column {} is not UInt32: {}", column_,
                                 vrell_io::type_text(*column->type()))));
  }
  const auto& ids = static_cast<const arrow::UInt32Array&>(*column);
  std::vector<std::uint32_t> rows;
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    const std::uint32_t id = ids.Value(i);
    if (id >= partition_range_.start && id < partition_range_.end) {
      rows.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // With no match the row list is empty, and it still goes through take_rows like any other
  // selection.
  return vector::transform::take_rows(batch, std::move(rows));
}

std::string PartitionFilter::debug() const {
  return dt::render(
      dt::record("PartitionFilter",
                 {{"column", dt::str(column_)},
                  {"partition_range",
                   dt::leaf(fmt::format("{}..{}", partition_range_.start, partition_range_.end))}}),
      /*pretty=*/false);
}

}  // namespace vrell_index::vector::ivf::transform
