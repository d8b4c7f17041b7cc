/*
 * Renders build parameters as debug text and assembles the standard IVF_PQ stage list. Each stage
 * becomes a tree node through a visitor, lists and records nest those nodes, and the public debug
 * functions render the tree on one line. Nodes are kept apart from rendering so that callers can
 * embed them or choose another layout.
 */
#include "vrell/index/vector/params.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vrell::index::vector {

namespace dt = vrell_core::utils::debug_text;

namespace {

dt::Node number(std::uint64_t value) { return dt::leaf(std::to_string(value)); }

// Visitor over the stage variant. It has one overload per alternative and no fallback, so a new
// stage type does not compile until it gets its own.
struct StageNode {
  dt::Node operator()(const IvfBuildParams& p) const { return dt::tuple("Ivf", {p.debug_node()}); }
  dt::Node operator()(const PQBuildParams& p) const { return dt::tuple("PQ", {pq_params_node(p)}); }
  dt::Node operator()(const HnswBuildParams& p) const {
    return dt::tuple("Hnsw", {p.debug_node()});
  }
};

dt::Node stages_node(const std::vector<StageParams>& stages) {
  std::vector<dt::Node> items;
  items.reserve(stages.size());
  for (const auto& stage : stages) items.push_back(stage.debug_node());
  return dt::list(std::move(items));
}

}  // namespace

// A null codebook prints as none; the pointer is tested before ToString is called on it.
dt::Node pq_params_node(const PQBuildParams& p) {
  return dt::record(
      "PQBuildParams",
      {{"num_sub_vectors", number(p.num_sub_vectors)},
       {"num_bits", number(p.num_bits)},
       {"use_opq", dt::leaf(p.use_opq ? "true" : "false")},
       {"max_iters", number(p.max_iters)},
       {"max_opq_iters", number(p.max_opq_iters)},
       {"codebook", p.codebook ? dt::some(dt::leaf(p.codebook->ToString())) : dt::none()},
       {"sample_rate", number(p.sample_rate)}});
}

dt::Node StageParams::debug_node() const { return std::visit(StageNode{}, value); }

std::string StageParams::debug() const { return dt::render(debug_node(), /*pretty=*/false); }

std::string stages_debug(const std::vector<StageParams>& stages) {
  return dt::render(stages_node(stages), /*pretty=*/false);
}

// max_iterations reaches only the PQ stage, as both of its limits; IVF training stays at 50
// iterations. With 256 partitions, the IVF sample_rate of 256 asks for 65,536 training vectors.
VectorIndexParams VectorIndexParams::ivf_pq(std::size_t num_partitions, std::uint8_t num_bits,
                                            std::size_t num_sub_vectors, bool use_opq,
                                            DistanceType metric_type, std::size_t max_iterations) {
  IvfBuildParams ivf;
  ivf.num_partitions = num_partitions;
  ivf.max_iters = 50;
  ivf.sample_rate = 256;
  ivf.shuffle_partition_batches = 1024 * 10;
  ivf.shuffle_partition_concurrency = 2;
  ivf.use_residual = true;
  PQBuildParams pq;
  pq.num_sub_vectors = num_sub_vectors;
  pq.num_bits = num_bits;
  pq.use_opq = use_opq;
  pq.max_iters = max_iterations;
  pq.max_opq_iters = max_iterations;
  pq.codebook = nullptr;
  pq.sample_rate = 256;
  // Ivf must come before PQ, since the build driver recognises the list by the order of its last
  // stages.
  return VectorIndexParams({StageParams::ivf(std::move(ivf)), StageParams::pq(std::move(pq))},
                           metric_type);
}

std::string VectorIndexParams::debug() const {
  return dt::render(
      dt::record(
          "VectorIndexParams",
          {{"stages", stages_node(stages)},
           {"metric_type", dt::leaf(std::string(vrell_linalg::distance::debug(metric_type)))}}),
      /*pretty=*/false);
}

}  // namespace vrell::index::vector
