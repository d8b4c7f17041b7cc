#pragma once
// The raw comparisons behind the key order, shared by OrderableScalarValue (scalars) and the
// merge of an update (array rows), so both order values the same way.

#include <arrow/array.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vrell_index::scalar::btree::internal {

/// How the values of an orderable kind are stored and compared.
enum class Rep : std::uint8_t {
  kBoolean,
  kSigned,
  kUnsigned,
  kFloat32,
  kFloat64,
  kBytes,
  kDecimal128,
  kDecimal256,
  kDayTime,
  kMonthDayNano,
};

struct KeyType {
  Rep rep;
  int width;  ///< bytes of a fixed-width value (0 for kBoolean and kBytes)
};

/// The representation of an orderable kind, none for any other.
std::optional<KeyType> key_type_of(const arrow::DataType& type);

/// One non-null value: its fixed-width bytes, its byte string, or its truth value.
struct KeyView {
  const std::uint8_t* fixed = nullptr;
  std::string_view bytes;
  bool boolean = false;
};

/// Requires: `value` is valid and of a kind with representation `type`.
KeyView view_of(const arrow::Scalar& value, const KeyType& type);
/// Requires: row `i` of `array` is valid and `array` has representation `type`.
KeyView view_of(const arrow::Array& array, std::int64_t i, const KeyType& type);

/// Negative, zero or positive.
int compare_views(const KeyType& type, const KeyView& a, const KeyView& b);

/// Rows of two arrays of one orderable kind in key order, nulls first.
class RowComparator {
 public:
  /// Requires: `type` is orderable.
  explicit RowComparator(const arrow::DataType& type) : type_(*key_type_of(type)) {}

  int operator()(const arrow::Array& a, std::int64_t i, const arrow::Array& b,
                 std::int64_t j) const {
    const bool a_null = a.IsNull(i);
    const bool b_null = b.IsNull(j);
    if (a_null || b_null) return static_cast<int>(b_null) - static_cast<int>(a_null);
    return compare_views(type_, view_of(a, i, type_), view_of(b, j, type_));
  }

 private:
  KeyType type_;
};

}  // namespace vrell_index::scalar::btree::internal
