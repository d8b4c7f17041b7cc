/*
 * Turns float columns and query arrays into plain spans, after checking the lengths that make
 * those spans valid to read. The element type is not checked here: callers establish it, for
 * instance with the two predicates, before choosing T. The spans own nothing, so the array must
 * outlive them. Validity is handled apart from the values, by validity_from_zero.
 */
#include "vrell_linalg/vectors.hpp"

#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>

namespace vrell_linalg::vectors {

bool is_float_type(const arrow::DataType& type) {
  return type.id() == arrow::Type::HALF_FLOAT || type.id() == arrow::Type::FLOAT ||
         type.id() == arrow::Type::DOUBLE;
}

bool is_float_vector_type(const arrow::DataType& type) {
  // The type id is tested first because the cast is valid only for a fixed-size list.
  return type.id() == arrow::Type::FIXED_SIZE_LIST &&
         is_float_type(*static_cast<const arrow::FixedSizeListType&>(type).value_type());
}

template <FloatArrowType T>
ArrowResult<std::span<const Native<T>>> row_values(const arrow::FixedSizeListArray& vectors) {
  const std::int64_t dim = vectors.list_type()->list_size();
  if (dim < 1) {
    return std::unexpected(ArrowError::invalid_argument(
        fmt::format("Vector dimension must be at least 1, got list size {}", dim)));
  }
  const auto& child = static_cast<const FloatArray<T>&>(*vectors.values());
  const std::int64_t start = vectors.value_offset(0);
  // values() is the whole child, not cut to the slice, so the start has to be added. Two rows of
  // dimension 2 sliced from row 1 give start 2 and needed 6.
  const std::int64_t needed = start + vectors.length() * dim;
  if (child.length() < needed) {
    return std::unexpected(ArrowError::invalid_argument(
        fmt::format("FixedSizeList child holds {} values, fewer than the {} its rows need",
                    child.length(), needed)));
  }
  return std::span<const Native<T>>(child.raw_values() + start,
                                    static_cast<std::size_t>(vectors.length() * dim));
}

template <FloatArrowType T>
ArrowResult<std::span<const Native<T>>> query_values(const arrow::Array& query,
                                                     std::size_t dimension) {
  const auto& typed = static_cast<const FloatArray<T>&>(query);
  if (static_cast<std::size_t>(typed.length()) != dimension) {
    return std::unexpected(ArrowError::invalid_argument(fmt::format(
        "Query vector has {} values, but the vectors have {}", typed.length(), dimension)));
  }
  return std::span<const Native<T>>(typed.raw_values(), dimension);
}

arrow::Result<std::shared_ptr<arrow::Buffer>> validity_from_zero(const arrow::Array& array) {
  // Buffer 0 holds the validity in Arrow's layout and may be absent when nothing is null.
  const auto& bitmap = array.data()->buffers[0];
  if (bitmap == nullptr || array.null_count() == 0) return nullptr;
  // Whole bytes can be skipped without moving bits: offset 16 starts the slice at byte 2. The
  // slice keeps its parent buffer alive.
  if (array.offset() % 8 == 0) {
    return arrow::SliceBuffer(bitmap, array.offset() / 8,
                              arrow::bit_util::BytesForBits(array.length()));
  }
  // An offset such as 3 falls inside a byte, so the bits must be shifted into a new buffer.
  return arrow::internal::CopyBitmap(arrow::default_memory_pool(), bitmap->data(), array.offset(),
                                     array.length());
}

// The template bodies live in this source file, so other sources can link only against the types
// listed here. A further element type needs its own line.
#define VRELL_INSTANTIATE(T)                                                            \
  template ArrowResult<std::span<const Native<T>>> row_values<T>(                       \
      const arrow::FixedSizeListArray&);                                                \
  template ArrowResult<std::span<const Native<T>>> query_values<T>(const arrow::Array&, \
                                                                   std::size_t);
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_linalg::vectors
