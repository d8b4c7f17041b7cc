#pragma once
// The training window of the quantiser builder, apart so that tests can drive it with jobs of
// their own (a job that finishes late, one that fails).
//
// Thread-safety: `job` runs on pool threads and on the caller, several positions at once.

#include <cstddef>
#include <functional>
#include <memory>

#include "vrell_core/result.hpp"
#include "vrell_linalg/element.hpp"

namespace vrell_index::vector::pq::builder::internal {

template <vrell_linalg::FloatArrowType T>
using Centroids = std::shared_ptr<vrell_linalg::FloatArray<T>>;

template <vrell_linalg::FloatArrowType T>
using PositionJob = std::function<vrell_core::Result<Centroids<T>>(std::size_t position)>;

/// job(0) .. job(positions - 1) with at most `window` (at least 1) consecutive positions in
/// progress on the CPU pool, results taken in position order and appended to one array reserved
/// at `capacity` values. Errors: the first failing position's, in position order; later
/// positions not yet started never start.
template <vrell_linalg::FloatArrowType T>
[[nodiscard]] vrell_core::Result<Centroids<T>> train_positions(std::size_t positions,
                                                               std::size_t window,
                                                               std::size_t capacity,
                                                               const PositionJob<T>& job);

}  // namespace vrell_index::vector::pq::builder::internal
