// Training a quantiser: the checks, the sub-vector jobs in their window, the codebook.

#include "vrell_index/vector/pq/builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/kmeans.hpp"
#include "vrell_index/vector/pq/builder_internal.hpp"
#include "vrell_index/vector/pq/utils.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/random.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::pq::builder {

namespace {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;
using vrell_core::Result;

// The valid rows of `vectors` (of type T, at least one null), copied into a list without nulls.
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> without_nulls(
    const arrow::FixedSizeListArray& vectors) {
  using N = vrell_linalg::Native<T>;
  // Null rows still occupy d values in a fixed-size list, so the source offset follows the
  // original index i, not the number of rows kept. With d = 2 and the middle of three rows null,
  // values 0 to 1 and 4 to 5 are copied.
  const auto d = static_cast<std::size_t>(vectors.list_type()->list_size());
  VRELL_ASSIGN_OR_RETURN(
      auto values, vrell_linalg::to_engine_result(vrell_linalg::vectors::row_values<T>(vectors)));
  std::vector<N> kept;
  kept.reserve(static_cast<std::size_t>(vectors.length() - vectors.null_count()) * d);
  for (std::int64_t i = 0; i < vectors.length(); ++i) {
    if (vectors.IsNull(i)) continue;
    const auto row = values.subspan(static_cast<std::size_t>(i) * d, d);
    kept.insert(kept.end(), row.begin(), row.end());
  }
  // The new length must match the rows kept above, and no validity bitmap is passed, so every row
  // of the copy counts as valid.
  return std::make_shared<arrow::FixedSizeListArray>(
      vectors.type(), vectors.length() - vectors.null_count(),
      vrell_linalg::vectors::array_from<T>(std::move(kept)));
}

// Drops null rows before the list is viewed as a matrix, since whatever lies under a null would
// otherwise be trained on as a vector. A list without nulls is viewed in place, with no copy.
template <vrell_linalg::FloatArrowType T>
Result<ProductQuantizerPtr> build_typed(const PQBuildParams& params,
                                        const arrow::FixedSizeListArray& list,
                                        DistanceType metric_type) {
  // Declared outside the branch so that the copy lives until training has returned; it stays null
  // when there was nothing to drop.
  std::shared_ptr<arrow::FixedSizeListArray> valid;
  if (list.null_count() > 0) {
    VRELL_ASSIGN_OR_RETURN(valid, without_nulls<T>(list));
  }
  VRELL_ASSIGN_OR_RETURN(auto view,
                         vrell_linalg::to_engine_result(
                             vrell_linalg::matrix::MatrixView<T>::try_from(valid ? *valid : list)));
  return params.build_from_matrix<T>(view, metric_type);
}

// Runs before any arithmetic on the parameters: build_from_matrix later shifts by num_bits and
// divides by num_sub_vectors, so both must be in range by then. When several parameters are bad,
// the first test that fails decides the error.
Result<void> check_params(const PQBuildParams& params, std::size_t dimension, bool transposed,
                          DistanceType metric_type) {
  if (metric_type == DistanceType::Cosine) {
    return std::unexpected(Error::index("PQ code does not support cosine"));
  }
  if (params.num_bits != kNumBits) {
    return std::unexpected(Error::invalid_input(
        fmt::format("PQ builder: num_bits must be 8, got {}", params.num_bits)));
  }
  if (params.num_sub_vectors == 0 || params.num_sub_vectors > dimension) {
    return std::unexpected(Error::invalid_input(
        fmt::format("PQ builder: num_sub_vectors must be between 1 and the dimension {}, got {}",
                    dimension, params.num_sub_vectors)));
  }
  if (params.max_iters == 0) {
    return std::unexpected(Error::invalid_input("PQ builder: max_iters must be at least 1"));
  }
  if (transposed) {
    return std::unexpected(
        Error::invalid_input("PQ builder: the training matrix must not be transposed"));
  }
  return {};
}

}  // namespace

namespace internal {

// Runs `job` for each position on the CPU pool and joins the blocks in position order. The
// window's callable holds `job` by reference, so the caller must keep it alive for the whole call.
// `capacity` is only a reservation: another value changes the allocations, not the result.
template <vrell_linalg::FloatArrowType T>
Result<Centroids<T>> train_positions(std::size_t positions, std::size_t window,
                                     std::size_t capacity, const PositionJob<T>& job) {
  using N = vrell_linalg::Native<T>;
  // `ahead` positions beyond the one being taken are queued, so `window` are in progress at most.
  fan_out::OrderedWindow<Result<Centroids<T>>> jobs(
      runtime::cpu_pool(), positions, std::max<std::size_t>(window, 2) - 1,
      [&job](std::size_t position) { return job(position); });
  std::vector<N> codebook;
  codebook.reserve(capacity);
  while (auto next = jobs.next()) {
    // Results arrive in position order, so if positions 5 and 2 both fail, the error of 2 is
    // returned, even when 5 finished first. Blocks gathered so far are dropped.
    if (!next->has_value()) return std::unexpected(std::move(*next).error());
    const auto& block = **next;
    codebook.insert(codebook.end(), block->raw_values(), block->raw_values() + block->length());
  }
  return vrell_linalg::vectors::array_from<T>(std::move(codebook));
}

template Result<Centroids<arrow::HalfFloatType>> train_positions<arrow::HalfFloatType>(
    std::size_t, std::size_t, std::size_t, const PositionJob<arrow::HalfFloatType>&);
template Result<Centroids<arrow::FloatType>> train_positions<arrow::FloatType>(
    std::size_t, std::size_t, std::size_t, const PositionJob<arrow::FloatType>&);
template Result<Centroids<arrow::DoubleType>> train_positions<arrow::DoubleType>(
    std::size_t, std::size_t, std::size_t, const PositionJob<arrow::DoubleType>&);

}  // namespace internal

// The codebook is shown by type and length only, so the text stays short however many values it
// holds.
std::string PQBuildParams::debug() const {
  const auto number = [](std::uint64_t v) { return dt::leaf(std::to_string(v)); };
  return dt::render(
      dt::record(
          "PQBuildParams",
          {{"num_sub_vectors", number(num_sub_vectors)},
           {"num_bits", number(num_bits)},
           {"use_opq", dt::leaf(use_opq ? "true" : "false")},
           {"max_iters", number(max_iters)},
           {"max_opq_iters", number(max_opq_iters)},
           {"codebook", codebook ? dt::some(dt::leaf(fmt::format(
                                       "{} array of {} values",
                                       vrell_io::type_text(*codebook->type()), codebook->length())))
                                 : dt::none()},
           {"sample_rate", number(sample_rate)}}),
      /*pretty=*/false);
}

Result<ProductQuantizerPtr> PQBuildParams::build(const arrow::Array& data,
                                                 DistanceType metric_type) const {
  if (data.type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(Error::index("PQ builder: input is not a FixedSizeList: " +
                                        vrell_io::type_text(*data.type())));
  }
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(data);
  // The visitor turns the runtime value type into the compile-time T through the type of `tag`;
  // the second callback answers for value types that are not supported floats.
  return vrell_linalg::visit_float_type(
      *list.value_type(),
      [&](auto tag) { return build_typed<decltype(tag)>(*this, list, metric_type); },
      [&]() -> Result<ProductQuantizerPtr> {
        return std::unexpected(Error::index("PQ builder: unsupported data type: " +
                                            vrell_io::type_text(*list.value_type())));
      });
}

// Validates, splits the matrix by sub-vector position, trains one codebook block per position and
// wraps the joined blocks in a quantiser. The call blocks until the positions are done, which lets
// the job below refer to local variables.
template <vrell_linalg::FloatArrowType T>
Result<ProductQuantizerPtr> PQBuildParams::build_from_matrix(
    const vrell_linalg::matrix::MatrixView<T>& data, DistanceType metric_type) const {
  const std::size_t d = data.stored_columns();
  VRELL_TRY(check_params(*this, d, data.transpose(), metric_type));
  const std::size_t m = num_sub_vectors;
  const auto subs = utils::divide_to_subvectors<T>(data, m);
  // The check above admits only the supported width, so this is 1 << 8 = 256 centroids.
  const std::size_t k = std::size_t{1} << num_bits;
  // For d = 128 and m = 16 each sub-vector has 8 values, and the codebook holds 16 * 256 * 8 =
  // 32768 values.
  const std::size_t width = d / m;
  // Clamped because train_kmeans takes 32 bits: a bare cast would turn 2^32 into 0, which
  // train_kmeans rejects.
  const auto iterations =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(max_iters, UINT32_MAX));
  // Jobs run at the same time and train_kmeans changes the generator it is given, so each job
  // makes its own; one shared generator would be a data race. The rest of the captured state is
  // only read.
  const internal::PositionJob<T> job = [&](std::size_t j) {
    auto rng = vrell_linalg::random::SmallRng::from_entropy();
    return kmeans::train_kmeans<T>(subs[j], width, k, iterations, /*redos=*/1, rng, metric_type,
                                   sample_rate);
  };
  VRELL_ASSIGN_OR_RETURN(auto codebook, internal::train_positions<T>(m, runtime::processor_count(),
                                                                     m * k * width, job));
  // try_new receives the codebook as m consecutive blocks of k * width values, block j belonging
  // to sub-vector j; the ordered join in train_positions provides that layout.
  VRELL_ASSIGN_OR_RETURN(auto quantizer, ProductQuantizerImpl<T>::try_new(
                                             m, kNumBits, d, std::move(codebook), metric_type));
  return quantizer;
}

template Result<ProductQuantizerPtr> PQBuildParams::build_from_matrix<arrow::HalfFloatType>(
    const vrell_linalg::matrix::MatrixView<arrow::HalfFloatType>&, DistanceType) const;
template Result<ProductQuantizerPtr> PQBuildParams::build_from_matrix<arrow::FloatType>(
    const vrell_linalg::matrix::MatrixView<arrow::FloatType>&, DistanceType) const;
template Result<ProductQuantizerPtr> PQBuildParams::build_from_matrix<arrow::DoubleType>(
    const vrell_linalg::matrix::MatrixView<arrow::DoubleType>&, DistanceType) const;

}  // namespace vrell_index::vector::pq::builder
