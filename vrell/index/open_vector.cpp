// The vector half of open_generic_index. Vector indexes cannot be opened by this build yet.

#include "vrell/index/open_internal.hpp"

namespace vrell::index::internal {

std::shared_ptr<const vrell_index::Index> cached_vector_index(const dataset::Dataset&,
                                                              std::string_view) {
  return nullptr;
}

vrell_core::Result<std::shared_ptr<const vrell_index::Index>> open_vector_as_index(
    const dataset::Dataset&, std::string_view column, std::string_view) {
  return std::unexpected(vrell_core::Error::not_supported(
      "Opening vector indexes is not available in this build (column " + std::string(column) +
      ")"));
}

}  // namespace vrell::index::internal
