#pragma once
// Neighbour selection for a node being inserted: the nearest k of a beam search's candidates,
// optionally widened by the candidates' own neighbours.
//
// Lifetimes: the level is borrowed for the call. Thread-safety: pure over read-only inputs.

#include <cstddef>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/graph/graph.hpp"

namespace vrell_index::vector::hnsw {

/// The first k of `candidates` (nearest first).
std::vector<graph::Candidate> select_neighbors(std::span<const graph::Candidate> candidates,
                                               std::size_t k);

/// The candidates, plus (with `extend_candidates`) every neighbour of a candidate not seen yet,
/// kept in a neighbour heap and returned nearest first, at most k. Without extension this equals
/// select_neighbors. Errors: the calculator's (extension only).
[[nodiscard]] vrell_core::Result<std::vector<graph::Candidate>> select_neighbors_heuristic(
    const graph::Graph& level, std::span<const float> query,
    std::span<const graph::Candidate> candidates, std::size_t k, bool extend_candidates);

}  // namespace vrell_index::vector::hnsw
