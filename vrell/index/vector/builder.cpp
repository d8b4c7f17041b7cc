/*
 * Chooses an index build from the last entries of a stage list and hands it the typed parameters
 * of those stages. A list ending in IVF, PQ goes to one build and a list ending in IVF, HNSW, PQ
 * to the other; anything else is an error. No state is kept between calls, and the chosen build's
 * result is returned unchanged.
 */
#include "vrell/index/vector/builder.hpp"

#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell/index/vector/ivf/build.hpp"
#include "vrell/index/vector/ivf/build_hnsw.hpp"

namespace vrell::index::vector {

using vrell_core::Error;
using vrell_core::Result;

Result<void> build_vector_index(const vrell::dataset::Dataset& dataset, std::string_view column,
                                std::string_view name, std::string_view uuid,
                                const VectorIndexParams& params) {
  const platform::log::Span span(
      platform::log::Level::kDebug, "vrell::index::vector", "build_vector_index", [&] {
        return std::vector<platform::log::Field>{{"column", std::string(column)},
                                                 {"name", std::string(name)},
                                                 {"uuid", std::string(uuid)},
                                                 {"params", params.debug()}};
      });
  const auto& stages = params.stages;
  // `n` is unsigned, so the subtractions below would wrap on short lists; each `n >=` test comes
  // first in its condition to prevent that.
  const std::size_t n = stages.size();
  if (n == 0) {
    return std::unexpected(Error::index("Build Vector Index: must have at least 1 stage"));
  }
  if (n >= 2 && stages[n - 1].as_pq() && stages[n - 2].as_ivf()) {
    return ivf::build_ivf_pq_index(dataset, column, name, uuid, params.metric_type,
                                   *stages[n - 2].as_ivf(), *stages[n - 1].as_pq());
  }
  // For IVF, HNSW, PQ the test above fails because the stage before PQ is not IVF, and this one
  // matches.
  if (n >= 3 && stages[n - 1].as_pq() && stages[n - 2].as_hnsw() && stages[n - 3].as_ivf()) {
    return ivf::build_ivf_hnsw_index(dataset, column, name, uuid, params.metric_type,
                                     *stages[n - 3].as_ivf(), *stages[n - 2].as_hnsw(),
                                     *stages[n - 1].as_pq());
  }
  return std::unexpected(
      Error::index("Build Vector Index: invalid stages: " + stages_debug(stages)));
}

}  // namespace vrell::index::vector
