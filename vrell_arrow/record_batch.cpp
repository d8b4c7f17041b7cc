/*
 * Edits columns by assembling matching field and column vectors and handing them to a checking
 * builder, make_record_batch for batches or make_struct_array for structs. The recursive work of
 * project and merge is written for struct arrays; the batch versions wrap their input with
 * as_struct_array, call the struct version and unwrap the result with try_new_from_struct_array.
 * take follows the same route around Arrow's Take kernel. Fields and columns are paired by
 * position throughout, so both vectors must be changed in step.
 */
#include "vrell_arrow/record_batch.hpp"

#include <arrow/compute/api_vector.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/key_value_metadata.h>

#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/schema.hpp"

namespace vrell_arrow {

namespace {

std::shared_ptr<const arrow::KeyValueMetadata> copy_metadata(const arrow::Schema& schema) {
  return schema.metadata() == nullptr ? nullptr : schema.metadata()->Copy();
}

// Linear scan for the first match. `index` is written only on success, so a caller must check the
// result for nullptr before using it. The returned pointer is borrowed from `fields`.
const arrow::Field* find_field(const arrow::FieldVector& fields, std::string_view name,
                               std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->name() == name) {
      if (index != nullptr) *index = i;
      return fields[i].get();
    }
  }
  return nullptr;
}

// The struct's own validity re-based to bit 0 (shared when the struct starts at 0).
arrow::Result<std::shared_ptr<arrow::Buffer>> validity_of(const arrow::StructArray& array) {
  const auto& bitmap = array.data()->buffers[0];
  if (bitmap == nullptr || array.null_count() == 0) return nullptr;
  if (array.offset() == 0) return bitmap;
  // make_struct_array expects bit 0 to be row 0. For a struct at offset 3 with length 5, bits 3 to
  // 7 are copied to bits 0 to 4, which matches the children, since StructArray::field() slices
  // them to the same rows.
  return arrow::internal::CopyBitmap(arrow::default_memory_pool(), bitmap->data(), array.offset(),
                                     array.length());
}

// True when each null of `column` sits in a row where the parent struct is null too. With parent
// bits 1, 0, 1 a null in row 1 is masked and a null in row 2 is not. Without a bitmap every parent
// row counts as valid, so a single null gives false.
bool masked_by(const arrow::Array& column, const arrow::Buffer* validity, std::int64_t length) {
  for (std::int64_t i = 0; i < length; ++i) {
    if (column.IsNull(i) && (validity == nullptr || arrow::bit_util::GetBit(validity->data(), i))) {
      return false;
    }
  }
  return true;
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> with_fields(const arrow::RecordBatch& batch,
                                                               arrow::FieldVector fields,
                                                               arrow::ArrayVector columns) {
  return make_record_batch(arrow::schema(std::move(fields), copy_metadata(*batch.schema())),
                           std::move(columns));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::RecordBatch>> make_record_batch(
    std::shared_ptr<arrow::Schema> schema, arrow::ArrayVector columns) {
  // The row count is taken from the first column, so a batch without columns has no length to
  // derive and is refused. Callers that end up with no columns, such as drop_column on a
  // one-column batch, get this error.
  if (columns.empty()) {
    return arrow::Status::Invalid("must either specify a row count or at least one column");
  }
  if (static_cast<std::size_t>(schema->num_fields()) != columns.size()) {
    return arrow::Status::Invalid("number of columns(", columns.size(),
                                  ") must match number of fields(", schema->num_fields(),
                                  ") in schema");
  }
  const std::int64_t rows = columns[0]->length();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& field = schema->field(static_cast<int>(i));
    if (columns[i]->length() != rows) {
      return arrow::Status::Invalid("all columns in a record batch must have the same length");
    }
    // Equals leaves metadata out by default, so columns whose types differ only there are
    // accepted.
    if (!columns[i]->type()->Equals(*field->type())) {
      return arrow::Status::Invalid("column types must match schema types, expected ",
                                    field->type()->ToString(), " but found ",
                                    columns[i]->type()->ToString(), " at column index ", i);
    }
    // A batch has no validity of its own that could mask a null, so unlike in make_struct_array
    // any null here breaks the rule.
    if (!field->nullable() && columns[i]->null_count() > 0) {
      return arrow::Status::Invalid("Column '", field->name(),
                                    "' is declared as non-nullable but contains null values");
    }
  }
  return arrow::RecordBatch::Make(std::move(schema), rows, std::move(columns));
}

// `length` is a parameter instead of being read from a column, so a struct with no fields still
// has a definite row count.
arrow::Result<std::shared_ptr<arrow::StructArray>> make_struct_array(
    arrow::FieldVector fields, arrow::ArrayVector columns, std::int64_t length,
    std::shared_ptr<arrow::Buffer> validity) {
  if (fields.size() != columns.size()) {
    return arrow::Status::Invalid("Incorrect number of arrays for StructArray fields, expected ",
                                  fields.size(), " got ", columns.size());
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = *fields[i];
    const auto& column = *columns[i];
    if (!column.type()->Equals(*field.type())) {
      return arrow::Status::Invalid("Incorrect datatype for StructArray field \"", field.name(),
                                    "\", expected ", field.type()->ToString(), " got ",
                                    column.type()->ToString());
    }
    if (column.length() != length) {
      return arrow::Status::Invalid("Incorrect array length for StructArray field \"", field.name(),
                                    "\", expected ", length, " got ", column.length());
    }
    // The cheap conditions come first, so the row-by-row scan runs only for a non-nullable field
    // whose column holds nulls.
    if (!field.nullable() && column.null_count() > 0 &&
        !masked_by(column, validity.get(), length)) {
      return arrow::Status::Invalid("Found unmasked nulls for non-nullable StructArray field \"",
                                    field.name(), "\"");
    }
    children.push_back(column.data());
  }
  // Must be computed before `validity` is moved into the array data. With 5 rows and 3 set bits
  // the struct has 2 nulls.
  const std::int64_t null_count =
      validity == nullptr ? 0 : length - arrow::internal::CountSetBits(validity->data(), 0, length);
  auto data = arrow::ArrayData::Make(arrow::struct_(std::move(fields)), length,
                                     {std::move(validity)}, std::move(children), null_count);
  return std::make_shared<arrow::StructArray>(data);
}

// The children share the batch's column data and keep their own offsets, while the struct itself
// starts at 0. The struct has no bitmap and a null count of 0, because a batch cannot mark a whole
// row as null.
std::shared_ptr<arrow::StructArray> as_struct_array(const arrow::RecordBatch& batch) {
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  for (const auto& column : batch.columns()) children.push_back(column->data());
  auto data = arrow::ArrayData::Make(arrow::struct_(batch.schema()->fields()), batch.num_rows(),
                                     {nullptr}, std::move(children), /*null_count=*/0);
  return std::make_shared<arrow::StructArray>(data);
}

// The schema step rejects a duplicate name before any column is touched; make_record_batch then
// checks the new column against the rest. On a batch with no columns, the new column sets the row
// count.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_with_column(
    const arrow::RecordBatch& batch, std::shared_ptr<arrow::Field> field,
    std::shared_ptr<arrow::Array> column) {
  ARROW_ASSIGN_OR_RAISE(auto new_schema, schema::try_with_column(*batch.schema(), field));
  arrow::ArrayVector columns = batch.columns();
  columns.push_back(std::move(column));
  return make_record_batch(std::move(new_schema), std::move(columns));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_with_column_at(
    const arrow::RecordBatch& batch, std::size_t index, std::shared_ptr<arrow::Field> field,
    std::shared_ptr<arrow::Array> column) {
  // Has to run before the insert below: it rejects an index beyond the field count, which would
  // otherwise form an iterator past the end of `columns`.
  ARROW_ASSIGN_OR_RAISE(auto new_schema, schema::try_with_column_at(*batch.schema(), index, field));
  arrow::ArrayVector columns = batch.columns();
  columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(index), std::move(column));
  return make_record_batch(std::move(new_schema), std::move(columns));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_new_from_struct_array(
    const arrow::RecordBatch& batch, const arrow::StructArray& array) {
  arrow::ArrayVector columns;
  // field(i) returns the child cut to the struct's own offset and length, so a sliced struct gives
  // columns of the right rows. Because the struct's validity is left behind, a child null it
  // masked under a non-nullable field makes make_record_batch fail.
  for (int i = 0; i < array.num_fields(); ++i) columns.push_back(array.field(i));
  return with_fields(batch, array.struct_type()->fields(), std::move(columns));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> merge(const arrow::RecordBatch& left,
                                                         const arrow::RecordBatch& right) {
  // Checked here as well as in the struct version so that the error speaks of record batches.
  if (left.num_rows() != right.num_rows()) {
    return arrow::Status::Invalid("Attempt to merge two RecordBatch with different sizes: ",
                                  left.num_rows(), " != ", right.num_rows());
  }
  ARROW_ASSIGN_OR_RAISE(auto merged, merge(*as_struct_array(left), *as_struct_array(right)));
  return try_new_from_struct_array(left, *merged);
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> drop_column(const arrow::RecordBatch& batch,
                                                               std::string_view name) {
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  for (int i = 0; i < batch.num_columns(); ++i) {
    const auto& field = batch.schema()->field(i);
    // Fields and columns are skipped together, which keeps the two vectors aligned.
    if (field->name() == name) continue;
    fields.push_back(field);
    columns.push_back(batch.column(i));
  }
  return with_fields(batch, std::move(fields), std::move(columns));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> replace_column_by_name(
    const arrow::RecordBatch& batch, std::string_view name, std::shared_ptr<arrow::Array> column) {
  std::size_t index = 0;
  if (find_field(batch.schema()->fields(), name, &index) == nullptr) {
    return arrow::Status::Invalid("Field ", name, " does not exist");
  }
  arrow::ArrayVector columns = batch.columns();
  columns[index] = std::move(column);
  // The old schema is reused as it is, so the new column has to fit the replaced field's type and
  // nullability, not just the row count.
  return make_record_batch(batch.schema(), std::move(columns));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> project_by_schema(
    const arrow::RecordBatch& batch, const arrow::Schema& schema) {
  ARROW_ASSIGN_OR_RAISE(auto projected, project(*as_struct_array(batch), schema.fields()));
  return try_new_from_struct_array(batch, *projected);
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> take(const arrow::RecordBatch& batch,
                                                        const arrow::UInt32Array& indices) {
  // The Take kernel is looked up in Arrow's registry, so registration has to succeed first.
  ARROW_RETURN_NOT_OK(ensure_compute_initialized());
  // Taking from the wrapping struct gathers all columns with one call and the same indices. The
  // result has the input's struct type, which the cast on the next line relies on.
  ARROW_ASSIGN_OR_RAISE(auto taken, arrow::compute::Take(*as_struct_array(batch), indices));
  return try_new_from_struct_array(batch, static_cast<const arrow::StructArray&>(*taken));
}

// Builds the columns in the order of `fields`, looking each one up by name. From {a, s: {x, y}}
// the target [s: {y}, a] gives {s: {y}, a}. A name listed twice in the target gets the same column
// twice.
arrow::Result<std::shared_ptr<arrow::StructArray>> project(const arrow::StructArray& array,
                                                           const arrow::FieldVector& fields) {
  const auto& children = array.struct_type()->fields();
  arrow::ArrayVector columns;
  for (const auto& field : fields) {
    std::size_t index = 0;
    if (find_field(children, field->name(), &index) == nullptr) {
      return arrow::Status::Invalid("field ", field->name(), " does not exist in the RecordBatch");
    }
    auto column = array.field(static_cast<int>(index));
    // Recurses only when both sides are structs. Any other mismatch is passed on unchanged and is
    // reported by the type check in make_struct_array.
    if (field->type()->id() == arrow::Type::STRUCT && column->type_id() == arrow::Type::STRUCT) {
      ARROW_ASSIGN_OR_RAISE(column, project(static_cast<const arrow::StructArray&>(*column),
                                            field->type()->fields()));
    }
    columns.push_back(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto validity, validity_of(array));
  return make_struct_array(fields, std::move(columns), array.length(), std::move(validity));
}

// Walks the left fields first, then appends the right fields whose names are new. {a, s: {x}}
// merged with {b, a, s: {y}} gives {a, s: {x, y}, b}, with a taken from the left.
arrow::Result<std::shared_ptr<arrow::StructArray>> merge(const arrow::StructArray& left,
                                                         const arrow::StructArray& right) {
  if (left.length() != right.length()) {
    return arrow::Status::Invalid("Attempt to merge struct arrays of different lengths: ",
                                  left.length(), " != ", right.length());
  }
  const auto& left_fields = left.struct_type()->fields();
  const auto& right_fields = right.struct_type()->fields();
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  for (std::size_t i = 0; i < left_fields.size(); ++i) {
    const auto& field = left_fields[i];
    auto column = left.field(static_cast<int>(i));
    std::size_t r = 0;
    if (find_field(right_fields, field->name(), &r) != nullptr &&
        field->type()->id() == arrow::Type::STRUCT &&
        right_fields[r]->type()->id() == arrow::Type::STRUCT) {
      ARROW_ASSIGN_OR_RAISE(
          auto merged,
          merge(static_cast<const arrow::StructArray&>(*column),
                static_cast<const arrow::StructArray&>(*right.field(static_cast<int>(r)))));
      // The merged struct may have gained children from the right, so its field is rebuilt with
      // the new type; the left field's type would no longer pass make_struct_array's check.
      fields.push_back(arrow::field(field->name(), merged->type(), field->nullable()));
      columns.push_back(std::move(merged));
    } else {
      fields.push_back(field);
      columns.push_back(std::move(column));
    }
  }
  for (std::size_t i = 0; i < right_fields.size(); ++i) {
    // Compares against the original left fields, not the growing `fields`, so two right columns
    // that share a new name are both kept.
    if (find_field(left_fields, right_fields[i]->name()) != nullptr) continue;
    fields.push_back(right_fields[i]);
    columns.push_back(right.field(static_cast<int>(i)));
  }
  // The right struct's validity is not combined in. A null in a non-nullable right child that only
  // the right struct masked therefore makes make_struct_array fail, unless the left struct is null
  // in that row too.
  ARROW_ASSIGN_OR_RAISE(auto validity, validity_of(left));
  return make_struct_array(std::move(fields), std::move(columns), left.length(),
                           std::move(validity));
}

}  // namespace vrell_arrow
