#pragma once
// `vrell_index::vector::graph`: one level of a proximity graph and the values its searches order.
//
// - OrderedFloat: a distance with a total order: the usual float order, with every NaN equal to
//   every other and after +inf, so ordered containers stay sound when a vector holds NaN.
// - OrderedNode: one neighbour entry (id, distance) of a level under construction; it compares by
//   distance alone, with the plain float comparison (the neighbour heap's rules, heap.hpp).
// - Candidate: a search result (distance, id) ordered by distance, then id: nodes at the same
//   distance are kept side by side instead of replacing each other.
// - Graph: a level's nodes and their neighbour lists, over the vector storage that answers
//   distances for its node ids.
//
// Thread-safety: the values are plain; a Graph is read-only for its searches, which may run
// concurrently (a level under construction is used by one thread at a time).

#include <arrow/type.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_index/vector/graph/storage.hpp"

namespace vrell_index::vector::graph {

struct OrderedFloat {
  float value = 0.0F;

  friend std::weak_ordering operator<=>(OrderedFloat a, OrderedFloat b) {
    const bool a_nan = std::isnan(a.value);
    const bool b_nan = std::isnan(b.value);
    if (a_nan || b_nan) {
      if (a_nan && b_nan) return std::weak_ordering::equivalent;
      return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    if (a.value < b.value) return std::weak_ordering::less;
    if (b.value < a.value) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  friend bool operator==(OrderedFloat a, OrderedFloat b) { return (a <=> b) == 0; }
};

struct OrderedNode {
  std::uint32_t id = 0;
  float dist = 0.0F;
};

struct Candidate {
  OrderedFloat dist;
  std::uint32_t id = 0;

  friend std::weak_ordering operator<=>(const Candidate& a, const Candidate& b) {
    if (const auto c = a.dist <=> b.dist; c != 0) return c;
    return a.id <=> b.id;
  }
  friend bool operator==(const Candidate& a, const Candidate& b) { return (a <=> b) == 0; }
};

class Graph {
 public:
  virtual ~Graph() = default;

  /// The number of nodes of the level.
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  /// Replaces `out` by the neighbour ids of `id` in the level's own order; false (out cleared)
  /// when the level has no such node. The caller owns `out` and may reuse it between calls.
  virtual bool neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const = 0;
  /// The storage that answers distances for the level's node ids.
  virtual std::shared_ptr<const storage::VectorStorage> storage() const = 0;
};

/// The "__neighbors" field of a stored level: List<UInt32> (item "item", nullable), nullable.
const std::shared_ptr<arrow::Field>& NEIGHBORS_FIELD();

}  // namespace vrell_index::vector::graph
