/*
 * Turns a scanned stream of vectors and row ids into the partition region of an index file. The
 * centroids and the quantiser are combined into one transform model, the shuffler applies it and
 * regroups the rows, and the writer step stores the result and completes the caller's Ivf.
 */
#include "vrell/index/vector/ivf/builder.hpp"

#include <utility>

#include "vrell/index/vector/ivf/io/pq_partitions.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"

namespace vrell::index::vector::ivf::builder {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// The centroids' values back to back, from the array's own offset.
std::shared_ptr<arrow::Array> centroid_values(const arrow::FixedSizeListArray& centroids) {
  // values() ignores the list array's own offset, so a sliced centroid array needs this
  // arithmetic. With width 4, offset 2 and length 3 the slice starts at value 8 and holds 12
  // values.
  const std::int64_t width = centroids.list_type()->list_size();
  return centroids.values()->Slice(centroids.offset() * width, centroids.length() * width);
}

}  // namespace

Result<void> build_partitions(vrell_io::traits::Writer& writer,
                              vrell_io::stream::RecordBatchStream& stream,
                              const std::string& column, Ivf& ivf,
                              vrell_index::vector::pq::ProductQuantizerPtr pq,
                              DistanceType metric_type, PartitionRange part_range,
                              std::shared_ptr<const PartitionMap> precomputed_partitions,
                              std::uint64_t shuffle_partition_batches,
                              std::uint64_t shuffle_partition_concurrency,
                              std::optional<ShuffleBuffers> precomputed_shuffle_buffers) {
  // Both columns are looked up in the schema alone, so an unusable stream is refused before any
  // batch is pulled from it.
  const auto schema = stream.schema();
  if (schema->GetFieldByName(column) == nullptr) {
    return std::unexpected(Error::schema("column " + column + " does not exist in data stream"));
  }
  if (schema->GetFieldByName("_rowid") == nullptr) {
    return std::unexpected(Error::schema("ROW ID is not set when building index partitions"));
  }
  // The quantiser's pointer is given up to the model here; pq must not be used below this call.
  VRELL_ASSIGN_OR_RETURN(auto model, vrell_index::vector::ivf::new_ivf_with_pq(
                                         centroid_values(*ivf.centroids), ivf.dimension(),
                                         metric_type, column, std::move(pq), part_range));
  VRELL_ASSIGN_OR_RETURN(
      auto shuffled,
      vrell_index::vector::ivf::shuffler::shuffle_dataset(
          stream, column, std::move(model), std::move(precomputed_partitions),
          static_cast<std::uint32_t>(ivf.num_partitions()), shuffle_partition_batches,
          shuffle_partition_concurrency, std::move(precomputed_shuffle_buffers)));
  // ivf is passed by reference and receives its offsets and lengths here, which is why the caller
  // can write the index metadata only after this function returns.
  return io::write_pq_partitions(writer, ivf, std::move(shuffled), std::nullopt);
}

}  // namespace vrell::index::vector::ivf::builder
