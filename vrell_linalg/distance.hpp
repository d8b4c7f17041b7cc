#pragma once
// `vrell_linalg::distance::DistanceType`: the three metrics every vector comparison uses. Each is a
// distance (smaller is nearer): L2 is the squared Euclidean distance, Cosine is 1 - cos θ and Dot
// the negated dot product. The numbers are stored and compared (L2 < Cosine < Dot).
//
// Text forms: parsed case-insensitively from "l2", "euclidean", "cosine" and "dot"; displayed
// "l2", "cosine", "dot"; debug form "L2", "Cosine", "Dot" (log fields and model debug texts).
//
// Thread-safety: plain values and pure functions.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vrell_linalg/error.hpp"

namespace vrell_linalg::distance {

enum class DistanceType : std::uint8_t { L2 = 0, Cosine = 1, Dot = 2 };

/// The type named by `name`, compared after lower-casing. Errors: InvalidArgument "Metric type
/// '<name>' is not supported", quoting the name as given.
ArrowResult<DistanceType> try_from(std::string_view name);

/// "l2", "cosine" or "dot".
std::string_view to_string(DistanceType type);

/// "L2", "Cosine" or "Dot".
std::string_view debug(DistanceType type);

/// A pair kernel over two 32-bit vectors of the same length.
using SliceKernel = float (*)(std::span<const float> x, std::span<const float> y);

/// A query against every row of a fixed-size-list array (see distance/l2.hpp).
using ArrayKernel = ArrowResult<std::shared_ptr<arrow::FloatArray>> (*)(
    const arrow::Array& query, const arrow::FixedSizeListArray& vectors);

/// l2::l2, cosine::cosine_distance or dot::dot_distance.
SliceKernel slice_kernel(DistanceType type);

/// l2::l2_distance_arrow_batch, cosine::cosine_distance_arrow_batch or
/// dot::dot_distance_arrow_batch.
ArrayKernel array_kernel(DistanceType type);

}  // namespace vrell_linalg::distance
