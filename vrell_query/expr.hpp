#pragma once
// The engine's one rule for converting a literal to a column's exact type: integers only within
// the target's range, integers and floats to floats (rounded to nearest), Float64 to Float32
// (beyond its range: infinity), text only to text (Utf8 to LargeUtf8), lists to lists by
// Arrow's cast, dates and times across units (every scaling checked for overflow), timestamps
// across units (the target's time zone). The untyped null converts to anything, unchanged.
// Nothing is returned where the table has no conversion (never floats to integers, never text
// to dates; LargeUtf8, decimals, binaries, structs, dictionaries, intervals and durations never
// convert, not even to their own type), where a value overflows, or where a date, time or
// timestamp would lose a part: 1500 ms is no whole second, a date64 with a time of day no
// date32. (A number converted to a float is rounded to the float's precision, as a value
// written into such a column would be.)
//
// Thread-safety: a pure function.

#include <arrow/scalar.h>
#include <arrow/type.h>

#include <memory>
#include <optional>

namespace vrell_query::expr {

std::optional<std::shared_ptr<arrow::Scalar>> safe_coerce_scalar(
    const std::shared_ptr<arrow::Scalar>& value, const arrow::DataType& type);

}  // namespace vrell_query::expr
