#pragma once
// Vector-shaped arrays built over flat value arrays, and typed views of generic arrays. The
// constructors never copy values: the results share the input buffers.
//
// Thread-safety: pure functions over immutable arrays.

#include <arrow/array.h>
#include <arrow/result.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace vrell_arrow {

/// A FixedSizeList array over `values`, one list per `list_size` values, with the item field
/// "item" (nullable, the values' type) and no validity mask.
/// Errors: Invalid "Size cannot be negative, got <n>" for a negative size; Invalid for a size of
/// 0 or values that do not form whole lists.
arrow::Result<std::shared_ptr<arrow::FixedSizeListArray>> try_new_fixed_size_list_array(
    std::shared_ptr<arrow::Array> values, std::int32_t list_size);

/// A List array (32-bit offsets) or LargeList array (64-bit offsets) with one list per offset
/// after the first, item field "item" (nullable, the values' type), no validity mask. The offsets'
/// own validity is ignored. Errors: Arrow's validation error for offsets out of order or beyond
/// the values, Invalid for an empty offsets array.
arrow::Result<std::shared_ptr<arrow::ListArray>> try_new_generic_list_array(
    std::shared_ptr<arrow::Array> values, const arrow::Int32Array& offsets);
arrow::Result<std::shared_ptr<arrow::LargeListArray>> try_new_generic_list_array(
    std::shared_ptr<arrow::Array> values, const arrow::Int64Array& offsets);

/// A FixedSizeBinary(stride) array over the bytes of `values`; trailing bytes that do not fill a
/// value belong to no value; the bytes' validity is ignored. Errors: Invalid for a stride below 1.
arrow::Result<std::shared_ptr<arrow::FixedSizeBinaryArray>> try_new_fixed_size_binary_array(
    const arrow::UInt8Array& values, std::int32_t stride);

/// The validity of `arrays` laid end to end: one bitmap from bit 0 (each array read from its own
/// offset) and its number of nulls; a null buffer and 0 when no array has a null.
/// Errors: OutOfMemory.
arrow::Result<std::pair<std::shared_ptr<arrow::Buffer>, std::int64_t>> concat_validity(
    const arrow::ArrayVector& arrays);

/// `list` with `validity` (a bitmap from bit 0 with `null_count` nulls, or null for none) in
/// place of its own; the type and the values are shared. Requires: `list` starts at offset 0.
std::shared_ptr<arrow::FixedSizeListArray> with_validity(const arrow::FixedSizeListArray& list,
                                                         std::shared_ptr<arrow::Buffer> validity,
                                                         std::int64_t null_count);

/// The array as a FixedSizeListArray / FixedSizeBinaryArray, or null when it is of another kind.
std::shared_ptr<arrow::FixedSizeListArray> as_fixed_size_list_array(
    const std::shared_ptr<arrow::Array>& array);
std::shared_ptr<arrow::FixedSizeBinaryArray> as_fixed_size_binary_array(
    const std::shared_ptr<arrow::Array>& array);

}  // namespace vrell_arrow
