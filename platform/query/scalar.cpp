/*
 * Spells Arrow types and scalar values in the engine's notation. A type name comes from a plain
 * table or, for types with parameters, from a second switch that recurses into element types. A
 * literal is that name followed by its value text, and nulls are handled before the value is read,
 * since value_text expects a valid scalar. Kinds without a rule of their own fall back to Arrow's
 * ToString.
 */
#include "platform/query/scalar.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/text/quote.hpp"

namespace platform::query {

namespace {

std::string simple_name(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::NA:
      return "Null";
    case arrow::Type::BOOL:
      return "Boolean";
    case arrow::Type::INT8:
      return "Int8";
    case arrow::Type::INT16:
      return "Int16";
    case arrow::Type::INT32:
      return "Int32";
    case arrow::Type::INT64:
      return "Int64";
    case arrow::Type::UINT8:
      return "UInt8";
    case arrow::Type::UINT16:
      return "UInt16";
    case arrow::Type::UINT32:
      return "UInt32";
    case arrow::Type::UINT64:
      return "UInt64";
    case arrow::Type::HALF_FLOAT:
      return "Float16";
    case arrow::Type::FLOAT:
      return "Float32";
    case arrow::Type::DOUBLE:
      return "Float64";
    case arrow::Type::STRING:
      return "Utf8";
    case arrow::Type::LARGE_STRING:
      return "LargeUtf8";
    case arrow::Type::BINARY:
      return "Binary";
    case arrow::Type::LARGE_BINARY:
      return "LargeBinary";
    case arrow::Type::DATE32:
      return "Date32";
    case arrow::Type::DATE64:
      return "Date64";
    default:
      return "";
  }
}

template <typename F>
std::string float_text(F v) {
  // Whole numbers keep one decimal, so 3 prints as "3.0" and stays recognizable as a float. From
  // 1e16 on, and for infinities and NaN, the shortest form is used: 1e16 prints as "1e+16", not as
  // a long row of digits.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16) {
    return fmt::format("{:.1f}", v);
  }
  return fmt::format("{}", v);
}

// S must be the scalar class that matches the value's type id, because the cast is unchecked; the
// switch in value_text makes that pairing.
template <typename S>
std::string raw(const arrow::Scalar& value) {
  return std::to_string(static_cast<const S&>(value).value);
}

std::string value_text(const arrow::Scalar& value) {
  switch (value.type->id()) {
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanScalar&>(value).value ? "true" : "false";
    case arrow::Type::FLOAT:
      return float_text(static_cast<const arrow::FloatScalar&>(value).value);
    case arrow::Type::DOUBLE:
      return float_text(static_cast<const arrow::DoubleScalar&>(value).value);
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      // Both string widths share this base class, so one view() call serves them; the text comes
      // out quoted.
      return text::debug_quoted(static_cast<const arrow::BaseBinaryScalar&>(value).view());
    // Temporal values show their stored number, as they are written in expressions.
    case arrow::Type::DATE32:
      return raw<arrow::Date32Scalar>(value);
    case arrow::Type::DATE64:
      return raw<arrow::Date64Scalar>(value);
    case arrow::Type::TIME32:
      return raw<arrow::Time32Scalar>(value);
    case arrow::Type::TIME64:
      return raw<arrow::Time64Scalar>(value);
    case arrow::Type::TIMESTAMP:
      return raw<arrow::TimestampScalar>(value);
    case arrow::Type::DURATION:
      return raw<arrow::DurationScalar>(value);
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST: {
      // The list's items are an Arrow array. Each item is fetched as a scalar and rendered by
      // recursion, so nested lists nest their brackets. Items carry no type name: the Int32 list
      // 1, null, 3 gives "[1, NULL, 3]".
      const auto& items = *static_cast<const arrow::BaseListScalar&>(value).value;
      std::string out = "[";
      for (int64_t i = 0; i < items.length(); ++i) {
        if (i > 0) out += ", ";
        auto item = items.GetScalar(i);
        // The null check has to precede the recursion, because value_text reads the stored value
        // without looking at is_valid.
        out += !item.ok() || !(*item)->is_valid ? "NULL" : value_text(**item);
      }
      return out + "]";
    }
    default:
      // Integers, binary values and decimals, among others, end up here.
      return value.ToString();
  }
}

}  // namespace

const char* time_unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "Second";
    case arrow::TimeUnit::MILLI:
      return "Millisecond";
    case arrow::TimeUnit::MICRO:
      return "Microsecond";
    case arrow::TimeUnit::NANO:
      return "Nanosecond";
  }
  // Reached only for a value outside the enumeration; the four units return above.
  return "Second";
}

std::string type_name(const arrow::DataType& type) {
  std::string simple = simple_name(type.id());
  // Types that need parameters, such as a unit or a precision, are not in the table and go on to
  // the switch below.
  if (!simple.empty()) return simple;
  switch (type.id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      // A zone is wrapped as Some: microseconds in UTC give "Timestamp(Microsecond, Some("UTC"))",
      // and without a zone the second part is None.
      return fmt::format("Timestamp({}, {})", time_unit_name(t.unit()),
                         t.timezone().empty() ? "None" : "Some(\"" + t.timezone() + "\")");
    }
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      const auto& t = static_cast<const arrow::TimeType&>(type);
      return fmt::format("Time{}({})", type.id() == arrow::Type::TIME32 ? 32 : 64,
                         time_unit_name(t.unit()));
    }
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: {
      const auto& t = static_cast<const arrow::DecimalType&>(type);
      return fmt::format("Decimal{}({}, {})", type.id() == arrow::Type::DECIMAL128 ? 128 : 256,
                         t.precision(), t.scale());
    }
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
      // Recurses on the element type, so a list of lists of Int32 is "List(List(Int32))".
      return fmt::format("{}({})", type.id() == arrow::Type::LIST ? "List" : "LargeList",
                         type_name(*type.field(0)->type()));
    case arrow::Type::FIXED_SIZE_LIST:
      return fmt::format("FixedSizeList({}, {})", type_name(*type.field(0)->type()),
                         static_cast<const arrow::FixedSizeListType&>(type).list_size());
    default:
      return type.ToString();
  }
}

std::string display_scalar(const arrow::Scalar& value) {
  // Tested before is_valid, since an untyped null is invalid too and would otherwise print as
  // "Null(NULL)".
  if (value.type->id() == arrow::Type::NA) return "NULL";
  if (!value.is_valid) return type_name(*value.type) + "(NULL)";
  // The element type is part of the name, so an Int32 list reads "List(Int32)([1, 2])".
  return type_name(*value.type) + "(" + value_text(value) + ")";
}

std::string display_value(const arrow::Scalar& value) {
  if (value.type->id() == arrow::Type::NA || !value.is_valid) return "NULL";
  return value_text(value);
}

ScalarPtr null_scalar() { return std::make_shared<arrow::NullScalar>(); }

}  // namespace platform::query
