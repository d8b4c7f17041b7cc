#pragma once
// What filter planning learns of a dataset's scalar indexes (`ScalarIndexInfo`), and the field
// rules the dataset's index lookups share (vrell/dataset/indices.cpp).
//
// An index is listed under its field's own name (the last component of a nested path, never a
// dotted path). A leaf name that several fields of the schema share (a top-level b and a.b, or
// a.b and c.b) names no index: matching on the leaf alone would let one column's index answer a
// filter on another.
//
// Thread-safety: ScalarIndexInfo is an immutable value once built.

#include <arrow/type.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_index/scalar/expression.hpp"

namespace vrell::index {

class ScalarIndexInfo final : public vrell_index::scalar::expression::IndexInformationProvider {
 public:
  /// Column (field's own name) -> the field's Arrow data type.
  std::unordered_map<std::string, std::shared_ptr<arrow::DataType>> indexed_columns;

  /// The data type stored for `column`, or none. Never fails.
  std::optional<std::shared_ptr<arrow::DataType>> get_index(
      const std::string& column) const override;
};

/// Whether exactly one field of `schema`, at any depth, has the name `name`.
bool leaf_name_is_unique(const vrell_core::datatypes::schema::Schema& schema,
                         std::string_view name);

}  // namespace vrell::index
