/*
 * Runs an IVF_PQ index build from the parameter checks to the closed index file.
 * build_ivf_pq_index first trains the model and the quantiser, then opens the column scan, loads
 * the optional partition map and hands all of them to write_ivf_pq_file. The Ivf travels by move:
 * it leaves training with centroids, gains its partition offsets while the rows are written, and
 * ends up in the metadata that closes the file. Each step returns a Result, and the first error
 * ends the build.
 */
#include "vrell/index/vector/ivf/build.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/vector/ivf/build_checks.hpp"
#include "vrell/index/vector/ivf/builder.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/train.hpp"
#include "vrell/index/vector/pq/train.hpp"
#include "vrell/index/vector/utils.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/vector/ivf/builder.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// The start, loading and finish messages go out under this target; the span around
// build_partitions uses kBuilderTarget, so the two can be filtered apart.
constexpr const char* kTarget = "vrell::index::vector::ivf";
constexpr const char* kBuilderTarget = "vrell::index::vector::ivf::builder";

// Partition ids count from zero: with num_partitions 4, id 3 passes and id 4 is refused. The error
// names the first offender in the map's iteration order, and an empty map passes.
Result<void> check_partition_ids(const PartitionMap& map, std::uint64_t num_partitions) {
  for (const auto& [row, partition] : map) {
    if (partition >= num_partitions) {
      return std::unexpected(Error::invalid_input(
          fmt::format("precomputed partition {} of row {} is not below num_partitions {}",
                      partition, row, num_partitions)));
    }
  }
  return {};
}

// Gives the directory and the number of files but not their names, which keeps the log field
// short. Two names under /tmp/x come out as Some(("/tmp/x", 2 files)).
std::string buffers_text(const std::optional<ShuffleBuffers>& buffers) {
  if (!buffers) return "None";
  return fmt::format("Some(({:?}, {} files))", buffers->directory.string(), buffers->names.size());
}

}  // namespace

Result<std::pair<Ivf, ProductQuantizerPtr>> build_ivf_model_and_pq(
    const vrell::dataset::Dataset& dataset, std::string_view column, DistanceType metric_type,
    const IvfBuildParams& ivf_params, const PQBuildParams& pq_params) {
  // The combination check runs first, so parameters that break both sets of rules report the
  // combination error.
  VRELL_TRY(sanity_check_params(ivf_params, pq_params));
  VRELL_TRY(check_build_values(ivf_params, pq_params));
  // With 256 partitions, 16 sub-vectors and use_opq set, the text reads IVF256,OPQ16. It is logged
  // before the column is looked up, so a build that fails on a missing column has still logged its
  // start.
  ZORV_INFO(kTarget, "Building vector index: IVF{},{}PQ{}, metric={}", ivf_params.num_partitions,
            pq_params.use_opq ? "O" : "", pq_params.num_sub_vectors,
            vrell_linalg::distance::to_string(metric_type));
  VRELL_ASSIGN_OR_RETURN(const auto field, sanity_check(dataset, column));
  // The cast is valid only because sanity_check returns a field for fixed-size lists and an error
  // for every other type; keep it behind that call.
  const auto dim = static_cast<std::size_t>(
      static_cast<const arrow::FixedSizeListType&>(*field.data_type()).list_size());
  // Has to wait until the column's dimension is known, but still comes ahead of both training
  // runs, so a sub-vector count that does not fit costs no training.
  VRELL_TRY(check_dimension(pq_params, dim));
  VRELL_ASSIGN_OR_RETURN(auto ivf, build_ivf_model(dataset, column, dim, metric_type, ivf_params));
  // For Dot the quantiser's training receives no centroids; for every other metric it receives
  // those of the model just built, so the IVF model must come first. The pointer shares ownership
  // of the array, and the model keeps its own reference.
  const std::shared_ptr<arrow::FixedSizeListArray> residual_centroids =
      metric_type == DistanceType::Dot ? nullptr : ivf.centroids;
  VRELL_ASSIGN_OR_RETURN(auto pq, pq::build_pq_model(dataset, column, dim, metric_type, pq_params,
                                                     residual_centroids));
  return std::pair{std::move(ivf), std::move(pq)};
}

Result<vrell_io::stream::BoxedRecordBatchStream> scan_index_field_stream(
    const vrell::dataset::Dataset& dataset, std::string_view column) {
  auto scanner = dataset.scan();
  scanner.batch_readahead(2 * vrell_core::utils::runtime::processor_count());
  const std::string columns[] = {std::string(column)};
  VRELL_TRY(scanner.project(columns));
  // build_partitions refuses a stream without a "_rowid" column, so the projection above is not
  // enough by itself.
  scanner.with_row_id();
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  return vrell_io::stream::BoxedRecordBatchStream(std::move(stream));
}

Result<std::shared_ptr<const PartitionMap>> load_precomputed_partitions_if_available(
    const IvfBuildParams& params) {
  // A null pointer means that no map was given, which differs from an empty map. It is passed on
  // unchanged as far as the shuffler.
  if (!params.precomputed_partitons_file) return nullptr;
  const std::string& uri = *params.precomputed_partitons_file;
  ZORV_INFO(kTarget, "Loading precomputed partitions from file: {}", uri);
  VRELL_ASSIGN_OR_RETURN(auto dataset,
                         vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
  VRELL_ASSIGN_OR_RETURN(auto stream, dataset.scan().try_into_stream());
  // Counts the rows of the partition dataset itself, not those of the dataset being indexed.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, dataset.count_rows());
  VRELL_ASSIGN_OR_RETURN(auto map, vrell_index::vector::ivf::builder::load_precomputed_partitions(
                                       *stream, static_cast<std::size_t>(rows)));
  // The ids are checked before the map is shared as const, so whoever receives it can rely on each
  // id being below num_partitions.
  VRELL_TRY(check_partition_ids(map, params.num_partitions));
  return std::make_shared<const PartitionMap>(std::move(map));
}

// Takes the model and quantiser by value because both are moved into the metadata at the end. The
// order is fixed: partitions first, metadata after, since the metadata carries the offsets and
// lengths that build_partitions fills in.
Result<void> write_ivf_pq_file(const vrell::dataset::Dataset& dataset, std::string_view column,
                               std::string_view name, std::string_view uuid, Ivf ivf,
                               ProductQuantizerPtr pq, DistanceType metric_type,
                               vrell_io::stream::RecordBatchStream& stream,
                               std::shared_ptr<const PartitionMap> precomputed_partitions,
                               std::uint64_t shuffle_partition_batches,
                               std::uint64_t shuffle_partition_concurrency,
                               std::optional<ShuffleBuffers> precomputed_shuffle_buffers) {
  // The path grows one segment at a time, and each child call can fail on its own, so a bad uuid
  // is reported before the object is created.
  VRELL_ASSIGN_OR_RETURN(auto dir, dataset.base.child(vrell_index::index_file::kIndicesDir));
  VRELL_ASSIGN_OR_RETURN(dir, dir.child(uuid));
  VRELL_ASSIGN_OR_RETURN(auto path, dir.child(vrell_index::index_file::kIndexFile));
  VRELL_ASSIGN_OR_RETURN(auto writer, dataset.object_store->create(path));
  // Started after the file is created, so the logged time covers the partition step and neither
  // training nor the opening of the writer.
  const auto start = std::chrono::steady_clock::now();
  // Taken from the model rather than from the parameters. It serves as the exclusive end of the
  // range: 100 partitions give {0, 100}, logged as 0..100.
  const auto partitions = static_cast<std::uint32_t>(ivf.num_partitions());
  {
    // The fields are read through references to arguments that the call below moves away, so the
    // span must be opened first. The enclosing block ends it before the finish message is logged.
    const platform::log::Span span(
        platform::log::Level::kDebug, kBuilderTarget, "build_partitions", [&] {
          return std::vector<platform::log::Field>{
              {"column", std::string(column)},
              {"metric_type", std::string(vrell_linalg::distance::to_string(metric_type))},
              {"part_range", fmt::format("0..{}", partitions)},
              {"precomputed_partitons", precomputed_partitions ? "Some(..)" : "None"},
              {"shuffle_partition_batches", std::to_string(shuffle_partition_batches)},
              {"shuffle_partition_concurrency", std::to_string(shuffle_partition_concurrency)},
              {"precomputed_shuffle_buffers", buffers_text(precomputed_shuffle_buffers)}};
        });
    // Passes pq as a copy of the pointer, not by move, because the metadata below still needs the
    // quantiser. ivf goes in by reference and comes back with its partitions filled in.
    VRELL_TRY(builder::build_partitions(*writer, stream, std::string(column), ivf, pq, metric_type,
                                        {0, partitions}, std::move(precomputed_partitions),
                                        shuffle_partition_batches, shuffle_partition_concurrency,
                                        std::move(precomputed_shuffle_buffers)));
  }
  ZORV_INFO(kTarget, "Built IVF partitions: {}s",
            utils::seconds_text(std::chrono::steady_clock::now() - start, /*pad=*/false));
  IvfPQIndexMetadata metadata;
  metadata.name = std::string(name);
  metadata.column = std::string(column);
  // Must be read before pq is moved into the metadata a few lines down.
  metadata.dimension = static_cast<std::uint32_t>(pq->dimension());
  metadata.dataset_version = dataset.version().version;
  metadata.metric_type = metric_type;
  metadata.ivf = std::move(ivf);
  metadata.pq = std::move(pq);
  return write_index_file(*writer, metadata);
}

// Everything that can fail without the output file is done before write_ivf_pq_file creates it:
// training, opening the scan, and loading and checking the partition map. The scan stream is owned
// here and only lent to the writer step, so it has to outlive that call.
Result<void> build_ivf_pq_index(const vrell::dataset::Dataset& dataset, std::string_view column,
                                std::string_view name, std::string_view uuid,
                                DistanceType metric_type, const IvfBuildParams& ivf_params,
                                const PQBuildParams& pq_params) {
  VRELL_ASSIGN_OR_RETURN(
      auto model, build_ivf_model_and_pq(dataset, column, metric_type, ivf_params, pq_params));
  VRELL_ASSIGN_OR_RETURN(auto stream, scan_index_field_stream(dataset, column));
  VRELL_ASSIGN_OR_RETURN(auto partitions, load_precomputed_partitions_if_available(ivf_params));
  return write_ivf_pq_file(
      dataset, column, name, uuid, std::move(model.first), std::move(model.second), metric_type,
      *stream, std::move(partitions), ivf_params.shuffle_partition_batches,
      ivf_params.shuffle_partition_concurrency, ivf_params.precomputed_shuffle_buffers);
}

}  // namespace vrell::index::vector::ivf
