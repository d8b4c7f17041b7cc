/*
 * Checks the shape and settings of a flat row-major array, thins it to a random subset when it
 * holds more rows than the training needs, and hands it as a fixed-size list to the k-means of
 * vrell_linalg. The input is never modified: training reads either the caller's array itself or a
 * sampled copy. The checks come first, so the row count can be divided out and a short input is
 * refused before any copying.
 */
#include "vrell_index/vector/kmeans.hpp"

#include <arrow/buffer.h>

#include <limits>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_linalg/kmeans.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::kmeans {

namespace {

using vrell_core::Error;
using vrell_linalg::FloatArray;
using vrell_linalg::Native;

constexpr const char* kTarget = "vrell_index::vector::kmeans";

// Multiplies without wrapping, by testing b against max / a; the a != 0 test guards that division.
// With a = 256 and b = 2^60 the true product 2^68 would wrap to 0 and sample no rows at all; here
// it becomes the largest size_t, so no input exceeds the cap.
std::size_t saturating_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    return std::numeric_limits<std::size_t>::max();
  }
  return a * b;
}

// `count` rows chosen uniformly at random, copied in the order the selection returns them.
template <vrell_linalg::FloatArrowType T>
std::shared_ptr<FloatArray<T>> sample_rows(const FloatArray<T>& values, std::size_t dimension,
                                           std::size_t rows, std::size_t count,
                                           vrell_linalg::random::SmallRng& rng) {
  const auto chosen = vrell_linalg::random::sample_indices(rng, rows, count);
  std::vector<Native<T>> out;
  out.reserve(count * dimension);
  const Native<T>* data = values.raw_values();
  // Rows are contiguous, so row 3 of dimension 8 is the values 24 up to 32, the end excluded.
  for (const std::size_t row : chosen) {
    out.insert(out.end(), data + row * dimension, data + (row + 1) * dimension);
  }
  return vrell_linalg::vectors::array_from<T>(std::move(out));
}

}  // namespace

template <vrell_linalg::FloatArrowType T>
vrell_core::Result<std::shared_ptr<FloatArray<T>>> train_kmeans(
    const std::shared_ptr<FloatArray<T>>& values, std::size_t dimension, std::size_t k,
    std::uint32_t max_iters, std::size_t redos, vrell_linalg::random::SmallRng& rng,
    vrell_linalg::distance::DistanceType distance_type, std::size_t sample_rate) {
  if (dimension == 0) {
    return std::unexpected(
        Error::invalid_input("KMeans: vectors of dimension 0 cannot be clustered"));
  }
  // No iteration or no run would train nothing and answer an empty model.
  if (max_iters == 0 || redos == 0) {
    return std::unexpected(Error::invalid_input(
        fmt::format("KMeans: max_iters and redos must be at least 1, got max_iters={}, redos={}",
                    max_iters, redos)));
  }
  const std::size_t n = static_cast<std::size_t>(values->length()) / dimension;
  if (n < k) {
    return std::unexpected(Error::index(
        fmt::format("KMeans: can not train {} centroids with {} vectors, choose a smaller K (< "
                    "{}) instead",
                    k, n, n)));
  }
  // Shares the caller's array; values are copied only when sampling replaces this pointer.
  std::shared_ptr<FloatArray<T>> data = values;
  // With k = 256 and sample_rate = 256 the cap is 65536: 65536 rows are used whole, 65537 are
  // sampled. A sample_rate of at least 1 keeps the cap at k or more, so sampling cannot undo the
  // check above. `rng` advances only when a sample is drawn.
  const std::size_t cap = saturating_product(k, sample_rate);
  if (n > cap) {
    ZORV_INFO(kTarget, "Sample {} out of {} to train kmeans of {} dim, {} clusters", cap, n,
              dimension, k);
    data = sample_rows<T>(*values, dimension, n, cap, rng);
  }
  const vrell_linalg::kmeans::KMeansTrainingParams params{max_iters, 1e-4, redos, distance_type};
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list, vrell_arrow::try_new_fixed_size_list_array(
                                              data, static_cast<std::int32_t>(dimension)));
  VRELL_ASSIGN_OR_RETURN(auto model,
                         vrell_linalg::to_engine_result(
                             vrell_linalg::kmeans::KMeans<T>::new_with_params(*list, k, params)));
  return model.centroids;
}

#define VRELL_INSTANTIATE(T)                                                                       \
  template vrell_core::Result<std::shared_ptr<FloatArray<T>>> train_kmeans<T>(                     \
      const std::shared_ptr<FloatArray<T>>&, std::size_t, std::size_t, std::uint32_t, std::size_t, \
      vrell_linalg::random::SmallRng&, vrell_linalg::distance::DistanceType, std::size_t);
// The template body lives in this source file, so an element type needs a line here before other
// sources can link against it.
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_index::vector::kmeans
