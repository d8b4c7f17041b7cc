#pragma once
// `vrell_index::vector::graph::memory`: full-precision vectors held in memory, the storage a graph
// is built over. Node i is row i of the matrix and has row id i.
//
// Ownership: the matrix view (and its array) is shared by the storage and every calculator made
// from it; a calculator owns its copy of the query.
// Thread-safety: immutable after construction; shared freely between threads.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/graph/storage.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::vector::graph::memory {

using Matrix = vrell_linalg::matrix::MatrixView<arrow::FloatType>;
using storage::DistanceType;

/// The distance of a pair of rows of one length under `type` (squared L2, cosine distance or
/// negated dot product), the query as the first argument.
float pair_distance(DistanceType type, std::span<const float> x, std::span<const float> y);

class InMemoryDistanceCal final : public storage::DistCalculator {
 public:
  InMemoryDistanceCal(std::vector<float> query, std::shared_ptr<const Matrix> vectors,
                      DistanceType metric_type);

  /// Errors: Index "vector id <v> is out of range: the storage has <n> vectors".
  [[nodiscard]] vrell_core::Result<std::vector<float>> distance(
      std::span<const std::uint32_t> ids) const override;
  [[nodiscard]] vrell_core::Result<void> distance_into(std::span<const std::uint32_t> ids,
                                                       std::span<float> out) const override;

 private:
  std::vector<float> query_;
  std::shared_ptr<const Matrix> vectors_;
  DistanceType metric_type_;
  float query_norm_ = 0.0F;  ///< for Cosine, computed once per query
  const float* data_ = nullptr;
  std::size_t dim_ = 0;
  std::size_t rows_ = 0;
};

class InMemoryVectorStorage final : public storage::VectorStorage {
 public:
  /// Errors: InvalidInput "a transposed matrix has no rows to store" for a transposed view.
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<InMemoryVectorStorage>> make(
      std::shared_ptr<const Matrix> vectors, DistanceType metric_type);

  std::size_t len() const override { return row_ids_.size(); }
  std::span<const std::uint64_t> row_ids() const override { return row_ids_; }
  DistanceType metric_type() const override { return metric_type_; }
  /// Errors: InvalidInput "query has <n> values, expected dimension <d>".
  [[nodiscard]] vrell_core::Result<std::unique_ptr<storage::DistCalculator>> dist_calculator(
      std::span<const float> query) const override;

  const std::shared_ptr<const Matrix>& vectors() const { return vectors_; }
  /// Row i. Requires: i < len().
  std::span<const float> row(std::uint32_t i) const;
  /// The distance of rows a and b. Errors: Index as the calculator's for either id.
  [[nodiscard]] vrell_core::Result<float> distance_between(std::uint32_t a, std::uint32_t b) const;

 private:
  InMemoryVectorStorage(std::shared_ptr<const Matrix> vectors, DistanceType metric_type);

  std::vector<std::uint64_t> row_ids_;
  std::shared_ptr<const Matrix> vectors_;
  DistanceType metric_type_;
};

}  // namespace vrell_index::vector::graph::memory
