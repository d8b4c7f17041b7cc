#include "vrell/index/vector/ivf/build_hnsw.hpp"

#include "vrell/index/vector/ivf/build.hpp"
#include "vrell/index/vector/ivf/hnsw_writer.hpp"
#include "vrell_index/vector/hnsw/builder.hpp"

namespace vrell::index::vector::ivf {

vrell_core::Result<void> build_ivf_hnsw_index(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view name,
    std::string_view uuid, vrell_linalg::distance::DistanceType metric_type,
    const vrell_index::vector::ivf::builder::IvfBuildParams& ivf_params,
    const vrell_index::vector::hnsw::builder::HnswBuildParams& hnsw_params,
    const vrell_index::vector::pq::builder::PQBuildParams& pq_params) {
  VRELL_TRY(vrell_index::vector::hnsw::builder::check_params(hnsw_params));
  VRELL_ASSIGN_OR_RETURN(
      auto model, build_ivf_model_and_pq(dataset, column, metric_type, ivf_params, pq_params));
  VRELL_ASSIGN_OR_RETURN(auto stream, scan_index_field_stream(dataset, column));
  VRELL_ASSIGN_OR_RETURN(auto partitions, load_precomputed_partitions_if_available(ivf_params));
  return write_ivf_hnsw_file(
      dataset, column, name, uuid, std::move(model.first), std::move(model.second), metric_type,
      hnsw_params, *stream, std::move(partitions), ivf_params.shuffle_partition_batches,
      ivf_params.shuffle_partition_concurrency, ivf_params.precomputed_shuffle_buffers);
}

}  // namespace vrell::index::vector::ivf
