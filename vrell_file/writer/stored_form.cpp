// The stored form of a batch, type by type: refusals of nulls the pages cannot hold, nullable
// binary values as the file gives them back, dictionary keys over the column's dictionary.

#include "vrell_file/writer/stored_form.hpp"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type_traits.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include "vrell_file/writer/stored_form_internal.hpp"
#include "vrell_io/encodings/plain.hpp"

namespace vrell_file::writer::stored_form {

using vrell_core::Error;
using vrell_core::datatypes::Field;

namespace {

constexpr const char* kNoNulls = "is null, and this column's encoding stores no nulls";
constexpr const char* kNotNullable = "is null, and this column is not nullable";

std::string child_path(const std::string& parent, const std::string& name) {
  return parent + "." + name;
}

// Index -1 marks the failure as belonging to no row; list_form passes it up untouched and to_error
// then prints the text alone.
Refusal arrow_failure(const arrow::Status& status) { return Refusal{"", -1, status.ToString()}; }

/// The first null slot of an array that has one.
std::int64_t first_null(const arrow::Array& array) {
  for (std::int64_t i = 0; i < array.length(); ++i) {
    if (array.IsNull(i)) return i;
  }
  // Not reached in practice: callers check that null_count() is above zero first.
  return 0;
}

/// The first row of a fixed-stride array holding a null, its own or in the items of a
/// fixed-size list (whose items are stored in the same page); none without.
std::optional<std::int64_t> first_fixed_null(const arrow::Array& array) {
  // The array's own nulls are looked for before those of its items. The items may be fixed-size
  // lists themselves, hence the recursion below.
  if (array.null_count() > 0) return first_null(array);
  if (array.type_id() != arrow::Type::FIXED_SIZE_LIST) return std::nullopt;
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
  const std::int64_t size = list.list_type()->list_size();
  // Lists of size zero have no items to check, and the division below needs a size above zero.
  if (size == 0) return std::nullopt;
  // values() ignores the slice offset of the list array, so the items are cut to the rows at hand;
  // item indexes then count from the first of these rows.
  const auto items = list.values()->Slice(list.value_offset(0), array.length() * size);
  const auto item = first_fixed_null(*items);
  if (!item) return std::nullopt;
  // With lists of 3, a null at item 7 lies in row 7 / 3 = 2.
  return *item / size;
}

/// Whether the binary array already has the stored form of a nullable column: every null spans
/// no bytes and every value spans some.
template <typename ArrayType>
bool in_nullable_form(const ArrayType& array) {
  for (std::int64_t i = 0; i < array.length(); ++i) {
    // Equality catches both misfits: a valid empty value (true == true) and a null that still
    // spans bytes (false == false).
    if (array.IsValid(i) == (array.value_length(i) == 0)) return false;
  }
  return true;
}

template <typename ArrayType>
Stored nullable_binary(const ArrayPtr& array) {
  const auto& typed = static_cast<const ArrayType&>(*array);
  // Handing back the same pointer tells the callers that nothing changed, which they test by
  // comparing pointers.
  if (in_nullable_form(typed)) return array;
  typename arrow::TypeTraits<typename ArrayType::TypeClass>::BuilderType builder(
      array->type(), arrow::default_memory_pool());
  if (auto s = builder.Reserve(array->length()); !s.ok()) return std::unexpected(arrow_failure(s));
  for (std::int64_t i = 0; i < typed.length(); ++i) {
    // Empty values take the null branch too: "a", "", null becomes "a", null, null. AppendNull
    // adds no bytes, so nulls come out with length zero.
    const auto status = typed.IsValid(i) && typed.value_length(i) > 0
                            ? builder.Append(typed.GetView(i))
                            : builder.AppendNull();
    if (!status.ok()) return std::unexpected(arrow_failure(status));
  }
  ArrayPtr out;
  if (auto s = builder.Finish(&out); !s.ok()) return std::unexpected(arrow_failure(s));
  return out;
}

Stored binary(const Field& field, const std::string& path, const ArrayPtr& array) {
  // Without nullability an empty value stays a value, so nothing is rewritten and only nulls are
  // refused.
  if (!field.nullable) {
    if (array->null_count() > 0) {
      return std::unexpected(Refusal{path, first_null(*array), kNotNullable});
    }
    return array;
  }
  switch (array->type_id()) {
    case arrow::Type::STRING:
      return nullable_binary<arrow::StringArray>(array);
    case arrow::Type::LARGE_STRING:
      return nullable_binary<arrow::LargeStringArray>(array);
    case arrow::Type::BINARY:
      return nullable_binary<arrow::BinaryArray>(array);
    // Only LARGE_BINARY arrives here, as stored() sends no other types than these four.
    default:
      return nullable_binary<arrow::LargeBinaryArray>(array);
  }
}

// Declared ahead because struct_form and list_form call it for their children, and it calls them
// in turn.
Stored stored(const Field& field, const std::string& path, const ArrayPtr& array);

Stored struct_form(const Field& field, const std::string& path, const ArrayPtr& array) {
  if (array->null_count() > 0) return std::unexpected(Refusal{path, first_null(*array), kNoNulls});
  const auto& s = static_cast<const arrow::StructArray&>(*array);
  arrow::ArrayVector children;
  bool changed = false;
  for (int i = 0; i < s.num_fields(); ++i) {
    ArrayPtr child = s.field(i);
    const std::string& name = s.struct_type()->field(i)->name();
    // A member the schema field does not know passes through unchanged.
    if (const Field* member = field.child(name)) {
      auto done = stored(*member, child_path(path, name), child);
      // The refusal needs no index change: slot i of a child is row i of the struct.
      if (!done) return done;
      // Must come before the move below, which empties *done.
      changed |= *done != child;
      child = std::move(*done);
    }
    children.push_back(std::move(child));
  }
  if (!changed) return array;
  // No validity bitmap is passed, as a struct with nulls was refused above. The original fields
  // are reused, so names, types and nullability stay the same.
  auto made = arrow::StructArray::Make(children, s.struct_type()->fields());
  if (!made.ok()) return std::unexpected(arrow_failure(made.status()));
  return ArrayPtr(std::move(made).ValueUnsafe());
}

template <typename ListArray>
Stored list_form(const Field& field, const std::string& path, const ArrayPtr& array) {
  if (array->null_count() > 0) return std::unexpected(Refusal{path, first_null(*array), kNoNulls});
  if (field.children.empty()) return array;  // the page writer refuses it
  const auto& list = static_cast<const ListArray&>(*array);
  const auto first = static_cast<std::int64_t>(list.value_offset(0));
  const auto end = static_cast<std::int64_t>(list.value_offset(list.length()));
  // A sliced list may start in the middle of its values, so only the items its rows span are
  // checked and rebuilt.
  const ArrayPtr items = list.values()->Slice(first, end - first);
  const Field& item = field.children[0];
  auto done = stored(item, child_path(path, item.name), items);
  if (!done) {
    // An Arrow failure has no item position to translate into a row.
    if (done.error().index < 0) return done;
    // The row whose items hold the offending one.
    const auto* offsets = list.raw_value_offsets();
    // Finds the first offset beyond the item and steps back one. With offsets 0, 2, 2, 5 and item
    // 2, that offset is 5 at position 3, giving row 2; the empty row 1 is skipped. Adding `first`
    // turns the slice index back into a position in the full values.
    const auto* row =
        std::upper_bound(offsets, offsets + list.length() + 1, first + done.error().index) - 1;
    done.error().index = row - offsets;
    return done;
  }
  if (*done == items) return array;
  using OffsetBuilder = std::conditional_t<std::is_same_v<ListArray, arrow::ListArray>,
                                           arrow::Int32Builder, arrow::Int64Builder>;
  OffsetBuilder offsets;
  if (auto s = offsets.Reserve(list.length() + 1); !s.ok()) {
    return std::unexpected(arrow_failure(s));
  }
  // One more offset than rows, since the last one closes the final list. Subtracting `first` fits
  // them to the sliced items: 4, 6, 9 becomes 0, 2, 5.
  for (std::int64_t i = 0; i <= list.length(); ++i) {
    offsets.UnsafeAppend(list.value_offset(i) - first);
  }
  ArrayPtr offset_array;
  if (auto s = offsets.Finish(&offset_array); !s.ok()) return std::unexpected(arrow_failure(s));
  auto made = ListArray::FromArrays(list.type(), *offset_array, **done);
  if (!made.ok()) return std::unexpected(arrow_failure(made.status()));
  return ArrayPtr(std::move(made).ValueUnsafe());
}

Stored stored(const Field& field, const std::string& path, const ArrayPtr& array) {
  const auto& type = *array->type();
  // Tested before the type switch, and the field's nullability is not consulted: a null in a
  // fixed-stride column is refused even when the field is nullable.
  if (vrell_io::encodings::plain::is_fixed_stride(type)) {
    if (auto row = first_fixed_null(*array)) return std::unexpected(Refusal{path, *row, kNoNulls});
    return array;
  }
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      return binary(field, path, array);
    case arrow::Type::DICTIONARY:
      // remap_dictionary_keys requires keys without nulls, so they are refused before the call.
      if (array->null_count() > 0) {
        return std::unexpected(Refusal{path, first_null(*array), kNoNulls});
      }
      return remap_dictionary_keys(field, path,
                                   std::static_pointer_cast<arrow::DictionaryArray>(array));
    case arrow::Type::STRUCT:
      return struct_form(field, path, array);
    case arrow::Type::LIST:
      return list_form<arrow::ListArray>(field, path, array);
    case arrow::Type::LARGE_LIST:
      return list_form<arrow::LargeListArray>(field, path, array);
    default:
      return array;  // Null pages hold nulls alone; other types are refused by the page writer
  }
}

// Turns an index within one batch into a file row: with first_row 100, index 3 is reported as row
// 103.
Error to_error(const Refusal& refusal, std::uint64_t first_row) {
  if (refusal.index < 0) return Error::arrow(refusal.what);
  return Error::invalid_input(fmt::format("column {}: row {} {}", refusal.path,
                                          first_row + static_cast<std::uint64_t>(refusal.index),
                                          refusal.what));
}

}  // namespace

Result<std::vector<BatchPtr>> to_stored_form(const Schema& schema,
                                             std::span<const BatchPtr> batches,
                                             std::uint64_t first_row) {
  std::vector<BatchPtr> out;
  out.reserve(batches.size());
  for (const BatchPtr& batch : batches) {
    // A copy of the column pointers, so replacing one leaves the caller's batch as it was.
    arrow::ArrayVector columns = batch->columns();
    bool changed = false;
    for (const Field& field : schema.fields) {
      const int index = batch->schema()->GetFieldIndex(field.name);
      if (index < 0) continue;  // the page writer names the missing column
      auto done = stored(field, field.name, columns[static_cast<std::size_t>(index)]);
      // The first refusal ends the whole call, and no batch is returned, not even those already
      // converted.
      if (!done) return std::unexpected(to_error(done.error(), first_row));
      changed |= *done != columns[static_cast<std::size_t>(index)];
      columns[static_cast<std::size_t>(index)] = std::move(*done);
    }
    out.push_back(
        changed ? arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns))
                : batch);
    // Moves the base on for the next batch: after 10 rows from row 100, its index 3 is row 113.
    first_row += static_cast<std::uint64_t>(batch->num_rows());
  }
  return out;
}

}  // namespace vrell_file::writer::stored_form
