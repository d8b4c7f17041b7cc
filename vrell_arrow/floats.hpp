#pragma once
// Float element types of vector columns and the coercion of a query vector to a column's type.
//
// Thread-safety: pure functions over immutable arrays.

#include <arrow/array.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vrell_arrow::floats {

enum class FloatType : std::uint8_t { BFloat16, Float16, Float32, Float64 };

/// "bfloat16", "float16", "float32" or "float64".
std::string_view to_string(FloatType type);

/// Float16, Float32 and Float64 give their FloatType; every other type fails with Invalid
/// "<type> is not a floating type". Never BFloat16: a bfloat16 column is recognised by its field.
arrow::Result<FloatType> float_type_from(const arrow::DataType& type);

/// IEEE 754 binary32 to binary16, round to nearest, ties to even; out of range values become
/// infinities, a NaN stays a NaN (quiet, with the upper payload bits kept).
std::uint16_t f16_from_f32(float value);
/// binary16 to binary32, exact.
float f16_to_f32(std::uint16_t bits);

/// The query vector `input` as an array of `target`: a BFloat16Array (bfloat16::BFloat16Array),
/// a HalfFloat array, the input itself (Float32) or a Double array. The converted arrays carry
/// no validity mask. Never fails.
arrow::Result<std::shared_ptr<arrow::Array>> coerce_float_vector(
    const std::shared_ptr<arrow::FloatArray>& input, FloatType target);

}  // namespace vrell_arrow::floats
