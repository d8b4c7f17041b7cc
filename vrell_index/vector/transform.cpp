// Chains, normalisation and the finite-vector filter.

#include "vrell_index/vector/transform.hpp"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/kernels.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::transform {

namespace {

using vrell_core::Error;
using vrell_core::Result;
namespace dt = vrell_core::utils::debug_text;

// Whether every value of the span is finite.
template <vrell_linalg::FloatArrowType T>
bool all_finite(std::span<const vrell_linalg::Native<T>> values) {
  for (const auto v : values) {
    if constexpr (std::same_as<T, arrow::HalfFloatType>) {
      // The mask selects the five exponent bits of a half float; all of them set means infinity or
      // NaN. 0x3C00 (1.0) leaves 0x3C00 and passes, 0x7E00 (a NaN) leaves 0x7C00 and fails.
      if ((v & 0x7C00) == 0x7C00) return false;
    } else {
      // Written as a negated less-than because comparisons with NaN are false: this way NaN is
      // rejected along with both infinities, while `abs(v) >= INFINITY` would let it through.
      if (!(std::abs(v) < INFINITY)) return false;
    }
  }
  return true;
}

// The row numbers of the valid rows whose values are all finite.
template <vrell_linalg::FloatArrowType T>
Result<std::vector<std::uint32_t>> finite_rows(const arrow::FixedSizeListArray& vectors) {
  const auto dim = static_cast<std::size_t>(vectors.list_type()->list_size());
  std::span<const vrell_linalg::Native<T>> values;
  // With dimension 0 the span stays empty and every subspan taken below is empty too, so each
  // valid row counts as finite and is kept.
  if (dim > 0) {
    VRELL_ASSIGN_OR_RETURN(
        values, vrell_linalg::to_engine_result(vrell_linalg::vectors::row_values<T>(vectors)));
  }
  std::vector<std::uint32_t> rows;
  rows.reserve(static_cast<std::size_t>(vectors.length()));
  for (std::int64_t i = 0; i < vectors.length(); ++i) {
    // Validity is tested first because the values stored under a null row carry no meaning and
    // could look finite.
    if (vectors.IsNull(i)) continue;
    // Row i covers `dim` values from i * dim: with dimension 4, row 2 is values 8 to 11.
    if (all_finite<T>(values.subspan(static_cast<std::size_t>(i) * dim, dim))) {
      rows.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return rows;
}

}  // namespace

Result<BatchPtr> take_rows(const arrow::RecordBatch& batch, std::vector<std::uint32_t> rows) {
  // The length is read here because the next line moves the vector's contents into the index
  // buffer, which takes over the storage without a copy.
  const auto n = static_cast<std::int64_t>(rows.size());
  const arrow::UInt32Array indices(n, arrow::Buffer::FromVector(std::move(rows)));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto taken, vrell_arrow::take(batch, indices));
  return taken;
}

// Starting from `share` gives an empty chain an owned batch to return. Each result replaces
// `current` only after its step has finished reading the previous batch, which is released then
// unless someone else holds it.
Result<BatchPtr> apply_chain(const TransformChain& chain, const arrow::RecordBatch& batch) {
  BatchPtr current = share(batch);
  for (const TransformerPtr& step : chain) {
    VRELL_ASSIGN_OR_RETURN(current, step->transform(*current));
  }
  return current;
}

std::string debug(const TransformChain& chain) {
  std::vector<dt::Node> items;
  items.reserve(chain.size());
  for (const TransformerPtr& step : chain) items.push_back(dt::leaf(step->debug()));
  return dt::render(dt::list(std::move(items)), /*pretty=*/false);
}

// Callers have only a reference, while a BatchPtr needs ownership, so a new batch object is made
// around the same column pointers.
BatchPtr share(const arrow::RecordBatch& batch) {
  return arrow::RecordBatch::Make(batch.schema(), batch.num_rows(), batch.columns());
}

NormalizeTransformer::NormalizeTransformer(std::string input_column,
                                           std::optional<std::string> output_column)
    : input_column_(std::move(input_column)), output_column_(std::move(output_column)) {}

std::string NormalizeTransformer::debug() const {
  return dt::render(
      dt::record(
          "NormalizeTransformer",
          {{"input_column", dt::str(input_column_)},
           {"output_column", output_column_ ? dt::some(dt::str(*output_column_)) : dt::none()}}),
      /*pretty=*/false);
}

Result<BatchPtr> NormalizeTransformer::transform(const arrow::RecordBatch& batch) const {
  const auto column = batch.GetColumnByName(input_column_);
  if (column == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("Normalize Transform: column {} not found in RecordBatch", input_column_)));
  }
  if (column->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("Normalize Transform: column {} is not a fixed size list: {}",
                                 input_column_, vrell_io::type_text(*column->type()))));
  }
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*column);
  if (vectors.list_type()->list_size() == 0) {
    return std::unexpected(Error::index(
        fmt::format("Normalize Transform: column {} has vectors of dimension 0", input_column_)));
  }
  // The element type is not tested above; the kernel's own error for a list of non-floats is what
  // the caller gets.
  VRELL_ASSIGN_OR_RETURN(auto normalized, vrell_linalg::to_engine_result(
                                              vrell_linalg::kernels::normalize_fsl(vectors)));
  // For the columns [id, vec] and the input "vec", no output name gives [id, vec] with vec
  // normalised in place, while the output name "norm" gives [id, vec, norm] with vec untouched.
  if (!output_column_) {
    VRELL_ARROW_ASSIGN_OR_RETURN(
        auto replaced, vrell_arrow::replace_column_by_name(batch, input_column_, normalized));
    return replaced;
  }
  // The type is taken from the computed array, so the new field and its data agree.
  auto field = arrow::field(*output_column_, normalized->type(), /*nullable=*/true);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto appended,
                               vrell_arrow::try_with_column(batch, field, normalized));
  return appended;
}

KeepFiniteVectors::KeepFiniteVectors(std::string column) : column_(std::move(column)) {}

std::string KeepFiniteVectors::debug() const {
  return dt::render(dt::record("KeepFiniteVectors", {{"column", dt::str(column_)}}),
                    /*pretty=*/false);
}

Result<BatchPtr> KeepFiniteVectors::transform(const arrow::RecordBatch& batch) const {
  const auto column = batch.GetColumnByName(column_);
  if (column == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("KeepFiniteVectors: column {} not found in RecordBatch", column_)));
  }
  if (column->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("KeepFiniteVectors: column {} is not a fixed size list: {}",
                                 column_, vrell_io::type_text(*column->type()))));
  }
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*column);
  // The visitor calls the first lambda with a tag whose type becomes T. For other element types
  // the second lambda answers an empty list, which is a success and not an error, so the result is
  // a batch without rows.
  VRELL_ASSIGN_OR_RETURN(
      auto rows,
      vrell_linalg::visit_float_type(
          *vectors.value_type(), [&](auto tag) { return finite_rows<decltype(tag)>(vectors); },
          [] { return Result<std::vector<std::uint32_t>>(); }));
  // Row numbers are listed at most once, so equal counts mean nothing was filtered out. With 5
  // rows and a NaN in row 2, the list is [0, 1, 3, 4] and the take runs. An empty batch also ends
  // here.
  if (static_cast<std::int64_t>(rows.size()) == batch.num_rows()) return share(batch);
  return take_rows(batch, std::move(rows));
}

}  // namespace vrell_index::vector::transform
