#pragma once
// The descriptor messages of vector index files, package `vrell_index::pb` (the tensor is in
// vrell_index/pb.hpp). Field numbers, as on the wire:
//
//   Index            {1 name, 2 columns (repeated string), 3 dataset_version (uint64),
//                     4 index_type (enum), oneof implementation {5 vector_index}}
//   VectorIndex      {1 spec_version, 2 dimension (uint32), 3 stages (repeated VectorIndexStage),
//                     4 metric_type (enum)}
//   VectorIndexStage {oneof stage {1 Flat, 2 Ivf, 3 Pq, 4 Transform, 5 Diskann}}
//   Flat             {}
//   Ivf              {1 centroids (packed float), 2 offsets (packed uint64), 3 lengths (packed
//                     uint32), 4 centroids_tensor (Tensor)}
//   Pq               {1 num_bits, 2 num_sub_vectors, 3 dimension (uint32), 4 codebook (packed
//                     float), 5 codebook_tensor (Tensor)}
//   Transform        {1 position (uint64), 2 shape (packed uint32), 3 type (enum)}
//   DiskAnn          {1 spec, 2 filename, 3 r, 4 alpha (float), 5 l, 6 entries (packed uint64)}
//
// Encoding is proto3's: defaults and empty lists are left out, a set message (also an empty one)
// is written. Decoding accepts packed and unpacked lists, skips unknown fields, merges a repeated
// message field; in a oneof the later member wins and the same member merges. Enumerations keep
// any integer; only the conversions refuse unknown values.
//
// Debug forms, `debug()`: the usual struct notation with enumerations as numbers, for instance
// `VectorIndexStage { stage: Some(Pq(Pq { num_bits: 8, ... })) }`; `debug(stages)` renders a stage
// list, as the index openers print it in their errors.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/pb.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index::pb {

#define VRELL_INDEX_PB_MESSAGE(Name)                                                           \
  void encode_fields(proto::Encoder& out) const;                                               \
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire, \
                                                      proto::Decoder& in);                     \
  std::string debug() const;                                                                   \
  bool operator==(const Name&) const = default

/// Distance of a vector index, numbered as vrell_linalg::distance::DistanceType.
enum class VectorMetricType : std::int32_t { L2 = 0, Cosine = 1, Dot = 2 };
/// The kind of a transform stage.
enum class TransformType : std::int32_t { Opq = 0 };
/// The kind recorded in an Index descriptor; writers put Vector.
enum class IndexType : std::int32_t { Vector = 0 };

struct Flat {
  VRELL_INDEX_PB_MESSAGE(Flat);
};

struct Ivf {
  std::vector<float> centroids;  ///< older form: every centroid, partition-major
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> lengths;
  std::optional<Tensor> centroids_tensor;
  VRELL_INDEX_PB_MESSAGE(Ivf);
};

struct Pq {
  std::uint32_t num_bits = 0;
  std::uint32_t num_sub_vectors = 0;
  std::uint32_t dimension = 0;
  std::vector<float> codebook;  ///< older form of the codebook
  std::optional<Tensor> codebook_tensor;
  VRELL_INDEX_PB_MESSAGE(Pq);
};

struct Transform {
  std::uint64_t position = 0;
  std::vector<std::uint32_t> shape;
  std::int32_t type = 0;  ///< a TransformType
  VRELL_INDEX_PB_MESSAGE(Transform);
};

struct DiskAnn {
  std::uint32_t spec = 0;
  std::string filename;
  std::uint32_t r = 0;
  float alpha = 0;
  std::uint32_t l = 0;
  std::vector<std::uint64_t> entries;
  VRELL_INDEX_PB_MESSAGE(DiskAnn);
};

namespace vector_index_stage {
/// The members of VectorIndexStage's oneof, in field order (printed Flat, Ivf, Pq, Transform,
/// Diskann).
using Stage = std::variant<Flat, Ivf, Pq, Transform, DiskAnn>;
}  // namespace vector_index_stage

struct VectorIndexStage {
  std::optional<vector_index_stage::Stage> stage;  ///< none: an empty stage
  VRELL_INDEX_PB_MESSAGE(VectorIndexStage);
};

struct VectorIndex {
  std::uint32_t spec_version = 0;
  std::uint32_t dimension = 0;
  std::vector<VectorIndexStage> stages;  ///< outermost first
  std::int32_t metric_type = 0;          ///< a VectorMetricType
  VRELL_INDEX_PB_MESSAGE(VectorIndex);
};

namespace index {
/// The members of Index's oneof: only the vector index.
using Implementation = std::variant<VectorIndex>;
}  // namespace index

struct Index {
  std::string name;
  std::vector<std::string> columns;
  std::uint64_t dataset_version = 0;
  std::int32_t index_type = 0;  ///< an IndexType; readers do not look at it
  std::optional<index::Implementation> implementation;
  VRELL_INDEX_PB_MESSAGE(Index);

  /// The vector index of `implementation`, or null when it is absent.
  const VectorIndex* vector_index() const;
};

#undef VRELL_INDEX_PB_MESSAGE

/// `[VectorIndexStage { stage: ... }, ...]`.
std::string debug(std::span<const VectorIndexStage> stages);

/// The distance type of a `metric_type` value. Errors: IO "failed to decode Protobuf message:
/// invalid enumeration value" for anything but 0, 1 and 2.
[[nodiscard]] vrell_core::Result<vrell_linalg::distance::DistanceType> distance_type_from(
    std::int32_t metric_type, vrell_core::Here loc = vrell_core::Here::current());
/// The `metric_type` value of a distance type (the same number).
VectorMetricType metric_type_from(vrell_linalg::distance::DistanceType type);

}  // namespace vrell_index::pb
