#pragma once
// `Schema`: the engine's description of a table's columns, an ordered list of top-level fields
// (each the root of a Field tree) and one metadata map. It converts to and from Arrow schemas;
// fields are found by dotted path ("a.b.c": child c of child b of top-level field a; the first
// match on each level counts) or by id.
//
// Field ids: a negative id marks a field without an assigned id. set_field_id hands out new ids
// in pre-order (a field before its children, children in order, then the next sibling) counting
// up from one more than the highest id present; ids already assigned are kept. A top-level field
// has parent id -1.
//
// Schemas are plain values: copying copies every field. Lookups are linear scans (schemas are
// small). Operations that derive a new schema (projection, exclusion, intersection, merging)
// never change their inputs.
//
// Thread-safety: const operations may run concurrently on one schema; set_field_id, reset_id,
// set_dictionary and extend need exclusive access.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/result.hpp"

namespace vrell_core::datatypes::schema {

class Schema;

/// Pre-order iteration over references to all fields of a schema; copies no field.
/// Requires: the schema outlives the iterator and is not changed meanwhile.
class SchemaFieldIterPreOrder {
 public:
  explicit SchemaFieldIterPreOrder(const Schema& schema);
  /// The next field, or null at the end.
  const Field* next();

 private:
  std::vector<const Field*> stack_;
};

class Schema {
 public:
  std::vector<Field> fields;
  Metadata metadata;

  Schema() = default;
  Schema(std::vector<Field> fields, Metadata metadata)
      : fields(std::move(fields)), metadata(std::move(metadata)) {}

  /// Converts every Arrow field (Field::from_arrow), copies the metadata and numbers all fields
  /// 0, 1, 2, ... in pre-order. Errors: the first field conversion's error.
  [[nodiscard]] static Result<Schema> from_arrow(const arrow::Schema& schema);
  /// One Arrow field per top-level field and a copy of the metadata; ids are not carried.
  std::shared_ptr<arrow::Schema> to_arrow() const;

  // Queries.
  SchemaFieldIterPreOrder fields_pre_order() const { return SchemaFieldIterPreOrder(*this); }
  /// The field at a name or dotted path, or null.
  const Field* field(std::string_view path) const;
  /// The id of the field at `path`. Errors: Schema "Vector column not in schema".
  [[nodiscard]] Result<std::int32_t> field_id(std::string_view path) const;
  /// The ids of all fields, in pre-order.
  std::vector<std::int32_t> field_ids() const;
  /// The chain from the top-level field down to the field with `id`, or none.
  std::optional<std::vector<const Field*>> field_ancestry_by_id(std::int32_t id) const;
  /// The first field with `id`: the top-level fields in order, each before its descendants.
  const Field* field_by_id(std::int32_t id) const;
  Field* mut_field_by_id(std::int32_t id);
  /// The highest id over all fields (never below -1), or none for a schema without fields.
  std::optional<std::int32_t> max_field_id() const;

  /// Errors (Schema kind): "Top level field <name> cannot contain `.`. Maybe you meant to create
  /// a struct field?"; "Duplicate field name \"<path>\" in schema:\n <multi-line debug>";
  /// "Duplicate field id <id> in schema <debug>".
  [[nodiscard]] Result<void> validate() const;

  /// Succeeds when this (actual) schema matches `expected`: the same number of top-level fields,
  /// each equal under Field::compare_with_options, and equal metadata when that switch is on.
  /// Errors: SchemaMismatch with explain_difference's text, or "unknown reason".
  [[nodiscard]] Result<void> check_compatible(const Schema& expected,
                                              const CompareOptions& options) const;
  /// A text explaining how this (actual) schema differs from `expected`, or none.
  std::optional<std::string> explain_difference(const Schema& expected,
                                                const CompareOptions& options) const;

  /// One line per top-level field (its display form) followed by a line feed.
  std::string to_string() const;
  /// `Schema { fields: [...], metadata: {...} }`, on one line or one member per line.
  std::string debug(bool pretty = false) const;

  // Changes.
  /// Assigns ids to the fields without one and rewrites all parent ids.
  void set_field_id();
  /// Sets every id to -1; parent ids are kept.
  void reset_id();
  /// Fills each top-level field's dictionaries from the batch's column of the same name; the
  /// fields before a failure keep what they took. Errors: Schema "column '<name>' does not exist
  /// in the record batch".
  [[nodiscard]] Result<void> set_dictionary(const arrow::RecordBatch& batch);
  /// Appends converted Arrow fields and numbers them after the highest id. Errors: the field
  /// conversion's error; Internal "Attempt to add fields [<fields>] would lead to duplicate field
  /// names" (the schema then holds the appended fields without ids).
  [[nodiscard]] Result<void> extend(const arrow::FieldVector& new_fields);

  // Derived schemas. Each returns a new schema with a copy of this schema's metadata (merge unites
  // both maps) and, except for merge, this schema's ids.

  /// The columns named by names or dotted paths, in the order each top-level name is first
  /// requested; repeated requests merge. Errors: Schema "Column <text> does not exist";
  /// Field::merge's errors.
  [[nodiscard]] Result<Schema> project(std::span<const std::string_view> columns) const;
  [[nodiscard]] Result<Schema> project(std::span<const std::string> columns) const;
  /// The fields whose ids are listed (a field whole, or its ancestors with only the surviving
  /// children), in this schema's order.
  Schema project_by_ids(std::span<const std::int32_t> ids) const;
  /// This schema's fields reshaped after `other`'s, in other's order. Errors: Schema "Field
  /// <name> not found"; Field::project_by_field's errors; the Arrow conversion's errors.
  [[nodiscard]] Result<Schema> project_by_schema(const Schema& other) const;
  [[nodiscard]] Result<Schema> project_by_schema(const arrow::Schema& other) const;
  /// What remains once `other`'s fields are removed (struct fields keep the members other lacks).
  /// Errors: Schema "The other schema is not compatible with this schema" when an Arrow schema
  /// does not convert.
  [[nodiscard]] Result<Schema> exclude(const Schema& other) const;
  [[nodiscard]] Result<Schema> exclude(const arrow::Schema& other) const;
  /// The fields present in both, in `other`'s order. Errors: Field::intersection's errors.
  [[nodiscard]] Result<Schema> intersection(const Schema& other) const;
  /// This schema's fields (each merged with other's field of the same name), then other's new
  /// fields; other's fields get new ids above this schema's highest id, in pre-order; for a
  /// metadata key in both, other's value wins. Errors: Field::merge's; the Arrow conversion's.
  [[nodiscard]] Result<Schema> merge(const Schema& other) const;
  [[nodiscard]] Result<Schema> merge(const arrow::Schema& other) const;
};

}  // namespace vrell_core::datatypes::schema

namespace vrell_core::datatypes {
using schema::Schema;
}  // namespace vrell_core::datatypes
