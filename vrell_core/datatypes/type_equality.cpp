/*
 * Compares Arrow types and fields by mutual recursion: Arrow's own equality runs first, then
 * types_equal passes each pair of child fields to fields_equal, which hands their types back to
 * types_equal.
 */
#include "vrell_core/datatypes/type_equality.hpp"

namespace vrell_core::datatypes {

bool types_equal(const arrow::DataType& a, const arrow::DataType& b) {
  if (!a.Equals(b, /*check_metadata=*/true)) return false;
  if (a.num_fields() != b.num_fields()) return false;
  for (int i = 0; i < a.num_fields(); ++i) {
    if (!fields_equal(*a.field(i), *b.field(i))) return false;
  }
  // A dictionary type does not list its value type as a child field, so it needs its own step.
  if (a.id() == arrow::Type::DICTIONARY) {
    return types_equal(*static_cast<const arrow::DictionaryType&>(a).value_type(),
                       *static_cast<const arrow::DictionaryType&>(b).value_type());
  }
  return true;
}

bool fields_equal(const arrow::Field& a, const arrow::Field& b) {
  return a.name() == b.name() && a.nullable() == b.nullable() &&
         a.Equals(b, /*check_metadata=*/true) && types_equal(*a.type(), *b.type());
}

}  // namespace vrell_core::datatypes
