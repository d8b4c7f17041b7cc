// Choosing the neighbours of an inserted node.
#include "vrell_index/vector/hnsw/select.hpp"

#include <unordered_set>

#include "vrell_index/vector/graph/heap.hpp"

namespace vrell_index::vector::hnsw {

using vrell_core::Result;

// Takes a prefix without sorting or looking at distances, so the result is the nearest k only if
// the caller passes the candidates nearest first.
std::vector<graph::Candidate> select_neighbors(std::span<const graph::Candidate> candidates,
                                               std::size_t k) {
  // Clamping keeps the end iterator inside the span: 3 candidates with k = 10 give n = 3, and an
  // empty span or k = 0 gives an empty vector.
  const auto n = std::min(k, candidates.size());
  return {candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n)};
}

Result<std::vector<graph::Candidate>> select_neighbors_heuristic(
    const graph::Graph& level, std::span<const float> query,
    std::span<const graph::Candidate> candidates, std::size_t k, bool extend_candidates) {
  std::vector<graph::OrderedNode> heap;
  heap.reserve(candidates.size());
  for (const auto& c : candidates) heap.push_back({c.id, c.dist.value});
  graph::heap::heapify(heap);
  if (extend_candidates) {
    VRELL_ASSIGN_OR_RETURN(const auto calculator, level.storage()->dist_calculator(query));
    std::unordered_set<std::uint32_t> visited;
    visited.reserve(candidates.size() * 64);
    // Every candidate is marked before any neighbour is expanded; otherwise a candidate that is
    // also another candidate's neighbour would enter the heap twice.
    for (const auto& c : candidates) visited.insert(c.id);
    std::vector<std::uint32_t> neighbors;
    for (const auto& c : candidates) {
      if (!level.neighbors(c.id, neighbors)) continue;
      for (const std::uint32_t n : neighbors) {
        // An id reached through several candidates is measured and pushed only the first time.
        if (!visited.insert(n).second) continue;
        float d = 0.0F;
        VRELL_TRY(calculator->distance_into(std::span(&n, 1), std::span(&d, 1)));
        graph::heap::push(heap, {n, d});
      }
    }
  }
  const auto sorted = graph::heap::sorted_copy(heap);
  std::vector<graph::Candidate> out;
  // The cut to k comes after sorting, since the heap holds every candidate and added neighbour.
  for (std::size_t i = 0; i < sorted.size() && i < k; ++i) {
    out.push_back({{sorted[i].dist}, sorted[i].id});
  }
  return out;
}

}  // namespace vrell_index::vector::hnsw
