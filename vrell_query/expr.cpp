/*
 * Converts one literal scalar to a column type, or returns nothing when the conversion is not
 * allowed. The source type picks a helper, and that helper decides which target types it accepts.
 * Integers, dates, times and timestamps are widened to 128 bits, scaled if needed, and narrowed
 * again through one range check. Lists are handed to Arrow's cast instead. No state is kept
 * between calls.
 */
#include "vrell_query/expr.hpp"

#include <arrow/array/util.h>
#include <arrow/compute/cast.h>

#include <cmath>
#include <limits>

#include "platform/query/function.hpp"

namespace vrell_query::expr {

namespace {

using ScalarPtr = std::shared_ptr<arrow::Scalar>;
using Int = __int128;
using arrow::Type;

// Guards int_value(), whose default branch reads whatever it is given as a UInt64Scalar.
bool is_int(Type::type id) {
  return id == Type::INT8 || id == Type::INT16 || id == Type::INT32 || id == Type::INT64 ||
         id == Type::UINT8 || id == Type::UINT16 || id == Type::UINT32 || id == Type::UINT64;
}

// S must be the scalar's real class, because the static_cast is unchecked. Callers switch on the
// type id first.
template <typename S>
Int get(const arrow::Scalar& s) {
  return static_cast<Int>(static_cast<const S&>(s).value);
}

Int int_value(const arrow::Scalar& s) {
  switch (s.type->id()) {
    case Type::INT8:
      return get<arrow::Int8Scalar>(s);
    case Type::INT16:
      return get<arrow::Int16Scalar>(s);
    case Type::INT32:
      return get<arrow::Int32Scalar>(s);
    case Type::INT64:
      return get<arrow::Int64Scalar>(s);
    case Type::UINT8:
      return get<arrow::UInt8Scalar>(s);
    case Type::UINT16:
      return get<arrow::UInt16Scalar>(s);
    case Type::UINT32:
      return get<arrow::UInt32Scalar>(s);
    default:
      return get<arrow::UInt64Scalar>(s);
  }
}

// Range-checks v against T and builds a scalar of exactly `type`, including its unit or time zone.
// T must be the storage type of `type`. For example, 300 does not fit int8_t and gives nothing,
// while 127 does.
template <typename T>
std::optional<ScalarPtr> fit(Int v, const arrow::DataType& type) {
  // Both limits are widened to the signed 128-bit type, so -1 compares below the uint64_t minimum
  // of 0 instead of wrapping to a huge value.
  if (v < static_cast<Int>(std::numeric_limits<T>::min()) ||
      v > static_cast<Int>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  // GetSharedPtr() needs the type to be owned by a shared_ptr already; a DataType on the stack
  // would fail here.
  auto s = arrow::MakeScalar(type.GetSharedPtr(), static_cast<T>(v));
  if (!s.ok()) return std::nullopt;
  return *s;
}

std::optional<ScalarPtr> make_int(Int v, const arrow::DataType& type) {
  switch (type.id()) {
    case Type::INT8:
      return fit<int8_t>(v, type);
    case Type::INT16:
      return fit<int16_t>(v, type);
    case Type::INT32:
      return fit<int32_t>(v, type);
    case Type::INT64:
      return fit<int64_t>(v, type);
    case Type::UINT8:
      return fit<uint8_t>(v, type);
    case Type::UINT16:
      return fit<uint16_t>(v, type);
    case Type::UINT32:
      return fit<uint32_t>(v, type);
    case Type::UINT64:
      return fit<uint64_t>(v, type);
    default:
      return std::nullopt;
  }
}

// The range test comes first because casting a double beyond float's range is undefined in C++. So
// 1e39 becomes infinity, while NaN and infinities skip the test and go through the cast.
float narrow(double v) {
  // Out of range (not only rounding) goes to infinity, as the IEEE conversion does.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// A scalar already of the target type is returned as it is, null or not; a null of another type
// gives nothing.
std::optional<ScalarPtr> integer(const ScalarPtr& value, const arrow::DataType& type) {
  if (value->type->Equals(type)) return value;
  if (!value->is_valid) return std::nullopt;
  const Int v = int_value(*value);
  if (is_int(type.id())) return make_int(v, type);
  // Floats take no range check, since even the largest uint64 is within float's range, but
  // precision can be lost: 9007199254740993 becomes 9007199254740992 as a double.
  if (type.id() == Type::DOUBLE)
    return std::make_shared<arrow::DoubleScalar>(static_cast<double>(v));
  if (type.id() == Type::FLOAT) return std::make_shared<arrow::FloatScalar>(static_cast<float>(v));
  return std::nullopt;
}

std::optional<ScalarPtr> floating(const ScalarPtr& value, const arrow::DataType& type) {
  if (value->type->Equals(type)) return value;
  if (!value->is_valid) return std::nullopt;
  if (value->type->id() == Type::FLOAT && type.id() == Type::DOUBLE) {
    return std::make_shared<arrow::DoubleScalar>(
        static_cast<const arrow::FloatScalar&>(*value).value);
  }
  if (value->type->id() == Type::DOUBLE && type.id() == Type::FLOAT) {
    return std::make_shared<arrow::FloatScalar>(
        narrow(static_cast<const arrow::DoubleScalar&>(*value).value));
  }
  return std::nullopt;
}

// Expects a Utf8 scalar. A null still converts, as a null of the large type, and a valid value
// passes its buffer on without copying the characters.
std::optional<ScalarPtr> text(const ScalarPtr& value, const arrow::DataType& type) {
  if (type.id() == Type::STRING) return value;
  if (type.id() != Type::LARGE_STRING) return std::nullopt;
  if (!value->is_valid) return arrow::MakeNullScalar(arrow::large_utf8());
  return std::make_shared<arrow::LargeStringScalar>(
      static_cast<const arrow::StringScalar&>(*value).value);
}

// Arrow's cast works here on arrays, so the scalar becomes a one-element array, is cast, and
// element 0 is read back. The cast uses Arrow's default safe options, so a child value that
// overflows fails the cast and yields nothing.
std::optional<ScalarPtr> list(const ScalarPtr& value, const arrow::DataType& type) {
  if (type.id() != Type::LIST && type.id() != Type::FIXED_SIZE_LIST &&
      type.id() != Type::LARGE_LIST) {
    return std::nullopt;
  }
  // Cast looks its kernels up in Arrow's function registry, so the compute functions must be
  // registered first.
  if (!platform::query::ensure_compute_initialized()) return std::nullopt;
  auto array = arrow::MakeArrayFromScalar(*value, 1);
  if (!array.ok()) return std::nullopt;
  auto cast = arrow::compute::Cast(**array, type.GetSharedPtr());
  if (!cast.ok()) return std::nullopt;
  auto out = (*cast)->GetScalar(0);
  if (!out.ok()) return std::nullopt;
  return *out;
}

// Nanoseconds per unit.
Int unit_factor(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return 1'000'000'000;
    case arrow::TimeUnit::MILLI:
      return 1'000'000;
    case arrow::TimeUnit::MICRO:
      return 1'000;
    case arrow::TimeUnit::NANO:
      return 1;
  }
  return 1;
}

// `v` in `from` units rescaled to `to` units: multiplied towards finer units, divided towards
// coarser ones; none when the division leaves a remainder (1500 ms is no whole second).
std::optional<Int> rescale(Int v, arrow::TimeUnit::type from, arrow::TimeUnit::type to) {
  const Int f = unit_factor(from);
  const Int t = unit_factor(to);
  // The factors are powers of a thousand, so f / t is exact: 2 s to ms is 2 * 1000 = 2000. A
  // 64-bit value times at most 1e9 cannot overflow 128 bits; the caller's fit() then checks the
  // narrower target.
  if (f >= t) return v * (f / t);
  // The remainder is also nonzero for negative values: -1500 ms leaves -500 and is refused rather
  // than rounded.
  if (v % (t / f) != 0) return std::nullopt;
  return v / (t / f);
}

// Returns the raw count in the scalar's own unit. Call it only for date, time and timestamp
// scalars, because the default branch assumes a timestamp.
Int temporal_value(const arrow::Scalar& s) {
  switch (s.type->id()) {
    case Type::DATE32:
      return get<arrow::Date32Scalar>(s);
    case Type::DATE64:
      return get<arrow::Date64Scalar>(s);
    case Type::TIME32:
      return get<arrow::Time32Scalar>(s);
    case Type::TIME64:
      return get<arrow::Time64Scalar>(s);
    default:
      return get<arrow::TimestampScalar>(s);
  }
}

// Equal types have returned by the first check, so below the type checks the source is the other
// date type. Unlike integer() and time(), a null here becomes a null of the target type.
std::optional<ScalarPtr> date(const ScalarPtr& value, const arrow::DataType& type) {
  constexpr Int kMillisPerDay = 86'400'000;
  if (value->type->Equals(type)) return value;
  if (type.id() != Type::DATE32 && type.id() != Type::DATE64) return std::nullopt;
  if (!value->is_valid) return arrow::MakeNullScalar(type.GetSharedPtr());
  const Int v = temporal_value(*value);
  // Day 1 becomes 86400000 ms.
  if (type.id() == Type::DATE64) return fit<int64_t>(v * kMillisPerDay, type);
  // A date64 holding a time of day is no date32.
  if (v % kMillisPerDay != 0) return std::nullopt;
  // 86400000 ms is day 1, whereas 90000000 ms leaves 3600000 and has already been refused.
  return fit<int32_t>(v / kMillisPerDay, type);
}

// Units are compared as part of the type, so time32 in seconds and time32 in milliseconds count as
// different and are rescaled. 1500 ms becomes 1500000 us, but gives nothing for seconds.
std::optional<ScalarPtr> time(const ScalarPtr& value, const arrow::DataType& type) {
  if (value->type->Equals(type)) return value;
  if ((type.id() != Type::TIME32 && type.id() != Type::TIME64) || !value->is_valid)
    return std::nullopt;
  const auto from = static_cast<const arrow::TimeType&>(*value->type).unit();
  const auto to = static_cast<const arrow::TimeType&>(type).unit();
  const auto v = rescale(temporal_value(*value), from, to);
  if (!v) return std::nullopt;
  // time32 stores 32 bits and time64 stores 64, so the range check must follow the target.
  return type.id() == Type::TIME32 ? fit<int32_t>(*v, type) : fit<int64_t>(*v, type);
}

std::optional<ScalarPtr> timestamp(const ScalarPtr& value, const arrow::DataType& type) {
  if (type.id() != Type::TIMESTAMP) return std::nullopt;
  const auto from = static_cast<const arrow::TimestampType&>(*value->type).unit();
  const auto to = static_cast<const arrow::TimestampType&>(type).unit();
  if (from == to) return value;  // keeps its own time zone
  if (!value->is_valid) return std::nullopt;
  const auto v = rescale(temporal_value(*value), from, to);
  if (!v) return std::nullopt;
  // Built from the target type, so a rescaled value carries the target's time zone.
  return fit<int64_t>(*v, type);
}

}  // namespace

// A null of the untyped kind comes back still untyped, so callers cannot assume the result's type
// equals `type`. Source types without a branch, such as LargeUtf8, fall through to nothing.
std::optional<ScalarPtr> safe_coerce_scalar(const ScalarPtr& value, const arrow::DataType& type) {
  const Type::type id = value->type->id();
  if (id == Type::NA) return value;
  if (id == Type::BOOL) return type.id() == Type::BOOL ? std::optional(value) : std::nullopt;
  if (is_int(id)) return integer(value, type);
  if (id == Type::FLOAT || id == Type::DOUBLE) return floating(value, type);
  if (id == Type::STRING) return text(value, type);
  if (id == Type::LIST || id == Type::FIXED_SIZE_LIST || id == Type::LARGE_LIST)
    return list(value, type);
  if (id == Type::DATE32 || id == Type::DATE64) return date(value, type);
  if (id == Type::TIME32 || id == Type::TIME64) return time(value, type);
  if (id == Type::TIMESTAMP) return timestamp(value, type);
  return std::nullopt;
}

}  // namespace vrell_query::expr
