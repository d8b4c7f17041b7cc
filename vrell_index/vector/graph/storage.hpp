#pragma once
// `vrell_index::vector::graph::storage`: what a graph index is built over and searched in. A
// storage holds `len()` vectors addressed by 32-bit vector ids 0 .. len() - 1, each with a row id;
// a distance calculator scores stored vectors against one query.
//
// Ownership: `dist_calculator` returns a new calculator owned by the caller; it may share the
// storage's arrays but never outlives what it shares (shared ownership).
// Thread-safety: storages are read-only after construction and may be used by any number of
// threads at once; a calculator is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index::vector::graph::storage {

using vrell_linalg::distance::DistanceType;

/// Scores stored vectors against the query it was made for.
class DistCalculator {
 public:
  virtual ~DistCalculator() = default;
  /// One distance per id, in the order of `ids` (duplicates allowed). Errors: Index for an id at
  /// or beyond the storage's length.
  [[nodiscard]] virtual vrell_core::Result<std::vector<float>> distance(
      std::span<const std::uint32_t> ids) const = 0;
  /// distance() written into `out` (out.size() == ids.size()), for callers that score many
  /// small batches and reuse one buffer; calculators override it to skip the allocation.
  /// Errors: distance()'s; `out` is unspecified then.
  [[nodiscard]] virtual vrell_core::Result<void> distance_into(std::span<const std::uint32_t> ids,
                                                               std::span<float> out) const;
};

/// The vectors of a graph.
class VectorStorage {
 public:
  virtual ~VectorStorage() = default;
  /// The number of stored vectors.
  virtual std::size_t len() const = 0;
  virtual bool is_empty() const { return len() == 0; }
  /// The row ids, in vector-id order; valid while the storage lives.
  virtual std::span<const std::uint64_t> row_ids() const = 0;
  virtual DistanceType metric_type() const = 0;
  /// A calculator for `query`. Errors: the implementation's refusals (query size, distance).
  [[nodiscard]] virtual vrell_core::Result<std::unique_ptr<DistCalculator>> dist_calculator(
      std::span<const float> query) const = 0;
};

}  // namespace vrell_index::vector::graph::storage
