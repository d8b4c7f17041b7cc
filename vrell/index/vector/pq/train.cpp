/*
 * Builds the product quantiser of an index, either around a given codebook or by sampling a column
 * and training. The training route keeps a fixed order: sample, reject nulls, normalise for
 * Cosine, subtract centroids if there are some, train under L2. For Dot both routes end in a
 * wrapper over two quantisers with the same codebook, an L2 one that picks the codes and a Dot one
 * that scores them. The first step that fails ends the build with its error.
 */
#include "vrell/index/vector/pq/train.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/log/log.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/index/vector/utils.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"
#include "vrell_linalg/kernels.hpp"

namespace vrell::index::vector::pq {

using vrell_core::Error;
using vrell_core::Result;
using vrell_index::vector::pq::ProductQuantizerImpl;
using FslPtr = std::shared_ptr<arrow::FixedSizeListArray>;

namespace {

constexpr const char* kTarget = "vrell::index::vector::pq";
using Clock = std::chrono::steady_clock;

// Requires `params.codebook` to be set, which build_pq_model tests before the call. Pairing a Dot
// quantiser with its L2 twin is left to coding_quantizer.
Result<ProductQuantizerPtr> from_codebook(const PQBuildParams& params, std::size_t dimension,
                                          DistanceType metric_type) {
  // On unit vectors squared L2 equals 2 − 2·cos, so L2 ranks as cosine does: a cosine of 0.5 gives
  // 1, one of 0.9 gives 0.2.
  if (metric_type == DistanceType::Cosine) {
    ZORV_INFO(kTarget, "Normalize training data for PQ training: Cosine");
    metric_type = DistanceType::L2;
  }
  const auto& codebook = params.codebook;
  return vrell_linalg::visit_float_type(
      *codebook->type(),
      [&](auto tag) -> Result<ProductQuantizerPtr> {
        using T = decltype(tag);
        // The cast of the codebook is unchecked; it holds because visit_float_type picked T from
        // the codebook's own type.
        VRELL_ASSIGN_OR_RETURN(
            auto pq,
            ProductQuantizerImpl<T>::try_new(
                params.num_sub_vectors, static_cast<std::uint32_t>(params.num_bits), dimension,
                std::static_pointer_cast<vrell_linalg::FloatArray<T>>(codebook), metric_type));
        return pq;
      },
      [&]() -> Result<ProductQuantizerPtr> {
        return std::unexpected(
            Error::index("Wrong codebook data type: " + vrell_io::type_text(*codebook->type())));
      });
}

// Null when the quantiser behind `pq` is not a ProductQuantizerImpl<T>. The pointer is borrowed
// and valid only while that quantiser lives.
template <vrell_linalg::FloatArrowType T>
const ProductQuantizerImpl<T>* impl_of(const ProductQuantizerPtr& pq) {
  return pq->as_any().template downcast<ProductQuantizerImpl<T>>();
}

// Goes through try_new, so the new quantiser can fail as a fresh one can, and `pq` itself stays
// unchanged.
template <vrell_linalg::FloatArrowType T>
Result<ProductQuantizerPtr> retyped(const ProductQuantizerImpl<T>& pq, DistanceType metric) {
  VRELL_ASSIGN_OR_RETURN(auto out,
                         ProductQuantizerImpl<T>::try_new(pq.num_sub_vectors(), pq.num_bits(),
                                                          pq.dimension(), pq.codebook(), metric));
  return out;
}

// The same codebook under another distance type.
Result<ProductQuantizerPtr> with_metric(const ProductQuantizerPtr& pq, DistanceType metric) {
  // At most one of these three casts succeeds, since a quantiser has a single element type.
  if (const auto* p = impl_of<arrow::HalfFloatType>(pq)) return retyped(*p, metric);
  if (const auto* p = impl_of<arrow::FloatType>(pq)) return retyped(*p, metric);
  if (const auto* p = impl_of<arrow::DoubleType>(pq)) return retyped(*p, metric);
  return std::unexpected(Error::internal("PQ builder: a quantizer of an unknown type"));
}

// A Dot index's quantiser: codes chosen as the nearest codebook entries (the best stand-in for
// the vector whatever the query), rows scored by the dot product. Choosing the entry of largest
// dot product instead would favour long entries and lose most of the ranking.
class DotIndexQuantizer final : public vrell_index::vector::pq::ProductQuantizer {
 public:
  DotIndexQuantizer(ProductQuantizerPtr nearest, ProductQuantizerPtr dot)
      : nearest_(std::move(nearest)), dot_(std::move(dot)) {}
  std::string debug() const override { return dot_->debug(); }
  // Answers the inner Dot quantiser, so a downcast to ProductQuantizerImpl<T> works through the
  // wrapper. The wrapper itself can't be found this way, hence the dynamic_cast in
  // coding_quantizer.
  vrell_index::AnyRef as_any() const override { return dot_->as_any(); }
  Result<std::shared_ptr<arrow::FixedSizeListArray>> transform(
      const arrow::Array& vectors) const override {
    return nearest_->transform(vectors);
  }
  Result<std::shared_ptr<arrow::FloatArray>> compute_distances(
      const arrow::Array& query, const arrow::UInt8Array& codes) const override {
    return dot_->compute_distances(query, codes);
  }
  std::uint32_t num_bits() const override { return dot_->num_bits(); }
  std::size_t num_sub_vectors() const override { return dot_->num_sub_vectors(); }
  std::size_t dimension() const override { return dot_->dimension(); }
  DistanceType metric_type() const override { return DistanceType::Dot; }
  Result<std::shared_ptr<arrow::FixedSizeListArray>> codebook_as_fsl() const override {
    return dot_->codebook_as_fsl();
  }
  // The codes stand for whole vectors, so an IVF parent has to send the query itself, not query −
  // centroid.
  bool use_residual() const override { return false; }

 private:
  ProductQuantizerPtr nearest_;
  ProductQuantizerPtr dot_;
};

Result<FslPtr> residuals(const FslPtr& data, const FslPtr& centroids, std::size_t dimension) {
  const std::int64_t width = centroids->list_type()->list_size();
  // values() ignores the list array's own offset, so a sliced centroid array needs this cut:
  // offset 2, length 4 and width 8 take the values 16 to 47.
  auto values =
      centroids->values()->Slice(centroids->offset() * width, centroids->length() * width);
  VRELL_ASSIGN_OR_RETURN(
      auto model, vrell_index::vector::ivf::new_ivf(values, dimension, DistanceType::L2, {}));
  const platform::log::Span span(platform::log::Level::kInfo, kTarget,
                                 "compute residual for PQ training");
  return model->compute_residual(*data);
}

}  // namespace

Result<ProductQuantizerPtr> coding_quantizer(ProductQuantizerPtr pq) {
  if (pq->metric_type() != DistanceType::Dot) return pq;
  // Already paired, so calling this function on its own result changes nothing.
  if (dynamic_cast<const DotIndexQuantizer*>(pq.get()) != nullptr) return pq;
  // Reads `pq` by reference, so it has to come before the move below.
  VRELL_ASSIGN_OR_RETURN(auto nearest, with_metric(pq, DistanceType::L2));
  return std::make_shared<const DotIndexQuantizer>(std::move(nearest), std::move(pq));
}

Result<ProductQuantizerPtr> build_pq_model(const vrell::dataset::Dataset& dataset,
                                           std::string_view column, std::size_t dimension,
                                           DistanceType metric_type, const PQBuildParams& params,
                                           const FslPtr& residual_centroids) {
  // A given codebook needs no sample and no training; `residual_centroids` is not read on this
  // path.
  if (params.codebook) {
    VRELL_ASSIGN_OR_RETURN(auto given, from_codebook(params, dimension, metric_type));
    return coding_quantizer(std::move(given));
  }

  ZORV_INFO(kTarget, "Start to train PQ code: PQ{}, bits={}", params.num_sub_vectors,
            params.num_bits);
  // One codebook entry per code value: 8 bits give 256. Shifting a 64-bit value by 64 or more is
  // undefined, so such widths give 0 instead.
  const std::uint64_t per_centroid =
      params.num_bits >= 64 ? 0 : std::uint64_t{1} << params.num_bits;
  // The division detects an overflow before the product can wrap, and the zero test keeps the
  // division defined. With 8 bits and a sample_rate of 256 this is 256 × 256 = 65536 vectors; a
  // product beyond 64 bits becomes the maximum.
  const std::uint64_t sample_size =
      params.sample_rate != 0 &&
              per_centroid > std::numeric_limits<std::uint64_t>::max() / params.sample_rate
          ? std::numeric_limits<std::uint64_t>::max()
          : per_centroid * params.sample_rate;
  ZORV_INFO(kTarget, "Loading training data for PQ. Sample size: {}", sample_size);
  const auto start = Clock::now();
  VRELL_ASSIGN_OR_RETURN(auto data,
                         utils::maybe_sample_training_data(dataset, column, sample_size));
  ZORV_INFO(kTarget, "Finished loading training data in {} seconds",
            utils::seconds_text(Clock::now() - start));
  ZORV_INFO(kTarget, "starting to compute partitions for PQ training, sample size: {}",
            data->length());
  if (data->null_count() > 0) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "PQ training data must not contain null vectors, found {}", data->null_count())));
  }
  // Has to precede the residuals: the centroid is subtracted from the unit vector, and normalising
  // afterwards would destroy the residual's length.
  if (metric_type == DistanceType::Cosine) {
    ZORV_INFO(kTarget, "Normalize training data for PQ training: Cosine");
    VRELL_ASSIGN_OR_RETURN(
        data, vrell_linalg::to_engine_result(vrell_linalg::kernels::normalize_fsl(*data)));
  }
  // Depends on the centroids alone, not on the distance type. A Dot caller must pass null, because
  // its quantiser reports use_residual() as false.
  if (residual_centroids) {
    VRELL_ASSIGN_OR_RETURN(data, residuals(data, residual_centroids, dimension));
  }
  ZORV_INFO(kTarget, "Start train PQ: params={}",
            vrell_core::utils::debug_text::render(pq_params_node(params), /*pretty=*/true));
  VRELL_ASSIGN_OR_RETURN(auto quantizer, params.build(*data, DistanceType::L2));
  // The trained quantiser already is the L2 half of the pair, so only the Dot half is made here,
  // from the same codebook.
  if (metric_type == DistanceType::Dot) {
    VRELL_ASSIGN_OR_RETURN(auto dot, with_metric(quantizer, DistanceType::Dot));
    quantizer = std::make_shared<const DotIndexQuantizer>(quantizer, std::move(dot));
  }
  // `start` was taken before the sample was loaded, so this time includes the loading.
  ZORV_INFO(kTarget, "Trained PQ in: {} seconds",
            utils::seconds_text(Clock::now() - start, /*pad=*/false));
  return quantizer;
}

}  // namespace vrell::index::vector::pq
