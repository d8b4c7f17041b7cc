#pragma once
// The key order of the B-tree (`vrell_index::scalar::btree`): `OrderableScalarValue` gives the
// scalars of one orderable kind a total order, so that page minima can key a std::map.
//
// Within one kind a null sorts before every value and equals another null; the untyped null
// (arrow::NullScalar) equals a null of any kind and sorts before its values. Values:
// - Boolean: false before true;
// - Float32, Float64: IEEE 754 total order (-NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN),
//   so -0.0 and +0.0 are distinct keys;
// - signed integers and the kinds stored as one (Date32/64, Time32/64, Timestamp, Duration,
//   IntervalYearMonth): signed order; UInt8..UInt64: unsigned order;
// - IntervalDayTime as one signed 64-bit integer (days high, milliseconds low),
//   IntervalMonthDayNano as one signed 128-bit integer (months, days, nanoseconds);
// - Decimal128, Decimal256: signed order of the unscaled integer;
// - Utf8, LargeUtf8, Binary, LargeBinary, FixedSizeBinary: bytes, a proper prefix first.
// A kind is the type id with the unit of times, timestamps and durations (a time zone plays no
// part) and the precision and scale of decimals. Nested kinds and dictionaries have no order.
//
// Comparing two kinds is a broken invariant (an assert): check_comparable() is the guard that
// every query value passes before it meets a key.
//
// Thread-safety: immutable values.

#include <arrow/scalar.h>
#include <arrow/type.h>

#include <memory>
#include <string>

#include "vrell_core/result.hpp"

namespace vrell_index::scalar::btree {

class OrderableScalarValue {
 public:
  /// Requires: `value` is non-null, of an orderable kind or the untyped null.
  explicit OrderableScalarValue(std::shared_ptr<arrow::Scalar> value) : value_(std::move(value)) {}

  const std::shared_ptr<arrow::Scalar>& value() const { return value_; }

  /// Negative, zero or positive as this value sorts before, with or after `other`.
  /// Requires: both of one kind, or either the untyped null.
  int compare(const OrderableScalarValue& other) const;
  bool operator<(const OrderableScalarValue& other) const { return compare(other) < 0; }
  bool operator==(const OrderableScalarValue& other) const { return compare(other) == 0; }

  /// "OrderableScalarValue(Int32(5))".
  std::string debug() const;

 private:
  std::shared_ptr<arrow::Scalar> value_;
};

/// Whether values of `type` have a key order (load refuses any other value type).
bool is_orderable(const arrow::DataType& type);

/// Whether `a` and `b` are one kind of the key order.
bool same_kind(const arrow::DataType& a, const arrow::DataType& b);

/// Succeeds when `value` may meet keys of `key_type`: it is of the same kind or the untyped null.
/// Errors: Internal "Attempt to compare <kind> with non-<kind>" ("boolean", "f32", "f64" for
/// those kinds), "Attempt to compare decimal with non-decimal", "Attempt to compare decimals with
/// unequal precision / scale", "Attempt to compare fixed size list elements with different
/// widths/fields"; Internal "Comparison of <kind> values is not implemented" for kinds without an
/// order.
[[nodiscard]] vrell_core::Result<void> check_comparable(const arrow::DataType& key_type,
                                                        const arrow::Scalar& value);

/// The kind's name in the messages above ("Int32", "TimestampMillisecond", "Utf8", ...).
std::string kind_name(const arrow::DataType& type);

}  // namespace vrell_index::scalar::btree
