#pragma once
// `Session`: the caches a dataset shares with everything opened from it (its clones, fragments
// and readers): the index cache and the file-metadata cache. Datasets hold their session through
// a shared_ptr.
//
// Thread-safety: both caches synchronise themselves.

#include <cstdint>
#include <string>

#include "vrell_core/cache.hpp"
#include "vrell_core/index_cache.hpp"

namespace vrell_core::session {

class Session {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 256;

  /// Capacities in entries: the index cache's, then the file-metadata cache's.
  Session(std::uint64_t index_cache_capacity, std::uint64_t metadata_cache_capacity);
  /// 256 entries each.
  Session() : Session(kDefaultCapacity, kDefaultCapacity) {}

  index_cache::IndexCache index_cache;
  cache::FileMetadataCache file_metadata_cache;

  /// "Session()".
  std::string debug() const { return "Session()"; }
};

}  // namespace vrell_core::session
