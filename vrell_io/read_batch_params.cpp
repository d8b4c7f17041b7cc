/*
 * Builds a selection from a plain list of positions, resolves a selection to row bounds for a
 * given page length, and prints it for messages.
 */
#include "vrell_io/read_batch_params.hpp"

#include <arrow/buffer.h>

#include <cstring>

namespace vrell_io {

ReadBatchParams ReadBatchParams::of_positions(const std::vector<std::uint32_t>& positions) {
  const auto bytes = static_cast<std::int64_t>(positions.size() * sizeof(std::uint32_t));
  std::shared_ptr<arrow::Buffer> buffer = *arrow::AllocateBuffer(bytes);
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (bytes > 0)
    std::memcpy(buffer->mutable_data(), positions.data(), static_cast<std::size_t>(bytes));
  return of_indices(std::make_shared<arrow::UInt32Array>(
      static_cast<std::int64_t>(positions.size()), std::move(buffer)));
}

// Bounds are passed on without clamping: for 4 rows, range_from(3) gives {3, 4}, but range(0, 5)
// stays {0, 5}, so the reader has to check them.
std::pair<std::uint64_t, std::uint64_t> ReadBatchParams::to_range(std::uint64_t length) const {
  switch (kind) {
    case Kind::kRange:
      return {start, end};
    case Kind::kRangeTo:
      return {0, end};
    case Kind::kRangeFrom:
      return {start, length};
    case Kind::kRangeFull:
    case Kind::kIndices:
      break;
  }
  return {0, length};
}

std::string ReadBatchParams::debug() const {
  switch (kind) {
    case Kind::kRange:
      return "Range(" + std::to_string(start) + ".." + std::to_string(end) + ")";
    case Kind::kRangeFull:
      return "RangeFull";
    case Kind::kRangeTo:
      return "RangeTo(.." + std::to_string(end) + ")";
    case Kind::kRangeFrom:
      return "RangeFrom(" + std::to_string(start) + "..)";
    case Kind::kIndices: {
      std::string out = "Indices([";
      // Null `indices` prints as an empty list.
      for (std::int64_t i = 0; indices && i < indices->length(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(indices->Value(i));
      }
      return out + "])";
    }
  }
  return "RangeFull";
}

}  // namespace vrell_io
