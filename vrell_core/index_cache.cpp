/*
 * Allocates the three caches and the counters as separate heap objects, giving each cache the full
 * capacity rather than a share.
 */
#include "vrell_core/index_cache.hpp"

namespace vrell_core::index_cache {

IndexCache::IndexCache(std::uint64_t capacity)
    : capacity_(capacity),
      scalar_(std::make_shared<ScalarCache>(capacity)),
      vector_(std::make_shared<VectorCache>(capacity)),
      metadata_(std::make_shared<MetadataCache>(capacity)),
      stats_(std::make_shared<CacheStats>()) {}

}  // namespace vrell_core::index_cache
