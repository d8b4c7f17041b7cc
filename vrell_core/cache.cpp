/*
 * Creates the LRU cache that copies of a FileMetadataCache share.
 */
#include "vrell_core/cache.hpp"

namespace vrell_core::cache {

FileMetadataCache::FileMetadataCache(std::uint64_t capacity)
    : cache_(std::make_shared<Cache>(capacity)) {}

}  // namespace vrell_core::cache
