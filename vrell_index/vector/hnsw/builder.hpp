#pragma once
// `vrell_index::vector::hnsw::builder`: builds an HNSW graph over in-memory vectors. Node 0 is put
// on every level and stays the entry point; nodes 1 .. N-1 are inserted in order, each on the
// levels up to its drawn level: a greedy descent above, then on each of its levels a beam search
// of width ef_construction, m neighbours chosen, both ends connected and pruned to m_max (level
// 0 included).
//
// Level draw: r = (x >> 8) · 2^-24 from 32 random bits x; a = ceil(ln N / ln base), b =
// ceil(ln(r·N) / ln base), each saturated to an unsigned 16-bit value (negative or NaN: 0);
// level = min((a - b) mod 2^16, max_level). The default random bits come from a per-thread
// generator seeded by the operating system, so builds are not reproducible.
//
// Ownership: the builder keeps its levels after the build; the graph it returns owns stored
// copies. Thread-safety: a builder is used by one thread; builds share nothing but the read-only
// storage.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/graph/builder.hpp"
#include "vrell_index/vector/graph/memory.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/hnsw/hnsw.hpp"

namespace vrell_index::vector::hnsw::builder {

/// The level of a node for random bits x among n vectors. Requires: log_base > 1.
std::uint16_t draw_level(std::uint32_t x, std::size_t n, float log_base, std::uint16_t max_level);
/// The same for r in [0, 1) (the value the bits stand for).
std::uint16_t level_for(float r, std::size_t n, float log_base, std::uint16_t max_level);

/// Refuses parameters that give no searchable graph. Errors: InvalidInput "max_level must be at
/// least 1", "log_base must be greater than 1".
[[nodiscard]] vrell_core::Result<void> check_params(const HnswBuildParams& params);

/// 32 random bits from the calling thread's generator.
std::uint32_t thread_random_bits();

class HNSWBuilder {
 public:
  using RandomBits = std::function<std::uint32_t()>;

  /// `random` (default thread_random_bits) supplies the bits of each level draw.
  HNSWBuilder(HnswBuildParams params,
              std::shared_ptr<const graph::memory::InMemoryVectorStorage> vectors,
              RandomBits random = {});

  /// build_with over the in-memory storage itself.
  [[nodiscard]] vrell_core::Result<HNSW> build();
  /// Builds from the in-memory vectors; the stored levels answer distances from `storage`,
  /// which must index the same vectors by the same ids. Errors: InvalidInput "max_level must be
  /// at least 1", "log_base must be greater than 1"; the graph operations' errors (the levels
  /// built so far stay in the builder).
  [[nodiscard]] vrell_core::Result<HNSW> build_with(
      std::shared_ptr<const graph::storage::VectorStorage> storage);

  const std::vector<graph::builder::GraphBuilder>& levels() const { return levels_; }
  const HnswBuildParams& params() const { return params_; }

 private:
  [[nodiscard]] vrell_core::Result<void> insert(std::uint32_t node);

  std::vector<graph::builder::GraphBuilder> levels_;
  HnswBuildParams params_;
  std::shared_ptr<const graph::memory::InMemoryVectorStorage> vectors_;
  std::uint32_t entry_point_ = 0;
  RandomBits random_;
};

}  // namespace vrell_index::vector::hnsw::builder
