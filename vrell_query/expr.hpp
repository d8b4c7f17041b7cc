#pragma once
// The engine's one rule for converting a literal to a column's exact type: integers only within
// the target's range, integers and floats to floats (rounded to nearest), Float64 to Float32
// (beyond its range: infinity), text only to text (Utf8 to LargeUtf8), lists to lists by
// Arrow's cast, dates and times across units (every scaling checked for overflow), timestamps
// across units (the target's time zone). The untyped null converts to anything, unchanged.
// Nothing is returned where the table has no conversion (never floats to integers, never text
// to dates; LargeUtf8, decimals, binaries, structs, dictionaries, intervals and durations never
// convert, not even to their own type) or where a value overflows.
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
