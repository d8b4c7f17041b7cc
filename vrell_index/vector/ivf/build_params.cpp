/*
 * Turns the IVF build parameters into debug text in two steps: debug_node builds a tree of named
 * fields from the current values, and debug renders that tree in its non-pretty form. Optional
 * members become some or none nodes, so an unset value stays visible in the text.
 */
#include "vrell_index/vector/ivf/build_params.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vrell_index::vector::ivf::builder {

namespace dt = vrell_core::utils::debug_text;

namespace {

dt::Node number(std::uint64_t value) { return dt::leaf(std::to_string(value)); }

// Built as an unnamed tuple of two parts, the directory and then the list of file names in their
// stored order.
dt::Node buffers_node(const shuffler::ShuffleBuffers& buffers) {
  std::vector<dt::Node> names;
  names.reserve(buffers.names.size());
  for (const auto& name : buffers.names) names.push_back(dt::str(name));
  return dt::tuple("", {dt::str(buffers.directory.string()), dt::list(std::move(names))});
}

}  // namespace

// The field names are literals, so a member added to or renamed in the struct has to be changed
// here by hand as well. The centroids pointer is tested before ToString because it may be null.
dt::Node IvfBuildParams::debug_node() const {
  return dt::record(
      "IvfBuildParams",
      {{"num_partitions", number(num_partitions)},
       {"max_iters", number(max_iters)},
       {"centroids", centroids ? dt::some(dt::leaf(centroids->ToString())) : dt::none()},
       {"sample_rate", number(sample_rate)},
       {"precomputed_partitons_file",
        precomputed_partitons_file ? dt::some(dt::str(*precomputed_partitons_file)) : dt::none()},
       {"precomputed_shuffle_buffers", precomputed_shuffle_buffers
                                           ? dt::some(buffers_node(*precomputed_shuffle_buffers))
                                           : dt::none()},
       {"shuffle_partition_batches", number(shuffle_partition_batches)},
       {"shuffle_partition_concurrency", number(shuffle_partition_concurrency)},
       {"use_residual", dt::leaf(use_residual ? "true" : "false")}});
}

std::string IvfBuildParams::debug() const { return dt::render(debug_node(), /*pretty=*/false); }

}  // namespace vrell_index::vector::ivf::builder
