/*
 * Builds the errors that the stage walk in the header returns, and finds the sub-vector count it
 * checks an Ivf stage against. The functions are stateless; each error carries the `loc` it is
 * given, which defaults to the caller's position.
 */
#include "vrell_index/stage_walk.hpp"

namespace vrell_index::stage_walk {

vrell_core::Error invalid_vector_index_stages(std::span<const pb::VectorIndexStage> stages,
                                              vrell_core::Here loc) {
  return vrell_core::Error::index("Invalid vector index stages: " + pb::debug(stages), loc);
}

vrell_core::Error invalid_index_stages(std::span<const pb::VectorIndexStage> stages,
                                       vrell_core::Here loc) {
  return vrell_core::Error::index("Invalid index stages: " + pb::debug(stages), loc);
}

vrell_core::Error diskann_removed(vrell_core::Here loc) {
  return vrell_core::Error::index("DiskANN support is removed from Vrell.", loc);
}

vrell_core::Error transform_not_supported(const pb::Transform& transform, vrell_core::Here loc) {
  if (transform.type == static_cast<std::int32_t>(pb::TransformType::Opq)) {
    return vrell_core::Error::not_supported("Vector index transform Opq is not supported", loc);
  }
  return vrell_core::Error::not_supported(
      "Vector index transform of type " + std::to_string(transform.type) + " is not supported",
      loc);
}

std::uint32_t sub_vectors_after(std::span<const pb::VectorIndexStage> stages, std::size_t index) {
  // Testing before decrementing keeps the unsigned `i` from wrapping in the body. For [Ivf, Pq]
  // and index 0, `i` starts at 2, passes 2 > 1 and visits stage 1 alone.
  for (std::size_t i = stages.size(); i-- > index + 1;) {
    if (!stages[i].stage) continue;
    if (const auto* pq = std::get_if<pb::Pq>(&*stages[i].stage)) return pq->num_sub_vectors;
  }
  return 0;
}

}  // namespace vrell_index::stage_walk
