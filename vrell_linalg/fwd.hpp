#pragma once
// Forward declarations of the linear-algebra package's main types.

#include <cstdint>

namespace vrell_linalg {
class ArrowError;
}  // namespace vrell_linalg

namespace vrell_linalg::distance {
enum class DistanceType : std::uint8_t;
}  // namespace vrell_linalg::distance

namespace vrell_linalg::matrix {
template <typename T>
class MatrixView;
}  // namespace vrell_linalg::matrix

namespace vrell_linalg::kmeans {
template <typename T>
struct KMeans;
struct KMeanMembership;
struct KMeansTrainingParams;
}  // namespace vrell_linalg::kmeans

namespace vrell_linalg::random {
class SmallRng;
}  // namespace vrell_linalg::random
