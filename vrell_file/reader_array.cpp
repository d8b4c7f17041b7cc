// Decoding one field of one batch by its data type: plain, null, binary, dictionary, struct and
// list pages, the inverse of the writer's page layout.

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/builder.h>
#include <fmt/format.h>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_io/encodings/dictionary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_file::reader {

using vrell_core::Error;
using Kind = ReadBatchParams::Kind;

namespace {

// A missing entry for this field id and batch becomes an IO error, so the callers can use the
// page's position and length without testing an optional.
Result<page_table::PageInfo> page_of(const Field& field, std::int32_t batch_id,
                                     const PageTable& table) {
  auto page = table.get(field.id, batch_id);
  if (!page) {
    return std::unexpected(Error::io(fmt::format(
        "No page info found for field: {}, field_id={} batch={}", field.name, field.id,
        batch_id)));
  }
  return *page;
}

// A null column takes nothing from storage: only page.length matters, as the bound the selection
// is checked against. With page.length 5, indices [4, 4] give a NullArray of length 2, while [0,
// 5] fails because 5 is not below 5.
Result<std::shared_ptr<arrow::Array>> read_null(const page_table::PageInfo& page,
                                                const ReadBatchParams& params) {
  if (params.kind == Kind::kIndices) {
    const auto& idx = *params.indices;
    // An empty take returns before the bounds test. Otherwise largest would stay 0, and 0 >= 0
    // would reject the take on a page of length 0.
    if (idx.length() == 0) return std::make_shared<arrow::NullArray>(0);
    std::uint32_t largest = 0;
    for (std::int64_t i = 0; i < idx.length(); ++i) largest = std::max(largest, idx.Value(i));
    if (largest >= page.length) {
      return std::unexpected(Error::io(fmt::format(
          "NullArray Reader: request([{}]) out of range: [0..{}]", largest, page.length)));
    }
    return std::make_shared<arrow::NullArray>(idx.length());
  }
  // The end is exclusive, so end == page.length passes and start == end gives an empty array.
  // Rejecting start > end keeps the length below from being computed from a reversed range.
  const auto [start, end] = params.to_range(page.length);
  if (end > page.length || start > end) {
    return std::unexpected(Error::io(fmt::format(
        "NullArray Reader: request([{}..{}]) out of range: [0..{}]", start, end, page.length)));
  }
  return std::make_shared<arrow::NullArray>(static_cast<std::int64_t>(end - start));
}

// The offsets' value at index j as a 64-bit number.
std::int64_t offset_at(const arrow::Array& offsets, std::int64_t j) {
  // The casts are unchecked: whatever is not INT32 is taken as INT64. This holds because read_list
  // requests its offsets as one of these two types.
  if (offsets.type_id() == arrow::Type::INT32) {
    return static_cast<const arrow::Int32Array&>(offsets).Value(j);
  }
  return static_cast<const arrow::Int64Array&>(offsets).Value(j);
}

// Needs offsets that start at 0 and hold one entry more than there are lists: {0, 2, 5} makes two
// lists, of two and three values. list_type only chooses between 32-bit and 64-bit offsets; the
// element type comes from values.
Result<std::shared_ptr<arrow::Array>> make_list(const arrow::DataType& list_type,
                                                std::shared_ptr<arrow::Array> values,
                                                const std::vector<std::int64_t>& offsets) {
  if (list_type.id() == arrow::Type::LIST) {
    arrow::Int32Builder b;
    for (auto o : offsets) {
      VRELL_ARROW_TRY(b.Append(static_cast<std::int32_t>(o)));
    }
    std::shared_ptr<arrow::Array> off;
    VRELL_ARROW_TRY(b.Finish(&off));
    VRELL_ARROW_ASSIGN_OR_RETURN(
        auto list, vrell_arrow::try_new_generic_list_array(
                       std::move(values), static_cast<const arrow::Int32Array&>(*off)));
    return std::shared_ptr<arrow::Array>(std::move(list));
  }
  arrow::Int64Builder b;
  VRELL_ARROW_TRY(b.AppendValues(offsets));
  std::shared_ptr<arrow::Array> off;
  VRELL_ARROW_TRY(b.Finish(&off));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list,
                               vrell_arrow::try_new_generic_list_array(
                                   std::move(values), static_cast<const arrow::Int64Array&>(*off)));
  return std::shared_ptr<arrow::Array>(std::move(list));
}

// Works in two stages: first the offsets that bound the chosen rows, then the child values between
// them, through read_array, so nested lists recurse. The child values arrive as an array that
// starts at 0, so the offsets are shifted to match before make_list joins the two.
Result<std::shared_ptr<arrow::Array>> read_list(const FileReader& reader, const Field& field,
                                                const std::shared_ptr<arrow::DataType>& type,
                                                std::int32_t batch_id, const PageTable& table,
                                                const ReadBatchParams& params) {
  const auto offset_type =
      type->id() == arrow::Type::LIST ? arrow::int32() : arrow::int64();
  ReadBatchParams offsets_params = params;
  std::vector<std::uint32_t> rows;
  switch (params.kind) {
    // Closing the last list takes one more offset than there are rows. Rows 2..5 are three lists,
    // so offsets 2..6 are read, which is four values.
    case Kind::kRange: offsets_params = ReadBatchParams::range(params.start, params.end + 1); break;
    case Kind::kRangeTo: offsets_params = ReadBatchParams::range_to(params.end + 1); break;
    case Kind::kIndices: {
      const auto& idx = *params.indices;
      if (idx.length() == 0) {
        return std::unexpected(Error::io(
            fmt::format("list field {}: a take needs at least one row", field.name)));
      }
      for (std::int64_t i = 0; i < idx.length(); ++i) {
        // Ascending order makes rows.front() the lowest row and rows.back() the highest, which the
        // offsets range and the unsigned row - rows.front() rely on. A repeated row passes and is
        // read once per repeat.
        if (i > 0 && idx.Value(i) < idx.Value(i - 1)) {
          return std::unexpected(Error::io(
              fmt::format("list field {}: take rows must ascend", field.name)));
        }
        rows.push_back(idx.Value(i));
      }
      // One offsets read spans the whole take, gaps included. The 2 is one for the exclusive end
      // and one for the last row's closing offset: rows {3, 5} read offsets 3..7, that is 3, 4, 5
      // and 6. Widening to 64 bits first keeps the sum from wrapping.
      offsets_params = ReadBatchParams::range(rows.front(), std::uint64_t{rows.back()} + 2);
      break;
    }
    default: break;
  }
  VRELL_ASSIGN_OR_RETURN(auto page, page_of(field, batch_id, table));
  VRELL_ASSIGN_OR_RETURN(auto offsets,
                         vrell_io::utils::read_fixed_stride_array(
                             reader.object_reader(), offset_type, page.position, page.length,
                             offsets_params));
  if (field.children.empty()) {
    return std::unexpected(Error::io(fmt::format("list field {} has no child", field.name)));
  }
  // The first and last offsets are read by index below, so an empty array must stop here.
  if (offsets->length() == 0) {
    return std::unexpected(Error::io(fmt::format("list field {} has no offsets", field.name)));
  }
  const Field& child = field.children[0];
  std::vector<std::int64_t> rebased;
  if (params.kind == Kind::kIndices) {
    std::vector<std::shared_ptr<arrow::Array>> parts;
    // Taken rows need not be neighbours, so each gets its own child read and the new offsets are a
    // running sum of list lengths. Rows {3, 5} with offsets [10, 14, 20, 21] read child ranges
    // 10..14 and 20..21, and rebased becomes {0, 4, 5}.
    rebased.push_back(0);
    for (std::uint32_t row : rows) {
      const std::int64_t d = row - rows.front();
      const std::int64_t a = offset_at(*offsets, d);
      const std::int64_t b = offset_at(*offsets, d + 1);
      // Equal offsets pass: they are an empty list and ask the child for an empty range.
      if (a < 0 || b < a) return std::unexpected(Error::io("list offsets are out of order"));
      VRELL_ASSIGN_OR_RETURN(auto part, read_array(reader, child, batch_id, table,
                                                   ReadBatchParams::range(a, b)));
      parts.push_back(std::move(part));
      rebased.push_back(rebased.back() + (b - a));
    }
    // Concatenate refuses an empty vector; the empty-take check above ensures at least one part.
    VRELL_ARROW_ASSIGN_OR_RETURN(auto values, arrow::Concatenate(parts));
    return make_list(*type, std::move(values), rebased);
  }
  // The other selections are contiguous, so one child read from the first offset to the last is
  // enough. Offsets [10, 14, 20] read child range 10..20 and are rebased to {0, 4, 10}.
  const std::int64_t first = offset_at(*offsets, 0);
  const std::int64_t last = offset_at(*offsets, offsets->length() - 1);
  for (std::int64_t j = 0; j < offsets->length(); ++j) {
    const std::int64_t o = offset_at(*offsets, j);
    // rebased.back() + first is the previous offset as stored, so a decrease is rejected before
    // the child is read.
    if (o < first || (j > 0 && o < rebased.back() + first)) {
      return std::unexpected(Error::io("list offsets are out of order"));
    }
    rebased.push_back(o - first);
  }
  VRELL_ASSIGN_OR_RETURN(auto values, read_array(reader, child, batch_id, table,
                                                 ReadBatchParams::range(first, last)));
  return make_list(*type, std::move(values), rebased);
}

// No page is looked up for the struct itself. Each child is read with the same selection, so a
// child's limits apply to the whole struct, such as a list's need for ascending take rows. No
// validity bitmap is passed on, so no struct row is null.
Result<std::shared_ptr<arrow::Array>> read_struct(const FileReader& reader, const Field& field,
                                                  std::int32_t batch_id, const PageTable& table,
                                                  const ReadBatchParams& params) {
  arrow::ArrayVector children;
  arrow::FieldVector fields;
  for (const Field& child : field.children) {
    VRELL_ASSIGN_OR_RETURN(auto array, read_array(reader, child, batch_id, table, params));
    // The type is taken from the array just read, so that field and column agree.
    fields.push_back(arrow::field(child.name, array->type(), child.nullable,
                                  vrell_core::datatypes::field::metadata_to_arrow(child.metadata)));
    children.push_back(std::move(array));
  }
  // Without a child there is no array to give the struct its length.
  if (children.empty()) {
    return std::unexpected(Error::io(fmt::format("struct field {} has no children", field.name)));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, arrow::StructArray::Make(children, fields));
  return std::shared_ptr<arrow::Array>(std::move(out));
}

}  // namespace

// Picks the decoder by data type and is called again by read_struct and read_list for nested
// columns. The page lookup sits inside the branches because a struct goes straight to its
// children.
Result<std::shared_ptr<arrow::Array>> read_array(const FileReader& reader, const Field& field,
                                                 std::int32_t batch_id, const PageTable& table,
                                                 const ReadBatchParams& params) {
  VRELL_ASSIGN_OR_RETURN(auto type, field.try_data_type());
  // Tested before the switch, so the cases below see only types that are not fixed-stride.
  if (vrell_io::encodings::plain::is_fixed_stride(*type)) {
    VRELL_ASSIGN_OR_RETURN(auto page, page_of(field, batch_id, table));
    return vrell_io::utils::read_fixed_stride_array(reader.object_reader(), type, page.position,
                                                    page.length, params);
  }
  switch (type->id()) {
    case arrow::Type::NA: {
      VRELL_ASSIGN_OR_RETURN(auto page, page_of(field, batch_id, table));
      return read_null(page, params);
    }
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING: {
      VRELL_ASSIGN_OR_RETURN(auto page, page_of(field, batch_id, table));
      return vrell_io::utils::read_binary_array(reader.object_reader(), type, field.nullable,
                                                page.position, page.length, params);
    }
    case arrow::Type::DICTIONARY: {
      VRELL_ASSIGN_OR_RETURN(auto page, page_of(field, batch_id, table));
      // The values are not loaded here: they must already be attached to the field before a
      // dictionary column is read.
      if (!field.dictionary || field.dictionary->values == nullptr) {
        return std::unexpected(Error::io(fmt::format(
            "dictionary field {} has no loaded dictionary values", field.name)));
      }
      vrell_io::encodings::dictionary::DictionaryDecoder decoder(
          reader.object_reader(), page.position, page.length, type, field.dictionary->values);
      return decoder.get(params);
    }
    case arrow::Type::STRUCT:
      return read_struct(reader, field, batch_id, table, params);
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
      return read_list(reader, field, type, batch_id, table, params);
    default:
      return std::unexpected(
          Error::io(fmt::format("No support for {} yet", type->ToString())));
  }
}

}  // namespace vrell_file::reader
