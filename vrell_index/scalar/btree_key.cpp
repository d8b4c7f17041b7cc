/*
 * Orders Arrow values of one kind and turns away pairs that have no common order. An Arrow type is
 * reduced to a representation and a width, a scalar or an array slot is exposed as a view of that
 * representation, and two views are compared by one switch. Since scalars and array rows yield the
 * same kind of view, both follow a single ordering rule. OrderableScalarValue::compare settles
 * nulls and then takes that path, relying on check_comparable having rejected mixed kinds
 * beforehand, since it can only assert them.
 */
#include "vrell_index/scalar/btree_key.hpp"

#include <arrow/util/decimal.h>
#include <fmt/format.h>

#include <cassert>
#include <cstring>

#include "platform/query/scalar.hpp"
#include "vrell_index/scalar/btree_key_internal.hpp"

namespace vrell_index::scalar::btree {

using vrell_core::Error;
using vrell_core::Result;

namespace internal {

// This switch decides which types can be keys: is_orderable merely asks whether it returns a
// value. Units, precision and scale are not kept in the result, so same_kind must have matched
// them before two values are compared.
std::optional<KeyType> key_type_of(const arrow::DataType& type) {
  using T = arrow::Type;
  switch (type.id()) {
    case T::BOOL:
      // Width 0 is a placeholder: booleans and byte strings are read through their own view
      // members, and the width is used only for fixed-size values.
      return KeyType{Rep::kBoolean, 0};
    case T::INT8:
    case T::INT16:
    case T::INT32:
    case T::INT64:
    // Dates, times, timestamps and durations are stored as plain signed integers, so the byte
    // width is all that the comparison needs, for example 4 for Date32 and 8 for Timestamp.
    case T::DATE32:
    case T::DATE64:
    case T::TIME32:
    case T::TIME64:
    case T::TIMESTAMP:
    case T::DURATION:
    case T::INTERVAL_MONTHS:
      return KeyType{Rep::kSigned, type.byte_width()};
    case T::UINT8:
    case T::UINT16:
    case T::UINT32:
    case T::UINT64:
      return KeyType{Rep::kUnsigned, type.byte_width()};
    case T::FLOAT:
      return KeyType{Rep::kFloat32, 4};
    case T::DOUBLE:
      return KeyType{Rep::kFloat64, 8};
    case T::STRING:
    case T::LARGE_STRING:
    case T::BINARY:
    case T::LARGE_BINARY:
    case T::FIXED_SIZE_BINARY:
      return KeyType{Rep::kBytes, 0};
    case T::DECIMAL128:
      return KeyType{Rep::kDecimal128, 16};
    case T::DECIMAL256:
      return KeyType{Rep::kDecimal256, 32};
    case T::INTERVAL_DAY_TIME:
      return KeyType{Rep::kDayTime, 8};
    case T::INTERVAL_MONTH_DAY_NANO:
      return KeyType{Rep::kMonthDayNano, 16};
    default:
      return std::nullopt;
  }
}

// The view borrows the scalar's memory for byte strings and fixed-size values, so the scalar must
// outlive it. Validity is not examined here; OrderableScalarValue::compare deals with nulls before
// asking for a view.
KeyView view_of(const arrow::Scalar& value, const KeyType& type) {
  KeyView v;
  if (type.rep == Rep::kBoolean) {
    v.boolean = static_cast<const arrow::BooleanScalar&>(value).value;
  } else if (type.rep == Rep::kBytes) {
    v.bytes = static_cast<const arrow::BaseBinaryScalar&>(value).view();
  } else {
    v.fixed = static_cast<const std::uint8_t*>(
        static_cast<const arrow::internal::PrimitiveScalarBase&>(value).data());
  }
  return v;
}

// `i` counts from the start of the array, slices included. As with scalars, the view points into
// the array's buffers and carries no null flag, so the caller has to check validity.
KeyView view_of(const arrow::Array& array, std::int64_t i, const KeyType& type) {
  KeyView v;
  switch (type.rep) {
    case Rep::kBoolean:
      v.boolean = static_cast<const arrow::BooleanArray&>(array).Value(i);
      break;
    case Rep::kBytes:
      switch (array.type_id()) {
        // Arrow's StringArray derives from BinaryArray, and LargeStringArray from
        // LargeBinaryArray, so one cast serves both types of each pair.
        case arrow::Type::STRING:
        case arrow::Type::BINARY:
          v.bytes = static_cast<const arrow::BinaryArray&>(array).GetView(i);
          break;
        case arrow::Type::LARGE_STRING:
        case arrow::Type::LARGE_BINARY:
          v.bytes = static_cast<const arrow::LargeBinaryArray&>(array).GetView(i);
          break;
        default:
          v.bytes = static_cast<const arrow::FixedSizeBinaryArray&>(array).GetView(i);
          break;
      }
      break;
    default:
      // Passing 0 as the absolute offset gives the start of the buffer; the default would add the
      // array's offset as a number of bytes instead of elements. With offset 10, i = 2 and width
      // 8, the value starts at byte 96.
      v.fixed = array.data()->GetValues<std::uint8_t>(1, 0) +
                (array.offset() + i) * static_cast<std::int64_t>(type.width);
      break;
  }
  return v;
}

namespace {

template <typename T>
T load(const std::uint8_t* p) {
  T v;
  // Copying the bytes avoids a misaligned or wrongly typed read, since `p` is only a byte pointer.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Widening keeps the sign: the single byte 0xFF becomes -1 here, while load_unsigned turns it into
// 255. Any width other than 1, 2 or 4 is read as 8 bytes.
std::int64_t load_signed(const std::uint8_t* p, int width) {
  switch (width) {
    case 1:
      return load<std::int8_t>(p);
    case 2:
      return load<std::int16_t>(p);
    case 4:
      return load<std::int32_t>(p);
    default:
      return load<std::int64_t>(p);
  }
}

std::uint64_t load_unsigned(const std::uint8_t* p, int width) {
  switch (width) {
    case 1:
      return load<std::uint8_t>(p);
    case 2:
      return load<std::uint16_t>(p);
    case 4:
      return load<std::uint32_t>(p);
    default:
      return load<std::uint64_t>(p);
  }
}

// IEEE total order: the bit pattern as a signed integer, with every bit but the sign flipped for
// negative numbers.
template <typename Bits>
Bits total_order_key(Bits bits) {
  constexpr Bits kMagnitude = static_cast<Bits>(~(Bits(1) << (sizeof(Bits) * 8 - 1)));
  // Negative floats have patterns that grow with magnitude, so the flip reverses them. For 32
  // bits, -1.0 (0xBF800000) becomes -1065353217, -0.0 becomes -1 and +0.0 stays 0, which puts them
  // in ascending order.
  return bits < 0 ? bits ^ kMagnitude : bits;
}

__int128 month_day_nano(const std::uint8_t* p) {
  const auto months = static_cast<__int128>(load<std::int32_t>(p));
  // Days and nanoseconds are loaded unsigned so that a set top bit cannot spread into the fields
  // above; only months carry the sign. Fields are not normalised: 1 month and 0 days sorts after 0
  // months and 40 days, because months occupy the highest bits.
  const auto days = static_cast<__int128>(load<std::uint32_t>(p + 4));
  const auto nanos = static_cast<__int128>(load<std::uint64_t>(p + 8));
  return (months << 96) | (days << 64) | nanos;
}

std::int64_t day_time(const std::uint8_t* p) {
  // Days are sign-extended first and then shifted as unsigned bits, with the milliseconds filling
  // the low 32 bits. For days = -1 and millis = 5 the result is -4294967296 + 5 = -4294967291.
  const auto days = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<std::int32_t>(p)));
  const auto millis = static_cast<std::uint64_t>(load<std::uint32_t>(p + 4));
  return static_cast<std::int64_t>((days << 32) | millis);
}

}  // namespace

// Both views must have been made for `type`, because the switch reads only the member that belongs
// to its representation. The result is exactly -1, 0 or 1.
int compare_views(const KeyType& type, const KeyView& a, const KeyView& b) {
  switch (type.rep) {
    case Rep::kBoolean:
      return three_way(a.boolean, b.boolean);
    case Rep::kSigned:
      return three_way(load_signed(a.fixed, type.width), load_signed(b.fixed, type.width));
    case Rep::kUnsigned:
      return three_way(load_unsigned(a.fixed, type.width), load_unsigned(b.fixed, type.width));
    case Rep::kFloat32:
      // Comparing transformed bit patterns instead of floats gives NaN a fixed place; with the
      // plain < operator, NaN would break the strict ordering a std::map requires.
      return three_way(total_order_key(load<std::int32_t>(a.fixed)),
                       total_order_key(load<std::int32_t>(b.fixed)));
    case Rep::kFloat64:
      return three_way(total_order_key(load<std::int64_t>(a.fixed)),
                       total_order_key(load<std::int64_t>(b.fixed)));
    case Rep::kBytes: {
      // std::string_view compares chars as unsigned bytes, so 0x80 sorts after 0x7F, and "ab"
      // sorts before "abc".
      const int c = a.bytes.compare(b.bytes);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Rep::kDecimal128:
      // Only unscaled integers are compared, which is meaningful at equal scale alone: 15 stands
      // for 1.5 at scale 1 and 0.15 at scale 2.
      return three_way(arrow::Decimal128(a.fixed), arrow::Decimal128(b.fixed));
    case Rep::kDecimal256:
      return three_way(arrow::Decimal256(a.fixed), arrow::Decimal256(b.fixed));
    case Rep::kDayTime:
      return three_way(day_time(a.fixed), day_time(b.fixed));
    case Rep::kMonthDayNano:
      return three_way(month_day_nano(a.fixed), month_day_nano(b.fixed));
  }
  return 0;
}

}  // namespace internal

namespace {

// The default branch casts to DurationType, so callers must pass only a time, timestamp or
// duration type.
arrow::TimeUnit::type unit_of(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
      return static_cast<const arrow::TimeType&>(type).unit();
    case arrow::Type::TIMESTAMP:
      return static_cast<const arrow::TimestampType&>(type).unit();
    default:
      return static_cast<const arrow::DurationType&>(type).unit();
  }
}

bool decimal_kind(const arrow::DataType& type) {
  return type.id() == arrow::Type::DECIMAL128 || type.id() == arrow::Type::DECIMAL256;
}

Error mismatch(const std::string& kind) {
  return Error::internal(fmt::format("Attempt to compare {} with non-{}", kind, kind));
}

}  // namespace

// Types without a key order, such as lists and structs, are named too, because check_comparable
// puts the name in the message that refuses them.
std::string kind_name(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: {
      const char* base = type.id() == arrow::Type::TIME32      ? "Time32"
                         : type.id() == arrow::Type::TIME64    ? "Time64"
                         : type.id() == arrow::Type::TIMESTAMP ? "Timestamp"
                                                               : "Duration";
      return std::string(base) + platform::query::time_unit_name(unit_of(type));
    }
    case arrow::Type::INTERVAL_MONTHS:
      return "IntervalYearMonth";
    case arrow::Type::INTERVAL_DAY_TIME:
      return "IntervalDayTime";
    case arrow::Type::INTERVAL_MONTH_DAY_NANO:
      return "IntervalMonthDayNano";
    case arrow::Type::FIXED_SIZE_BINARY:
      return "FixedSizeBinary";
    case arrow::Type::FIXED_SIZE_LIST:
      return "FixedSizeList";
    case arrow::Type::DICTIONARY:
      return "Dictionary";
    case arrow::Type::STRUCT:
      return "Struct";
    case arrow::Type::LIST:
      return "List";
    case arrow::Type::LARGE_LIST:
      return "LargeList";
    default:
      // Int8 .. UInt64, Float32/64, Utf8, LargeUtf8, Binary, LargeBinary, Date32, Date64.
      return platform::query::type_name(type);
  }
}

bool is_orderable(const arrow::DataType& type) { return internal::key_type_of(type).has_value(); }

bool same_kind(const arrow::DataType& a, const arrow::DataType& b) {
  if (a.id() != b.id()) return false;
  switch (a.id()) {
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
      // Stored integers carry no unit: one second is 1 in seconds and 1000 in milliseconds, so
      // differing units must count as different kinds.
      return unit_of(a) == unit_of(b);
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: {
      const auto& da = static_cast<const arrow::DecimalType&>(a);
      const auto& db = static_cast<const arrow::DecimalType&>(b);
      return da.precision() == db.precision() && da.scale() == db.scale();
    }
    default:
      // The type id suffices for the rest, so fixed-size binaries of different widths are one kind
      // and compare as byte strings.
      return true;
  }
}

Result<void> check_comparable(const arrow::DataType& key_type, const arrow::Scalar& value) {
  const arrow::DataType& type = *value.type;
  // The untyped null is accepted before the key type is considered, even where that type has no
  // order. A typed null gets no such exemption and must be of the key's kind.
  if (type.id() == arrow::Type::NA) return {};
  if (decimal_kind(key_type)) {
    if (type.id() != key_type.id()) {
      return std::unexpected(Error::internal("Attempt to compare decimal with non-decimal"));
    }
    if (!same_kind(key_type, type)) {
      return std::unexpected(
          Error::internal("Attempt to compare decimals with unequal precision / scale"));
    }
    return {};
  }
  const bool kinds_match = same_kind(key_type, type);
  if (!kinds_match) {
    // Booleans and floats have their wording written out here; the remaining kinds take theirs
    // from kind_name.
    switch (key_type.id()) {
      case arrow::Type::BOOL:
        return std::unexpected(Error::internal("Attempt to compare boolean with non-boolean"));
      case arrow::Type::FLOAT:
        return std::unexpected(Error::internal("Attempt to compare f32 with non-f32"));
      case arrow::Type::DOUBLE:
        return std::unexpected(Error::internal("Attempt to compare f64 with non-f64"));
      default:
        return std::unexpected(mismatch(kind_name(key_type)));
    }
  }
  // Reaching this point means that the kinds match, but lists, structs and dictionaries match as
  // well, so an order must still be confirmed.
  if (is_orderable(key_type)) return {};
  // same_kind looks only at the type id of fixed-size lists, so a difference in length or element
  // field is detected here to give it a message of its own.
  if (key_type.id() == arrow::Type::FIXED_SIZE_LIST && !key_type.Equals(type)) {
    return std::unexpected(Error::internal(
        "Attempt to compare fixed size list elements with different widths/fields"));
  }
  return std::unexpected(Error::internal(
      fmt::format("Comparison of {} values is not implemented", kind_name(key_type))));
}

int OrderableScalarValue::compare(const OrderableScalarValue& other) const {
  const arrow::Scalar& a = *value_;
  const arrow::Scalar& b = *other.value_;
  const bool a_untyped = a.type->id() == arrow::Type::NA;
  const bool b_untyped = b.type->id() == arrow::Type::NA;
  // A dictionary value meets only the untyped null, through its inner value.
  if (b_untyped && a.type->id() == arrow::Type::DICTIONARY) {
    const auto& dict = static_cast<const arrow::DictionaryScalar&>(a);
    auto inner = dict.GetEncodedValue();
    // The dictionary value counts as null if the scalar is null, its entry cannot be decoded or
    // the decoded entry is null; it then equals the untyped null, and otherwise sorts after it.
    // The order of the tests matters, as `inner` may be dereferenced only once ok() holds.
    const bool inner_valid = dict.is_valid && inner.ok() && (*inner)->is_valid;
    return inner_valid ? 1 : 0;
  }
  if (a_untyped || b_untyped || !a.is_valid || !b.is_valid) {
    const bool a_null = a_untyped || !a.is_valid;
    const bool b_null = b_untyped || !b.is_valid;
    // Null sorts first: a null against a value gives 0 - 1 = -1, a value against a null gives 1,
    // and two nulls give 0. Settling this here keeps nulls away from view_of.
    if (a_null || b_null) return static_cast<int>(b_null) - static_cast<int>(a_null);
  }
  assert(same_kind(*a.type, *b.type) && "keys of different kinds");
  const auto type = internal::key_type_of(*a.type);
  assert(type && "a kind without an order");
  // Where asserts are compiled out, a kind without an order compares as equal instead of
  // dereferencing an empty optional.
  if (!type) return 0;
  // Both views are built with the type of `a`, so view_of casts `b` on the strength of the kinds
  // being equal.
  return internal::compare_views(*type, internal::view_of(a, *type), internal::view_of(b, *type));
}

std::string OrderableScalarValue::debug() const {
  return "OrderableScalarValue(" + platform::query::display_scalar(*value_) + ")";
}

}  // namespace vrell_index::scalar::btree
