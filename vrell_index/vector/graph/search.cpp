// Greedy and beam search on one graph level.
#include "vrell_index/vector/graph/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace vrell_index::vector::graph {

using vrell_core::Error;
using vrell_core::Result;

namespace {

Error missing_node(std::uint32_t id) {
  return Error::index(fmt::format("Node {} does not exist in the graph", id));
}

// The calculator to use: the caller's, or one made here and kept in `owned`.
Result<const storage::DistCalculator*> calculator_for(
    const Graph& graph, std::span<const float> query, const storage::DistCalculator* given,
    std::unique_ptr<storage::DistCalculator>& owned) {
  if (given != nullptr) return given;
  VRELL_ASSIGN_OR_RETURN(owned, graph.storage()->dist_calculator(query));
  return owned.get();
}

// Open-addressing set of node ids (linear probing, power-of-two table, at most half full).
class VisitedSet {
 public:
  explicit VisitedSet(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    table_.assign(capacity, kEmpty);
  }

  // True when `id` was not in the set yet.
  bool insert(std::uint32_t id) {
    if (id == kEmpty) return !std::exchange(has_empty_key_, true);
    if ((size_ + 1) * 2 > table_.size()) grow();
    return place(id);
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  bool place(std::uint32_t id) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = (id * 0x9E3779B1U) & mask;; i = (i + 1) & mask) {
      if (table_[i] == id) return false;
      if (table_[i] == kEmpty) {
        table_[i] = id;
        ++size_;
        return true;
      }
    }
  }

  void grow() {
    std::vector<std::uint32_t> old(table_.size() * 2, kEmpty);
    old.swap(table_);
    size_ = 0;
    for (const std::uint32_t id : old) {
      if (id != kEmpty) place(id);
    }
  }

  std::vector<std::uint32_t> table_;
  std::size_t size_ = 0;
  bool has_empty_key_ = false;
};

// The beam search's two ordered sets: candidates (nearest taken first, unbounded) and results
// (at most k, the farthest dropped first). Keys are unique: a node is scored once per search.
struct Beam {
  std::vector<Candidate> candidates;  // min-heap
  std::vector<Candidate> results;     // max-heap
  std::size_t k = 0;

  OrderedFloat furthest() const {
    return results.empty() ? OrderedFloat{std::numeric_limits<float>::infinity()}
                           : results.front().dist;
  }
  void add_candidate(Candidate c) {
    candidates.push_back(c);
    std::push_heap(candidates.begin(), candidates.end(), std::greater<>());
  }
  Candidate take_candidate() {
    std::pop_heap(candidates.begin(), candidates.end(), std::greater<>());
    const Candidate c = candidates.back();
    candidates.pop_back();
    return c;
  }
  void add_result(Candidate c) {
    results.push_back(c);
    std::push_heap(results.begin(), results.end());
    if (results.size() > k) {
      std::pop_heap(results.begin(), results.end());
      results.pop_back();
    }
  }
};

bool allowed(const vrell_core::utils::roaring::Bitmap* allow, std::uint32_t id) {
  return allow == nullptr || allow->contains(id);
}

}  // namespace

Result<Candidate> greedy_search(const Graph& graph, std::uint32_t start,
                                std::span<const float> query,
                                const storage::DistCalculator* calculator) {
  std::unique_ptr<storage::DistCalculator> owned;
  VRELL_ASSIGN_OR_RETURN(const auto* calc, calculator_for(graph, query, calculator, owned));
  float first = 0.0F;
  VRELL_TRY(calc->distance_into(std::span(&start, 1), std::span(&first, 1)));
  Candidate current{OrderedFloat{first}, start};
  std::vector<std::uint32_t> neighbors;
  std::vector<float> distances;
  while (true) {
    if (!graph.neighbors(current.id, neighbors)) return std::unexpected(missing_node(current.id));
    distances.resize(neighbors.size());
    VRELL_TRY(calc->distance_into(neighbors, distances));
    Candidate next = current;
    for (std::size_t i = 0; i < neighbors.size(); ++i) {
      if (OrderedFloat{distances[i]} < next.dist) next = Candidate{{distances[i]}, neighbors[i]};
    }
    if (next.id == current.id && next.dist == current.dist) return current;
    current = next;
  }
}

Result<std::vector<Candidate>> beam_search(const Graph& graph, std::span<const std::uint32_t> start,
                                           std::span<const float> query, std::size_t k,
                                           const storage::DistCalculator* calculator,
                                           const vrell_core::utils::roaring::Bitmap* allow) {
  std::unique_ptr<storage::DistCalculator> owned;
  VRELL_ASSIGN_OR_RETURN(const auto* calc, calculator_for(graph, query, calculator, owned));
  VisitedSet visited(std::max<std::size_t>(k * 8, start.size()));
  std::vector<std::uint32_t> fresh;
  for (const std::uint32_t id : start) {
    if (visited.insert(id)) fresh.push_back(id);
  }
  std::vector<float> distances(fresh.size());
  VRELL_TRY(calc->distance_into(fresh, distances));
  Beam beam;
  beam.k = k;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const Candidate c{{distances[i]}, fresh[i]};
    beam.add_candidate(c);
    if (allowed(allow, c.id)) beam.add_result(c);
  }
  std::vector<std::uint32_t> neighbors;
  while (!beam.candidates.empty()) {
    const Candidate current = beam.take_candidate();
    // Only a full result set ends the search: with an allow bitmap the results may trail the
    // candidates, and stopping then would answer fewer rows than reachable allowed nodes.
    if (beam.results.size() >= k && current.dist > beam.furthest()) break;
    if (!graph.neighbors(current.id, neighbors)) return std::unexpected(missing_node(current.id));
    // Visited checks first, then one batch of distances for the new nodes, taken in list order.
    fresh.clear();
    for (const std::uint32_t n : neighbors) {
      if (visited.insert(n)) fresh.push_back(n);
    }
    distances.resize(fresh.size());
    VRELL_TRY(calc->distance_into(fresh, distances));
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const Candidate c{{distances[i]}, fresh[i]};
      if (c.dist < beam.furthest() || beam.results.size() < k) {
        if (allowed(allow, c.id)) beam.add_result(c);
        beam.add_candidate(c);
      }
    }
  }
  std::sort_heap(beam.results.begin(), beam.results.end());
  return std::move(beam.results);
}

}  // namespace vrell_index::vector::graph
