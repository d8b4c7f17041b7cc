// A graph level under construction: nodes, edges, pruning and the level's statistics.
#include "vrell_index/vector/graph/builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/vector/graph/heap.hpp"

namespace vrell_index::vector::graph::builder {

using vrell_core::Error;
using vrell_core::Result;
namespace dt = vrell_core::utils::debug_text;

namespace {

Error not_found(std::uint32_t id) { return Error::index(fmt::format("Node {} not found", id)); }

// The shortest text that reads back as the same float, whole numbers with ".0".
std::string float_text(float value) {
  // NaN and infinity return early because their formatted text has neither a dot nor an "e", so
  // the whole-number rule below would turn "inf" into "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // For example, 2.0F formats as "2" and becomes "2.0", while "0.5" and "1e+20" are left as they
  // are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string GraphBuilderStats::debug_text(bool pretty) const {
  return dt::render(
      dt::record("GraphBuilderStats", {{"num_nodes", dt::leaf(std::to_string(num_nodes))},
                                       {"max_edges", dt::leaf(std::to_string(max_edges))},
                                       {"mean_edges", dt::leaf(float_text(mean_edges))},
                                       {"mean_distance", dt::leaf(float_text(mean_distance))}}),
      pretty);
}

// slot_ is declared before vectors_, so it is initialised first and reads the length while the
// argument still holds the pointer; swapping the two members would dereference a moved-from
// pointer.
GraphBuilder::GraphBuilder(std::shared_ptr<const memory::InMemoryVectorStorage> vectors)
    : slot_(vectors->len(), kAbsent), vectors_(std::move(vectors)) {}

void GraphBuilder::insert(std::uint32_t id) {
  // Widening before the + 1 keeps the largest id from wrapping to 0. With 3 slots, id 5 resizes to
  // 6, and ids 3 and 4 stay absent.
  if (id >= slot_.size()) slot_.resize(static_cast<std::size_t>(id) + 1, kAbsent);
  if (slot_[id] != kAbsent) {
    heaps_[slot_[id]].clear();
    return;
  }
  // The slot is the index the new heap is about to get, so it must be read before emplace_back.
  // That call may reallocate heaps_, so pointers from find() or heap() must not be kept across an
  // insert.
  slot_[id] = static_cast<std::uint32_t>(heaps_.size());
  heaps_.emplace_back();
  ++count_;
}

std::vector<OrderedNode>* GraphBuilder::find(std::uint32_t id) {
  if (id >= slot_.size() || slot_[id] == kAbsent) return nullptr;
  return &heaps_[slot_[id]];
}

const std::vector<OrderedNode>* GraphBuilder::heap(std::uint32_t id) const {
  if (id >= slot_.size() || slot_[id] == kAbsent) return nullptr;
  return &heaps_[slot_[id]];
}

Result<void> GraphBuilder::connect(std::uint32_t a, std::uint32_t b,
                                   std::optional<float> distance) {
  // A missing distance is computed before either heap is touched, so an id without a row fails
  // here with both nodes unchanged.
  if (!distance) {
    VRELL_ASSIGN_OR_RETURN(distance, vectors_->distance_between(a, b));
  }
  auto* from = find(a);
  if (from == nullptr) return std::unexpected(not_found(a));
  heap::push(*from, OrderedNode{b, *distance});
  auto* to = find(b);
  if (to == nullptr) return std::unexpected(not_found(b));
  heap::push(*to, OrderedNode{a, *distance});
  return {};
}

// Only this node's side is cut: a dropped neighbour keeps its own entry for `id`. With distances
// 1, 4 and 9 and max_size 2, the root 9 is popped.
Result<void> GraphBuilder::prune(std::uint32_t id, std::size_t max_size) {
  auto* node = find(id);
  if (node == nullptr) return std::unexpected(not_found(id));
  while (node->size() > max_size) (void)heap::pop(*node);
  return {};
}

bool GraphBuilder::neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const {
  out.clear();
  const auto* node = heap(id);
  if (node == nullptr) return false;
  for (const auto& entry : heap::sorted_copy(*node)) out.push_back(entry.id);
  return true;
}

std::vector<std::uint32_t> GraphBuilder::node_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(count_);
  // Scanning slots gives ascending ids; heaps_ is in order of first insertion.
  for (std::size_t id = 0; id < slot_.size(); ++id) {
    if (slot_[id] != kAbsent) ids.push_back(static_cast<std::uint32_t>(id));
  }
  return ids;
}

GraphBuilderStats GraphBuilder::stats() const {
  GraphBuilderStats stats;
  stats.num_nodes = count_;
  std::size_t total_edges = 0;
  float total_distance = 0.0F;
  for (const auto& node : heaps_) {
    stats.max_edges = std::max(stats.max_edges, node.size());
    total_edges += node.size();
    for (const auto& entry : node) total_distance += entry.dist;
  }
  // 0 / 0 is the NaN the log shows for a level without nodes or edges.
  stats.mean_edges = static_cast<float>(total_edges) / static_cast<float>(count_);
  // Each connection counts once per end: two nodes joined once at distance 3 give 2 edges,
  // mean_edges 1 and mean_distance 6 / 2 = 3.
  stats.mean_distance = total_distance / static_cast<float>(total_edges);
  return stats;
}

}  // namespace vrell_index::vector::graph::builder
