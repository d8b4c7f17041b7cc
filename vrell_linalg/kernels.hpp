#pragma once
// `vrell_linalg::kernels`: minimum searches over distances, the k smallest of a distance array,
// and normalisation of vectors to unit length.
//
// Minimum searches keep the first of equal minima (only a strictly smaller value replaces the
// best) and never take NaN. They read a source with `std::optional<float> next()` (the per-row
// distance iterators) or a span of values.
//
// Thread-safety: pure functions.

#include <arrow/array.h>
#include <arrow/result.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "vrell_linalg/error.hpp"

namespace vrell_linalg::kernels {

/// (index, value) of a minimum; also the (centroid id, distance) of an assignment.
using IdDistance = std::pair<std::uint32_t, float>;

template <typename Source>
concept DistanceSource = requires(Source s) {
  { s.next() } -> std::same_as<std::optional<float>>;
};

/// The index of the first minimum strictly below the largest finite float (3.4028235e38), or
/// none: a value equal to that bound, infinities and NaN are never chosen. Consumes `values`.
template <DistanceSource Source>
std::optional<std::uint32_t> argmin(Source&& values) {
  float best = FLT_MAX;
  std::optional<std::uint32_t> index;
  std::uint32_t position = 0;
  while (const std::optional<float> v = values.next()) {
    if (*v < best) {
      best = *v;
      index = position;
    }
    ++position;
  }
  return index;
}

/// The first minimum strictly below +inf with its value, or none (empty input, or only +inf and
/// NaN). Consumes `values`.
template <DistanceSource Source>
std::optional<IdDistance> argmin_value_float(Source&& values) {
  float best = INFINITY;
  std::optional<IdDistance> found;
  std::uint32_t position = 0;
  while (const std::optional<float> v = values.next()) {
    if (*v < best) {
      best = *v;
      found = IdDistance{position, *v};
    }
    ++position;
  }
  return found;
}

/// A distance source over a span of values.
class SpanSource {
 public:
  explicit SpanSource(std::span<const float> values) : values_(values) {}
  std::optional<float> next() {
    if (pos_ == values_.size()) return std::nullopt;
    return values_[pos_++];
  }

 private:
  std::span<const float> values_;
  std::size_t pos_ = 0;
};

inline std::optional<std::uint32_t> argmin(std::span<const float> values) {
  return argmin(SpanSource(values));
}
inline std::optional<IdDistance> argmin_value_float(std::span<const float> values) {
  return argmin_value_float(SpanSource(values));
}

/// The indices of the min(k, length) smallest values of a Float32 array, ascending by value,
/// through Arrow's select_k_unstable: every number before NaN, NaN before nulls; equal values come
/// in no defined order. Errors: Arrow's (k < 0, a type it cannot sort).
arrow::Result<std::shared_ptr<arrow::UInt64Array>> bottom_k_indices(const arrow::Array& values,
                                                                    std::int64_t k);

/// The vector held by `array` (all values; nulls read as the numbers their slots hold) divided by
/// its Euclidean norm, as a new array of the same type without validity. The norm is a sum of
/// squares taken one value at a time from +0, then its root, and the quotients: in the element's
/// precision for 32- and 64-bit values, in 32-bit for 16-bit values, each quotient rounded to 16
/// bits once (matrix::normalize_row). No guard against a zero norm.
/// Errors: Schema "Normalize only supports float array, got: <type>".
ArrowResult<std::shared_ptr<arrow::Array>> normalize_arrow(const arrow::Array& array);

/// Every row of `vectors` divided by its own norm (as normalize_arrow), as a new fixed-size-list
/// array with item field "item" and the rows' validity: null rows stay null (their slots are
/// normalised like the others).
/// Errors: Schema "Normalize only supports float array, got: <value type>"; Schema "Convert
/// FixedSizeList to MatrixView failed: <error>"; Schema "Convert MatrixView to FixedSizeList
/// failed: <error>".
ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> normalize_fsl(
    const arrow::FixedSizeListArray& vectors);

}  // namespace vrell_linalg::kernels
