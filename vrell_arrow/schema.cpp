/*
 * Derives new schemas by copying the field vector, editing the copy and rebuilding a schema with a
 * copy of the metadata. Both insert functions first refuse a name that is already present and put
 * the whole schema, rendered by debug_string, into the error. The input schema is left unchanged.
 */
#include "vrell_arrow/schema.hpp"

#include <arrow/util/key_value_metadata.h>

namespace vrell_arrow::schema {

namespace {

// Looks at top-level fields only; a nested child may have the same name as a new column.
bool has_field(const arrow::Schema& schema, const std::string& name) {
  for (const auto& f : schema.fields()) {
    if (f->name() == name) return true;
  }
  return false;
}

std::shared_ptr<arrow::Schema> with_fields(const arrow::Schema& schema, arrow::FieldVector fields) {
  auto metadata = schema.metadata() == nullptr ? nullptr : schema.metadata()->Copy();
  return arrow::schema(std::move(fields), std::move(metadata));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Schema>> try_with_column(const arrow::Schema& schema,
                                                              std::shared_ptr<arrow::Field> field) {
  if (has_field(schema, field->name())) {
    return arrow::Status::Invalid("Can not append column ", field->name(),
                                  " on schema: ", debug_string(schema));
  }
  arrow::FieldVector fields = schema.fields();
  fields.push_back(std::move(field));
  return with_fields(schema, std::move(fields));
}

arrow::Result<std::shared_ptr<arrow::Schema>> try_with_column_at(
    const arrow::Schema& schema, std::size_t index, std::shared_ptr<arrow::Field> field) {
  // Tested before the index, so a duplicate name with an index out of range reports the duplicate.
  if (has_field(schema, field->name())) {
    return arrow::Status::Invalid(
        "Failed to modify schema: Inserting column ", field->name(),
        " would create a duplicate column in schema: ", debug_string(schema));
  }
  arrow::FieldVector fields = schema.fields();
  // An index equal to the field count is allowed and appends.
  if (index > fields.size()) {
    return arrow::Status::Invalid("Cannot insert column at index ", index, " of a schema with ",
                                  fields.size(), " fields");
  }
  fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(index), std::move(field));
  return with_fields(schema, std::move(fields));
}

// The views point into the names held by the schema's fields, so they must not outlive those
// fields.
std::vector<std::string_view> field_names(const arrow::Schema& schema) {
  std::vector<std::string_view> names;
  names.reserve(schema.fields().size());
  for (const auto& f : schema.fields()) names.emplace_back(f->name());
  return names;
}

// A schema with one field and one metadata entry reads: Schema { fields: [a: int32], metadata: {k:
// v} }. Missing metadata prints as empty braces.
std::string debug_string(const arrow::Schema& schema) {
  std::string out = "Schema { fields: [";
  const auto& fields = schema.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i]->ToString(/*show_metadata=*/true);
  }
  out += "], metadata: {";
  if (const auto& md = schema.metadata()) {
    for (int64_t i = 0; i < md->size(); ++i) {
      if (i > 0) out += ", ";
      out += md->key(i) + ": " + md->value(i);
    }
  }
  out += "} }";
  return out;
}

}  // namespace vrell_arrow::schema
