#pragma once
// `vrell_index::vector::graph::heap`: the neighbour heap of a level under construction, a binary
// max-heap by distance in a flat array (index 0 the farthest neighbour, children of i at 2i + 1
// and 2i + 2). The array order is stored as a node's neighbour list, so these rules are fixed
// here rather than left to a library heap, whose order may differ:
//
// - push: append, then move up while strictly farther than the parent;
// - pop: the last entry replaces the root, its hole goes down to the bottom along the farther
//   child (the right one on a tie), then the entry moves back up as in push;
// - sorted_copy: repeatedly swap the root with the last unsorted entry and sift it down along the
//   farther child, stopping at a child it is not nearer than; the result is nearest first;
// - heapify: sift down every parent, the last first.
//
// Comparisons are the plain float ones: a NaN distance breaks no memory rule, only the order.
// Thread-safety: functions over the caller's array.

#include <optional>
#include <span>
#include <vector>

#include "vrell_index/vector/graph/graph.hpp"

namespace vrell_index::vector::graph::heap {

void push(std::vector<OrderedNode>& heap, OrderedNode node);
/// Removes and returns the farthest entry; none for an empty heap.
std::optional<OrderedNode> pop(std::vector<OrderedNode>& heap);
/// The entries nearest first.
std::vector<OrderedNode> sorted_copy(std::span<const OrderedNode> heap);
/// Turns an arbitrary array into a heap in place.
void heapify(std::vector<OrderedNode>& array);

}  // namespace vrell_index::vector::graph::heap
