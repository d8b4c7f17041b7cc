#pragma once
// Operations on Arrow schemas that never create a duplicate top-level name. Pure functions: the
// input schema is never changed; the results share its field descriptors.
//
// Thread-safety: no state, no locks.

#include <arrow/result.h>
#include <arrow/type.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vrell_arrow::schema {

/// The schema with `field` appended. Errors: Invalid "Can not append column <name> on schema:
/// <debug_string(schema)>" when a top-level field of that name exists.
arrow::Result<std::shared_ptr<arrow::Schema>> try_with_column(const arrow::Schema& schema,
                                                              std::shared_ptr<arrow::Field> field);

/// The schema with `field` inserted at `index` (index == field count appends). Errors: Invalid
/// "Failed to modify schema: Inserting column <name> would create a duplicate column in schema:
/// <debug_string(schema)>"; Invalid for an index beyond the field count.
arrow::Result<std::shared_ptr<arrow::Schema>> try_with_column_at(
    const arrow::Schema& schema, std::size_t index, std::shared_ptr<arrow::Field> field);

/// The top-level field names in schema order, as views into the schema.
std::vector<std::string_view> field_names(const arrow::Schema& schema);

/// One-line rendering of the fields and the metadata, used inside error texts:
/// "Schema { fields: [a: int32, b: string], metadata: {k: v} }".
std::string debug_string(const arrow::Schema& schema);

}  // namespace vrell_arrow::schema
