// How one field's arrays of one batch become pages: plain, binary or dictionary-key pages, no
// bytes for Null, the children of a struct, and for lists an offsets page followed by the child.

#include <arrow/array.h>
#include <arrow/builder.h>
#include <fmt/format.h>

#include "vrell_arrow/status.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/dictionary.hpp"
#include "vrell_io/encodings/plain.hpp"

namespace vrell_file::writer {

using vrell_core::Error;
using vrell_core::datatypes::Encoding;
using vrell_io::traits::Writer;

namespace {

// Turns the arrays of one field into pages and notes each page's position and value count in a
// page table under the field id and batch id. write_array is the entry: it picks an encoder by
// Arrow type, or goes through write_struct and write_list, which call it again for the children.
// Leaf pages and list offsets end in record(), while a struct leaves no entry of its own. The
// functions keep no state between calls; the writer's position and the table carry everything
// forward.
std::uint64_t total_length(const ArrayVec& arrays) {
  std::uint64_t n = 0;
  for (const auto& a : arrays) n += static_cast<std::uint64_t>(a->length());
  return n;
}

// A field with no recorded encoding fails as well, since an empty optional never equals a value;
// the message then says "none".
Result<void> require_encoding(const Field& field, Encoding expected) {
  if (field.encoding == expected) return {};
  return std::unexpected(Error::schema(fmt::format(
      "FileWriter: field {} is recorded with encoding {} but its type needs {}", field.name,
      field.encoding ? vrell_core::datatypes::field::encoding_name(*field.encoding) : "none",
      vrell_core::datatypes::field::encoding_name(expected))));
}

// The count has to fit a signed 32-bit integer: 2147483647 passes and 2147483648 is refused. For a
// list the count is that of the offsets, one more than its rows.
Result<void> record(page_table::PageTable& table, const Field& field, std::int32_t batch_id,
                    std::uint64_t position, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error::invalid_input(
        fmt::format("FileWriter: page of field {} would hold {} values", field.name, length)));
  }
  table.set(field.id, batch_id, page_table::PageInfo{position, length});
  return {};
}

// The encoder answers only where the page starts, so the caller passes the number of values,
// counted over the same arrays.
Result<void> write_with(vrell_io::encodings::Encoder& encoder, page_table::PageTable& table,
                        const Field& field, const ArrayVec& arrays, std::int32_t batch_id,
                        std::uint64_t length) {
  VRELL_ASSIGN_OR_RETURN(std::uint64_t position, encoder.encode(arrays));
  return record(table, field, batch_id, position, length);
}

// Joins the lists of several arrays into one run of offsets that starts at 0, followed by the
// values they point to. Arrays with offsets 2, 5, 7 and 0, 4 give 0, 3, 5, 9: the first is shifted
// down by its start 2, the second up by the 5 values before it. If the arrays hold no rows, the
// page still has the single offset 0.
template <typename ListArray, typename OffsetBuilder>
Result<void> write_list(Writer& writer, const Field& field, const ArrayVec& arrays,
                        std::int32_t batch_id, page_table::PageTable& table) {
  if (field.children.empty()) {
    return std::unexpected(Error::schema(fmt::format("FileWriter: list field {} has no child",
                                                     field.name)));
  }
  VRELL_TRY(require_encoding(field, Encoding::Plain));
  OffsetBuilder offsets;
  VRELL_ARROW_TRY(offsets.Reserve(static_cast<std::int64_t>(total_length(arrays)) + 1));
  VRELL_ARROW_TRY(offsets.Append(0));
  std::int64_t last = 0;
  ArrayVec values;
  for (const auto& a : arrays) {
    const auto& list = static_cast<const ListArray&>(*a);
    const auto first = static_cast<std::int64_t>(list.value_offset(0));
    const auto end = static_cast<std::int64_t>(list.value_offset(list.length()));
    // values() ignores any slicing of the list array, so the child is cut here to the range these
    // rows use; otherwise the rebased offsets would point at the wrong values.
    values.push_back(list.values()->Slice(first, end - first));
    for (std::int64_t i = 1; i <= list.length(); ++i) {
      VRELL_ARROW_TRY(offsets.Append(
          static_cast<typename OffsetBuilder::value_type>(list.value_offset(i) - first + last)));
    }
    // Advanced after the inner loop, whose offsets need the total of the earlier arrays only.
    last += end - first;
  }
  std::shared_ptr<arrow::Array> offset_array;
  VRELL_ARROW_TRY(offsets.Finish(&offset_array));
  vrell_io::encodings::plain::PlainEncoder encoder(writer, offset_array->type());
  VRELL_TRY(write_with(encoder, table, field, {offset_array}, batch_id,
                       static_cast<std::uint64_t>(offset_array->length())));
  return FileWriter::write_array(writer, field.children[0], values, batch_id, table);
}

// Works child by child, collecting that child's column from each array first, so that a child gets
// one call, and a leaf child one page, for the whole batch.
Result<void> write_struct(Writer& writer, const Field& field, const ArrayVec& arrays,
                          std::int32_t batch_id, page_table::PageTable& table) {
  for (const Field& child : field.children) {
    ArrayVec columns;
    for (const auto& a : arrays) {
      const auto& s = static_cast<const arrow::StructArray&>(*a);
      // The lookup applies the struct's own slice to the column. It also answers null when two
      // children share the name, so a duplicate ends in the same error as a missing column.
      auto column = s.GetFieldByName(child.name);
      if (column == nullptr) {
        return std::unexpected(Error::schema(
            fmt::format("FileWriter: schema mismatch: column {} does not exist in array: {}",
                        child.name, s.type()->ToString())));
      }
      columns.push_back(std::move(column));
    }
    VRELL_TRY(FileWriter::write_array(writer, child, columns, batch_id, table));
  }
  return {};
}

}  // namespace

// The first array's type decides for all of them, and the casts further down are unchecked, so the
// arrays must share one type. It recurses with the same batch id, which keeps a nested field's
// pages under the batch of its parent.
Result<void> FileWriter::write_array(Writer& writer, const Field& field, const ArrayVec& arrays,
                                     std::int32_t batch_id, page_table::PageTable& table) {
  if (arrays.empty()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("FileWriter: no arrays for field {}", field.name)));
  }
  const auto& type = arrays[0]->type();
  const std::uint64_t length = total_length(arrays);
  // Tested before the switch, so a fixed-width type needs no case there.
  if (vrell_io::encodings::plain::is_fixed_stride(*type)) {
    VRELL_TRY(require_encoding(field, Encoding::Plain));
    vrell_io::encodings::plain::PlainEncoder encoder(writer, type);
    return write_with(encoder, table, field, arrays, batch_id, length);
  }
  switch (type->id()) {
    case arrow::Type::NA: {
      // Nothing is encoded, so the entry holds the writer's current position and the row count;
      // the next page may start at the same position.
      VRELL_ASSIGN_OR_RETURN(std::uint64_t position, writer.tell());
      return record(table, field, batch_id, position, length);
    }
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING: {
      VRELL_TRY(require_encoding(field, Encoding::VarBinary));
      vrell_io::encodings::binary::BinaryEncoder encoder(writer);
      return write_with(encoder, table, field, arrays, batch_id, length);
    }
    case arrow::Type::DICTIONARY: {
      VRELL_TRY(require_encoding(field, Encoding::Dictionary));
      const auto& dict = static_cast<const arrow::DictionaryType&>(*type);
      // Only the keys go into this page, hence the index type; the dictionary's values are written
      // once, by write_dictionaries at the end of the file.
      vrell_io::encodings::dictionary::DictionaryEncoder encoder(writer, dict.index_type());
      return write_with(encoder, table, field, arrays, batch_id, length);
    }
    case arrow::Type::STRUCT:
      return write_struct(writer, field, arrays, batch_id, table);
    case arrow::Type::LIST:
      // The builder's width matches the offsets of the array type: 32 bits here, 64 bits for the
      // large list.
      return write_list<arrow::ListArray, arrow::Int32Builder>(writer, field, arrays, batch_id,
                                                               table);
    case arrow::Type::LARGE_LIST:
      return write_list<arrow::LargeListArray, arrow::Int64Builder>(writer, field, arrays,
                                                                    batch_id, table);
    default:
      return std::unexpected(Error::schema(
          fmt::format("FileWriter::write: unsupported data type: {}", type->ToString())));
  }
}

}  // namespace vrell_file::writer
