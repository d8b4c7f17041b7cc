#pragma once
// bfloat16 values and arrays. Arrow has no bfloat16 type: the engine stores each value as two
// little-endian bytes in a FixedSizeBinary(2) array, and marks the *field* (never the array) with
// the metadata "ARROW:extension:name" = "vrell.bfloat16".
//
// Thread-safety: values and arrays are immutable once built.

#include <arrow/array.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vrell_arrow::bfloat16 {

inline constexpr std::string_view kExtensionNameKey = "ARROW:extension:name";
inline constexpr std::string_view kExtensionMetadataKey = "ARROW:extension:metadata";
inline constexpr std::string_view kExtensionName = "vrell.bfloat16";

/// True exactly when the field's type is FixedSizeBinary(2) and its metadata maps
/// "ARROW:extension:name" to "vrell.bfloat16".
bool is_bfloat16_field(const arrow::Field& field);

/// A bfloat16 field: FixedSizeBinary(2) with "ARROW:extension:name" = "vrell.bfloat16" and
/// "ARROW:extension:metadata" = "".
std::shared_ptr<arrow::Field> bfloat16_field(std::string name, bool nullable);

/// One bfloat16 value: the upper half of an IEEE 754 binary32.
struct BFloat16 {
  std::uint16_t bits = 0;

  /// Rounds to the nearest bfloat16, ties to even; a NaN becomes a quiet NaN (bit 6 set).
  static BFloat16 from_f32(float value);
  /// Exact: the bits shifted into the upper half of a binary32.
  float to_f32() const;
  bool operator==(const BFloat16&) const = default;
};

/// A FixedSizeBinary(2) array read as bfloat16 values. It is an ordinary Arrow array (a
/// FixedSizeBinaryArray); Slice() gives plain FixedSizeBinaryArray values.
class BFloat16Array : public arrow::FixedSizeBinaryArray {
 public:
  /// Requires: `data` is FixedSizeBinary(2) array data.
  explicit BFloat16Array(const std::shared_ptr<arrow::ArrayData>& data);

  /// Builds an array of the values, without a validity mask, in one 64-byte aligned buffer.
  static std::shared_ptr<BFloat16Array> from_values(std::span<const BFloat16> values);

  /// Requires: 0 <= i < length().
  BFloat16 value(std::int64_t i) const;

  /// "BFloat16Array\n[\n  1.0,\n  null,\n]": at most 20 elements, the middle ones replaced by
  /// one "  ...<n> elements...," line.
  std::string debug_string() const;

  /// Capacity of the value buffer plus that of the validity buffer when there is one.
  std::int64_t buffer_memory_size() const;
};

}  // namespace vrell_arrow::bfloat16
