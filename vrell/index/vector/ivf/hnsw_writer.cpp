// The two files of an IVF_HNSW index: their metadata, the codebook, the partitions, the layouts.
#include "vrell/index/vector/ivf/hnsw_writer.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/log/log.hpp"
#include "vrell/index/vector/ivf/hnsw_partitions.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/pb.hpp"
#include "vrell_index/vector/hnsw/level.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
using vrell_core::Result;
using vrell_file::writer::FileWriter;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf";

// A self-described writer of `schema` at `name` in the index's directory.
Result<FileWriter> open_writer(const vrell::dataset::Dataset& dataset, std::string_view uuid,
                               std::string_view name, const arrow::Schema& schema) {
  VRELL_ASSIGN_OR_RETURN(auto dir, dataset.base.child(vrell_index::index_file::kIndicesDir));
  VRELL_ASSIGN_OR_RETURN(dir, dir.child(uuid));
  VRELL_ASSIGN_OR_RETURN(const auto path, dir.child(name));
  VRELL_ASSIGN_OR_RETURN(auto object, dataset.object_store->create(path));
  VRELL_ASSIGN_OR_RETURN(auto engine_schema,
                         vrell_core::datatypes::schema::Schema::from_arrow(schema));
  return FileWriter::with_object_writer(
      std::move(object), std::move(engine_schema),
      vrell_file::writer::FileWriterOptions{std::vector<std::int32_t>{}},
      std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
}

void add_index_metadata(FileWriter& writer, std::string type, DistanceType distance_type) {
  const vrell_index::IndexMetadata metadata{
      std::move(type), std::string(vrell_linalg::distance::to_string(distance_type))};
  // Fixed ASCII texts always serialise.
  writer.add_metadata(std::string(vrell_index::kIndexMetadataKey), *metadata.to_json());
}

// The codebook, framed, before any batch of the auxiliary file, and its "vrell:pq" entry.
Result<void> write_codebook(FileWriter& aux, const vrell_index::vector::pq::ProductQuantizer& pq) {
  VRELL_ASSIGN_OR_RETURN(const auto codebook, pq.codebook_as_fsl());
  VRELL_ASSIGN_OR_RETURN(const auto tensor, vrell_index::pb::tensor_from(*codebook));
  // The position is known only once the tensor is written, so the metadata entry is made
  // afterwards; with it a reader can find the codebook without scanning the file.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, aux.write_protobuf(tensor));
  const vrell_index::vector::pq::storage::ProductQuantizationMetadata metadata{
      position, pq.num_bits(), pq.num_sub_vectors(), pq.dimension()};
  aux.add_metadata(std::string(vrell_index::vector::pq::storage::kPqMetadataKey),
                   metadata.to_json());
  return {};
}

// One byte per sub-vector: 16 sub-vectors give a fixed list of 16 bytes for each row. The
// partitions' PQ storage batches are written under this schema, so names, order and types have to
// agree with theirs.
std::shared_ptr<arrow::Schema> aux_schema(std::size_t num_sub_vectors) {
  const auto codes = arrow::fixed_size_list(arrow::field("item", arrow::uint8(), true),
                                            static_cast<std::int32_t>(num_sub_vectors));
  return arrow::schema({vrell_core::row_id_field(), arrow::field("__pq_code", codes, false)});
}

}  // namespace

Result<IvfHnswWriters> open_ivf_hnsw_writers(const vrell::dataset::Dataset& dataset,
                                             std::string_view uuid,
                                             const vrell_index::vector::pq::ProductQuantizer& pq,
                                             DistanceType distance_type) {
  VRELL_ASSIGN_OR_RETURN(auto index_writer,
                         open_writer(dataset, uuid, vrell_index::index_file::kIndexFile,
                                     *vrell_index::vector::hnsw::level_schema()));
  add_index_metadata(index_writer, "IVF_HNSW", distance_type);
  auto aux_fields = aux_schema(pq.num_sub_vectors());
  VRELL_ASSIGN_OR_RETURN(auto aux_writer,
                         open_writer(dataset, uuid, "auxiliary.idx", *aux_fields));
  add_index_metadata(aux_writer, "PQ", distance_type);
  VRELL_TRY(write_codebook(aux_writer, pq));
  // The schema travels with the writers because finish_ivf_hnsw_files needs it when the auxiliary
  // file received no rows.
  return IvfHnswWriters{std::move(index_writer), std::move(aux_writer), std::move(aux_fields)};
}

namespace {

// One batch of no rows, for a file nothing else was written to.
Result<void> write_empty_batch(FileWriter& writer, const std::shared_ptr<arrow::Schema>& schema) {
  VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(schema));
  const std::shared_ptr<arrow::RecordBatch> batches[] = {std::move(empty)};
  return writer.write(batches);
}

}  // namespace

// Call this once, after the partition build has filled both `ivf` and `partitions`. Metadata and
// layouts must be in place before finish(), which closes a file. An error returns at once, so a
// failure in the index file leaves the auxiliary file unfinished as well.
Result<void> finish_ivf_hnsw_files(IvfHnswWriters& writers, const Ivf& ivf,
                                   const io::HnswPartitions& partitions) {
  writers.index.add_metadata(
      std::string(vrell_index::vector::hnsw::kPartitionMetadataKey),
      vrell_index::vector::hnsw::partition_metadata_to_json(partitions.metadata));
  // The layout is rebuilt from the centroids and lengths alone; the model's offsets are not passed
  // on. Lengths of 107, 0 and 54 level rows give three partitions and 161 rows, the empty one
  // keeping its place.
  auto layout = vrell_index::vector::ivf::storage::IvfData::with_centroids(ivf.centroids);
  for (const std::uint32_t length : ivf.lengths) layout.add_partition(length);
  // Zero rows in total means that each partition was empty and the merge wrote no batch. The
  // filler has to go in before the layout, which follows the batches in the file.
  if (layout.total_rows() == 0) {
    VRELL_TRY(write_empty_batch(writers.index, vrell_index::vector::hnsw::level_schema()));
  }
  // Two cases need the filler: a layout without partitions, as when no PQ storage was built, and
  // one whose partitions all have length 0. A single row in one partition is enough to skip it.
  if (partitions.aux.num_partitions() == 0 || partitions.aux.total_rows() == 0) {
    VRELL_TRY(write_empty_batch(writers.aux, writers.aux_schema));
  }
  VRELL_TRY(layout.write(writers.index));
  VRELL_TRY(writers.index.finish());
  VRELL_TRY(partitions.aux.write(writers.aux));
  VRELL_TRY(writers.aux.finish());
  return {};
}

Result<void> write_ivf_hnsw_file(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view,
    std::string_view uuid, Ivf ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType distance_type, const vrell_index::vector::hnsw::builder::HnswBuildParams& params,
    vrell_io::stream::RecordBatchStream& stream,
    std::shared_ptr<const vrell_index::vector::ivf::shuffler::PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<vrell_index::vector::ivf::shuffler::ShuffleBuffers> precomputed_shuffle_buffers) {
  // The quantiser is dereferenced straight away, so `pq` must not be null. Opening the writers
  // first also puts the codebook ahead of the partition batches.
  VRELL_ASSIGN_OR_RETURN(auto writers, open_ivf_hnsw_writers(dataset, uuid, *pq, distance_type));
  const auto start = std::chrono::steady_clock::now();
  // Before the build the model has centroids but no partition entries, so this counts centroids;
  // with 256 of them the range passed below is 0 to 256, end not included.
  const auto partitions = static_cast<std::uint32_t>(ivf.num_partitions());
  // `ivf` is this function's own object: the merge appends offsets and lengths to it through the
  // reference, and finish_ivf_hnsw_files reads the lengths below.
  VRELL_ASSIGN_OR_RETURN(
      auto built,
      builder::build_hnsw_partitions(
          dataset, writers.index, &writers.aux, stream, std::string(column), ivf, pq, distance_type,
          params, {0, partitions}, std::move(precomputed_partitions), shuffle_partition_batches,
          shuffle_partition_concurrency, std::move(precomputed_shuffle_buffers)));
  // Covers the shuffle, the graph builds and the merge, but neither opening nor finishing the
  // files.
  const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - start;
  ZORV_INFO(kTarget, "Built IVF partitions: {}s", elapsed.count());
  return finish_ivf_hnsw_files(writers, ivf, built);
}

}  // namespace vrell::index::vector::ivf
