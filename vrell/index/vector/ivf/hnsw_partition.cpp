// One IVF_HNSW partition: fetch, build in memory, write the temporary files.
#include "vrell/index/vector/ivf/hnsw_partition.hpp"

#include <arrow/array/concatenate.h>

#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/graph/memory.hpp"
#include "vrell_index/vector/hnsw/builder.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell::index::vector::ivf::io {

using vrell_core::Error;
using vrell_core::Result;
namespace runtime = vrell_core::utils::runtime;
namespace graph = vrell_index::vector::graph;
namespace pqs = vrell_index::vector::pq::storage;

namespace {

// Arrow's Concatenate takes a vector of base-class pointers, hence the copy into an ArrayVector.
// It reports an error for an empty list, so callers need at least one array.
template <typename T>
Result<std::shared_ptr<arrow::Array>> concatenate(const std::vector<std::shared_ptr<T>>& arrays) {
  const arrow::ArrayVector all(arrays.begin(), arrays.end());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(all));
  return joined;
}

// Row ids and codes are joined separately and then paired by position, so both lists must hold the
// same rows in the same order.
Result<std::shared_ptr<pqs::ProductQuantizationStorage>> build_storage(
    DistanceType distance_type, const RowIdArrays& row_ids, const CodeArrays& codes,
    const vrell_index::vector::pq::ProductQuantizerPtr& pq) {
  VRELL_ASSIGN_OR_RETURN(auto code_array, concatenate(codes));
  VRELL_ASSIGN_OR_RETURN(auto id_array, concatenate(row_ids));
  const auto schema = arrow::schema({arrow::field("_rowid", arrow::uint64(), true),
                                     arrow::field("__pq_code", code_array->type(), false)});
  auto batch = arrow::RecordBatch::Make(schema, id_array->length(), {id_array, code_array});
  // RecordBatch::Make does not compare column lengths. Validate does: 100 row ids with 99 codes
  // fail here instead of producing a batch with a short column.
  VRELL_ARROW_TRY(batch->Validate());
  VRELL_ASSIGN_OR_RETURN(const auto codebook, pq->codebook_as_fsl());
  const auto& values = *codebook->values();
  // Guards the static_pointer_cast to FloatArray below, which performs no check of its own.
  if (values.type_id() != arrow::Type::FLOAT) {
    return std::unexpected(
        Error::index("PQ codebook is not of type Float32: " + values.type()->ToString()));
  }
  // As a list array's values() disregards its offset, the slice picks out exactly this codebook's
  // floats: offset and length are counted in lists and multiplied by the list width.
  const auto width = codebook->list_type()->list_size();
  auto floats = std::static_pointer_cast<arrow::FloatArray>(
      codebook->values()->Slice(codebook->offset() * width, codebook->length() * width));
  return pqs::ProductQuantizationStorage::make(std::move(floats), std::move(batch), pq->num_bits(),
                                               pq->num_sub_vectors(), pq->dimension(),
                                               distance_type);
}

}  // namespace

// The graph is built over the joined vectors, and the optional storage holds the row ids and codes
// in their given order. The three lists must therefore run in parallel, so that position i stands
// for the same row in each.
Result<BuiltHnswIndex> build_hnsw_index(DistanceType distance_type, const HnswBuildParams& params,
                                        const RowIdArrays& row_ids, const CodeArrays& codes,
                                        const std::vector<std::shared_ptr<arrow::Array>>& vectors,
                                        bool with_storage,
                                        const vrell_index::vector::pq::ProductQuantizerPtr& pq) {
  VRELL_ASSIGN_OR_RETURN(const auto joined, concatenate(vectors));
  // The chunks arrive as plain arrays, so the joined type is tested before the cast to a list
  // array.
  if (joined->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index("HNSW vectors must be fixed-size lists, got " + joined->type()->ToString()));
  }
  auto matrix = vrell_linalg::matrix::MatrixView<arrow::FloatType>::try_from(
      static_cast<const arrow::FixedSizeListArray&>(*joined));
  if (!matrix) return std::unexpected(Error::arrow_from(matrix.error()));
  VRELL_ASSIGN_OR_RETURN(
      auto storage,
      graph::memory::InMemoryVectorStorage::make(
          std::make_shared<const graph::memory::Matrix>(std::move(*matrix)), distance_type));
  vrell_index::vector::hnsw::builder::HNSWBuilder builder(params, storage);
  VRELL_ASSIGN_OR_RETURN(auto built, builder.build());
  // A null storage tells build_hnsw_partition that there are no codes to write; row_ids, codes and
  // pq go unused in that case.
  if (!with_storage) return BuiltHnswIndex{std::move(built), nullptr};
  VRELL_ASSIGN_OR_RETURN(auto pq_storage, build_storage(distance_type, row_ids, codes, pq));
  return BuiltHnswIndex{std::move(built), std::move(pq_storage)};
}

// Fetches the vectors of one partition by row id, builds its graph, and writes the levels and, if
// a storage writer is given, the codes. The result is the total of level rows, not of vectors: in
// an HNSW graph a vector on several levels counts once for each, so levels of 100, 12 and 1 rows
// return 113.
Result<std::size_t> build_hnsw_partition(
    const vrell::dataset::Dataset& dataset, const std::string& column, DistanceType distance_type,
    const HnswBuildParams& params, vrell_file::writer::FileWriter level_writer,
    std::optional<vrell_file::writer::FileWriter> storage_writer,
    const vrell_index::vector::pq::ProductQuantizerPtr& pq, const RowIdArrays& row_ids,
    const CodeArrays& codes) {
  std::uint64_t rows = 0;
  for (const auto& ids : row_ids) rows += static_cast<std::uint64_t>(ids->length());
  if (rows == 0) {
    // No vector was assigned here (duplicates or an empty cluster): an empty graph, no rows.
    // Its temporary files are left unfinished (a data file needs a page): the merge reads
    // nothing for a partition of no level rows, and the folder goes with everything in it.
    return 0;
  }
  // Projecting to this single column is what makes column(0) below the vector column.
  const std::string columns[] = {column};
  VRELL_ASSIGN_OR_RETURN(const auto projection, dataset.manifest->schema.project(columns));
  std::vector<std::shared_ptr<arrow::Array>> vectors;
  vectors.reserve(row_ids.size());
  // Each id array yields one batch of vectors, appended in the same order, which keeps vectors
  // parallel to row_ids and codes.
  for (const auto& ids : row_ids) {
    // A view, not a copy: raw_values() already accounts for the array's offset, and the ids stay
    // alive through row_ids.
    const std::span<const std::uint64_t> values(ids->raw_values(),
                                                static_cast<std::size_t>(ids->length()));
    VRELL_ASSIGN_OR_RETURN(const auto batch, dataset.take_rows(values, projection));
    vectors.push_back(batch->column(0));
  }
  // Captures the locals by reference, which is sound because this function waits for the result
  // with get() before it goes on. Dropping the wait would leave the worker with dangling
  // references.
  auto job = [&] {
    return build_hnsw_index(distance_type, params, row_ids, codes, vectors,
                            storage_writer.has_value(), pq);
  };
  // A build already running on a CPU worker computes here rather than wait behind itself.
  VRELL_ASSIGN_OR_RETURN(
      auto built, runtime::cpu_pool().on_worker_thread() ? job() : runtime::spawn_cpu(job).get());
  // The graph's metadata is attached before finish closes the level file.
  level_writer.add_metadata(std::string(vrell_index::vector::hnsw::kHnswMetadataKey),
                            built.graph.metadata().to_json());
  std::size_t level_rows = 0;
  // Levels are written one after another in the order the graph lists them, with no separator
  // batch; level_rows adds up their lengths for the caller.
  for (const auto& level : built.graph.levels()) {
    const std::shared_ptr<arrow::RecordBatch> batches[] = {level.batch()};
    VRELL_TRY(level_writer.write(batches));
    level_rows += level.len();
  }
  VRELL_TRY(level_writer.finish());
  // Storage is built exactly when storage_writer holds a value, because job passes has_value() as
  // with_storage. This test therefore also covers the dereference of the optional.
  if (built.storage) {
    VRELL_TRY(built.storage->write_partition(*storage_writer));
    VRELL_TRY(storage_writer->finish());
  }
  return level_rows;
}

}  // namespace vrell::index::vector::ivf::io
