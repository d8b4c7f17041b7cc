#pragma once
// `vrell::index::vector::VectorIndexParams`: what a caller asks of a vector index build: an
// ordered list of build stages and a distance type. The build driver (builder.hpp) recognises
// the stage list by its tail: [..., Ivf, PQ] is an IVF_PQ build, [..., Ivf, Hnsw, PQ] an
// IVF_HNSW build; stages before the tail are not looked at.
//
// Debug forms appear in error messages: `VectorIndexParams { stages: [Ivf(IvfBuildParams {
// ... }), PQ(PQBuildParams { ... })], metric_type: L2 }`; an Arrow array (given centroids or
// codebook) prints as `Some(<its Arrow text>)`.
//
// Thread-safety: immutable values; any number of threads may read one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/index.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/ivf/build_params.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::index::vector {

using vrell_index::vector::hnsw::builder::HnswBuildParams;
using vrell_index::vector::ivf::builder::IvfBuildParams;
using vrell_index::vector::pq::builder::PQBuildParams;
using vrell_linalg::distance::DistanceType;

/// One build stage.
struct StageParams {
  std::variant<IvfBuildParams, PQBuildParams, HnswBuildParams> value;

  static StageParams ivf(IvfBuildParams params) { return {std::move(params)}; }
  static StageParams pq(PQBuildParams params) { return {std::move(params)}; }
  static StageParams hnsw(HnswBuildParams params) { return {std::move(params)}; }

  const IvfBuildParams* as_ivf() const { return std::get_if<IvfBuildParams>(&value); }
  const PQBuildParams* as_pq() const { return std::get_if<PQBuildParams>(&value); }
  const HnswBuildParams* as_hnsw() const { return std::get_if<HnswBuildParams>(&value); }

  /// `Ivf(IvfBuildParams { ... })`, `PQ(PQBuildParams { ... })`, `Hnsw(HnswBuildParams { ... })`.
  vrell_core::utils::debug_text::Node debug_node() const;
  std::string debug() const;
};

/// `[stage, stage]`.
std::string stages_debug(const std::vector<StageParams>& stages);

/// The debug record of PQ build parameters, the codebook as `Some(<its Arrow text>)`; the
/// pipeline logs it on several lines.
vrell_core::utils::debug_text::Node pq_params_node(const PQBuildParams& params);

class VectorIndexParams final : public vrell_index::IndexParams {
 public:
  std::vector<StageParams> stages;
  DistanceType metric_type = DistanceType::L2;

  VectorIndexParams() = default;
  VectorIndexParams(std::vector<StageParams> stages, DistanceType metric_type)
      : stages(std::move(stages)), metric_type(metric_type) {}

  /// [Ivf, PQ]: num_partitions partitions trained with the IVF defaults (50 iterations, 256
  /// vectors per partition, shuffle batches 10,240 at concurrency 2, use_residual true), a PQ of
  /// num_sub_vectors codes of num_bits bits whose max_iters and max_opq_iters are
  /// max_iterations, sample_rate 256, no codebook. Never fails.
  static VectorIndexParams ivf_pq(std::size_t num_partitions, std::uint8_t num_bits,
                                  std::size_t num_sub_vectors, bool use_opq,
                                  DistanceType metric_type, std::size_t max_iterations);

  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }

  std::string debug() const;
};

}  // namespace vrell::index::vector
