// The IVF_HNSW partition build: shuffle, partition tasks over temporary files, ordered merge.
#include "vrell/index/vector/ivf/hnsw_partitions.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/index/vector/ivf/builder.hpp"
#include "vrell/index/vector/ivf/io/pq_partitions.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/self_describing.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::index::vector::ivf::io {

using vrell_core::Error;
using vrell_core::Result;
namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;
using vrell_file::writer::FileWriter;
using BatchList = std::vector<std::shared_ptr<arrow::RecordBatch>>;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf::io";

// One partition's input, collected from the shuffled streams in partition order.
struct PartitionInput {
  RowIdArrays row_ids;
  CodeArrays codes;
};

// The schema comes from the final writer, so a batch read back from the temporary file can be
// passed on unchanged. Nothing else is taken from `final`: tasks call this while the merge loop
// may be writing to that same writer.
Result<FileWriter> temporary_writer(const vrell_io::object_store::ObjectStore& local,
                                    const vrell_io::client::Path& path, const FileWriter& final) {
  // No page statistics: the merge copies whole batches and nothing prunes by them.
  return FileWriter::try_new(local, path, final.schema(),
                             vrell_file::writer::FileWriterOptions{std::vector<std::int32_t>{}},
                             std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
}

// Every batch of a finished temporary file, at most one read per CPU in flight, in file order.
Result<std::pair<vrell_file::reader::FileReader, BatchList>> read_whole(
    const vrell_io::object_store::ObjectStore& local, const vrell_io::client::Path& path) {
  VRELL_ASSIGN_OR_RETURN(
      auto reader, vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
                       local, path, nullptr));
  // The reads run in parallel on the blocking pool, yet the list keeps batch order, which matters
  // because the graph's levels are stored one after another and PQ row i must stay node i. A
  // failed read makes the whole call fail.
  auto batches = fan_out::in_order(
      runtime::blocking_pool(), static_cast<std::size_t>(reader.num_batches()),
      runtime::processor_count(), [&](std::size_t b) {
        return reader.read_batch(static_cast<std::int32_t>(b), vrell_io::ReadBatchParams::full(),
                                 reader.schema());
      });
  if (!batches) return std::unexpected(std::move(batches).error());
  // The reader goes back with the batches because the merge still needs the schema metadata it
  // holds. It can be moved only now: the reads above capture it by reference.
  return std::pair{std::move(reader), std::move(*batches)};
}

// One instance serves every partition and several pool threads call it at once, so it only reads
// what it refers to. Apart from the distance type it owns nothing; what it points to has to
// outlive the last running task.
struct PartitionTask {
  const vrell::dataset::Dataset& dataset;
  const std::string& column;
  DistanceType distance_type;
  const HnswBuildParams& params;
  const FileWriter& index_writer;
  const FileWriter* aux_writer;
  const vrell_index::vector::pq::ProductQuantizerPtr& pq;
  const std::vector<PartitionInput>& inputs;
  const vrell_io::object_store::ObjectStore& local;
  const vrell_io::client::Path& dir;

  Result<std::size_t> operator()(std::size_t p) const {
    ZORV_DEBUG(kTarget, "Building HNSW partition {}", p);
    auto built = run(p);
    ZORV_DEBUG(kTarget, "Finished building HNSW partition {}", p);
    return built;
  }

  Result<std::size_t> run(std::size_t p) const {
    // The number p in the name keeps concurrent tasks apart. merge_partition builds the same two
    // names to find the files again, so both places have to change together.
    VRELL_ASSIGN_OR_RETURN(const auto level_path, dir.child(fmt::format("hnsw_part_{}", p)));
    VRELL_ASSIGN_OR_RETURN(auto level_writer, temporary_writer(local, level_path, index_writer));
    std::optional<FileWriter> storage_writer;
    if (aux_writer != nullptr) {
      VRELL_ASSIGN_OR_RETURN(const auto aux_path, dir.child(fmt::format("hnsw_part_aux_{}", p)));
      VRELL_ASSIGN_OR_RETURN(storage_writer, temporary_writer(local, aux_path, *aux_writer));
    }
    return build_hnsw_partition(dataset, column, distance_type, params, std::move(level_writer),
                                std::move(storage_writer), pq, inputs[p].row_ids, inputs[p].codes);
  }
};

// Copies partition p's temporary files into the final writers.
Result<void> merge_partition(std::size_t p, std::size_t level_rows,
                             const vrell_io::object_store::ObjectStore& local,
                             const vrell_io::client::Path& dir, FileWriter& index_writer,
                             FileWriter* aux_writer, Ivf& ivf, HnswPartitions& out) {
  if (level_rows == 0) {
    // An empty graph: its temporary files hold no batch and nothing is copied.
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t offset, index_writer.tell());
    // The partition still gets an entry of length 0, so position p keeps meaning partition p in
    // the model, the metadata list and the auxiliary layout.
    ivf.add_partition(offset, 0);
    out.metadata.push_back(vrell_index::vector::hnsw::HnswMetadata{0, {0}});
    if (aux_writer != nullptr) out.aux.add_partition(0);
    return {};
  }
  VRELL_ASSIGN_OR_RETURN(const auto level_path, dir.child(fmt::format("hnsw_part_{}", p)));
  VRELL_ASSIGN_OR_RETURN(auto levels, read_whole(local, level_path));
  // Taken before the write, as the offset has to be the place where this partition's batch begins;
  // after the write it would point past it.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t offset, index_writer.tell());
  VRELL_TRY(index_writer.write(levels.second));
  // The length counts level rows, not vectors: levels of 100 and 7 rows give 107. The auxiliary
  // layout below counts PQ rows instead, so the two lengths of a partition can differ.
  ivf.add_partition(offset, static_cast<std::uint32_t>(level_rows));
  const auto& metadata = levels.first.schema().metadata;
  const auto found = metadata.find(vrell_index::vector::hnsw::kHnswMetadataKey);
  if (found == metadata.end()) {
    return std::unexpected(Error::index(fmt::format("HNSW partition {} has no graph metadata", p)));
  }
  auto parsed = vrell_index::vector::hnsw::HnswMetadata::from_json(found->second);
  if (!parsed) return std::unexpected(Error::arrow_from(parsed.error()));
  out.metadata.push_back(std::move(*parsed));
  if (aux_writer == nullptr) return {};
  VRELL_ASSIGN_OR_RETURN(const auto aux_path, dir.child(fmt::format("hnsw_part_aux_{}", p)));
  VRELL_ASSIGN_OR_RETURN(auto rows, read_whole(local, aux_path));
  // The count comes from the batches themselves: 25,000 codes arrive as 10,240, 10,240 and 4,520
  // rows and become one layout entry. Handing them to a single write makes them one file batch, as
  // the layout expects.
  std::uint64_t n = 0;
  for (const auto& batch : rows.second) n += static_cast<std::uint64_t>(batch->num_rows());
  VRELL_TRY(aux_writer->write(rows.second));
  out.aux.add_partition(static_cast<std::uint32_t>(n));
  return {};
}

}  // namespace

Result<HnswPartitions> write_hnsw_index_partitions(
    const vrell::dataset::Dataset& dataset, const std::string& column, FileWriter& index_writer,
    FileWriter* aux_writer, Ivf& ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType distance_type, const HnswBuildParams& params,
    std::optional<std::vector<vrell_io::stream::BoxedRecordBatchStream>> streams) {
  PartitionHeap heap;
  std::vector<PeekableStream> peekable;
  if (streams) {
    VRELL_ASSIGN_OR_RETURN(peekable, open_streams(std::move(*streams), heap));
  }
  // Declared before the window, so every task has ended when the directory is removed.
  VRELL_ASSIGN_OR_RETURN(const auto directory,
                         vrell_index::vector::ivf::shuffler::ShuffleDirectory::make_temporary());
  const std::size_t partitions = ivf.num_partitions();
  // Sized once and filled completely before a task starts, because tasks read their element by
  // reference without a lock. The row ids and codes of the whole index are thus in memory
  // together; the full vectors are fetched later, per partition.
  std::vector<PartitionInput> inputs(partitions);
  for (std::size_t p = 0; p < partitions; ++p) {
    // The heap and the stream positions are shared by these calls and move forward from one to the
    // next, so partitions have to be asked for in ascending order.
    VRELL_TRY(merge_streams(heap, peekable, static_cast<std::uint32_t>(p), inputs[p].codes,
                            inputs[p].row_ids));
  }
  const auto local = vrell_io::object_store::ObjectStore::local();
  const PartitionTask task{dataset,    column, distance_type, params, index_writer,
                           aux_writer, pq,     inputs,        local,  directory->path()};
  // Declared after everything the tasks use, so on an early return it is destroyed first. Moving
  // it above the inputs, the store or the directory would let a running task outlive its data.
  fan_out::OrderedWindow<Result<std::size_t>> window(runtime::blocking_pool(), partitions,
                                                     kMaxPartitionBuilds, task);
  HnswPartitions out;
  for (std::size_t p = 0; p < partitions; ++p) {
    // The window was made for exactly this many tasks, so each call has a result to give. Results
    // come by partition number, not by completion: if partitions 5 and 3 both fail, the error of 3
    // is the one returned.
    auto level_rows = *window.next();
    if (!level_rows) return std::unexpected(std::move(level_rows).error());
    // Runs on the calling thread, so the final writers, the model and the answer need no lock, and
    // the offsets appended to the model follow partition order.
    VRELL_TRY(merge_partition(p, *level_rows, local, directory->path(), index_writer, aux_writer,
                              ivf, out));
  }
  return out;
}

}  // namespace vrell::index::vector::ivf::io

namespace vrell::index::vector::ivf::builder {

using vrell_core::Result;

Result<io::HnswPartitions> build_hnsw_partitions(
    const vrell::dataset::Dataset& dataset, vrell_file::writer::FileWriter& index_writer,
    vrell_file::writer::FileWriter* aux_writer, vrell_io::stream::RecordBatchStream& stream,
    const std::string& column, Ivf& ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType distance_type, const io::HnswBuildParams& params,
    vrell_index::vector::ivf::transform::PartitionRange part_range,
    std::shared_ptr<const vrell_index::vector::ivf::shuffler::PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<vrell_index::vector::ivf::shuffler::ShuffleBuffers> precomputed_shuffle_buffers) {
  const platform::log::Span span(
      platform::log::Level::kDebug, "vrell::index::vector::ivf::builder", "build_hnsw_partitions",
      [&] {
        return std::vector<platform::log::Field>{
            {"dataset", dataset.base.to_string()},
            {"column", column},
            {"metric_type", std::string(vrell_linalg::distance::to_string(distance_type))},
            {"hnsw_params", params.debug()},
            {"part_range", fmt::format("{}..{}", part_range.start, part_range.end)},
            {"precomputed_partitons", precomputed_partitions ? "Some(..)" : "None"},
            {"shuffle_partition_batches", std::to_string(shuffle_partition_batches)},
            {"shuffle_partition_concurrency", std::to_string(shuffle_partition_concurrency)},
            {"precomputed_shuffle_buffers", precomputed_shuffle_buffers ? "Some(..)" : "None"}};
      });
  // The quantiser is not moved here, since the partition build below still needs it. The shuffle
  // has to come first: it decides which rows belong to which partition.
  VRELL_ASSIGN_OR_RETURN(
      auto shuffled,
      shuffle_partitions(stream, column, ivf, pq, distance_type, part_range,
                         std::move(precomputed_partitions), shuffle_partition_batches,
                         shuffle_partition_concurrency, std::move(precomputed_shuffle_buffers)));
  return io::write_hnsw_index_partitions(dataset, column, index_writer, aux_writer, ivf,
                                         std::move(pq), distance_type, params, std::move(shuffled));
}

}  // namespace vrell::index::vector::ivf::builder
