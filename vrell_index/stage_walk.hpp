#pragma once
// `vrell_index::stage_walk`: turning the stages of an IVF_PQ descriptor into an opened index. The
// stages are walked from the last to the first, holding the index built so far (none at first):
//
//   Pq         allowed only while nothing is built; becomes the sub-index (`make.pq`)
//   Ivf        needs a built index; becomes an IVF index over it (`make.ivf`), after the Ivf
//              stage was checked against the file (ivf_pq_file::check_ivf_stage)
//   Transform  needs a built index; then refused: the stored vectors were transformed before
//              they were coded, and a search without that transform would answer wrong
//   Diskann    refused
//   Flat, an empty stage: passed over
//
// The walker knows nothing of the index types: the caller hands it the two constructors, and
// `Handle` is whatever they answer (a shared vector index, for instance). So [Pq] alone opens as
// the PQ index, [Ivf, Pq] as an IVF index over it, and [Transform, Ivf, Pq] is refused.
//
// Errors, in the order they are met: Internal "Index proto was missing implementation field"; IO
// "failed to decode Protobuf message: invalid enumeration value" for a metric type outside 0 to
// 2; Index "Invalid vector index stages: <stages>" for an Ivf or Transform stage with nothing
// after it or a Pq stage with something after it; NotSupported "Vector index transform <name> is
// not supported" for a Transform stage after one that built; Index "DiskANN support is removed
// from Vrell.";
// Index "Invalid index stages: <stages>" when no stage built anything (also for no stages). The
// stage list is printed in its debug form (pb::debug). The constructors' errors are returned as
// they are.
//
// Thread-safety: the walk runs on the caller's thread; the constructors are called one at a time.

#include <functional>
#include <optional>
#include <span>

#include "vrell_core/result.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index::stage_walk {

using vrell_linalg::distance::DistanceType;

template <typename Handle>
struct Constructors {
  /// The sub-index of a Pq stage.
  std::function<vrell_core::Result<Handle>(const pb::Pq& stage, DistanceType distance)> pq;
  /// An IVF index over `sub_index`, of an Ivf stage already checked against the file.
  std::function<vrell_core::Result<Handle>(const pb::Ivf& stage, Handle sub_index,
                                           DistanceType distance)>
      ivf;
};

/// Index "Invalid vector index stages: <stages>".
vrell_core::Error invalid_vector_index_stages(std::span<const pb::VectorIndexStage> stages,
                                              vrell_core::Here loc = vrell_core::Here::current());
/// Index "Invalid index stages: <stages>".
vrell_core::Error invalid_index_stages(std::span<const pb::VectorIndexStage> stages,
                                       vrell_core::Here loc = vrell_core::Here::current());
/// Index "DiskANN support is removed from Vrell.".
vrell_core::Error diskann_removed(vrell_core::Here loc = vrell_core::Here::current());
/// NotSupported "Vector index transform Opq is not supported" (or "... transform of type <n> ...").
vrell_core::Error transform_not_supported(const pb::Transform& transform,
                                          vrell_core::Here loc = vrell_core::Here::current());

/// The sub-vector count of the last Pq stage after stage `index`, which the partitions of an Ivf
/// stage at `index` are coded with (0 when there is none).
std::uint32_t sub_vectors_after(std::span<const pb::VectorIndexStage> stages, std::size_t index);

/// The walk over `vector`'s stages; `region_end` is where the file's partition region ends (the
/// descriptor's position).
template <typename Handle>
[[nodiscard]] vrell_core::Result<Handle> walk(const pb::VectorIndex& vector, DistanceType distance,
                                              std::uint64_t region_end,
                                              const Constructors<Handle>& make) {
  const std::span<const pb::VectorIndexStage> stages = vector.stages;
  std::optional<Handle> built;
  for (std::size_t i = stages.size(); i-- > 0;) {
    if (!stages[i].stage) continue;
    const auto& stage = *stages[i].stage;
    if (const auto* pq = std::get_if<pb::Pq>(&stage)) {
      if (built) return std::unexpected(invalid_vector_index_stages(stages));
      VRELL_ASSIGN_OR_RETURN(built, make.pq(*pq, distance));
    } else if (const auto* ivf = std::get_if<pb::Ivf>(&stage)) {
      if (!built) return std::unexpected(invalid_vector_index_stages(stages));
      VRELL_TRY(ivf_pq_file::check_ivf_stage(*ivf, sub_vectors_after(stages, i), region_end));
      VRELL_ASSIGN_OR_RETURN(built, make.ivf(*ivf, std::move(*built), distance));
    } else if (const auto* transform = std::get_if<pb::Transform>(&stage)) {
      if (!built) return std::unexpected(invalid_vector_index_stages(stages));
      return std::unexpected(transform_not_supported(*transform));
    } else if (std::holds_alternative<pb::DiskAnn>(stage)) {
      return std::unexpected(diskann_removed());
    }
  }
  if (!built) return std::unexpected(invalid_index_stages(stages));
  return std::move(*built);
}

/// The opened index of an IVF_PQ descriptor: its implementation, its metric type, then the walk.
template <typename Handle>
[[nodiscard]] vrell_core::Result<Handle> open(const index_file::IndexProto& proto,
                                              const Constructors<Handle>& make) {
  const pb::VectorIndex* vector = proto.index.vector_index();
  if (vector == nullptr) {
    return std::unexpected(
        vrell_core::Error::internal("Index proto was missing implementation field"));
  }
  VRELL_ASSIGN_OR_RETURN(const DistanceType distance, pb::distance_type_from(vector->metric_type));
  return walk(*vector, distance, proto.position, make);
}

}  // namespace vrell_index::stage_walk
