// The vector branch of index creation. This build has no vector index build yet, so no
// parameters are vector parameters.

#include "vrell/index/create.hpp"

namespace vrell::index::internal {

vrell_core::Result<void> build_vector(const dataset::Dataset&, std::string_view, std::string_view,
                                      std::string_view, const vrell_index::IndexParams&) {
  return std::unexpected(
      vrell_core::Error::index("Vector index type must take a VectorIndexParams"));
}

}  // namespace vrell::index::internal
