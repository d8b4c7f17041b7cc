#pragma once
// Conversions between the engine's field tree (vrell_core Field / Schema) and the flat list of
// `pb::Field` messages in which every file stores a schema: pre-order, each field before its
// children, a top-level field with parent id -1.
//
// Converting to messages never fails. Rebuilding a tree from a list read from a file checks what
// it relies on: a field whose parent id names no field listed before it makes the list corrupt
// (Error kind IO "field <name> (id <id>) names parent <p>, which is not listed before it").
//
// Thread-safety: pure functions.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/format/pb.hpp"

namespace vrell_file::datatypes {

using vrell_core::Result;
using vrell_core::datatypes::Field;
using vrell_core::datatypes::schema::Schema;

/// A flat field list in pre-order.
using Fields = std::vector<format::pb::Field>;

/// A flat field list and the schema's metadata as bytes.
struct FieldsWithMeta {
  Fields fields;
  std::map<std::string, std::vector<std::uint8_t>> metadata;
};

/// The encoding number of a field's encoding (0 for none), and back (unknown numbers: none).
std::int32_t encoding_number(const Field& field);
std::optional<vrell_core::datatypes::Encoding> encoding_from_number(std::int32_t number);

/// One field, without its children.
format::pb::Field to_pb(const Field& field);
/// One field with no children; metadata bytes decoded as UTF-8 with replacement characters, a
/// non-empty extension name stored under "ARROW:extension:name".
Field from_pb(const format::pb::Field& message);

/// The field and its descendants, in pre-order.
Fields flatten(const Field& field);
/// All top-level fields of the schema, flattened and joined.
Fields flatten(const Schema& schema);
FieldsWithMeta flatten_with_meta(const Schema& schema);

/// Rebuilds the tree; the schema's metadata is empty. Errors: IO for a parent id that names no
/// earlier field.
[[nodiscard]] Result<Schema> schema_from_fields(const Fields& fields);
/// Rebuilds the tree and sets the schema's metadata from the carried map (lossy UTF-8).
[[nodiscard]] Result<Schema> schema_from_fields(FieldsWithMeta fields);

/// Checks, before anything is written, that every field's logical type text reads back to the
/// same type (texts whose parts hold ":", such as a time zone "+05:30" or a fixed-size list of
/// fixed-size binaries, are written but cannot be read). Errors: Schema "Field <name> has the
/// logical type \"<text>\", which does not read back: <reason>"; Schema for a list field without
/// its item.
[[nodiscard]] Result<void> check_types_read_back(const Schema& schema);

/// Bytes decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(const std::vector<std::uint8_t>& bytes);

}  // namespace vrell_file::datatypes
