/*
 * Assembles Arrow list and binary arrays around existing buffers, and handles the validity bitmaps
 * that go with them. The list and binary builders produce arrays without a mask; concat_validity
 * joins the masks of several arrays into a bitmap and null count, the form that with_validity
 * takes to put a mask on a fixed-size list. The as_ functions are checked downcasts that answer
 * null on a type mismatch.
 */
#include "vrell_arrow/arrays.hpp"

#include <arrow/array/validate.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cassert>

namespace vrell_arrow {

arrow::Result<std::shared_ptr<arrow::FixedSizeListArray>> try_new_fixed_size_list_array(
    std::shared_ptr<arrow::Array> values, std::int32_t list_size) {
  if (list_size < 0) return arrow::Status::Invalid("Size cannot be negative, got ", list_size);
  if (list_size == 0) return arrow::Status::Invalid("list size must be positive");
  // The zero check above has to come first, because a remainder by zero is undefined. With a
  // list_size of 4, 12 values give three lists, 10 are refused, and 0 give an empty array.
  if (values->length() % list_size != 0) {
    return arrow::Status::Invalid("Incorrect length of values for lists of ", list_size, ": ",
                                  values->length());
  }
  auto type = arrow::fixed_size_list(arrow::field("item", values->type(), true), list_size);
  ARROW_ASSIGN_OR_RAISE(auto array, arrow::FixedSizeListArray::FromArrays(values, type));
  return std::static_pointer_cast<arrow::FixedSizeListArray>(array);
}

namespace {

template <typename ListType, typename OffsetsArray>
arrow::Result<std::shared_ptr<typename arrow::TypeTraits<ListType>::ArrayType>> make_list(
    std::shared_ptr<arrow::Array> values, const OffsetsArray& offsets) {
  using ArrayType = typename arrow::TypeTraits<ListType>::ArrayType;
  // List i spans offsets i to i + 1, so n offsets describe n - 1 lists. A single offset is a valid
  // empty array, while none would give a length of -1.
  if (offsets.length() == 0) return arrow::Status::Invalid("offsets must not be empty");
  auto type = std::make_shared<ListType>(arrow::field("item", values->type(), true));
  // The offsets' value buffer is shared; a sliced offsets array keeps its own start.
  auto offsets_buffer = offsets.values();
  if (offsets.offset() != 0) {
    using Value = typename OffsetsArray::value_type;
    // SliceBuffer counts in bytes, the array in elements: 32-bit offsets sliced to 4 entries from
    // entry 2 start at byte 8 and span 16 bytes.
    offsets_buffer = arrow::SliceBuffer(offsets_buffer, offsets.offset() * sizeof(Value),
                                        offsets.length() * sizeof(Value));
  }
  auto data = arrow::ArrayData::Make(type, offsets.length() - 1, {nullptr, offsets_buffer},
                                     {values->data()}, /*null_count=*/0);
  // ArrayData::Make checks nothing, so the full validation is what keeps a decreasing or too large
  // offset from leading to reads outside the values.
  ARROW_RETURN_NOT_OK(arrow::internal::ValidateArrayFull(*data));
  return std::make_shared<ArrayType>(data);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ListArray>> try_new_generic_list_array(
    std::shared_ptr<arrow::Array> values, const arrow::Int32Array& offsets) {
  return make_list<arrow::ListType>(std::move(values), offsets);
}

arrow::Result<std::shared_ptr<arrow::LargeListArray>> try_new_generic_list_array(
    std::shared_ptr<arrow::Array> values, const arrow::Int64Array& offsets) {
  return make_list<arrow::LargeListType>(std::move(values), offsets);
}

arrow::Result<std::shared_ptr<arrow::FixedSizeBinaryArray>> try_new_fixed_size_binary_array(
    const arrow::UInt8Array& values, std::int32_t stride) {
  if (stride < 1) return arrow::Status::Invalid("stride must be positive, got ", stride);
  auto buffer = values.values();
  // Elements are single bytes here, so the array's offset and length serve directly as byte
  // counts.
  if (values.offset() != 0) buffer = arrow::SliceBuffer(buffer, values.offset(), values.length());
  // The division rounds down: 10 bytes with a stride of 4 make 2 values, and the last 2 bytes stay
  // unused.
  const std::int64_t length = values.length() / stride;
  auto data = arrow::ArrayData::Make(arrow::fixed_size_binary(stride), length, {nullptr, buffer},
                                     /*null_count=*/0);
  ARROW_RETURN_NOT_OK(arrow::internal::ValidateArrayFull(*data));
  return std::make_shared<arrow::FixedSizeBinaryArray>(data);
}

arrow::Result<std::pair<std::shared_ptr<arrow::Buffer>, std::int64_t>> concat_validity(
    const arrow::ArrayVector& arrays) {
  std::int64_t length = 0;
  std::int64_t nulls = 0;
  for (const auto& array : arrays) {
    length += array->length();
    nulls += array->null_count();
  }
  // This also covers an empty list of arrays, and spares the allocation when there is nothing to
  // mask.
  if (nulls == 0) return std::pair{std::shared_ptr<arrow::Buffer>(), std::int64_t{0}};
  ARROW_ASSIGN_OR_RAISE(auto bitmap, arrow::AllocateEmptyBitmap(length));
  std::int64_t at = 0;
  for (const auto& array : arrays) {
    const auto& data = *array->data();
    // An absent bitmap means that every slot is valid, so its range must be set explicitly; the
    // new bitmap starts zeroed, which would read as null. For an unmasked array of 3 followed by a
    // masked one of 5, bits 0 to 2 are set here and bits 3 to 7 are copied below.
    if (data.buffers.empty() || data.buffers[0] == nullptr) {
      arrow::bit_util::SetBitsTo(bitmap->mutable_data(), at, array->length(), true);
    } else {
      arrow::internal::CopyBitmap(data.buffers[0]->data(), data.offset, array->length(),
                                  bitmap->mutable_data(), at);
    }
    at += array->length();
  }
  return std::pair{std::shared_ptr<arrow::Buffer>(std::move(bitmap)), nulls};
}

std::shared_ptr<arrow::FixedSizeListArray> with_validity(const arrow::FixedSizeListArray& list,
                                                         std::shared_ptr<arrow::Buffer> validity,
                                                         std::int64_t null_count) {
  // The new bitmap is read from bit 0, so a list with an offset would pair its slots with the
  // wrong bits. The check vanishes in builds with NDEBUG, leaving the caller responsible.
  assert(list.offset() == 0);
  // Copy is shallow: replacing the buffer pointer in the copy leaves the input list unchanged,
  // while the values remain shared.
  auto data = list.data()->Copy();
  data->buffers[0] = std::move(validity);
  data->null_count = data->buffers[0] == nullptr ? 0 : null_count;
  return std::make_shared<arrow::FixedSizeListArray>(std::move(data));
}

std::shared_ptr<arrow::FixedSizeListArray> as_fixed_size_list_array(
    const std::shared_ptr<arrow::Array>& array) {
  // The type id is tested first because static_pointer_cast makes no check of its own.
  if (array == nullptr || array->type_id() != arrow::Type::FIXED_SIZE_LIST) return nullptr;
  return std::static_pointer_cast<arrow::FixedSizeListArray>(array);
}

std::shared_ptr<arrow::FixedSizeBinaryArray> as_fixed_size_binary_array(
    const std::shared_ptr<arrow::Array>& array) {
  if (array == nullptr || array->type_id() != arrow::Type::FIXED_SIZE_BINARY) return nullptr;
  return std::static_pointer_cast<arrow::FixedSizeBinaryArray>(array);
}

}  // namespace vrell_arrow
