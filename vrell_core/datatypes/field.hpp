#pragma once
// `Field`: one node of an engine schema's field tree. Beside the Arrow properties (name, type,
// nullability, metadata) it carries an id (kept once assigned), its parent's id, the logical
// type text stored instead of an Arrow type, the page encoding, and for a dictionary-typed field
// its dictionary. A list or large-list field has exactly one child, its item; a struct field one
// child per member; every other field (fixed-size lists and dictionaries included) none.
//
// Fields are plain values: copying copies the whole subtree and the metadata (a dictionary's
// value array is shared). Every operation except merge, set_id, set_dictionary and
// set_dictionary_values builds new fields and leaves its inputs unchanged. Children are matched
// by name: the first child with the same name, compared byte for byte.
//
// Thread-safety: no internal synchronisation; const operations may run concurrently.

#include <arrow/array.h>
#include <arrow/type.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/datatypes.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/debug_text.hpp"

namespace vrell_core::datatypes::field {

/// The page encoding recorded for a field.
enum class Encoding : std::uint8_t { Plain, VarBinary, Dictionary, RLE };

/// "Plain", "VarBinary", "Dictionary" or "RLE".
std::string_view encoding_name(Encoding encoding);

/// The encoding a field made from an Arrow type gets: Plain for booleans, numbers, temporal
/// types, fixed-size binaries, decimals and lists; VarBinary for (large) binaries and strings;
/// Dictionary for dictionaries; none for Null, Struct and the types without a logical type.
std::optional<Encoding> encoding_for(const arrow::DataType& type);

/// The switches of a field or schema comparison.
struct CompareOptions {
  bool metadata = false;    ///< compare the metadata maps
  bool dictionary = false;  ///< compare the dictionaries
  bool field_ids = false;   ///< compare the ids
};

/// Key-value metadata of fields and schemas (unordered semantics; kept sorted for stable texts).
using Metadata = std::map<std::string, std::string, std::less<>>;

Metadata metadata_from_arrow(const std::shared_ptr<const arrow::KeyValueMetadata>& metadata);
std::shared_ptr<const arrow::KeyValueMetadata> metadata_to_arrow(const Metadata& metadata);

struct Field {
  std::string name;
  std::int32_t id = -1;         ///< unique within a schema; -1 (any negative) while unassigned
  std::int32_t parent_id = -1;  ///< -1 for a top-level field and while unassigned
  LogicalType logical_type;
  Metadata metadata;
  std::optional<Encoding> encoding;
  bool nullable = true;
  std::vector<Field> children;
  std::optional<Dictionary> dictionary;

  /// Makes a field (and its children) from an Arrow field; ids are -1, there is no dictionary.
  /// Errors: the logical-type conversion's error for this field or the first child that fails.
  [[nodiscard]] static Result<Field> from_arrow(const arrow::Field& field);

  /// The Arrow field: name, data_type(), nullability and metadata.
  std::shared_ptr<arrow::Field> to_arrow() const;

  /// The Arrow data type: List / LargeList of the first child, Struct of all children, or the
  /// logical type read back. Requires: the subtree's logical types convert and list fields have a
  /// child (always true for fields made from Arrow fields); otherwise the null type is answered.
  /// Use try_data_type() for fields read from files.
  std::shared_ptr<arrow::DataType> data_type() const;
  /// data_type() that reports what does not convert. Errors: the logical type's error; Schema
  /// "list field <name> has no item child".
  [[nodiscard]] Result<std::shared_ptr<arrow::DataType>> try_data_type() const;

  /// The value of the metadata key "ARROW:extension:name", when present.
  std::optional<std::string> extension_name() const;

  /// The first direct child named `name`, or null.
  Field* child_mut(std::string_view name);
  const Field* child(std::string_view name) const;

  /// The first descendant with id `id`, depth-first in pre-order (this field itself is not
  /// tested), or null.
  const Field* field_by_id(std::int32_t id) const;
  Field* mut_field_by_id(std::int32_t id);

  /// The largest id in the subtree, never below -1.
  std::int32_t max_id() const;

  /// Sets `parent_id`; gives this field `counter` (then counter + 1) when its id is negative; then
  /// does the same for every child in order with this field's id as parent id.
  void set_id(std::int32_t parent_id, std::int32_t& counter);

  /// Equal under `options`: child count, name, logical type, nullability, children (recursively);
  /// then ids, dictionaries and metadata when their switch is on. Dictionaries differ only when
  /// both fields have their values loaded and the values differ: an absent dictionary, or a
  /// record whose values are not loaded yet, is no difference. Encoding and parent id are never
  /// compared.
  bool compare_with_options(const Field& expected, const CompareOptions& options) const;

  /// The differences from `expected`, in order; `path` prefixes the full names.
  std::vector<std::string> explain_differences(const Field& expected, const CompareOptions& options,
                                               std::optional<std::string_view> path = {}) const;
  /// The differences joined by ", ", or none.
  std::optional<std::string> explain_difference(const Field& expected,
                                                const CompareOptions& options) const;

  /// A copy restricted to the path: the first child named like path[0] projected on the rest; a
  /// name that matches no child leaves the copy without children. An empty path copies all.
  Field project(std::span<const std::string_view> path) const;

  /// A copy of this field when its id is listed; else a copy with the children that project (none
  /// when no child does).
  std::optional<Field> project_by_ids(std::span<const std::int32_t> ids) const;

  /// This field's attributes in `other`'s shape. Errors (Schema kind): "Attempt to project field
  /// by different names: ", "... by different types: ", "Attempt to project non-existed field: ",
  /// "Attempt to project incompatible fields: ".
  [[nodiscard]] Result<Field> project_by_field(const Field& other) const;

  /// The part of this field that `other` also has. Errors (Arrow kind): "Attempt to intersect
  /// different fields: a and b" for different names, "Attempt to intersect different fields:
  /// (a, type) and (b, type)" for different non-struct types.
  [[nodiscard]] Result<Field> intersection(const Field& other) const;

  /// What remains of this (nested) field once the parts `other` names are removed; none for a
  /// field that is not nested or has nothing left.
  std::optional<Field> exclude(const Field& other) const;

  /// Merges `other` into this field: list items recursively, struct members by name (members
  /// this field lacks are appended with other's ids); fixed-size binaries of one width merge, and
  /// fixed-size lists of one size whose items hold one type (item names and nullability are not
  /// compared). Errors: Schema
  /// "Attempt to merge incompatible fields: <this> and <other>"; what was merged before the error
  /// stays. Never changes this field's own name, type, nullability, metadata, id or dictionary.
  [[nodiscard]] Result<void> merge(const Field& other);

  /// Fills the dictionaries of the subtree from an array of this field's type (list values, struct
  /// columns by member position, dictionary values). Other inputs change nothing.
  void set_dictionary(const arrow::Array& array);
  /// For a dictionary-typed field: the dictionary becomes {0, 0, values}.
  void set_dictionary_values(std::shared_ptr<arrow::Array> values);

  /// "Field(id=0, name=s, type=struct, children=[Field(id=1, name=x, type=int32), ])".
  std::string to_string() const;
  /// The struct form listing the nine members; `pretty` puts one member per line.
  std::string debug(bool pretty = false) const;
  utils::debug_text::Node debug_node() const;
};

}  // namespace vrell_core::datatypes::field

namespace vrell_core::datatypes {
using field::CompareOptions;
using field::Encoding;
using field::Field;
using field::Metadata;
}  // namespace vrell_core::datatypes
