#pragma once
// Small graphs for the tests of the graph searches and the HNSW builder: in-memory vectors from
// a flat list of values, random clustered vectors, and a level with fixed neighbour lists.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "vrell_index/vector/graph/graph.hpp"
#include "vrell_index/vector/graph/memory.hpp"
#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_index::testing {

using vrell_index::vector::graph::memory::InMemoryVectorStorage;
using vrell_index::vector::graph::memory::Matrix;
using vrell_linalg::distance::DistanceType;

/// Rows of `dim` values each.
inline std::shared_ptr<InMemoryVectorStorage> memory_storage(const std::vector<float>& values,
                                                             std::size_t dim,
                                                             DistanceType type = DistanceType::L2) {
  auto array = vrell_linalg::testing::float_array<arrow::FloatType>(values);
  return *InMemoryVectorStorage::make(std::make_shared<const Matrix>(array, dim), type);
}

/// n vectors of `dim` values around 8 random centres in [-1, 1]^dim, from a fixed seed.
inline std::vector<float> clustered_values(std::size_t n, std::size_t dim, std::uint32_t seed,
                                           float spread = 0.1F) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0F, spread);
  std::uniform_real_distribution<float> centre(-1.0F, 1.0F);
  std::vector<float> centres(8 * dim);
  for (auto& c : centres) c = centre(gen);
  std::vector<float> values(n * dim);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = gen() % 8;
    for (std::size_t d = 0; d < dim; ++d) values[i * dim + d] = centres[c * dim + d] + noise(gen);
  }
  return values;
}

/// A level whose neighbour lists are given, over `storage`.
class FixedGraph final : public vrell_index::vector::graph::Graph {
 public:
  FixedGraph(std::map<std::uint32_t, std::vector<std::uint32_t>> lists,
             std::shared_ptr<const InMemoryVectorStorage> storage)
      : lists_(std::move(lists)), storage_(std::move(storage)) {}

  std::size_t len() const override { return lists_.size(); }
  bool neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const override {
    const auto it = lists_.find(id);
    if (it == lists_.end()) {
      out.clear();
      return false;
    }
    out = it->second;
    return true;
  }
  std::shared_ptr<const vrell_index::vector::graph::storage::VectorStorage> storage()
      const override {
    return storage_;
  }

 private:
  std::map<std::uint32_t, std::vector<std::uint32_t>> lists_;
  std::shared_ptr<const InMemoryVectorStorage> storage_;
};

}  // namespace vrell_index::testing
