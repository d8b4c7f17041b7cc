// Version-2 (self-describing) vector index files: not opened by this build yet.

#include "vrell/index/vector/open.hpp"

namespace vrell::index::vector {

vrell_core::Result<traits::VectorIndexPtr> open_vector_index_v2(
    std::shared_ptr<const dataset::Dataset>, std::string_view, std::string_view uuid,
    traits::ReaderPtr) {
  return std::unexpected(
      vrell_core::Error::not_supported("opening self-describing vector index files (index " +
                                       std::string(uuid) + ") is not supported by this build"));
}

}  // namespace vrell::index::vector
