/*
 * Converts Arrow data types to short colon-separated texts and back. Writing runs through
 * write_type, which recurses into the parts of dictionaries and fixed-size lists. Reading runs
 * through read_type, which first looks up the whole text in a table, then splits it at the colons
 * and picks a reader by the first part. The two directions share no grammar table, so a changed
 * spelling or part order on one side needs the same change on the other. Results are returned as
 * values or errors, and the only lasting state is the constant lookup table.
 */
#include "vrell_core/datatypes.hpp"

#include <arrow/util/key_value_metadata.h>
#include <fmt/format.h>

#include <vector>

#include "vrell_arrow/bfloat16.hpp"
#include "vrell_core/datatypes/parse_int.hpp"
#include "vrell_core/utils/debug_text.hpp"

namespace vrell_core::datatypes {

namespace {

using arrow::Type;

std::string unsupported(const arrow::DataType& type) {
  return "Unsupported data type: " + type.ToString();
}

// Declared ahead because the two nested writers below and write_type call each other.
Result<std::string> write_type(const arrow::DataType& type);

Result<std::string> write_fixed_size_list(const arrow::FixedSizeListType& type) {
  // The bfloat16 mark is tested on the item field, not on its data type, so this must come before
  // write_type, which sees only the type and would write the item as whatever storage type it has.
  if (vrell_arrow::bfloat16::is_bfloat16_field(*type.value_field())) {
    return fmt::format("fixed_size_list:{}:{}", vrell_arrow::bfloat16::kExtensionName,
                       type.list_size());
  }
  VRELL_ASSIGN_OR_RETURN(auto inner, write_type(*type.value_type()));
  return fmt::format("fixed_size_list:{}:{}", inner, type.list_size());
}

// Writes the value type before the key type: int32 keys over strings give dict:string:int32:false.
// read_dictionary relies on this order, which is the reverse of the argument order of
// DictionaryType::Make.
Result<std::string> write_dictionary(const arrow::DictionaryType& type) {
  VRELL_ASSIGN_OR_RETURN(auto value, write_type(*type.value_type()));
  VRELL_ASSIGN_OR_RETURN(auto key, write_type(*type.index_type()));
  return fmt::format("dict:{}:{}:false", value, key);
}

Result<std::string> write_type(const arrow::DataType& type) {
  switch (type.id()) {
    case Type::NA:
      return std::string("null");
    case Type::BOOL:
      return std::string("bool");
    case Type::INT8:
      return std::string("int8");
    case Type::INT16:
      return std::string("int16");
    case Type::INT32:
      return std::string("int32");
    case Type::INT64:
      return std::string("int64");
    case Type::UINT8:
      return std::string("uint8");
    case Type::UINT16:
      return std::string("uint16");
    case Type::UINT32:
      return std::string("uint32");
    case Type::UINT64:
      return std::string("uint64");
    case Type::HALF_FLOAT:
      return std::string("halffloat");
    case Type::FLOAT:
      return std::string("float");
    case Type::DOUBLE:
      return std::string("double");
    case Type::DATE32:
      return std::string("date32:day");
    case Type::DATE64:
      return std::string("date64:ms");
    case Type::BINARY:
      return std::string("binary");
    case Type::LARGE_BINARY:
      return std::string("large_binary");
    case Type::STRING:
      return std::string("string");
    case Type::LARGE_STRING:
      return std::string("large_string");
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      // A dash stands for a missing time zone, so microseconds without a zone give timestamp:us:-
      // and read_type turns the dash back into an empty zone.
      return fmt::format("timestamp:{}:{}", timeunit_text(ts.unit()),
                         ts.timezone().empty() ? "-" : ts.timezone());
    }
    case Type::TIME32:
      return fmt::format("time32:{}",
                         timeunit_text(static_cast<const arrow::Time32Type&>(type).unit()));
    case Type::TIME64:
      return fmt::format("time64:{}",
                         timeunit_text(static_cast<const arrow::Time64Type&>(type).unit()));
    case Type::DURATION:
      return fmt::format("duration:{}",
                         timeunit_text(static_cast<const arrow::DurationType&>(type).unit()));
    case Type::FIXED_SIZE_BINARY:
      return fmt::format("fixed_size_binary:{}",
                         static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width());
    // The text keeps only the list kind and whether the item is a struct. The item type itself
    // lives in the child of the Field, which is why a list of int32 and a list of strings both
    // become list.
    case Type::LIST:
    case Type::LARGE_LIST: {
      const auto& item = *static_cast<const arrow::BaseListType&>(type).value_type();
      const char* base = type.id() == Type::LIST ? "list" : "large_list";
      return item.id() == Type::STRUCT ? std::string(base) + ".struct" : std::string(base);
    }
    case Type::FIXED_SIZE_LIST:
      return write_fixed_size_list(static_cast<const arrow::FixedSizeListType&>(type));
    case Type::STRUCT:
      return std::string("struct");
    case Type::DICTIONARY:
      return write_dictionary(static_cast<const arrow::DictionaryType&>(type));
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const arrow::DecimalType&>(type);
      // The bit width comes from the type id, so a 128-bit decimal with precision 10 and scale 2
      // gives decimal:128:10:2.
      return fmt::format("decimal:{}:{}:{}", type.id() == Type::DECIMAL128 ? 128 : 256,
                         dec.precision(), dec.scale());
    }
    // For a nested type the message names the inner type that failed, because the recursive call
    // builds it.
    default:
      return std::unexpected(Error::schema(unsupported(type)));
  }
}

// Cuts the text at each separator and keeps empty parts, so a::b gives three parts with an empty
// one in the middle. The result has at least one part even for empty text, which lets read_type
// use parts[0] unchecked. The parts are views into the input and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Parses one numeric part, with T setting the accepted range. The default location argument is
// evaluated at the call, so an error points at the reader that asked for the number and not at
// this helper.
template <typename T>
Result<T> parse_part(std::string_view text, Here loc = Here::current()) {
  std::string_view error;
  auto value = parse_int<T>(text, &error);
  if (!value) return std::unexpected(Error::schema(std::string(error), loc));
  return *value;
}

// Matches texts that stand for one fixed type, returning null when there is none. The table is
// built on the first call and its type objects are shared by later results. Time and duration
// entries list just the units that are valid for the type, so time32:us finds no match and is
// refused later by read_type.
std::shared_ptr<arrow::DataType> exact_type(std::string_view text) {
  static const std::pair<std::string_view, std::shared_ptr<arrow::DataType>> kExact[] = {
      {"null", arrow::null()},
      {"bool", arrow::boolean()},
      {"int8", arrow::int8()},
      {"int16", arrow::int16()},
      {"int32", arrow::int32()},
      {"int64", arrow::int64()},
      {"uint8", arrow::uint8()},
      {"uint16", arrow::uint16()},
      {"uint32", arrow::uint32()},
      {"uint64", arrow::uint64()},
      {"halffloat", arrow::float16()},
      {"float", arrow::float32()},
      {"double", arrow::float64()},
      {"date32:day", arrow::date32()},
      {"date64:ms", arrow::date64()},
      {"binary", arrow::binary()},
      {"large_binary", arrow::large_binary()},
      {"string", arrow::utf8()},
      {"large_string", arrow::large_utf8()},
      {"time32:s", arrow::time32(arrow::TimeUnit::SECOND)},
      {"time32:ms", arrow::time32(arrow::TimeUnit::MILLI)},
      {"time64:us", arrow::time64(arrow::TimeUnit::MICRO)},
      {"time64:ns", arrow::time64(arrow::TimeUnit::NANO)},
      {"duration:s", arrow::duration(arrow::TimeUnit::SECOND)},
      {"duration:ms", arrow::duration(arrow::TimeUnit::MILLI)},
      {"duration:us", arrow::duration(arrow::TimeUnit::MICRO)},
      {"duration:ns", arrow::duration(arrow::TimeUnit::NANO)},
  };
  for (const auto& [name, type] : kExact) {
    if (name == text) return type;
  }
  return nullptr;
}

// Declared ahead because the dictionary and fixed-size list readers call read_type for their
// nested types.
Result<std::shared_ptr<arrow::DataType>> read_type(std::string_view text);

Result<std::shared_ptr<arrow::DataType>> read_dictionary(std::string_view text,
                                                         const std::vector<std::string_view>& p) {
  // Four parts are the head, value, key and the trailing flag. A nested type that contains a colon
  // itself, as in dict:date32:day:int8:false, yields five parts and is refused here.
  if (p.size() != 4) {
    return std::unexpected(Error::schema(fmt::format("Unsupport dictionary type: {}", text)));
  }
  VRELL_ASSIGN_OR_RETURN(auto value, read_type(p[1]));
  VRELL_ASSIGN_OR_RETURN(auto key, read_type(p[2]));
  // Arrow refuses dictionaries whose keys are not integers.
  auto type = arrow::DictionaryType::Make(std::move(key), std::move(value));
  if (!type.ok()) {
    return std::unexpected(Error::schema(fmt::format("Unsupport dictionary type: {}", text)));
  }
  return *type;
}

Result<std::shared_ptr<arrow::DataType>> read_decimal(std::string_view text,
                                                      const std::vector<std::string_view>& p) {
  if (p.size() != 4) {
    return std::unexpected(Error::schema(fmt::format("Unsupport decimal type: {}", text)));
  }
  // The integer types bound the input before Arrow sees it: a precision of 300 does not fit uint8
  // and gives the integer parser's error, while 39 for a 128-bit decimal parses and is then
  // refused by Arrow. The scale is signed, so negative scales can be read.
  VRELL_ASSIGN_OR_RETURN(auto width, parse_part<std::int16_t>(p[1]));
  VRELL_ASSIGN_OR_RETURN(auto precision, parse_part<std::uint8_t>(p[2]));
  VRELL_ASSIGN_OR_RETURN(auto scale, parse_part<std::int8_t>(p[3]));
  arrow::Result<std::shared_ptr<arrow::DataType>> type;
  if (width == 128) {
    type = arrow::Decimal128Type::Make(precision, scale);
  } else if (width == 256) {
    type = arrow::Decimal256Type::Make(precision, scale);
  } else {
    return std::unexpected(
        Error::schema(fmt::format("Only Decimal128 and Decimal256 is supported. Found {}", width)));
  }
  // Arrow refuses precisions outside its range (1 to 38, 1 to 76).
  if (!type.ok()) {
    return std::unexpected(Error::schema(fmt::format("Unsupport decimal type: {}", text)));
  }
  return *type;
}

// Rebuilds the list from its item and size. The text holds no item name or nullability, so the
// rebuilt item is a nullable field named item.
Result<std::shared_ptr<arrow::DataType>> read_fixed_size_list(
    std::string_view text, const std::vector<std::string_view>& p) {
  auto unsupported_text = [&] {
    return std::unexpected(Error::schema(fmt::format("Unsupported logical type: {}", text)));
  };
  if (p.size() != 3) return unsupported_text();
  VRELL_ASSIGN_OR_RETURN(auto size, parse_part<std::int32_t>(p[2]));
  // A negative size makes no valid Arrow type.
  if (size < 0) return unsupported_text();
  // The extension name is no logical type of its own and read_type would refuse it, so it is
  // compared first.
  if (p[1] == vrell_arrow::bfloat16::kExtensionName) {
    return arrow::fixed_size_list(vrell_arrow::bfloat16::bfloat16_field("item", true), size);
  }
  VRELL_ASSIGN_OR_RETURN(auto item, read_type(p[1]));
  return arrow::fixed_size_list(arrow::field("item", std::move(item), true), size);
}

// The exact lookup has to come before the split: date32:day and duration:ms contain a colon but
// have no branch below. The remaining heads carry parameters, and each reader gets both the parts
// and the full text, which it needs for its error messages.
Result<std::shared_ptr<arrow::DataType>> read_type(std::string_view text) {
  if (auto exact = exact_type(text)) return exact;
  const auto parts = split(text, ':');
  const std::string_view head = parts[0];
  if (head == "dict") return read_dictionary(text, parts);
  if (head == "decimal") return read_decimal(text, parts);
  if (head == "timestamp") {
    // A bare timestamp or one with a colon in its zone has a part count other than three and ends
    // here.
    if (parts.size() != 3) {
      return std::unexpected(Error::schema(fmt::format("Unsupported timestamp type: {}", text)));
    }
    VRELL_ASSIGN_OR_RETURN(auto unit, parse_timeunit(parts[1]));
    const std::string tz = parts[2] == "-" ? std::string() : std::string(parts[2]);
    return arrow::timestamp(unit, tz);
  }
  if (head == "fixed_size_list") return read_fixed_size_list(text, parts);
  // A wrong part count or a width that Arrow refuses falls through to the general error below,
  // whereas a width that is no int32 returns the integer parser's error at once.
  if (head == "fixed_size_binary" && parts.size() == 2) {
    VRELL_ASSIGN_OR_RETURN(auto width, parse_part<std::int32_t>(parts[1]));
    auto type = arrow::FixedSizeBinaryType::Make(width);
    if (type.ok()) return *type;
  }
  // The list and struct texts end here too, since they do not name their members.
  // Field::try_data_type handles them before it calls to_arrow.
  return std::unexpected(Error::schema(fmt::format("Unsupported logical type: {}", text)));
}

}  // namespace

Result<LogicalType> LogicalType::from_arrow(const arrow::DataType& type) {
  VRELL_ASSIGN_OR_RETURN(auto text, write_type(type));
  return LogicalType(std::move(text));
}

Result<std::shared_ptr<arrow::DataType>> LogicalType::to_arrow() const { return read_type(text_); }

std::string LogicalType::debug() const {
  return "LogicalType(" + utils::debug_text::quote(text_) + ")";
}

// Units are case-sensitive. The error is of the Arrow kind, so a timestamp with a bad unit fails
// with a different kind than one with a bad part count.
Result<arrow::TimeUnit::type> parse_timeunit(std::string_view text) {
  if (text == "s") return arrow::TimeUnit::SECOND;
  if (text == "ms") return arrow::TimeUnit::MILLI;
  if (text == "us") return arrow::TimeUnit::MICRO;
  if (text == "ns") return arrow::TimeUnit::NANO;
  return std::unexpected(Error::arrow(fmt::format("Unsupported TimeUnit: {}", text)));
}

std::string_view timeunit_text(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "s";
    case arrow::TimeUnit::MILLI:
      return "ms";
    case arrow::TimeUnit::MICRO:
      return "us";
    case arrow::TimeUnit::NANO:
      return "ns";
  }
  // Reached only for a value outside the enumerators. With no default case, compilers can warn
  // when a new unit is left unhandled.
  return "?";
}

bool Dictionary::operator==(const Dictionary& other) const {
  // Both pointers are tested before Equals dereferences them.
  return values != nullptr && other.values != nullptr && values->Equals(*other.values);
}

std::string Dictionary::debug() const {
  namespace dt = utils::debug_text;
  dt::Node node = dt::record(
      "Dictionary",
      {{"offset", dt::leaf(std::to_string(offset))},
       {"length", dt::leaf(std::to_string(length))},
       {"values", values == nullptr ? dt::none() : dt::some(dt::leaf(values->ToString()))}});
  return dt::render(node, false);
}

}  // namespace vrell_core::datatypes
