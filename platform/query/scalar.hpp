#pragma once
// Literal values of expressions (Arrow scalars) and how the engine shows them and their types.
//
// Thread-safety: pure functions; scalars are immutable.

#include <arrow/scalar.h>
#include <arrow/type.h>

#include <memory>
#include <string>

namespace platform::query {

using ScalarPtr = std::shared_ptr<arrow::Scalar>;

/// The engine's name of a type: "Int32", "UInt64", "Float64", "Utf8", "LargeUtf8", "Boolean",
/// "Date32", "Timestamp(Microsecond, None)", "Decimal128(10, 2)", "List(Float32)",
/// "FixedSizeList(Float32, 384)", "Null", ...
std::string type_name(const arrow::DataType& type);

/// The engine's display of a literal: the type name with the value in parentheses
/// ("Int64(300)", "Utf8(\"abc\")", "Boolean(true)", "Float64(2.5)", "Int32(NULL)" for a typed
/// null), "NULL" for the untyped null, and "List([1, 2])"-style lists.
std::string display_scalar(const arrow::Scalar& value);

/// The value part of display_scalar alone ("300", "\"abc\"", "true", "2.5"), "NULL" for a null
/// of any type; what index texts and statistics print.
std::string display_value(const arrow::Scalar& value);

/// The name of a time unit as scalar and type texts spell it: "Second", "Millisecond",
/// "Microsecond" or "Nanosecond".
const char* time_unit_name(arrow::TimeUnit::type unit);

/// The untyped null literal.
ScalarPtr null_scalar();

}  // namespace platform::query
