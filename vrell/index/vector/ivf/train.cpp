/*
 * Produces the centroid lists of an IVF model, either adopted from the build parameters or trained
 * by k-means on a sample of the column. build_ivf_model picks the route: given centroids are
 * checked for size and returned at once, otherwise it samples, normalises for Cosine and hands the
 * vectors to train_ivf_model. That function validates the parameters, drops null vectors and
 * dispatches on the float type to train_typed, which runs k-means. Nothing is shared between
 * calls, but normalisation has to come before train_ivf_model, because that refuses Cosine.
 */
#include "vrell/index/vector/ivf/train.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/log/log.hpp"
#include "vrell/index/vector/utils.hpp"
#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_index/vector/kmeans.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"
#include "vrell_linalg/kernels.hpp"
#include "vrell_linalg/random.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
using vrell_core::Result;
using FslPtr = std::shared_ptr<arrow::FixedSizeListArray>;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf";
using Clock = std::chrono::steady_clock;

// Sticks at the 64-bit maximum instead of wrapping, since a wrapped product would give a tiny
// sample hint or an expected length that a far too small centroid array could match. With a = 2^33
// and b = 2^31, max / a is 2^31 - 1, which b exceeds, so the maximum is returned. The test for a =
// 0 guards the division.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The vectors of `data` back to back, from its own offset.
std::shared_ptr<arrow::Array> flat_values(const arrow::FixedSizeListArray& data) {
  const std::int64_t width = data.list_type()->list_size();
  // The child array ignores the list array's own offset, so a sliced input must be cut here. With
  // width 4, offset 2 and length 3 this takes 12 values from position 8.
  return data.values()->Slice(data.offset() * width, data.length() * width);
}

template <vrell_linalg::FloatArrowType T>
Result<FslPtr> train_typed(const arrow::FixedSizeListArray& data, std::size_t dimension,
                           DistanceType metric_type, const IvfBuildParams& params) {
  // The cast is unchecked: T has to be the item type of the data, which train_ivf_model ensures by
  // choosing T from that type.
  auto values = std::static_pointer_cast<vrell_linalg::FloatArray<T>>(flat_values(data));
  auto rng = vrell_linalg::random::SmallRng::from_entropy();
  // k-means takes a 32-bit limit; a larger one saturates (its low bits could be 0, which would
  // train nothing).
  const auto iterations = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(params.max_iters, std::numeric_limits<std::uint32_t>::max()));
  VRELL_ASSIGN_OR_RETURN(auto centroids, vrell_index::vector::kmeans::train_kmeans<T>(
                                             values, dimension, params.num_partitions, iterations,
                                             /*redos=*/1, rng, metric_type, params.sample_rate));
  // k-means returns the centroids as one flat array; cutting it every `dimension` values gives one
  // list per partition.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list, vrell_arrow::try_new_fixed_size_list_array(
                                              centroids, static_cast<std::int32_t>(dimension)));
  return list;
}

Result<FslPtr> given_centroids(const FslPtr& centroids, std::size_t dim,
                               const IvfBuildParams& params) {
  ZORV_INFO(kTarget, "Pre-computed IVF centroids is provided, skip IVF training");
  const std::uint64_t width = centroids->list_type()->list_size();
  const std::uint64_t values = static_cast<std::uint64_t>(centroids->length()) * width;
  const std::uint64_t expected = saturating_product(params.num_partitions, dim);
  // Only the total number of values is compared here, not the number of lists, so another list
  // size with the same total passes and is recut below.
  if (values != expected) {
    return std::unexpected(
        Error::index(fmt::format("IVF centroids length mismatch: {} != {}", values, expected)));
  }
  // For 2 partitions of dimension 4, two lists of 4 are returned as the same shared array, while
  // four lists of 2 also hold 8 values and become two lists of 4.
  if (width == dim) return centroids;
  // Same values in lists of another size: the model must have one list per partition.
  VRELL_ARROW_ASSIGN_OR_RETURN(
      auto relisted, vrell_arrow::try_new_fixed_size_list_array(flat_values(*centroids),
                                                                static_cast<std::int32_t>(dim)));
  return relisted;
}

}  // namespace

Result<Ivf> train_ivf_model(const arrow::FixedSizeListArray& data, DistanceType metric_type,
                            const IvfBuildParams& params) {
  if (metric_type == DistanceType::Cosine) {
    return std::unexpected(
        Error::invalid_input("Cosine metric should be done by normalized L2 distance"));
  }
  if (params.num_partitions == 0) {
    return std::unexpected(Error::invalid_input("num_partitions must be at least 1"));
  }
  if (params.max_iters == 0) {
    return std::unexpected(
        Error::invalid_input("IVF max_iters must be at least 1 to train centroids"));
  }
  const auto dimension = static_cast<std::size_t>(data.list_type()->list_size());
  // k-means reads the flat values and would see a null vector's slot as data, so nulls are removed
  // first.
  VRELL_ASSIGN_OR_RETURN(const auto valid, utils::drop_null_vectors(data));
  VRELL_ASSIGN_OR_RETURN(
      auto centroids, vrell_linalg::visit_float_type(
                          *data.value_type(),
                          [&](auto tag) {
                            return train_typed<decltype(tag)>(*valid, dimension, metric_type,
                                                              params);
                          },
                          []() -> Result<FslPtr> {
                            return std::unexpected(Error::index("Unsupported data type"));
                          }));
  return Ivf(std::move(centroids));
}

Result<Ivf> build_ivf_model(const vrell::dataset::Dataset& dataset, std::string_view column,
                            std::size_t dim, DistanceType metric_type,
                            const IvfBuildParams& params) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "build_ivf_model");
  // This route never reads the dataset, and neither max_iters nor sample_rate is looked at.
  if (params.centroids) {
    VRELL_ASSIGN_OR_RETURN(auto centroids, given_centroids(params.centroids, dim, params));
    return Ivf(std::move(centroids));
  }

  // With sample_rate 256 and 100 partitions the hint is 25,600 vectors.
  const std::uint64_t hint = saturating_product(params.sample_rate, params.num_partitions);
  auto start = Clock::now();
  ZORV_INFO(kTarget, "Loading training data for IVF. Sample size: {}", hint);
  VRELL_ASSIGN_OR_RETURN(auto data, utils::maybe_sample_training_data(dataset, column, hint));
  ZORV_INFO(kTarget, "Finished loading training data in {} seconds",
            utils::seconds_text(Clock::now() - start));

  // For unit vectors the squared L2 distance is 2 - 2·cos, so L2 ranks them as Cosine does. Only
  // the local copy of the metric changes; the caller's index keeps its own.
  if (metric_type == DistanceType::Cosine) {
    VRELL_ASSIGN_OR_RETURN(
        data, vrell_linalg::to_engine_result(vrell_linalg::kernels::normalize_fsl(*data)));
    metric_type = DistanceType::L2;
  }
  ZORV_INFO(kTarget, "Start to train IVF model");
  // The clock restarts so that the second duration covers training without the loading.
  start = Clock::now();
  VRELL_ASSIGN_OR_RETURN(auto model, train_ivf_model(*data, metric_type, params));
  ZORV_INFO(kTarget, "Trained IVF model in {} seconds", utils::seconds_text(Clock::now() - start));
  return model;
}

}  // namespace vrell::index::vector::ivf
