/*
 * Turns metric names into DistanceType values and back, and hands out the function that computes
 * each metric. Callers parse a name once with try_from, keep the enum value, and later ask
 * slice_kernel for a pair function or array_kernel for a query-against-rows function. Both lookups
 * index a table by the enum's number, so the enum and the tables have to change together. There is
 * no mutable state.
 */
#include "vrell_linalg/distance.hpp"

#include <string>

#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace vrell_linalg::distance {

ArrowResult<DistanceType> try_from(std::string_view name) {
  // Only ASCII letters can lower-case into an accepted name (no other code point lower-cases to
  // one of their letters alone), so ASCII lower-casing decides as full Unicode lower-casing would.
  std::string lower(name);
  for (char& c : lower) {
    // For example 'D' (68) becomes 68 - 65 + 97 = 100, which is 'd'; digits and bytes outside A to
    // Z stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "l2" || lower == "euclidean") return DistanceType::L2;
  if (lower == "dot") return DistanceType::Dot;
  if (lower == "cosine") return DistanceType::Cosine;
  return std::unexpected(
      ArrowError::invalid_argument("Metric type '" + std::string(name) + "' is not supported"));
}

std::string_view to_string(DistanceType type) {
  switch (type) {
    case DistanceType::L2:
      return "l2";
    case DistanceType::Cosine:
      return "cosine";
    case DistanceType::Dot:
      return "dot";
  }
  // Reached only by a value that is none of the enumerators; without it the function could end
  // without returning.
  return "l2";
}

std::string_view debug(DistanceType type) {
  switch (type) {
    case DistanceType::L2:
      return "L2";
    case DistanceType::Cosine:
      return "Cosine";
    case DistanceType::Dot:
      return "Dot";
  }
  return "L2";
}

SliceKernel slice_kernel(DistanceType type) {
  // Entries stand in enum order, L2 = 0, Cosine = 1, Dot = 2, so cosine comes before dot. type
  // must be one of these three, since it is the index.
  static constexpr SliceKernel kKernels[] = {&l2::l2, &cosine::cosine_distance, &dot::dot_distance};
  return kKernels[static_cast<std::size_t>(type)];
}

ArrayKernel array_kernel(DistanceType type) {
  static constexpr ArrayKernel kKernels[] = {&l2::l2_distance_arrow_batch,
                                             &cosine::cosine_distance_arrow_batch,
                                             &dot::dot_distance_arrow_batch};
  return kKernels[static_cast<std::size_t>(type)];
}

}  // namespace vrell_linalg::distance
