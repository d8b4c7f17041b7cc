/*
 * Turns row ranges of a plain page into file reads and the bytes into Arrow arrays. get sends
 * index selections to take and other selections to get_range, which picks a path by type. Lists
 * and fixed-size binaries become a nested decoder over the same position, counting in items or
 * bytes. The other types go through read_rows, which makes one read, and bytes_to_array, which
 * wraps the result. The decoder holds no state that changes.
 */
#include <arrow/builder.h>
#include <arrow/util/bit_util.h>
#include <fmt/format.h>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/data_type.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_io::encodings::plain {

using vrell_core::Error;

namespace {

// The numbers are in the units of the decoder that fails. For lists of 4 integers on a page of 10
// rows, rows [8, 12) are reported as request([32..48]) out of range: [0..40].
Error out_of_range(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
  return Error::io(
      fmt::format("PlainDecoder: request([{}..{}]) out of range: [0..{}]", start, end, length));
}

/// a × b, or an IO error when it does not fit 64 bits (a damaged length or position).
Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return std::unexpected(Error::io(fmt::format(
        "PlainDecoder: {} values of {} bytes exceed the 64-bit range of file offsets", a, b)));
  }
  return out;
}

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return std::unexpected(Error::io(fmt::format(
        "PlainDecoder: page offset {} + {} exceeds the 64-bit range of file offsets", a, b)));
  }
  return out;
}

}  // namespace

// A type added here also needs a width from vrell_arrow::byte_width or its own case in get_range;
// otherwise its reads end in the Schema error of read_rows.
bool is_fixed_stride(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::DURATION:
    case arrow::Type::FIXED_SIZE_BINARY:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256:
      return true;
    default:
      return false;
  }
}

Result<std::shared_ptr<arrow::Array>> bytes_to_array(const std::shared_ptr<arrow::DataType>& type,
                                                     std::shared_ptr<arrow::Buffer> bytes,
                                                     std::uint64_t len, std::uint64_t offset) {
  const arrow::DataTypeLayout layout = type->layout();
  // Two buffers mean validity and values. Dictionary and extension types report the layout of
  // their index or storage type, so the buffer count alone would let them through.
  if (layout.buffers.size() != 2 || type->id() == arrow::Type::DICTIONARY ||
      type->id() == arrow::Type::EXTENSION) {
    return std::unexpected(Error::internal(fmt::format(
        "Can only convert datatypes that require one buffer, found {}", type_text(*type))));
  }
  const arrow::DataTypeLayout::BufferSpec& spec = layout.buffers[1];
  bool copy = spec.kind != arrow::DataTypeLayout::FIXED_WIDTH;
  if (!copy) {
    const auto width = static_cast<std::uint64_t>(spec.byte_width);
    std::uint64_t needed = 0;
    // An overflowing size becomes the largest value, which no buffer reaches, so the code takes
    // the copy path and leaves the verdict to Validate.
    if (__builtin_mul_overflow(offset + len, width, &needed)) needed = ~0ull;
    // Widths that are powers of two need their own alignment, at most 8: 4 for an int32, 8 for a
    // 16-byte decimal. Other widths, such as 3, need none. Width 0 gives align 0, and the align >
    // 1 test below then keeps the modulo from dividing by zero.
    const std::uint64_t align = (width & (width - 1)) == 0 ? std::min<std::uint64_t>(width, 8) : 1;
    const auto address = reinterpret_cast<std::uintptr_t>(bytes->data());
    copy =
        static_cast<std::uint64_t>(bytes->size()) < needed || (align > 1 && address % align != 0);
  }
  if (copy) {
    // The copy lands in a fresh, aligned Arrow allocation but keeps the old size, so a buffer that
    // was too short still fails validation.
    VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> copied,
                                 bytes->CopySlice(0, bytes->size()));
    bytes = std::move(copied);
  }
  auto data = arrow::ArrayData::Make(type, static_cast<std::int64_t>(len), {nullptr, bytes}, 0,
                                     static_cast<std::int64_t>(offset));
  auto array = arrow::MakeArray(data);
  // Compares the buffer size with offset and length without looking at the values.
  VRELL_ARROW_TRY(array->Validate());
  return array;
}

Result<PlainDecoder> PlainDecoder::try_new(const traits::Reader& reader,
                                           std::shared_ptr<arrow::DataType> data_type,
                                           std::uint64_t position, std::uint64_t length) {
  if (!is_fixed_stride(*data_type)) {
    return std::unexpected(Error::schema(type_text(*data_type) + " is not a fixed stride type"));
  }
  return PlainDecoder(reader, std::move(data_type), position, length);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::get(const ReadBatchParams& params) const {
  if (params.kind == ReadBatchParams::Kind::kIndices) {
    // Selection by index with no index array yields an empty array, not an error.
    if (!params.indices) return arrow::MakeEmptyArray(data_type_).ValueOrDie();
    return take(*params.indices);
  }
  const auto [start, end] = params.to_range(length_);
  return get_range(start, end);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::get_range(std::uint64_t start,
                                                              std::uint64_t end) const {
  // Tested before the page bounds, so [50, 50) on a page of 10 rows is empty and not out of range.
  if (start >= end) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(data_type_));
    return empty;
  }
  switch (data_type_->id()) {
    case arrow::Type::FIXED_SIZE_LIST:
      return decode_fixed_size_list(static_cast<const arrow::FixedSizeListType&>(*data_type_),
                                    start, end);
    case arrow::Type::FIXED_SIZE_BINARY:
      return decode_fixed_size_binary(
          static_cast<const arrow::FixedSizeBinaryType&>(*data_type_).byte_width(), start, end);
    // Booleans come here too, and so do types without a fixed stride, which read_rows rejects.
    default:
      return decode_primitive(start, end);
  }
}

Result<std::shared_ptr<arrow::Buffer>> PlainDecoder::read_rows(std::uint64_t start,
                                                               std::uint64_t end) const {
  if (end > length_) {
    // Lists and fixed-size binaries report the range in their own units (items, bytes).
    if (data_type_->id() == arrow::Type::FIXED_SIZE_LIST ||
        data_type_->id() == arrow::Type::FIXED_SIZE_BINARY) {
      // Runs the request again only to obtain its error. This cannot loop, because get_range hands
      // both types to a decoder of items or bytes.
      auto failed = get_range(start, end);
      if (!failed) return std::unexpected(std::move(failed).error());
    }
    return std::unexpected(out_of_range(start, end, length_));
  }
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  if (data_type_->id() == arrow::Type::BOOL) {
    // Whole bytes around the requested bits: rows [10, 20) need bytes [1, 3). Rounding up by the
    // remainder avoids the overflow that end + 7 could cause.
    from = start / 8;
    to = end / 8 + (end % 8 != 0 ? 1 : 0);
  } else {
    const auto width = vrell_arrow::byte_width(*data_type_);
    if (!width) {
      return std::unexpected(Error::schema(type_text(*data_type_) + " is not a fixed stride type"));
    }
    VRELL_ASSIGN_OR_RETURN(from, checked_mul(start, *width));
    VRELL_ASSIGN_OR_RETURN(to, checked_mul(end, *width));
  }
  // For int32 values on a page at position 1000, rows [3, 7) are page bytes [12, 28) and file
  // bytes [1012, 1028).
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t file_from, checked_add(position_, from));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t file_to, checked_add(position_, to));
  return reader_.get_range(file_from, file_to);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::decode_primitive(std::uint64_t start,
                                                                     std::uint64_t end) const {
  VRELL_ASSIGN_OR_RETURN(auto bytes, read_rows(start, end));
  const bool boolean = data_type_->id() == arrow::Type::BOOL;
  // The first byte of a Boolean read may begin with earlier rows, so the array starts at the bit
  // within it: for rows [10, 20) that is bit 2, with 10 values. Other types start exactly at their
  // first byte.
  return bytes_to_array(data_type_, std::move(bytes), end - start, boolean ? start % 8 : 0);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::decode_fixed_size_list(
    const arrow::FixedSizeListType& t, std::uint64_t start, std::uint64_t end) const {
  // A FixedSizeList item type passes as well, so nested lists descend one level per decoder.
  if (!is_fixed_stride(*t.value_type())) {
    return std::unexpected(
        Error::schema(fmt::format("Items for fixed size list should be primitives but found {}",
                                  type_text(*t.value_type()))));
  }
  const auto k = static_cast<std::uint64_t>(t.list_size());
  // The page's length in items, which becomes the bound of the nested decoder. With 4 items per
  // list, rows [2, 5) become items [8, 20), and the 12 values form 3 lists.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t items, checked_mul(length_, k));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t item_start, checked_mul(start, k));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t item_end, checked_mul(end, k));
  const PlainDecoder item_decoder(reader_, t.value_type(), position_, items);
  VRELL_ASSIGN_OR_RETURN(auto values, item_decoder.get_range(item_start, item_end));
  // With list size 0 each item range is empty and passes the nested decoder without a bounds
  // check, so the row bound has to be tested here.
  if (item_start >= item_end && end > length_) {
    return std::unexpected(out_of_range(item_start, item_end, items));
  }
  return std::make_shared<arrow::FixedSizeListArray>(
      data_type_, static_cast<std::int64_t>(end - start), std::move(values));
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::decode_fixed_size_binary(
    std::int32_t width, std::uint64_t start, std::uint64_t end) const {
  // The array is rebuilt from the bytes and the width alone, and at width 0 the bytes could not
  // tell how many rows there are.
  if (width <= 0) {
    return std::unexpected(
        Error::io("PlainDecoder: cannot read values of a FixedSizeBinary type of width 0"));
  }
  const auto k = static_cast<std::uint64_t>(width);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t bytes, checked_mul(length_, k));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t from, checked_mul(start, k));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t to, checked_mul(end, k));
  // Reads the page as single bytes: at width 16, rows [1, 3) are bytes [16, 48).
  const PlainDecoder byte_decoder(reader_, arrow::uint8(), position_, bytes);
  VRELL_ASSIGN_OR_RETURN(auto values, byte_decoder.get_range(from, to));
  const auto u8 = std::dynamic_pointer_cast<arrow::UInt8Array>(values);
  if (!u8)
    return std::unexpected(Error::schema("Could not cast to UInt8Array for FixedSizeBinary"));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::try_new_fixed_size_binary_array(*u8, width));
  return out;
}

}  // namespace vrell_io::encodings::plain
