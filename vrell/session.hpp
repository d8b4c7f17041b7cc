#pragma once
// `vrell::session::Session`: the caches a dataset shares with every dataset opened with it or
// checked out from it, and with their fragments and readers: the bounded index cache and the
// file-metadata cache (data-file metadata and page tables, deletion vectors). The engine core
// holds the type; this header gives it its dataset-layer name and the one way the dataset layer
// makes a session.
//
// Thread-safety: both caches synchronise themselves; a session is shared by reference count.

#include <cstdint>
#include <memory>

#include "vrell_core/session.hpp"

namespace vrell::session {

using Session = vrell_core::session::Session;
using SessionPtr = std::shared_ptr<Session>;

/// The file-metadata cache entries of a session opened with the default read parameters: about
/// four entries a data file (its metadata, page table, statistics page table and open file), so
/// room for 16,384 data files. A scan cycling over more files than the cache holds misses on
/// every file, so the bound is sized for a table of many small appends, not for a few files.
inline constexpr std::uint64_t kDefaultMetadataCacheSize = std::uint64_t{1} << 16;

/// A new session whose index cache holds `index_cache_capacity` entries and whose file-metadata
/// cache holds `metadata_cache_capacity` entries. Cannot fail.
inline SessionPtr new_session(std::uint64_t index_cache_capacity,
                              std::uint64_t metadata_cache_capacity) {
  return std::make_shared<Session>(index_cache_capacity, metadata_cache_capacity);
}

}  // namespace vrell::session
