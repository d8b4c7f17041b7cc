#include "vrell_core/session.hpp"

namespace vrell_core::session {

// The index cache is built first, then the file-metadata cache (member order).
Session::Session(std::uint64_t index_cache_capacity, std::uint64_t metadata_cache_capacity)
    : index_cache(index_cache_capacity), file_metadata_cache(metadata_cache_capacity) {}

}  // namespace vrell_core::session
