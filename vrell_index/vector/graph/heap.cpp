// The neighbour heap's fixed array rules.
#include "vrell_index/vector/graph/heap.hpp"

namespace vrell_index::vector::graph::heap {

namespace {

// Moves `node` up from `pos`, stopping below a parent at least as far.
void sift_up(std::span<OrderedNode> heap, std::size_t pos, OrderedNode node) {
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (node.dist <= heap[parent].dist) break;
    heap[pos] = heap[parent];
    pos = parent;
  }
  heap[pos] = node;
}

// Sifts the entry at `pos` down within [0, end).
void sift_down_range(std::span<OrderedNode> heap, std::size_t pos, std::size_t end) {
  const OrderedNode node = heap[pos];
  std::size_t child = 2 * pos + 1;
  while (end >= 2 && child <= end - 2) {
    if (heap[child].dist <= heap[child + 1].dist) ++child;
    if (node.dist >= heap[child].dist) {
      heap[pos] = node;
      return;
    }
    heap[pos] = heap[child];
    pos = child;
    child = 2 * pos + 1;
  }
  if (child == end - 1 && node.dist < heap[child].dist) {
    heap[pos] = heap[child];
    pos = child;
  }
  heap[pos] = node;
}

}  // namespace

void push(std::vector<OrderedNode>& heap, OrderedNode node) {
  heap.push_back(node);
  sift_up(heap, heap.size() - 1, node);
}

std::optional<OrderedNode> pop(std::vector<OrderedNode>& heap) {
  if (heap.empty()) return std::nullopt;
  OrderedNode item = heap.back();
  heap.pop_back();
  if (heap.empty()) return item;
  std::swap(item, heap[0]);
  // The hole at the root goes to the bottom first, then the moved entry climbs back.
  const std::size_t end = heap.size();
  const OrderedNode moved = heap[0];
  std::size_t pos = 0;
  std::size_t child = 1;
  while (end >= 2 && child <= end - 2) {
    if (heap[child].dist <= heap[child + 1].dist) ++child;
    heap[pos] = heap[child];
    pos = child;
    child = 2 * pos + 1;
  }
  if (child == end - 1) {
    heap[pos] = heap[child];
    pos = child;
  }
  sift_up(heap, pos, moved);
  return item;
}

std::vector<OrderedNode> sorted_copy(std::span<const OrderedNode> heap) {
  std::vector<OrderedNode> out(heap.begin(), heap.end());
  for (std::size_t end = out.size(); end > 1;) {
    --end;
    std::swap(out[0], out[end]);
    sift_down_range(out, 0, end);
  }
  return out;
}

void heapify(std::vector<OrderedNode>& array) {
  for (std::size_t n = array.size() / 2; n > 0;) {
    --n;
    sift_down_range(array, n, array.size());
  }
}

}  // namespace vrell_index::vector::graph::heap
