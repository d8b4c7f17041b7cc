#pragma once
// Column operations on Arrow record batches and struct arrays. Every operation is a pure
// function: it never changes its inputs and returns a new batch or struct array whose column
// arrays are shared with the inputs (no value is copied). Failures are Arrow statuses; engine
// callers convert them with vrell_arrow/status.hpp.
//
// Names are compared byte for byte; where a name is looked up, the first field of that name
// counts.
//
// Thread-safety: no state, no locks; inputs are immutable.

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vrell_arrow {

/// Builds a batch and checks it: at least one column, one column per field, equal lengths, each
/// column's type equal to its field's, no nulls in a column whose field is not nullable. Every
/// batch built by this header goes through it. Errors: Invalid with the broken rule.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> make_record_batch(
    std::shared_ptr<arrow::Schema> schema, arrow::ArrayVector columns);

/// Builds a struct array of `fields` and `columns` and checks it: one column per field, equal
/// types, equal lengths, no nulls under a non-nullable field that `validity` does not mask.
/// `validity` (may be null) is the struct's own validity bitmap, starting at bit 0.
arrow::Result<std::shared_ptr<arrow::StructArray>> make_struct_array(
    arrow::FieldVector fields, arrow::ArrayVector columns, std::int64_t length,
    std::shared_ptr<arrow::Buffer> validity = nullptr);

/// The batch seen as a struct array of its fields and columns, without validity.
std::shared_ptr<arrow::StructArray> as_struct_array(const arrow::RecordBatch& batch);

/// The batch with `column` appended as its last column.
/// Errors: Invalid "Can not append column <name> on schema: <schema>" when a column of that name
/// exists; make_record_batch's errors (length, type).
arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_with_column(
    const arrow::RecordBatch& batch, std::shared_ptr<arrow::Field> field,
    std::shared_ptr<arrow::Array> column);

/// The batch with `column` inserted at `index`. Requires: index <= number of columns (a larger
/// index is an Invalid error). Errors: Invalid "Failed to modify schema: Inserting column <name>
/// would create a duplicate column in schema: <schema>"; make_record_batch's errors.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_with_column_at(
    const arrow::RecordBatch& batch, std::size_t index, std::shared_ptr<arrow::Field> field,
    std::shared_ptr<arrow::Array> column);

/// A batch of the struct array's fields and children with `batch`'s schema metadata; the struct's
/// own validity is not used.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> try_new_from_struct_array(
    const arrow::RecordBatch& batch, const arrow::StructArray& array);

/// The columns of both batches: `left`'s in order, then `right`'s that `left` lacks; a struct
/// column present on both sides is merged recursively, any other name present on both sides
/// keeps the left column. The result has `left`'s schema metadata.
/// Errors: Invalid "Attempt to merge two RecordBatch with different sizes: <l> != <r>".
arrow::Result<std::shared_ptr<arrow::RecordBatch>> merge(const arrow::RecordBatch& left,
                                                         const arrow::RecordBatch& right);

/// The batch without every top-level column named `name` (no error when there is none).
arrow::Result<std::shared_ptr<arrow::RecordBatch>> drop_column(const arrow::RecordBatch& batch,
                                                               std::string_view name);

/// The batch with the first column named `name` replaced by `column`, under the same schema.
/// Errors: Invalid "Field <name> does not exist"; make_record_batch's errors (type, length).
arrow::Result<std::shared_ptr<arrow::RecordBatch>> replace_column_by_name(
    const arrow::RecordBatch& batch, std::string_view name, std::shared_ptr<arrow::Array> column);

/// The batch reduced and reordered to `schema`'s fields, recursively into struct columns; the
/// result has the target's fields and `batch`'s schema metadata.
/// Errors: Invalid "field <name> does not exist in the RecordBatch"; make_struct_array's errors
/// when a column's type differs from the target field's (no conversion is made).
arrow::Result<std::shared_ptr<arrow::RecordBatch>> project_by_schema(
    const arrow::RecordBatch& batch, const arrow::Schema& schema);

/// The rows at `indices`, in index order (repeats allowed). Out-of-range indices are an
/// IndexError, never undefined behaviour.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> take(const arrow::RecordBatch& batch,
                                                        const arrow::UInt32Array& indices);

/// A struct array with exactly `fields`, each taken by name from `array` (struct fields are
/// projected recursively); the struct's validity is kept.
arrow::Result<std::shared_ptr<arrow::StructArray>> project(const arrow::StructArray& array,
                                                           const arrow::FieldVector& fields);

/// The children of both struct arrays, as merge() of batches describes; the left struct's
/// validity is kept. Requires: equal lengths (else Invalid).
arrow::Result<std::shared_ptr<arrow::StructArray>> merge(const arrow::StructArray& left,
                                                         const arrow::StructArray& right);

}  // namespace vrell_arrow
