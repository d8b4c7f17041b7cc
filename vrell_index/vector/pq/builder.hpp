#pragma once
// `vrell_index::vector::pq::builder`: training a product quantiser, and its stored form.
//
// Training (`PQBuildParams::build`) cuts the training vectors into m sub-vector matrices
// (pq/utils.hpp divide_to_subvectors) and trains 2^num_bits centroids for each position with
// k-means (vrell_index/vector/kmeans.hpp: max_iters iterations, one run, tolerance 1e-4,
// sample_rate rows per centroid at most, random initial centroids). Each position's job has its
// own generator seeded from the operating system's entropy, so two trainings differ. The jobs run
// in a window of at most CPUs consecutive positions (a new one starts once the earliest has been
// taken), each job's assignment passes fanning out on the blocking pool; the results are taken
// in position order, so the codebook's blocks are in sub-vector order whatever order the jobs
// finish in, and the first failing position (in order) is the error.
//
// `from_proto` rebuilds a quantiser from a stored `pb::Pq` (older packed 32-bit codebook, or a
// tensor of 16-, 32- or 64-bit floats); sizes are checked before the codebook is read, since the
// message comes from a file. `to_proto` writes the tensor form.
//
// Thread-safety: parameters are plain values; a build may run on any thread (it takes part in
// its fan-outs). Builds share nothing.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::vector::pq::builder {

struct PQBuildParams {
  /// m: sub-vectors per vector, code bytes per row. At least 1, at most the dimension.
  std::uint64_t num_sub_vectors = 16;
  /// Code width; only 8 is accepted (256 centroids per position).
  std::uint64_t num_bits = 8;
  /// Carried and shown only; no training step reads it.
  bool use_opq = false;
  /// K-means iteration limit per position; at least 1.
  std::uint64_t max_iters = 50;
  /// Carried and shown only.
  std::uint64_t max_opq_iters = 50;
  /// A codebook trained elsewhere; the index builder uses it instead of training.
  std::shared_ptr<arrow::Array> codebook;
  /// Training rows per centroid at most.
  std::uint64_t sample_rate = 256;

  /// `PQBuildParams { num_sub_vectors: 16, num_bits: 8, use_opq: false, max_iters: 50,
  /// max_opq_iters: 50, codebook: None, sample_rate: 256 }`.
  std::string debug() const;

  /// A quantiser trained over `data`, a fixed-size list of 16-, 32- or 64-bit floats (null
  /// vectors are left out). Blocking.
  /// Errors: Index "PQ builder: input is not a FixedSizeList: <type>"; Index "PQ builder:
  /// unsupported data type: <value type>"; Arrow when the list cannot be viewed as a matrix;
  /// build_from_matrix's errors.
  [[nodiscard]] vrell_core::Result<ProductQuantizerPtr> build(const arrow::Array& data,
                                                              DistanceType metric_type) const;

  /// A ProductQuantizerImpl<T> trained over the rows of `data`. Blocking.
  /// Errors, before any training: Index "PQ code does not support cosine"; InvalidInput "PQ
  /// builder: num_bits must be 8, got <n>"; InvalidInput "PQ builder: num_sub_vectors must be
  /// between 1 and the dimension <d>, got <m>"; InvalidInput "PQ builder: max_iters must be at
  /// least 1"; InvalidInput "PQ builder: the training matrix must not be transposed". Then the
  /// first failing position's k-means error, e.g. Index "KMeans: can not train 256 centroids
  /// with 255 vectors, choose a smaller K (< 255) instead".
  template <vrell_linalg::FloatArrowType T>
  [[nodiscard]] vrell_core::Result<ProductQuantizerPtr> build_from_matrix(
      const vrell_linalg::matrix::MatrixView<T>& data, DistanceType metric_type) const;
};

/// The quantiser stored in `proto` for an index of `metric_type` (Cosine becomes L2).
/// Errors: Index "PQ builder: num_bits <n> is not supported, only 8"; the tensor conversion's
/// errors unchanged; IO "failed to decode Protobuf message: invalid enumeration value" for a
/// tensor type above 7; Index "PQ builder: unsupported data type: <n>" for Uint8 to Uint64
/// (4 to 7); ProductQuantizerImpl::try_new's size errors.
[[nodiscard]] vrell_core::Result<ProductQuantizerPtr> from_proto(const pb::Pq& proto,
                                                                 DistanceType metric_type);

/// The stored form of `quantizer`: num_bits, num_sub_vectors, dimension, an empty packed
/// codebook and codebook_tensor = codebook_as_fsl as a tensor (shape [256, dimension]).
/// Errors: codebook_as_fsl's and the tensor conversion's, unchanged.
[[nodiscard]] vrell_core::Result<pb::Pq> to_proto(const ProductQuantizer& quantizer);

}  // namespace vrell_index::vector::pq::builder
