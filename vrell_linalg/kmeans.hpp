#pragma once
// `vrell_linalg::kmeans`: k-means models and their training (Lloyd's algorithm).
//
// A model `KMeans<T>` is k centroids of `dimension` values (a shared flat array, never changed
// once built) with the distance type it measures by. Training (`new_with_params`) runs `redos`
// independent runs: random distinct data rows as initial centroids, then per iteration one
// parallel membership pass (chunks of 1024 rows on the blocking pool, at most one per logical
// processor in flight) and the means as new centroids, empty clusters filled by splitting the
// largest; a run stops when the loss changes by less than `tolerance` relative to the loss's
// size (a Dot loss is negative) or after `max_iters`. The run whose last membership has the most
// even cluster sizes wins.
//
// Logs (target "vrell_linalg::kmeans"): info "KMeans training: iteration i / n, redo=r" at every
// tenth iteration, info "KMeans training: converged at iteration i / n, redo=r", warn when more
// than 10% of clusters came out empty; each membership pass runs in the debug span "train_once".
//
// Thread-safety: models and memberships are values; training and the membership pass may run
// on any thread (the caller takes part in the pass). Separate trainings share nothing.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"
#include "vrell_linalg/kmeans_partitions.hpp"
#include "vrell_linalg/matrix.hpp"
#include "vrell_linalg/random.hpp"

namespace vrell_linalg::kmeans {

using distance::DistanceType;

/// Rows per membership task.
inline constexpr std::size_t kMembershipChunk = 1024;

struct KMeansTrainingParams {
  std::uint32_t max_iters = 50;
  double tolerance = 1e-4;
  std::size_t redos = 1;
  /// L2 or Dot; cosine models are trained as L2 over normalised vectors by their callers.
  DistanceType distance_type = DistanceType::L2;
};

template <FloatArrowType T>
struct KMeans;

/// The assignment of every data row (in row order) under one model.
struct KMeanMembership {
  std::vector<Assignment> assignments;
  std::size_t dimension = 0;
  std::size_t k = 0;
  DistanceType distance_type = DistanceType::L2;

  /// The loss: the assigned distances widened to double and added in row order.
  double distance_sum() const;
  /// sqrt(sum over clusters of (size - rows / k)^2 / rows) in 32-bit, rows counting unassigned
  /// entries too.
  float hist_stddev() const;
  /// The means of the assigned rows of `data` (rows in order; summed and divided in
  /// ElementOps<T>::Wide, then rounded to T), empty clusters split from the largest
  /// (split_clusters).
  /// Errors: Compute "KMeans: no vector could be assigned to a cluster (every distance was NaN
  /// or infinite)" when k >= 1 and no row has an assignment.
  template <FloatArrowType T>
  ArrowResult<KMeans<T>> recompute_centroids(std::span<const Native<T>> data) const;
};

template <FloatArrowType T>
struct KMeans {
  using N = Native<T>;

  std::shared_ptr<FloatArray<T>> centroids;
  std::size_t dimension = 0;
  std::size_t k = 0;
  DistanceType distance_type = DistanceType::L2;

  /// No centroids yet, k to be trained.
  static KMeans empty(std::size_t k, std::size_t dimension, DistanceType distance_type);
  /// k = values / dimension. Requires: dimension >= 1.
  static KMeans with_centroids(std::shared_ptr<FloatArray<T>> centroids, std::size_t dimension,
                               DistanceType distance_type);
  /// k distinct rows of `data`, uniformly chosen, in the order the selection returns them.
  /// Requires: k <= data.num_rows().
  static KMeans init_random(const matrix::MatrixView<T>& data, std::size_t k,
                            DistanceType distance_type, random::SmallRng& rng);

  /// The best model of params.redos runs over the rows of `data`.
  /// Errors: InvalidArgument "KMeans: max_iters and redos must be at least 1, got max_iters=<i>,
  /// redos=<r>"; InvalidArgument "KMeans: training does not have sufficient data points: n(<n>) is
  /// smaller than k(<k>)"; InvalidArgument "KMeans: data must be floating number, got: <type>";
  /// the view's errors; the membership pass's and recompute_centroids' errors.
  static ArrowResult<KMeans> new_with_params(const arrow::FixedSizeListArray& data, std::size_t k,
                                             const KMeansTrainingParams& params);

  /// The assignment of every whole row of `data` (same element type and dimension).
  /// Errors: Compute "KMeans: failed to compute membership: <cause>" when a chunk fails (a
  /// cosine model: "KMeans: should not use cosine distance to train kmeans, use L2 instead.").
  ArrowResult<KMeanMembership> compute_membership(std::span<const N> data) const;

  /// compute_membership over the view's rows, inside the span "train_once".
  ArrowResult<KMeanMembership> train_once(const matrix::MatrixView<T>& data) const;

  /// The indices of the nprobes nearest centroids to `query`, nearest first (all k when nprobes
  /// >= k). Errors: InvalidArgument "KMeans::find_partitions: query dimension mismatch: <query
  /// length> != <dimension>"; InvalidArgument "KMeans::find_partitions: cosine is not supported,
  /// use Normalized L2 instead".
  ArrowResult<std::shared_ptr<arrow::UInt32Array>> find_partitions(std::span<const N> query,
                                                                   std::size_t nprobes) const;
};

extern template struct KMeans<arrow::HalfFloatType>;
extern template struct KMeans<arrow::FloatType>;
extern template struct KMeans<arrow::DoubleType>;

/// The nearest-centroid id of every row of `data` (its distance dropped), none where a row has
/// no assignment. Errors: those of compute_membership. Requires: dimension >= 1.
template <FloatArrowType T>
ArrowResult<std::vector<std::optional<std::uint32_t>>> compute_partitions(
    std::shared_ptr<FloatArray<T>> centroids, std::span<const Native<T>> data,
    std::size_t dimension, DistanceType distance_type);

/// Fills each cluster whose count is 0 when reached (in order) from the first cluster of largest
/// count j (cluster 0 when every count is 0): both get half of j's count (rounded down), the new
/// centroid is j's × (1 + ε) and j's becomes itself ÷ (1 + ε), ε being the element type's
/// machine epsilon (2^-10, 2^-23, 2^-52), in the element type's arithmetic.
/// Requires: centroids.size() == counts.size() × dimension.
template <FloatArrowType T>
void split_clusters(std::span<std::uint64_t> counts, std::span<Native<T>> centroids,
                    std::size_t dimension);

}  // namespace vrell_linalg::kmeans
