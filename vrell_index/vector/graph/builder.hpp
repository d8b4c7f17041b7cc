#pragma once
// `vrell_index::vector::graph::builder`: one graph level under construction. Each node holds a
// neighbour heap (heap.hpp) whose array order becomes the node's stored neighbour list.
//
// What users keep (not enforced): every neighbour is a node of the same level, and an edge's
// distance is that of its two end vectors. A heap may hold the same neighbour twice.
//
// Ownership: the in-memory storage is shared with the other levels of a build.
// Thread-safety: mutated by one thread at a time; no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/graph/graph.hpp"
#include "vrell_index/vector/graph/memory.hpp"

namespace vrell_index::vector::graph::builder {

/// A level's size and edges, for the build log.
struct GraphBuilderStats {
  std::size_t num_nodes = 0;
  std::size_t max_edges = 0;
  float mean_edges = 0.0F;     ///< NaN without nodes
  float mean_distance = 0.0F;  ///< NaN without edges

  /// `GraphBuilderStats { num_nodes: 2, ... }`, one field per line when `pretty`.
  std::string debug_text(bool pretty) const;
};

class GraphBuilder final : public Graph {
 public:
  explicit GraphBuilder(std::shared_ptr<const memory::InMemoryVectorStorage> vectors);

  /// Adds `id` with no neighbours, replacing an existing entry. Requires: id < storage len.
  void insert(std::uint32_t id);
  /// Adds a -> b and b -> a with `distance` (computed from the two rows when absent). Errors:
  /// Index "vector id <v> is out of range ..." for an id without a row (distance absent); Index
  /// "Node <a> not found"; Index "Node <b> not found" (a -> b stays).
  [[nodiscard]] vrell_core::Result<void> connect(std::uint32_t a, std::uint32_t b,
                                                 std::optional<float> distance = std::nullopt);
  /// Drops the farthest neighbours of `id` until at most max_size remain. Errors: Index "Node
  /// <id> not found".
  [[nodiscard]] vrell_core::Result<void> prune(std::uint32_t id, std::size_t max_size);

  std::size_t len() const override { return count_; }
  /// Nearest first (the heap's sorted copy).
  bool neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const override;
  std::shared_ptr<const storage::VectorStorage> storage() const override { return vectors_; }

  const std::shared_ptr<const memory::InMemoryVectorStorage>& vectors() const { return vectors_; }
  /// The heap of `id` in array order, or null when it is not a node.
  const std::vector<OrderedNode>* heap(std::uint32_t id) const;
  /// The node ids, ascending.
  std::vector<std::uint32_t> node_ids() const;
  GraphBuilderStats stats() const;

 private:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFU;
  std::vector<OrderedNode>* find(std::uint32_t id);

  // Dense index from node id to its heap: levels are looked up on every search step, and node
  // ids are bounded by the storage's length.
  std::vector<std::uint32_t> slot_;
  std::vector<std::vector<OrderedNode>> heaps_;
  std::size_t count_ = 0;
  std::shared_ptr<const memory::InMemoryVectorStorage> vectors_;
};

}  // namespace vrell_index::vector::graph::builder
