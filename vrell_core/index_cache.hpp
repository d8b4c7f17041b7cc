#pragma once
// `IndexCache`: the session's cache of opened indexes. It holds three bounded concurrent caches
// with text keys, each bounded to the same number of entries (every entry counts one; no expiry):
// opened scalar indexes, opened vector indexes and lists of index metadata, plus one shared
// record of hit and miss counts. The index layer defines the cached types and the lookups on top
// of this; the session only needs an empty cache that it owns.
//
// Thread-safety: the caches and the counters may be used from any thread at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vrell_core/utils/lru_cache.hpp"

// The cached types belong to the index and table layers.
namespace vrell_index::scalar {
class ScalarIndex;
}  // namespace vrell_index::scalar
namespace vrell::index::vector::traits {
class VectorIndex;
}  // namespace vrell::index::vector::traits
namespace vrell_table::format::index {
struct Index;
}  // namespace vrell_table::format::index

namespace vrell_core::index_cache {

/// Hits and misses of metadata lookups, both starting at 0.
struct CacheStats {
  std::atomic<std::uint64_t> hits{0};
  std::atomic<std::uint64_t> misses{0};
};

class IndexCache {
 public:
  using ScalarCache =
      utils::LruCache<std::string, std::shared_ptr<vrell_index::scalar::ScalarIndex>>;
  using VectorCache =
      utils::LruCache<std::string, std::shared_ptr<vrell::index::vector::traits::VectorIndex>>;
  using MetadataCache =
      utils::LruCache<std::string,
                      std::shared_ptr<const std::vector<vrell_table::format::index::Index>>>;

  /// Three empty caches of `capacity` entries each, and zeroed counters. Cannot fail.
  explicit IndexCache(std::uint64_t capacity);

  ScalarCache& scalar_cache() const { return *scalar_; }
  VectorCache& vector_cache() const { return *vector_; }
  MetadataCache& metadata_cache() const { return *metadata_; }
  CacheStats& stats() const { return *stats_; }
  std::uint64_t capacity() const { return capacity_; }

 private:
  std::uint64_t capacity_;
  std::shared_ptr<ScalarCache> scalar_;
  std::shared_ptr<VectorCache> vector_;
  std::shared_ptr<MetadataCache> metadata_;
  std::shared_ptr<CacheStats> stats_;
};

}  // namespace vrell_core::index_cache
