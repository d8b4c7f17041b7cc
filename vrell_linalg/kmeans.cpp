// Building models and the training loop.

#include "vrell_linalg/kmeans.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_linalg::kmeans {

namespace {

constexpr const char* kTarget = "vrell_linalg::kmeans";

// One redo: iterations until the loss settles or max_iters; returns the model and the spread
// of its last membership.
template <FloatArrowType T>
ArrowResult<std::pair<KMeans<T>, float>> run_redo(KMeans<T> current,
                                                  const matrix::MatrixView<T>& view,
                                                  const KMeansTrainingParams& params,
                                                  std::size_t redo) {
  // With this start the first relative change is enormous, so an ordinary tolerance can't end the
  // loop before a second iteration has a real loss to compare with.
  double last_loss = DBL_MAX;
  float spread = FLT_MAX;
  // The same flat values that train_once assigns, rows end to end, so the membership and the
  // recomputed centroids refer to the same rows.
  const std::span<const Native<T>> data(view.stored()->raw_values(),
                                        static_cast<std::size_t>(view.stored()->length()));
  for (std::uint32_t i = 1; i <= params.max_iters; ++i) {
    if (i % 10 == 0) {
      ZORV_INFO(kTarget, "KMeans training: iteration {} / {}, redo={}", i, params.max_iters, redo);
    }
    VRELL_ASSIGN_OR_RETURN(auto membership, current.train_once(view));
    const double loss = membership.distance_sum();
    spread = membership.hist_stddev();
    // The model moves on before the convergence test, so the returned centroids are one update
    // newer than the membership that loss and spread were taken from. With a last loss of 200, a
    // loss of 199 and a tolerance of 0.01, the change is 1/199, about 0.005, and the loop stops
    // with this update kept.
    VRELL_ASSIGN_OR_RETURN(current, membership.template recompute_centroids<T>(data));
    // A Dot model's loss is a sum of negated products, so it is negative: the change is
    // measured against its size.
    if (std::abs(last_loss - loss) / std::abs(loss) < params.tolerance) {
      ZORV_INFO(kTarget, "KMeans training: converged at iteration {} / {}, redo={}", i,
                params.max_iters, redo);
      break;
    }
    last_loss = loss;
  }
  return std::pair{std::move(current), spread};
}

}  // namespace

// Holds no centroid values but still records the requested k, so k doesn't describe the array's
// length here.
template <FloatArrowType T>
KMeans<T> KMeans<T>::empty(std::size_t k, std::size_t dimension, DistanceType distance_type) {
  return KMeans{vectors::array_from<T>({}), dimension, k, distance_type};
}

template <FloatArrowType T>
KMeans<T> KMeans<T>::with_centroids(std::shared_ptr<FloatArray<T>> centroids, std::size_t dimension,
                                    DistanceType distance_type) {
  assert(dimension >= 1);
  // Whole centroids only: 12 values of dimension 4 give k = 3. The dimension divides, so it must
  // not be zero.
  const std::size_t k = static_cast<std::size_t>(centroids->length()) / dimension;
  return KMeans{std::move(centroids), dimension, k, distance_type};
}

// Copies k sampled rows into a new array, so the model doesn't alias the training data. There must
// be at least k rows, which new_with_params checks before calling; row() is dereferenced
// unchecked, so the sampled indices must lie within the view.
template <FloatArrowType T>
KMeans<T> KMeans<T>::init_random(const matrix::MatrixView<T>& data, std::size_t k,
                                 DistanceType distance_type, random::SmallRng& rng) {
  const std::size_t dim = data.num_columns();
  const auto chosen = random::sample_indices(rng, data.num_rows(), k);
  std::vector<N> values;
  values.reserve(k * dim);
  for (const std::size_t row : chosen) {
    const auto r = *data.row(row);
    values.insert(values.end(), r.begin(), r.end());
  }
  return KMeans{vectors::array_from<T>(std::move(values)), dim, k, distance_type};
}

// Does only the assignment half of an iteration and leaves this model unchanged; run_redo builds
// the next model from the returned membership. The log span lives until the return and so encloses
// the computation.
template <FloatArrowType T>
ArrowResult<KMeanMembership> KMeans<T>::train_once(const matrix::MatrixView<T>& data) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "train_once");
  return compute_membership(std::span<const N>(data.stored()->raw_values(),
                                               static_cast<std::size_t>(data.stored()->length())));
}

template <FloatArrowType T>
ArrowResult<KMeans<T>> KMeans<T>::new_with_params(const arrow::FixedSizeListArray& data,
                                                  std::size_t k,
                                                  const KMeansTrainingParams& params) {
  // Zero redos would skip the loop below and return the empty placeholder. Zero iterations would
  // leave the spread at FLT_MAX, which never beats the initial best_spread, with the same outcome.
  if (params.max_iters == 0 || params.redos == 0) {
    return std::unexpected(ArrowError::invalid_argument(
        fmt::format("KMeans: max_iters and redos must be at least 1, got max_iters={}, redos={}",
                    params.max_iters, params.redos)));
  }
  const auto n = static_cast<std::size_t>(data.length());
  if (n < k) {
    return std::unexpected(ArrowError::invalid_argument(fmt::format(
        "KMeans: training does not have sufficient data points: n({}) is smaller than k({})", n,
        k)));
  }
  // The match is exact: Float32 data is rejected by the Double model, although it is floating
  // point too.
  if (!data.value_type()->Equals(*data_type_of<T>())) {
    return std::unexpected(ArrowError::invalid_argument(
        "KMeans: data must be floating number, got: " + vrell_io::type_text(*data.value_type())));
  }
  VRELL_ASSIGN_OR_RETURN(auto view, matrix::MatrixView<T>::try_from(data));
  const std::size_t dimension = view.num_columns();
  KMeans best = empty(k, dimension, params.distance_type);
  float best_spread = FLT_MAX;
  // One generator serves the whole call, so each redo continues its sequence instead of restarting
  // it. It is seeded from entropy, so two calls on the same data may return different models.
  auto rng = random::SmallRng::from_entropy();
  for (std::size_t redo = 1; redo <= params.redos; ++redo) {
    KMeans start = init_random(view, k, params.distance_type, rng);
    VRELL_ASSIGN_OR_RETURN(auto trained, run_redo<T>(std::move(start), view, params, redo));
    // Redos compete on the spread of their last membership, not on their loss. The comparison is
    // strict, so the earlier redo wins a tie.
    if (trained.second < best_spread) {
      best = std::move(trained.first);
      best_spread = trained.second;
    }
  }
  return best;
}

// The member templates are defined in this source file, so an element type used elsewhere needs
// its instantiation here to link.
template struct KMeans<arrow::HalfFloatType>;
template struct KMeans<arrow::FloatType>;
template struct KMeans<arrow::DoubleType>;

}  // namespace vrell_linalg::kmeans
