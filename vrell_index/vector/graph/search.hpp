#pragma once
// Searches on one graph level: `greedy_search` walks to a node nearer to the query than all its
// neighbours; `beam_search` explores from entry nodes and keeps the k nearest it meets.
//
// Both ask the level for neighbour lists and the calculator for distances, never the vectors.
// Distances are ordered as OrderedFloat (NaN after +inf). Beam-search results are ordered by
// (distance, node id): nodes at the same distance are all kept. Nodes outside the allow bitmap
// are expanded and guide the search but are never returned. The beam search ends when its
// nearest candidate is farther than its farthest result and it holds k results (or when no
// candidate is left), so a filtered search does not stop short of k reachable allowed nodes.
//
// Lifetimes: the level, calculator and bitmap are borrowed for the call.
// Thread-safety: no shared mutable state; concurrent searches may share level and calculator.

#include <cstdint>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_index/vector/graph/graph.hpp"

namespace vrell_index::vector::graph {

/// From `start`, repeatedly moves to the first neighbour strictly nearer than the current node
/// (ties never replace); returns the node where none is. `calculator` null: one is made from
/// the level's storage for `query`. Errors: Index "Node <id> does not exist in the graph" for a
/// node the level lacks; the calculator's.
[[nodiscard]] vrell_core::Result<Candidate> greedy_search(
    const Graph& graph, std::uint32_t start, std::span<const float> query,
    const storage::DistCalculator* calculator = nullptr);

/// At most k nodes nearest first, explored from `start` (repeated ids count once), each
/// neighbour scored once. `allow` null: every node may be returned. Errors: as greedy_search,
/// naming the node being expanded; nothing is returned in part.
[[nodiscard]] vrell_core::Result<std::vector<Candidate>> beam_search(
    const Graph& graph, std::span<const std::uint32_t> start, std::span<const float> query,
    std::size_t k, const storage::DistCalculator* calculator = nullptr,
    const vrell_core::utils::roaring::Bitmap* allow = nullptr);

}  // namespace vrell_index::vector::graph
