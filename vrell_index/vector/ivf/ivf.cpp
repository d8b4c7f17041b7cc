// The IVF model: construction, assignment, residuals and probing.

#include "vrell_index/vector/ivf/ivf.hpp"

#include <fmt/format.h>

#include "vrell_arrow/floats.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/vector/pq/transform.hpp"
#include "vrell_index/vector/residual.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/kmeans.hpp"

namespace vrell_index::vector::ivf {

namespace {

namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;
using vrell_core::Result;

// Name of the model's float type for the error texts, to set beside the type actually received.
template <vrell_linalg::FloatArrowType T>
std::string_view type_name() {
  return vrell_arrow::floats::to_string(vrell_linalg::float_type_of<T>());
}

// The centroids as a matrix of T, shared with the given array.
template <vrell_linalg::FloatArrowType T>
vrell_linalg::matrix::MatrixView<T> centroid_matrix(const std::shared_ptr<arrow::Array>& centroids,
                                                    std::size_t dimension) {
  // The typed array is rebuilt around the same ArrayData, so values and offset are shared and
  // nothing is copied. The caller must already know that the array's type is T, as
  // by_centroid_type ensures.
  return vrell_linalg::matrix::MatrixView<T>(
      std::make_shared<vrell_linalg::FloatArray<T>>(centroids->data()), dimension);
}

// Calls make(tag) with the centroids' float type, or fails with "<who>: ..." texts.
template <typename Make>
Result<IvfPtr> by_centroid_type(const char* who, const std::shared_ptr<arrow::Array>& centroids,
                                std::size_t dimension, Make&& make) {
  return vrell_linalg::visit_float_type(
      *centroids->type(),
      [&](auto tag) -> Result<IvfPtr> {
        // Checked inside the float branch, so an array of another type reports its type error even
        // when the dimension is 0 too.
        if (dimension == 0) {
          return std::unexpected(
              Error::index(fmt::format("{}: dimension must be at least 1", who)));
        }
        return make(tag);
      },
      [&]() -> Result<IvfPtr> {
        return std::unexpected(
            Error::index(fmt::format("{}: centroids is not expected type: {}", who,
                                     vrell_io::type_text(*centroids->type()))));
      });
}

// The chain of an IVF_PQ build over centroids of type T.
template <vrell_linalg::FloatArrowType T>
IvfPtr with_pq(vrell_linalg::matrix::MatrixView<T> centroids, DistanceType metric_type,
               const std::string& vector_column, const pq::ProductQuantizerPtr& quantizer,
               const std::optional<PartitionRange>& range) {
  // The order of the pushes is the order in which a batch is processed, and later steps read
  // columns that earlier ones write.
  TransformChain chain;
  DistanceType assignment = metric_type;
  // For unit vectors the squared L2 distance is 2 - 2·cos, so ranking by L2 equals ranking by
  // cosine: a cosine of 0.9 gives 0.2 and one of 0.5 gives 1.0. Normalising must therefore come
  // before the assignment.
  if (metric_type == DistanceType::Cosine) {
    chain.push_back(
        std::make_shared<vector::transform::NormalizeTransformer>(vector_column, std::nullopt));
    assignment = DistanceType::L2;
  }
  // One transformer serves both as a step of the chain and as the model's own assigner, so batches
  // and direct compute_partitions calls use the same centroids and distance type.
  auto assign =
      std::make_shared<const transform::IvfTransformer<T>>(centroids, assignment, vector_column);
  chain.push_back(assign);
  // The filter reads the partition ids and so must follow the assignment; placed before residual
  // and encoding, it spares that work for the rows it removes.
  if (range) {
    chain.push_back(
        std::make_shared<transform::PartitionFilter>(transform::kPartitionIdColumn, *range));
  }
  // Names the column the quantizer encodes: the raw vectors, or the residual column once that step
  // has been added. The quantizer's own flag decides, so the input matches what it expects.
  std::string encoded = vector_column;
  if (quantizer->use_residual()) {
    chain.push_back(std::make_shared<residual::ResidualTransform<T>>(
        centroids, transform::kPartitionIdColumn, vector_column));
    encoded = residual::kResidualColumn;
  }
  chain.push_back(std::make_shared<pq::transform::PQTransformer>(quantizer, encoded,
                                                                 pq::transform::kPqCodeColumn));
  // The moves are left to the end because the centroids and the assigner were shared with the
  // chain above. The model receives metric_type rather than assignment, so a cosine model still
  // reports Cosine.
  return std::make_shared<IvfImpl<T>>(std::move(centroids), std::move(chain), std::move(assign),
                                      metric_type);
}

}  // namespace

// Nothing is checked here; the centroids, the assigner and the distance type have to agree
// already, as the factory functions below arrange.
template <vrell_linalg::FloatArrowType T>
IvfImpl<T>::IvfImpl(vrell_linalg::matrix::MatrixView<T> centroids, TransformChain transforms,
                    std::shared_ptr<const transform::IvfTransformer<T>> ivf_transform,
                    DistanceType metric_type)
    : centroids_(std::move(centroids)),
      transforms_(std::move(transforms)),
      ivf_transform_(std::move(ivf_transform)),
      metric_type_(metric_type) {}

template <vrell_linalg::FloatArrowType T>
Result<vector::transform::BatchPtr> IvfImpl<T>::transform(const arrow::RecordBatch& batch) const {
  return vector::transform::apply_chain(transforms_, batch);
}

// The text can show two distance types for a cosine model made by with_pq: metric_type holds
// Cosine, while the transformer was constructed with L2.
template <vrell_linalg::FloatArrowType T>
std::string IvfImpl<T>::debug() const {
  return dt::render(
      dt::record("IvfImpl", {{"centroids", dt::leaf(centroids_.debug())},
                             {"transforms", dt::leaf(vector::transform::debug(transforms_))},
                             {"ivf_transform", dt::leaf(ivf_transform_->debug())},
                             {"metric_type",
                              dt::leaf(std::string(vrell_linalg::distance::debug(metric_type_)))}}),
      /*pretty=*/false);
}

// Uses the assigner's distance type, not metric_type_, and does not run the chain. For a cosine
// model no normalising happens here, so the vectors are compared exactly as passed.
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::UInt32Array>> IvfImpl<T>::compute_partitions(
    const arrow::FixedSizeListArray& data) const {
  // Compares the type of the list's values, not of the list itself, before the data is viewed as a
  // matrix of T.
  if (data.values()->type_id() != T::type_id) {
    return std::unexpected(
        Error::index(fmt::format("Ivf::compute_partitions: data is not expected type: {} got {}",
                                 type_name<T>(), vrell_io::type_text(*data.values()->type()))));
  }
  VRELL_ASSIGN_OR_RETURN(auto view, vrell_linalg::to_engine_result(
                                        vrell_linalg::matrix::MatrixView<T>::try_from(data)));
  return ivf_transform_->compute_partitions(view);
}

template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> IvfImpl<T>::compute_residual(
    const arrow::FixedSizeListArray& original, const arrow::UInt32Array* partitions) const {
  if (original.values()->type_id() != T::type_id) {
    return std::unexpected(
        Error::index(fmt::format("Ivf::compute_residual: original is not expected type: {} got {}",
                                 type_name<T>(), vrell_io::type_text(*original.values()->type()))));
  }
  // Owns the ids when they are computed here. It is declared outside the branch because partitions
  // then points into it and is still read by the residual call below.
  std::shared_ptr<arrow::UInt32Array> computed;
  if (partitions == nullptr) {
    VRELL_ASSIGN_OR_RETURN(computed, compute_partitions(original));
    partitions = computed.get();
  }
  // The context string is passed along so that size errors name this method.
  return residual::compute_residual<T>(centroids_, original, *partitions, "Ivf::compute_residual");
}

template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::UInt32Array>> IvfImpl<T>::find_partitions(const arrow::Array& query,
                                                                        std::size_t nprobes) const {
  if (query.type_id() != T::type_id) {
    return std::unexpected(
        Error::index(fmt::format("Ivf::find_partition: query is not expected type: {} got {}",
                                 type_name<T>(), vrell_io::type_text(*query.type()))));
  }
  // Queries against a cosine index come normalised, and its centroids were trained normalised.
  const DistanceType metric =
      metric_type_ == DistanceType::Cosine ? DistanceType::L2 : metric_type_;
  // The k-means model is set up anew for each call from the stored centroids, so nothing is cached
  // in this object and concurrent queries share no mutable state here.
  const auto model = vrell_linalg::kmeans::KMeans<T>::with_centroids(
      centroids_.stored(), centroids_.stored_columns(), metric);
  // The cast relies on the type check above. raw_values already accounts for the array's offset,
  // so a sliced query reads only its own values, and length() gives the query's dimension.
  const auto& typed = static_cast<const vrell_linalg::FloatArray<T>&>(query);
  const std::span<const vrell_linalg::Native<T>> values(typed.raw_values(),
                                                        static_cast<std::size_t>(typed.length()));
  return vrell_linalg::to_engine_result(model.find_partitions(values, nprobes));
}

// These match the extern template declarations in the header. The members are defined in this
// source file, so supporting another float type needs a line in both places.
template class IvfImpl<arrow::HalfFloatType>;
template class IvfImpl<arrow::FloatType>;
template class IvfImpl<arrow::DoubleType>;

// The assigner made here is not added to the chain: transform() runs only the transforms given by
// the caller, while compute_partitions uses the assigner. With an empty chain, batches pass
// through but assignment and probing still work.
Result<IvfPtr> new_ivf(const std::shared_ptr<arrow::Array>& centroids, std::size_t dimension,
                       DistanceType metric_type, TransformChain transforms) {
  return by_centroid_type("new_ivf", centroids, dimension, [&](const auto& tag) -> Result<IvfPtr> {
    using T = std::remove_cvref_t<decltype(tag)>;
    auto matrix = centroid_matrix<T>(centroids, dimension);
    // The matrix is copied into the assigner before it is moved into the model; the reverse order
    // would hand the assigner a moved-from view.
    auto assign = std::make_shared<const transform::IvfTransformer<T>>(matrix, metric_type, "");
    return std::make_shared<IvfImpl<T>>(std::move(matrix), std::move(transforms), std::move(assign),
                                        metric_type);
  });
}

// The quantizer must not be null, since with_pq reads its residual flag while building the chain.
// Without a range no filter step is added and rows of every partition are kept.
Result<IvfPtr> new_ivf_with_pq(const std::shared_ptr<arrow::Array>& centroids,
                               std::size_t dimension, DistanceType metric_type,
                               const std::string& vector_column, pq::ProductQuantizerPtr quantizer,
                               std::optional<PartitionRange> range) {
  return by_centroid_type("new_ivf_with_pq", centroids, dimension,
                          [&](const auto& tag) -> Result<IvfPtr> {
                            using T = std::remove_cvref_t<decltype(tag)>;
                            return with_pq<T>(centroid_matrix<T>(centroids, dimension), metric_type,
                                              vector_column, quantizer, range);
                          });
}

}  // namespace vrell_index::vector::ivf
