/*
 * Asks an object's size and reads its ranges through the store's client, turning client errors
 * into IO errors.
 */
#include "vrell_io/object_reader.hpp"

namespace vrell_io::object_reader {

using vrell_core::Error;
using vrell_core::Result;

Result<std::uint64_t> CloudObjectReader::size() const {
  auto meta = store_->head(path_);
  if (!meta) return std::unexpected(Error::io_from(meta.error()));
  return meta->size;
}

Result<std::shared_ptr<arrow::Buffer>> CloudObjectReader::get_range(std::uint64_t start,
                                                                    std::uint64_t end) const {
  // Counts retries, not attempts: the values 3, 2, 1 and 0 give four tries, and the fourth error
  // is returned.
  int budget = 3;
  while (true) {
    auto bytes = store_->get_range(path_, client::Range{start, end});
    if (bytes) return std::move(*bytes);
    if (budget == 0) return std::unexpected(Error::io_from(bytes.error()));
    --budget;
  }
}

}  // namespace vrell_io::object_reader
