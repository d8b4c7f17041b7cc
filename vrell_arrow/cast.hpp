#pragma once
// The engine's cast rules for vector columns on top of Arrow's cast kernel: a fixed-size list of
// n values casts item-wise to a fixed-size list of n values of another type, at any nesting
// depth; everything else is Arrow's cast.
//
// Thread-safety: pure functions.

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include <memory>

namespace vrell_arrow::cast {

/// While both types are fixed-size lists their sizes must agree (else false) and the item types
/// are compared next; at the first other level Arrow's cast rules answer.
bool can_cast_types(const arrow::DataType& from, const arrow::DataType& to);

/// Casts `array` to `to`. Fixed-size lists of equal size cast their flat values to the target's
/// item type (recursively) and are rebuilt with the target's item field and the source's
/// validity; nulls under a non-nullable target item that no null list masks are an Invalid
/// error. Every other cast is Arrow's, with `options` (its `to_type` is set to `to`).
arrow::Result<std::shared_ptr<arrow::Array>> cast_with_options(
    const std::shared_ptr<arrow::Array>& array, const std::shared_ptr<arrow::DataType>& to,
    arrow::compute::CastOptions options = arrow::compute::CastOptions::Safe());

}  // namespace vrell_arrow::cast
