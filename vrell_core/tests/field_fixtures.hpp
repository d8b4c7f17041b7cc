/*
 * Turns Arrow fields and field lists into engine values for tests. A failed conversion is recorded
 * as a test failure, and a default value is handed back so that callers need no error handling.
 * Ids stay at -1 unless the numbering helper is used.
 */
#pragma once
// Engine fields and schemas for tests, made from Arrow fields.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/datatypes/schema.hpp"

namespace vrell_core::testing {

// EXPECT_TRUE does not stop the test, so after a failed conversion the caller goes on with a
// default Field.
inline datatypes::Field field_of(const std::shared_ptr<arrow::Field>& arrow_field) {
  auto f = datatypes::Field::from_arrow(*arrow_field);
  EXPECT_TRUE(f.has_value()) << (f.has_value() ? "" : f.error().to_string());
  return f.has_value() ? std::move(*f) : datatypes::Field{};
}

/// A field with ids numbered from `first` in pre-order.
inline datatypes::Field numbered(const std::shared_ptr<arrow::Field>& arrow_field,
                                 std::int32_t first = 0) {
  datatypes::Field f = field_of(arrow_field);
  // set_id advances the counter it is given, here the local copy `first`; the root gets parent id
  // -1.
  f.set_id(-1, first);
  return f;
}

inline datatypes::Schema schema_of(arrow::FieldVector fields,
                                   std::shared_ptr<const arrow::KeyValueMetadata> md = nullptr) {
  auto s = datatypes::Schema::from_arrow(*arrow::schema(std::move(fields), std::move(md)));
  EXPECT_TRUE(s.has_value()) << (s.has_value() ? "" : s.error().to_string());
  return s.has_value() ? std::move(*s) : datatypes::Schema{};
}

/// A nullable 32-bit integer Arrow field.
inline std::shared_ptr<arrow::Field> i32(const std::string& name) {
  return arrow::field(name, arrow::int32());
}

inline std::shared_ptr<arrow::Field> struct_field(const std::string& name,
                                                  arrow::FieldVector members) {
  return arrow::field(name, arrow::struct_(std::move(members)));
}

}  // namespace vrell_core::testing
