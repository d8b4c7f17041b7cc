// The vector branch of index creation: vector parameters only, built by the vector build driver.

#include "vrell/index/create.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/params.hpp"

namespace vrell::index::internal {

vrell_core::Result<void> build_vector(const dataset::Dataset& dataset, std::string_view column,
                                      std::string_view name, std::string_view uuid,
                                      const vrell_index::IndexParams& params) {
  const auto* vector_params = params.as_any().downcast<vector::VectorIndexParams>();
  if (vector_params == nullptr) {
    return std::unexpected(
        vrell_core::Error::index("Vector index type must take a VectorIndexParams"));
  }
  return vector::build_vector_index(dataset, column, name, uuid, *vector_params);
}

}  // namespace vrell::index::internal
