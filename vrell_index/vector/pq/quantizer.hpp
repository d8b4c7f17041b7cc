#pragma once
// `vrell_index::vector::pq`: the product quantiser. A vector of `dimension` floats becomes
// `num_sub_vectors` (m) one-byte codes: it is cut into m sub-vectors of w = dimension / m values
// (integer division; values past m × w take no part), and byte i is the number of the centroid,
// among the 256 of sub-vector i, nearest to sub-vector i.
//
// Codebook: one flat array of m × 256 × w values of the quantiser's float type, sub-vector
// first: centroid j of sub-vector i starts at value (i × 256 + j) × w (pq/utils.hpp). Codes: a
// fixed-size list of m UInt8 per vector; a flat code array is the rows one after another.
//
// - `transform` encodes a vector column: one blocking task per call (the rows are not split;
//   concurrent calls run side by side), nearest by squared L2, or by the negated dot product
//   for a Dot quantiser, the first of equal minima winning.
// - `compute_distances` scores code rows against one query through a per-query table of
//   m × 256 distances (pq/distance.hpp, which fixes the order of the additions).
// - A quantiser never holds Cosine: cosine indexes quantise normalised vectors under L2.
//
// Ownership: a quantiser owns a shared handle to its codebook, never copied, never changed.
// Thread-safety: immutable; any number of threads may use one quantiser at once.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_index/any_ref.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/element.hpp"

namespace vrell_index::vector::pq {

using vrell_linalg::distance::DistanceType;

/// Bits per code; the only width a quantiser accepts.
inline constexpr std::uint32_t kNumBits = 8;
/// Centroids per sub-vector: 2^kNumBits.
inline constexpr std::size_t kNumCentroids = std::size_t{1} << kNumBits;

class ProductQuantizer {
 public:
  virtual ~ProductQuantizer() = default;

  /// `ProductQuantizerImpl { num_bits: 8, num_sub_vectors: 2, dimension: 4, metric_type: L2,
  /// codebook: PrimitiveArray<Float32>\n[\n ...] }`.
  virtual std::string debug() const = 0;
  /// The concrete quantiser (ProductQuantizerImpl<T>), for a type test.
  virtual AnyRef as_any() const = 0;

  /// The codes of every row of `vectors` (a fixed-size list of the quantiser's float type and
  /// dimension, read from its offset; null rows are encoded from their slots): a fixed-size list
  /// of num_sub_vectors UInt8, without nulls. Blocking.
  /// Errors: Index "Expect to be a FixedSizeList<float> vector array, got: <type> array"; Index
  /// "Expect to be a float vector array, got: <type>"; Index "PQ encoding: vectors have dimension
  /// <d>, but the quantizer has <dimension>"; Index "Failed to assign PQ code: it is likely that
  /// distance is NaN or Inf, sub-vector=<values, one per line>" (no codes for the whole call);
  /// Arrow.
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> transform(
      const arrow::Array& vectors) const = 0;

  /// One distance per code row of `codes` (whole rows of num_sub_vectors bytes), in row order,
  /// no nulls: the sum of the rows' table entries for `query` (a flat array of the quantiser's
  /// float type, `dimension` values). On the calling thread.
  /// Errors: Index "Build L2 distance table, type mismatch: <type>" (Dot: "Build Dot distance
  /// table, type mismatch: <type>"); Index "PQ distances: the query has <n> values, but the
  /// quantizer's dimension is <d>"; Index "PQ distances: <n> code bytes are not whole rows of
  /// <m>".
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::FloatArray>> compute_distances(
      const arrow::Array& query, const arrow::UInt8Array& codes) const = 0;

  virtual std::uint32_t num_bits() const = 0;
  virtual std::size_t num_sub_vectors() const = 0;
  virtual std::size_t dimension() const = 0;
  /// L2 or Dot.
  virtual DistanceType metric_type() const = 0;

  /// The codebook reshaped as 256 lists of `dimension` values, sharing its values (a reshaping
  /// for storage, not one centroid per list). Errors: Arrow when the codebook does not hold
  /// whole lists (m not dividing the dimension).
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>>
  codebook_as_fsl() const = 0;

  /// Whether the IVF model encodes residuals: true for L2, false for Dot.
  virtual bool use_residual() const = 0;
};

using ProductQuantizerPtr = std::shared_ptr<const ProductQuantizer>;

template <vrell_linalg::FloatArrowType T>
class ProductQuantizerImpl final : public ProductQuantizer {
 public:
  using N = vrell_linalg::Native<T>;

  /// A quantiser over `codebook` (taken over, shared). Errors: Index "nbits can only be 8";
  /// Index "Product quantization does not support cosine, use normalized L2 instead"; Index
  /// "Product quantizer: dimension must be at least 1, got 0"; Index "Product quantizer:
  /// num_sub_vectors <m> is not between 1 and the dimension <d>"; Index "Product quantizer: the
  /// codebook holds <n> values, fewer than the <needed> of 256 centroids of <m> sub-vectors of
  /// <w> values".
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<const ProductQuantizerImpl>> try_new(
      std::size_t num_sub_vectors, std::uint32_t num_bits, std::size_t dimension,
      std::shared_ptr<vrell_linalg::FloatArray<T>> codebook, DistanceType metric_type);

  std::string debug() const override;
  AnyRef as_any() const override { return AnyRef(*this); }
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> transform(
      const arrow::Array& vectors) const override;
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FloatArray>> compute_distances(
      const arrow::Array& query, const arrow::UInt8Array& codes) const override;
  std::uint32_t num_bits() const override { return num_bits_; }
  std::size_t num_sub_vectors() const override { return num_sub_vectors_; }
  std::size_t dimension() const override { return dimension_; }
  DistanceType metric_type() const override { return metric_type_; }
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> codebook_as_fsl()
      const override;
  bool use_residual() const override {
    return static_cast<int>(metric_type_) < static_cast<int>(DistanceType::Dot);
  }

  const std::shared_ptr<vrell_linalg::FloatArray<T>>& codebook() const { return codebook_; }

 private:
  ProductQuantizerImpl(std::size_t num_sub_vectors, std::size_t dimension,
                       std::shared_ptr<vrell_linalg::FloatArray<T>> codebook,
                       DistanceType metric_type);

  std::uint32_t num_bits_ = kNumBits;
  std::size_t num_sub_vectors_;
  std::size_t dimension_;
  DistanceType metric_type_;
  std::shared_ptr<vrell_linalg::FloatArray<T>> codebook_;
};

extern template class ProductQuantizerImpl<arrow::HalfFloatType>;
extern template class ProductQuantizerImpl<arrow::FloatType>;
extern template class ProductQuantizerImpl<arrow::DoubleType>;

}  // namespace vrell_index::vector::pq
