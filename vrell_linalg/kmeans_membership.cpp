// The membership pass and what is computed from a membership: the loss, the spread of cluster
// sizes, new centroids and the repair of empty clusters.

#include <arrow/buffer.h>
#include <arrow/compute/cast.h>
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "platform/log/log.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/kmeans.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_linalg::kmeans {

namespace {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;

// Rows are assigned in chunks on the blocking pool and the chunk results are joined in row order,
// so entry i of a membership belongs to data row i. recompute_centroids depends on that pairing:
// it sums the rows per cluster, divides by the counts and passes both to split_clusters to fill
// the clusters left empty. compute_partitions runs the same pass for a caller that wants the ids
// alone, while find_partitions ranks the centroids for one query without the pool. Both searches
// refuse cosine.
constexpr const char* kTarget = "vrell_linalg::kmeans";
constexpr const char* kMembershipFailed = "KMeans: failed to compute membership: ";

// A chunk task that throws fails the pass with the same text as one that returns an error.
struct MembershipOnThrow {
  // E appears only in the return type, so the caller has to name it, and the ArrowError built here
  // must convert to it.
  template <typename E>
  E make(std::string_view what) const {
    return ArrowError::compute(kMembershipFailed + std::string(what));
  }
};

// Fills a list local to the call, one entry per whole row of the chunk, so parallel chunks share
// only the model and the data, which they just read.
template <FloatArrowType T>
ArrowResult<std::vector<Assignment>> chunk_membership(const KMeans<T>& model,
                                                      std::span<const Native<T>> chunk) {
  std::vector<Assignment> out;
  // raw_values() already starts at the array's offset, so a sliced centroid array works too. The
  // length counts single values, not centroids.
  const std::span<const Native<T>> centroids(model.centroids->raw_values(),
                                             static_cast<std::size_t>(model.centroids->length()));
  switch (model.distance_type) {
    case DistanceType::L2:
      // The iterator borrows centroids and chunk and is used up within this statement, so no
      // borrow outlives the call.
      compute_partitions_l2<T>(centroids, chunk, model.dimension)->collect_into(out);
      return out;
    case DistanceType::Dot:
      compute_partitions_dot<T>(centroids, chunk, model.dimension, out);
      return out;
    case DistanceType::Cosine:
      break;
  }
  // The distance type is tested per chunk, so this error needs at least one chunk to run; data
  // without a whole row has none.
  return std::unexpected(ArrowError::compute(
      std::string(kMembershipFailed) +
      "KMeans: should not use cosine distance to train kmeans, use L2 instead."));
}

}  // namespace

template <FloatArrowType T>
ArrowResult<KMeanMembership> KMeans<T>::compute_membership(std::span<const N> data) const {
  assert(dimension >= 1);
  // Integer division drops the values after the last whole row.
  const std::size_t n = data.size() / dimension;
  // Rounds up so that a short last chunk is counted: 2500 rows give 3523 / 1024 = 3 chunks.
  const std::size_t chunks = (n + kMembershipChunk - 1) / kMembershipChunk;
  auto parts = fan_out::in_order(
      runtime::blocking_pool(), chunks, runtime::processor_count(),
      [&](std::size_t c) {
        const std::size_t start = c * kMembershipChunk;
        // Cuts the last chunk to the rows that exist: of 2500 rows, chunk 2 covers 2048 to 2499.
        const std::size_t end = std::min(start + kMembershipChunk, n);
        return chunk_membership<T>(*this,
                                   data.subspan(start * dimension, (end - start) * dimension));
      },
      MembershipOnThrow{});
  if (!parts) return std::unexpected(std::move(parts).error());
  // The model's shape and distance type travel with the assignments, so recompute_centroids can
  // build the next model without this one.
  KMeanMembership membership{{}, dimension, k, distance_type};
  membership.assignments.reserve(n);
  for (auto& part : *parts) {
    membership.assignments.insert(membership.assignments.end(), part.begin(), part.end());
  }
  return membership;
}

// Measures the query against each whole centroid, then keeps the indices of the smallest
// distances.
template <FloatArrowType T>
ArrowResult<std::shared_ptr<arrow::UInt32Array>> KMeans<T>::find_partitions(
    std::span<const N> query, std::size_t nprobes) const {
  if (query.size() != dimension) {
    return std::unexpected(ArrowError::invalid_argument(fmt::format(
        "KMeans::find_partitions: query dimension mismatch: {} != {}", query.size(), dimension)));
  }
  const std::span<const N> values(centroids->raw_values(),
                                  static_cast<std::size_t>(centroids->length()));
  std::vector<float> distances(values.size() / dimension);
  switch (distance_type) {
    case DistanceType::L2:
      distance::l2::l2_distance_batch<T>(query, values, dimension).collect_into(distances);
      break;
    case DistanceType::Dot:
      distance::dot::dot_distance_batch<T>(query, values, dimension).collect_into(distances);
      break;
    case DistanceType::Cosine:
      return std::unexpected(ArrowError::invalid_argument(
          "KMeans::find_partitions: cosine is not supported, use Normalized L2 instead"));
  }
  const auto array = vectors::array_from<arrow::FloatType>(std::move(distances));
  // Asks for no more indices than there are centroids: nprobes 20 over 8 centroids gives a limit
  // of 8.
  const auto limit = static_cast<std::int64_t>(std::min(nprobes, values.size() / dimension));
  VRELL_LINALG_ASSIGN_OR_RETURN(auto indices, kernels::bottom_k_indices(*array, limit));
  // The cast settles the uint32 type that the static_pointer_cast below takes for granted without
  // a check.
  VRELL_LINALG_ASSIGN_OR_RETURN(auto narrowed, arrow::compute::Cast(*indices, arrow::uint32()));
  return std::static_pointer_cast<arrow::UInt32Array>(narrowed);
}

// Floating-point addition depends on order, so adding in row order keeps the sum independent of
// how the chunks were scheduled. Unassigned rows add nothing.
double KMeanMembership::distance_sum() const {
  double sum = 0.0;
  for (const auto& a : assignments) {
    if (a) sum += static_cast<double>(a->second);
  }
  return sum;
}

// Cluster sizes 3 and 1 over 4 rows have mean 2, squared differences 1 and 1, and give sqrt(2 /
// 4), about 0.71. Equal sizes give 0, and a membership without rows gives NaN from 0 / 0.
float KMeanMembership::hist_stddev() const {
  std::vector<std::uint64_t> counts(k, 0);
  for (const auto& a : assignments) {
    // The id indexes counts without a check, so ids must be below k.
    if (a) ++counts[a->first];
  }
  const float rows = static_cast<float>(assignments.size());
  const float mean = rows / static_cast<float>(k);
  float sum = 0.0f;
  for (const std::uint64_t c : counts) {
    const float d = static_cast<float>(c) - mean;
    sum = sum + d * d;
  }
  return std::sqrt(sum / rows);
}

// Needs the same rows in the same order as the pass that made the assignments, as row and entry
// are matched by position alone.
template <FloatArrowType T>
ArrowResult<KMeans<T>> KMeanMembership::recompute_centroids(std::span<const Native<T>> data) const {
  using Ops = ElementOps<T>;
  using Wide = typename Ops::Wide;
  std::vector<std::uint64_t> counts(k, 0);
  // 16-bit sums would stop growing (2048 + 1 is 2048) and overflow past 65504.
  std::vector<Wide> wide(k * dimension, Wide(0));
  // Stops at the shorter of the two, so neither the data nor the assignments are read past their
  // end.
  const std::size_t rows = std::min(data.size() / dimension, assignments.size());
  for (std::size_t i = 0; i < rows; ++i) {
    // A row without a centroid adds to neither the count nor the sum, so it cannot pull a mean.
    if (!assignments[i]) continue;
    const std::uint32_t id = assignments[i]->first;
    ++counts[id];
    Wide* sum = wide.data() + id * dimension;
    const Native<T>* row = data.data() + i * dimension;
    for (std::size_t d = 0; d < dimension; ++d) sum[d] += Ops::widen(row[d]);
  }
  // With every count at 0, split_clusters would take cluster 0 as its source and spread that
  // cluster's NaN values to the others. k is tested because all_of is true for an empty range.
  if (k > 0 && std::all_of(counts.begin(), counts.end(), [](auto c) { return c == 0; })) {
    return std::unexpected(ArrowError::compute(
        "KMeans: no vector could be assigned to a cluster (every distance was NaN or infinite)"));
  }
  std::vector<Native<T>> sums(k * dimension, Ops::zero());
  std::size_t empty = 0;
  for (std::size_t c = 0; c < k; ++c) {
    Native<T>* centroid = sums.data() + c * dimension;
    if (counts[c] > 0) {
      const Wide divisor = static_cast<Wide>(counts[c]);
      const Wide* sum = wide.data() + c * dimension;
      // Dividing before narrowing keeps 16-bit means in range: 40000 + 40000 does not fit in 16
      // bits, but the mean 40000 does.
      for (std::size_t d = 0; d < dimension; ++d) centroid[d] = Ops::narrow(sum[d] / divisor);
    } else {
      ++empty;
      // A placeholder: the count is 0, so split_clusters overwrites these values below.
      for (std::size_t d = 0; d < dimension; ++d) centroid[d] = Ops::quiet_nan();
    }
  }
  // One empty cluster of 10 does not exceed the limit, two do. For k = 0 the quotient is NaN,
  // which compares false, so nothing is logged.
  if (static_cast<float>(empty) / static_cast<float>(k) > 0.1f) {
    ZORV_WARN(kTarget,
              "KMeans: more than 10% of clusters are empty: {} of {}.\nHelp: this could mean your "
              "dataset is too small to have a meaningful index (less than 5000 vectors) or has "
              "many duplicate vectors.",
              empty, k);
  }
  // Changes sums in place, so it has to run before sums is moved into the new array.
  split_clusters<T>(counts, sums, dimension);
  return KMeans<T>{vectors::array_from<T>(std::move(sums)), dimension, k, distance_type};
}

template <FloatArrowType T>
void split_clusters(std::span<std::uint64_t> counts, std::span<Native<T>> centroids,
                    std::size_t dimension) {
  using Ops = ElementOps<T>;
  assert(centroids.size() == counts.size() * dimension);
  const Native<T> factor = Ops::one_plus_epsilon();
  // Halving the counts steers later splits to other clusters: {0, 0, 10, 7} becomes {5, 0, 5, 7},
  // and the next empty cluster then splits the 7, giving {5, 3, 5, 3}.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The count is read anew at each turn, because a source of count 1 drops to 0 and is refilled
    // itself if it lies further on: {0, 1} becomes {0, 0}, then cluster 1 is filled from cluster
    // 0.
    if (counts[i] != 0) continue;
    std::size_t source = 0;
    std::uint64_t largest = 0;
    for (std::size_t j = 0; j < counts.size(); ++j) {
      // The strict comparison keeps the first of equal counts, and leaves source at 0 when all
      // counts are 0.
      if (counts[j] > largest) {
        largest = counts[j];
        source = j;
      }
    }
    // Must come before the source is halved: 10 gives 5 and 5, while the other order would give
    // this cluster 2.
    counts[i] = counts[source] / 2;
    counts[source] = counts[source] / 2;
    Native<T>* to = centroids.data() + i * dimension;
    Native<T>* from = centroids.data() + source * dimension;
    for (std::size_t d = 0; d < dimension; ++d) {
      // Reads the source value before the next line divides it, so the two centroids end up on
      // either side of the old one.
      to[d] = Ops::mul(from[d], factor);
      from[d] = Ops::div(from[d], factor);
    }
  }
}

template <FloatArrowType T>
ArrowResult<std::vector<std::optional<std::uint32_t>>> compute_partitions(
    std::shared_ptr<FloatArray<T>> centroids, std::span<const Native<T>> data,
    std::size_t dimension, DistanceType distance_type) {
  const auto model = KMeans<T>::with_centroids(std::move(centroids), dimension, distance_type);
  VRELL_ASSIGN_OR_RETURN(auto membership, model.compute_membership(data));
  std::vector<std::optional<std::uint32_t>> ids;
  ids.reserve(membership.assignments.size());
  for (const auto& a : membership.assignments) {
    // A row without a centroid keeps its place as an empty entry, so index i still means row i.
    ids.push_back(a ? std::optional<std::uint32_t>(a->first) : std::nullopt);
  }
  return ids;
}

// These template bodies live in a .cpp, so another source can link only against the element types
// instantiated here.
#define VRELL_INSTANTIATE(T)                                                                      \
  template ArrowResult<KMeans<T>> KMeanMembership::recompute_centroids<T>(                        \
      std::span<const Native<T>>) const;                                                          \
  template void split_clusters<T>(std::span<std::uint64_t>, std::span<Native<T>>, std::size_t);   \
  template ArrowResult<std::vector<std::optional<std::uint32_t>>> compute_partitions<T>(          \
      std::shared_ptr<FloatArray<T>>, std::span<const Native<T>>, std::size_t, DistanceType);     \
  template ArrowResult<KMeanMembership> KMeans<T>::compute_membership(std::span<const Native<T>>) \
      const;                                                                                      \
  template ArrowResult<std::shared_ptr<arrow::UInt32Array>> KMeans<T>::find_partitions(           \
      std::span<const Native<T>>, std::size_t) const;
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_linalg::kmeans
