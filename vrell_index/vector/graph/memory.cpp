// In-memory vectors and their distance calculator.
#include "vrell_index/vector/graph/memory.hpp"

#include <fmt/format.h>

#include <numeric>

#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/distance/norm_l2.hpp"

namespace vrell_index::vector::graph::memory {

using vrell_core::Error;
using vrell_core::Result;

namespace {

Error out_of_range(std::uint32_t id, std::size_t rows) {
  return Error::index(
      fmt::format("vector id {} is out of range: the storage has {} vectors", id, rows));
}

// The 0 returned for the other metrics is a placeholder: distance_into reads the norm only under
// Cosine.
float query_norm(DistanceType type, std::span<const float> query) {
  if (type != DistanceType::Cosine) return 0.0F;
  return vrell_linalg::distance::norm_l2::Normalize<arrow::FloatType>::norm_l2(query);
}

}  // namespace

float pair_distance(DistanceType type, std::span<const float> x, std::span<const float> y) {
  switch (type) {
    case DistanceType::L2:
      return vrell_linalg::distance::l2::l2(x, y);
    case DistanceType::Cosine:
      return vrell_linalg::distance::cosine::cosine_distance(x, y);
    case DistanceType::Dot:
      return vrell_linalg::distance::dot::dot_distance(x, y);
  }
  // Reached only when `type` holds a value that none of the cases names; it is then scored as L2.
  return vrell_linalg::distance::l2::l2(x, y);
}

// The initialisers follow the member order and depend on it: the norm is taken from query_ and the
// array details from vectors_, since both parameters have been moved from by then. data_ is a bare
// pointer into the matrix's array, and holding vectors_ keeps that array alive for the
// calculator's lifetime.
InMemoryDistanceCal::InMemoryDistanceCal(std::vector<float> query,
                                         std::shared_ptr<const Matrix> vectors,
                                         DistanceType metric_type)
    : query_(std::move(query)),
      vectors_(std::move(vectors)),
      metric_type_(metric_type),
      query_norm_(query_norm(metric_type, query_)),
      data_(vectors_->stored()->raw_values()),
      dim_(vectors_->stored_columns()),
      rows_(vectors_->num_rows()) {}

// Requires `out` to have room for ids.size() values. Ids are checked one at a time as they are
// scored, so a failure leaves the earlier results written: with 5 rows, ids {0, 9} fill out[0] and
// then fail on 9. The value for ids[i] lands in out[i], and a repeated id is simply scored again.
Result<void> InMemoryDistanceCal::distance_into(std::span<const std::uint32_t> ids,
                                                std::span<float> out) const {
  const std::span<const float> q(query_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] >= rows_) return std::unexpected(out_of_range(ids[i], rows_));
    // Neighbour rows lie anywhere in memory: start loading the next one while this one is
    // scored.
    if (i + 1 < ids.size() && ids[i + 1] < rows_) {
      // The bounds test above keeps the address inside the array; an out-of-range next id is
      // reported by its own turn of the loop.
      __builtin_prefetch(data_ + static_cast<std::size_t>(ids[i + 1]) * dim_);
    }
    // Rows lie back to back, so with dim_ 4, id 3 covers floats 12 to 15.
    const std::span<const float> row(data_ + static_cast<std::size_t>(ids[i]) * dim_, dim_);
    // Cosine reuses the query's norm; the value equals cosine_distance(query, row).
    out[i] = metric_type_ == DistanceType::Cosine
                 ? vrell_linalg::distance::cosine::cosine_distance_with_norm(q, query_norm_, row)
                 : pair_distance(metric_type_, q, row);
  }
  return {};
}

Result<std::vector<float>> InMemoryDistanceCal::distance(std::span<const std::uint32_t> ids) const {
  std::vector<float> out(ids.size());
  VRELL_TRY(distance_into(ids, out));
  return out;
}

// The row count is read before `vectors` is moved, which holds because row_ids_ is declared ahead
// of vectors_. The ids start as zeros and are then numbered 0, 1, 2 and so on.
InMemoryVectorStorage::InMemoryVectorStorage(std::shared_ptr<const Matrix> vectors,
                                             DistanceType metric_type)
    : row_ids_(vectors->num_rows()), vectors_(std::move(vectors)), metric_type_(metric_type) {
  std::iota(row_ids_.begin(), row_ids_.end(), std::uint64_t{0});
}

Result<std::shared_ptr<InMemoryVectorStorage>> InMemoryVectorStorage::make(
    std::shared_ptr<const Matrix> vectors, DistanceType metric_type) {
  // Rows of a transposed view are not laid out in its array, and row() refuses them.
  if (vectors->transpose()) {
    return std::unexpected(Error::invalid_input("a transposed matrix has no rows to store"));
  }
  // The constructor is private, so std::make_shared could not call it; this keeps make(), with its
  // layout check, as the way in for outside callers.
  return std::shared_ptr<InMemoryVectorStorage>(
      new InMemoryVectorStorage(std::move(vectors), metric_type));
}

Result<std::unique_ptr<storage::DistCalculator>> InMemoryVectorStorage::dist_calculator(
    std::span<const float> query) const {
  // The calculator takes its row length from the matrix and not from the query, so the lengths
  // must be matched here, before any scoring.
  if (query.size() != vectors_->num_columns()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "query has {} values, expected dimension {}", query.size(), vectors_->num_columns())));
  }
  // The query is copied and the matrix shared, so the calculator can outlive both the caller's
  // buffer and this storage.
  return std::make_unique<InMemoryDistanceCal>(std::vector<float>(query.begin(), query.end()),
                                               vectors_, metric_type_);
}

// Does no bounds check, and the span borrows the matrix's array, so it must not outlive the
// matrix. The offset is valid because make() refuses transposed views.
std::span<const float> InMemoryVectorStorage::row(std::uint32_t i) const {
  const std::size_t dim = vectors_->num_columns();
  return {vectors_->stored()->raw_values() + static_cast<std::size_t>(i) * dim, dim};
}

Result<float> InMemoryVectorStorage::distance_between(std::uint32_t a, std::uint32_t b) const {
  // Both ids are checked before row() forms a span from either; when both are out of range, the
  // error names `a`.
  for (const std::uint32_t id : {a, b}) {
    if (id >= len()) return std::unexpected(out_of_range(id, len()));
  }
  return pair_distance(metric_type_, row(a), row(b));
}

}  // namespace vrell_index::vector::graph::memory
