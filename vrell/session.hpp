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

/// A new session whose index cache holds `index_cache_capacity` entries and whose file-metadata
/// cache holds `metadata_cache_capacity` entries. Cannot fail.
inline SessionPtr new_session(std::uint64_t index_cache_capacity,
                              std::uint64_t metadata_cache_capacity) {
  return std::make_shared<Session>(index_cache_capacity, metadata_cache_capacity);
}

}  // namespace vrell::session
