/*
 * Builds the display text of an Arrow type by switching on its type id. Simple types map to fixed
 * words, while parameterised ones add their unit, size or precision. Lists and dictionaries
 * recurse into their child types, so nested types are spelled out to the innermost level.
 */
#include "vrell_io/type_text.hpp"

#include <fmt/format.h>

#include "platform/query/scalar.hpp"

namespace vrell_io {

namespace {

// Doubled braces are fmt's escape for literal ones. A nullable Int32 field called "item" gives
// `Field { name: "item", data_type: Int32, nullable: true }`. The name is inserted as it is,
// without escaping quotes.
std::string field_text(const arrow::Field& f) {
  return fmt::format("Field {{ name: \"{}\", data_type: {}, nullable: {} }}", f.name(),
                     type_text(*f.type()), f.nullable());
}

}  // namespace

std::string type_text(const arrow::DataType& type) {
  using arrow::Type;
  // The id determines the concrete class, which is what makes the static_casts below valid. A new
  // case must cast to the class that belongs to its id.
  switch (type.id()) {
    case Type::NA:
      return "Null";
    case Type::BOOL:
      return "Boolean";
    case Type::INT8:
      return "Int8";
    case Type::INT16:
      return "Int16";
    case Type::INT32:
      return "Int32";
    case Type::INT64:
      return "Int64";
    case Type::UINT8:
      return "UInt8";
    case Type::UINT16:
      return "UInt16";
    case Type::UINT32:
      return "UInt32";
    case Type::UINT64:
      return "UInt64";
    case Type::HALF_FLOAT:
      return "Float16";
    case Type::FLOAT:
      return "Float32";
    case Type::DOUBLE:
      return "Float64";
    case Type::STRING:
      return "Utf8";
    case Type::LARGE_STRING:
      return "LargeUtf8";
    case Type::BINARY:
      return "Binary";
    case Type::LARGE_BINARY:
      return "LargeBinary";
    case Type::DATE32:
      return "Date32";
    case Type::DATE64:
      return "Date64";
    case Type::TIME32:
      // Starting from a std::string makes + append text instead of acting on a bare character
      // pointer.
      return std::string("Time32(") +
             platform::query::time_unit_name(static_cast<const arrow::Time32Type&>(type).unit()) +
             ")";
    case Type::TIME64:
      return std::string("Time64(") +
             platform::query::time_unit_name(static_cast<const arrow::Time64Type&>(type).unit()) +
             ")";
    case Type::DURATION:
      return std::string("Duration(") +
             platform::query::time_unit_name(static_cast<const arrow::DurationType&>(type).unit()) +
             ")";
    case Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      // An empty timezone means the type has none and prints as None; "UTC" prints as Some("UTC"),
      // quotes included.
      return fmt::format("Timestamp({}, {})", platform::query::time_unit_name(t.unit()),
                         t.timezone().empty() ? "None" : "Some(\"" + t.timezone() + "\")");
    }
    case Type::INTERVAL_MONTHS:
      return "Interval(YearMonth)";
    case Type::INTERVAL_DAY_TIME:
      return "Interval(DayTime)";
    case Type::INTERVAL_MONTH_DAY_NANO:
      return "Interval(MonthDayNano)";
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      // Both widths share this base class, so the width is taken from the id: precision 10 and
      // scale 2 give Decimal128(10, 2) or Decimal256(10, 2).
      const auto& t = static_cast<const arrow::DecimalType&>(type);
      return fmt::format("Decimal{}({}, {})", type.id() == Type::DECIMAL128 ? 128 : 256,
                         t.precision(), t.scale());
    }
    case Type::FIXED_SIZE_BINARY:
      return fmt::format("FixedSizeBinary({})",
                         static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width());
    case Type::FIXED_SIZE_LIST: {
      const auto& t = static_cast<const arrow::FixedSizeListType&>(type);
      // Lists print their whole child field, not just its type, so two lists differing in the
      // child's name or nullability get different texts.
      return fmt::format("FixedSizeList({}, {})", field_text(*t.value_field()), t.list_size());
    }
    case Type::LIST:
      return "List(" + field_text(*static_cast<const arrow::ListType&>(type).value_field()) + ")";
    case Type::LARGE_LIST:
      return "LargeList(" +
             field_text(*static_cast<const arrow::LargeListType&>(type).value_field()) + ")";
    case Type::DICTIONARY: {
      // Index type first, then value type. The dictionary's ordered flag is not part of the text.
      const auto& t = static_cast<const arrow::DictionaryType&>(type);
      return fmt::format("Dictionary({}, {})", type_text(*t.index_type()),
                         type_text(*t.value_type()));
    }
    default:
      // Types without a case, such as structs and maps, use Arrow's own spelling, also when they
      // appear inside a list or dictionary.
      return type.ToString();
  }
}

}  // namespace vrell_io
