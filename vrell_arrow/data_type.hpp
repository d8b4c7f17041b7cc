#pragma once
// Fixed byte widths of Arrow data types.
//
// Thread-safety: pure functions.

#include <arrow/type.h>

#include <cstddef>
#include <optional>

namespace vrell_arrow {

/// Bytes per value: 1 (Int8, UInt8), 2 (Int16, UInt16, Float16), 4 (Int32, UInt32, Float32,
/// Date32, Time32), 8 (Int64, UInt64, Float64, Timestamp, Date64, Time64, Duration), 16
/// (Decimal128), 32 (Decimal256), n (FixedSizeBinary(n)), n times the item's width
/// (FixedSizeList(item, n), recursively). None for every other type (Null, Boolean, Interval,
/// variable-width, nested, dictionary, map, run-end encoded).
std::optional<std::size_t> byte_width(const arrow::DataType& type);

}  // namespace vrell_arrow
