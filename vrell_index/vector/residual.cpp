// Residual vectors against partition centroids.

#include "vrell_index/vector/residual.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/floats.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::residual {

namespace {

using vrell_core::Error;
using vrell_core::Result;

// Begins the error texts of `transform` and is passed on to `compute_residual`, so both report
// under the same prefix.
constexpr std::string_view kContext = "Compute residual vector";

}  // namespace

// Goes over the ids twice: the first pass rejects an id out of range, so the second can index the
// centroids without checks and no output is built for bad input. A row [3, 5] against the centroid
// [1, 2] gives [2, 3].
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> compute_residual(
    const vrell_linalg::matrix::MatrixView<T>& centroids, const arrow::FixedSizeListArray& vectors,
    const arrow::UInt32Array& ids, std::string_view context) {
  using Ops = vrell_linalg::ElementOps<T>;
  using N = vrell_linalg::Native<T>;
  const auto d = static_cast<std::size_t>(vectors.list_type()->list_size());
  const std::size_t dim = centroids.stored_columns();
  // Past this check `d` and `dim` are equal. The loops below rely on that: they step through rows
  // by `d` and through centroids by `dim`, and read `d` elements of each.
  if (d != dim) {
    return std::unexpected(Error::index(
        fmt::format("{}: vectors have dimension {}, but the centroids have {}", context, d, dim)));
  }
  // The centroids lie in one flat array, so their number is its length over the dimension: 12
  // values of dimension 4 are 3 centroids, with ids 0 to 2.
  const std::size_t k = static_cast<std::size_t>(centroids.stored()->length()) / dim;
  // The surplus of the longer input is ignored: 5 vectors with 3 ids give 3 residuals. When called
  // from `transform` both are columns of one batch and have the same length.
  const std::size_t pairs =
      std::min(static_cast<std::size_t>(vectors.length()), static_cast<std::size_t>(ids.length()));
  for (std::size_t r = 0; r < pairs; ++r) {
    const std::uint32_t id = ids.Value(static_cast<std::int64_t>(r));
    if (id >= k) {
      return std::unexpected(Error::index(
          fmt::format("{}: partition id {} of row {} is not below the number of centroids {}",
                      context, id, r, k)));
    }
  }
  VRELL_ASSIGN_OR_RETURN(
      auto values, vrell_linalg::to_engine_result(vrell_linalg::vectors::row_values<T>(vectors)));
  const N* centroid_values = centroids.stored()->raw_values();
  std::vector<N> out;
  out.reserve(values.size());
  for (std::size_t r = 0; r < pairs; ++r) {
    const N* row = values.data() + r * d;
    // `dim` is a size_t, so the 32-bit id is widened before the multiplication and the offset does
    // not wrap at 32 bits. With dimension 4, id 2 starts at value 8.
    const N* centroid = centroid_values + ids.Value(static_cast<std::int64_t>(r)) * dim;
    for (std::size_t j = 0; j < d; ++j) {
      // 16-bit elements are held as raw bits, so subtracting them without `widen` would work on
      // bit patterns instead of numbers.
      out.push_back(Ops::narrow(Ops::widen(row[j]) - Ops::widen(centroid[j])));
    }
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list, vrell_arrow::try_new_fixed_size_list_array(
                                              vrell_linalg::vectors::array_from<T>(std::move(out)),
                                              static_cast<std::int32_t>(d)));
  return list;
}

template <vrell_linalg::FloatArrowType T>
ResidualTransform<T>::ResidualTransform(vrell_linalg::matrix::MatrixView<T> centroids,
                                        std::string partition_column, std::string vector_column)
    : centroids_(std::move(centroids)),
      partition_column_(std::move(partition_column)),
      vector_column_(std::move(vector_column)) {}

// The type ids are tested before the casts because a static_cast to an Arrow array class checks
// nothing by itself.
template <vrell_linalg::FloatArrowType T>
Result<BatchPtr> ResidualTransform<T>::transform(const arrow::RecordBatch& batch) const {
  const auto ids = batch.GetColumnByName(partition_column_);
  if (ids == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("{}: partition id column not found: {}", kContext, partition_column_)));
  }
  const auto column = batch.GetColumnByName(vector_column_);
  if (column == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("{}: original vector column not found: {}", kContext, vector_column_)));
  }
  if (column->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("{}: original vector column {} is not fixed size list: {}",
                                 kContext, vector_column_, vrell_io::type_text(*column->type()))));
  }
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*column);
  // T is fixed when the transform is built, and the values are not converted: a float64 column
  // given to the FloatType transform is an error.
  if (vectors.values()->type_id() != T::type_id) {
    return std::unexpected(Error::index(fmt::format(
        "{}: original vector column {} is not expected type: expect: {}, got {}", kContext,
        vector_column_, vrell_arrow::floats::to_string(vrell_linalg::float_type_of<T>()),
        vrell_io::type_text(*vectors.values()->type()))));
  }
  // The ids are read from the value buffer; a column of another width would be read past its end.
  if (ids->type_id() != arrow::Type::UINT32) {
    return std::unexpected(
        Error::index(fmt::format("{}: partition id column {} is not UInt32: {}", kContext,
                                 partition_column_, vrell_io::type_text(*ids->type()))));
  }
  VRELL_ASSIGN_OR_RETURN(
      auto residuals, compute_residual<T>(centroids_, vectors,
                                          static_cast<const arrow::UInt32Array&>(*ids), kContext));
  // The residuals have one row for each row of the batch, as the append requires, since both
  // inputs are whole columns of it.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto dropped, vrell_arrow::drop_column(batch, vector_column_));
  // Non-nullable holds even when the vector column has nulls: such a row gets a residual computed
  // from the values stored in its slot.
  auto field = arrow::field(kResidualColumn, residuals->type(), /*nullable=*/false);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::try_with_column(*dropped, field, residuals));
  return out;
}

template <vrell_linalg::FloatArrowType T>
std::string ResidualTransform<T>::debug() const {
  return "ResidualTransform";
}

// The template bodies are in this source file, so callers elsewhere can link only the types listed
// here. Another float type needs a line below and, for the class, an extern declaration in the
// header.
#define VRELL_INSTANTIATE(T)                                                        \
  template Result<std::shared_ptr<arrow::FixedSizeListArray>> compute_residual<T>(  \
      const vrell_linalg::matrix::MatrixView<T>&, const arrow::FixedSizeListArray&, \
      const arrow::UInt32Array&, std::string_view);                                 \
  template class ResidualTransform<T>;
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_index::vector::residual
