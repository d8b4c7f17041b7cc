/*
 * Writes a list of arrays as one page without gaps between them. encode notes the position, wraps
 * each array in a Part and calls encode_internal, which peels off one FixedSizeList level per call
 * and carries the nulls of the lists down to their items. Once the type is no list, Booleans are
 * gathered in a single bitmap and other values are written array by array. Null slots are zeroed
 * in a copy, so the caller's arrays stay unchanged.
 */
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>

#include <cstring>

#include "vrell_arrow/data_type.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_io::encodings::plain {

using vrell_core::Error;

namespace {

/// One array to write and, when some of its slots are null from an enclosing list, the
/// per-slot validity from above (empty: nothing null from above).
struct Part {
  std::shared_ptr<arrow::Array> array;
  std::vector<std::uint8_t> outer_valid;

  bool valid(std::int64_t i) const {
    return array->IsValid(i) && (outer_valid.empty() || outer_valid[static_cast<std::size_t>(i)]);
  }
  // A filled outer_valid counts as having nulls without being scanned; it is only filled when the
  // enclosing list has some.
  bool has_nulls() const { return array->null_count() > 0 || !outer_valid.empty(); }
};

Result<void> write_bytes(traits::Writer& writer, const std::uint8_t* data, std::size_t size) {
  return traits::write_all(writer, {data, size});
}

/// Values of one fixed-width array; null slots go out as zero bytes so that no uninitialised
/// memory reaches the file.
Result<void> write_fixed(traits::Writer& writer, const Part& part, std::size_t width) {
  const arrow::ArrayData& data = *part.array->data();
  const auto length = static_cast<std::size_t>(data.length);
  if (length == 0) return {};
  const std::uint8_t* values =
      data.buffers[1]->data() + static_cast<std::size_t>(data.offset) * width;
  if (!part.has_nulls()) return write_bytes(writer, values, length * width);
  // Limits the scratch copy to 16384 rows, 128 KiB for 8-byte values. An array of 40000 rows goes
  // out as 16384, 16384 and 7232 rows.
  constexpr std::size_t kRows = 1 << 14;
  std::vector<std::uint8_t> scratch;
  for (std::size_t begin = 0; begin < length; begin += kRows) {
    const std::size_t rows = std::min(kRows, length - begin);
    scratch.assign(values + begin * width, values + (begin + rows) * width);
    for (std::size_t r = 0; r < rows; ++r) {
      if (!part.valid(static_cast<std::int64_t>(begin + r))) {
        std::memset(scratch.data() + r * width, 0, width);
      }
    }
    VRELL_TRY(write_bytes(writer, scratch.data(), scratch.size()));
  }
  return {};
}

Result<void> encode_boolean(traits::Writer& writer, const std::vector<Part>& parts) {
  std::int64_t total = 0;
  for (const auto& p : parts) total += p.array->length();
  // Arrays of 3 and 7 values share 10 bits in 2 bytes, the second starting at bit 3. The zero fill
  // settles the 6 unused bits at the end.
  std::vector<std::uint8_t> bitmap(static_cast<std::size_t>((total + 7) / 8), 0);
  std::int64_t at = 0;
  for (const auto& p : parts) {
    const arrow::ArrayData& data = *p.array->data();
    if (data.length > 0) {
      arrow::internal::CopyBitmap(data.buffers[1]->data(), data.offset, data.length, bitmap.data(),
                                  at);
    }
    if (p.has_nulls()) {
      for (std::int64_t i = 0; i < data.length; ++i) {
        // The copy brings along whatever bit lay under a null slot, so it is cleared afterwards.
        if (!p.valid(i)) arrow::bit_util::ClearBit(bitmap.data(), at + i);
      }
    }
    at += data.length;
  }
  return write_bytes(writer, bitmap.data(), bitmap.size());
}

Result<void> encode_primitive(traits::Writer& writer, const std::vector<Part>& parts) {
  // The first array's type decides the path and the width for every part, so all arrays must have
  // the same type.
  const auto& type = parts.front().array->type();
  if (type->id() == arrow::Type::BOOL) return encode_boolean(writer, parts);
  const auto width = vrell_arrow::byte_width(*type);
  if (!width) {
    return std::unexpected(Error::invalid_input(
        fmt::format("PlainEncoder: {} has no fixed byte width", type_text(*type))));
  }
  for (const auto& p : parts) {
    VRELL_TRY(write_fixed(writer, p, *width));
  }
  return {};
}

Result<void> encode_internal(traits::Writer& writer, std::vector<Part> parts,
                             const arrow::DataType& type) {
  if (type.id() != arrow::Type::FIXED_SIZE_LIST) return encode_primitive(writer, parts);
  const auto& list_type = static_cast<const arrow::FixedSizeListType&>(type);
  const std::int64_t k = list_type.list_size();
  // Checks all parts of this level before descending; writing starts only below the last list
  // level.
  for (const auto& p : parts) {
    if (p.array->type_id() != arrow::Type::FIXED_SIZE_LIST) {
      return std::unexpected(Error::schema(
          fmt::format("Needed a FixedSizeListArray but got {}", type_text(*p.array->type()))));
    }
  }
  std::vector<Part> children;
  children.reserve(parts.size());
  for (const auto& p : parts) {
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*p.array);
    // values() ignores the list array's own offset, so the slice has to apply it: with k = 4,
    // offset 2 and length 3, it takes 12 items from item 8.
    Part child{list.values()->Slice(list.offset() * k, list.length() * k), {}};
    if (p.has_nulls()) {
      child.outer_valid.resize(static_cast<std::size_t>(list.length() * k));
      for (std::int64_t j = 0; j < list.length() * k; ++j) {
        // Each list's validity is repeated for its k items: 1, 0, 1 with k = 2 becomes 1, 1, 0, 0,
        // 1, 1. Since valid also consults the part's own outer_valid, nulls from several levels
        // add up.
        child.outer_valid[static_cast<std::size_t>(j)] = p.valid(j / k) ? 1 : 0;
      }
    }
    children.push_back(std::move(child));
  }
  return encode_internal(writer, std::move(children), *list_type.value_type());
}

}  // namespace

Result<std::uint64_t> PlainEncoder::write(traits::Writer& writer, const ArrayVec& arrays) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.tell());
  // An empty list writes nothing and still returns a position, whereas encode refuses it.
  if (!arrays.empty()) {
    PlainEncoder encoder(writer, arrays.front()->type());
    VRELL_TRY(encoder.encode(arrays));
  }
  return position;
}

Result<std::uint64_t> PlainEncoder::encode(const ArrayVec& arrays) {
  if (arrays.empty()) return std::unexpected(Error::invalid_input("PlainEncoder: no arrays"));
  // Taken before the first write, because the writer's position moves on with the page.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer_.tell());
  std::vector<Part> parts;
  parts.reserve(arrays.size());
  for (const auto& a : arrays) parts.push_back(Part{a, {}});
  VRELL_TRY(encode_internal(writer_, std::move(parts), *data_type_));
  return position;
}

}  // namespace vrell_io::encodings::plain
