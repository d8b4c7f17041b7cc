/*
 * Turns a DataType into two texts: the SQL spelling and a debug form that exposes its kind and
 * parameters. Both look the kind up in one table, kKinds, and then add what the table cannot hold,
 * such as length, precision, time zone or array element. Custom types and arrays are built from
 * their own fields instead, and arrays recurse into their element type. Nothing here changes a
 * DataType, so the calls can come in any order.
 */
#include "platform/sql/data_type.hpp"

#include <fmt/format.h>

#include <array>

namespace platform::sql {

namespace {

using Kind = DataType::Kind;

// How each kind is written and shown. `has_length` kinds show their optional length in the debug
// form ("Int(None)"); the others show their name alone ("Double").
struct KindInfo {
  Kind kind;
  // Unsigned kinds hold the plain name here, because to_sql() adds " UNSIGNED" itself after any
  // length.
  const char* sql;
  const char* debug;
  bool has_length;
};

// Rows are found by kind, so their order is free except for the last: info() falls back to the
// final row, which has to stay kCustom. Its SQL name is empty because to_sql() builds custom names
// from custom_name.
constexpr std::array kKinds = {
    KindInfo{Kind::kTinyInt, "TINYINT", "TinyInt", true},
    KindInfo{Kind::kUnsignedTinyInt, "TINYINT", "UnsignedTinyInt", true},
    KindInfo{Kind::kSmallInt, "SMALLINT", "SmallInt", true},
    KindInfo{Kind::kUnsignedSmallInt, "SMALLINT", "UnsignedSmallInt", true},
    KindInfo{Kind::kMediumInt, "MEDIUMINT", "MediumInt", true},
    KindInfo{Kind::kUnsignedMediumInt, "MEDIUMINT", "UnsignedMediumInt", true},
    KindInfo{Kind::kInt, "INT", "Int", true},
    KindInfo{Kind::kUnsignedInt, "INT", "UnsignedInt", true},
    KindInfo{Kind::kInteger, "INTEGER", "Integer", true},
    KindInfo{Kind::kUnsignedInteger, "INTEGER", "UnsignedInteger", true},
    KindInfo{Kind::kBigInt, "BIGINT", "BigInt", true},
    KindInfo{Kind::kUnsignedBigInt, "BIGINT", "UnsignedBigInt", true},
    KindInfo{Kind::kInt2, "INT2", "Int2", true},
    KindInfo{Kind::kInt4, "INT4", "Int4", true},
    KindInfo{Kind::kInt8, "INT8", "Int8", true},
    KindInfo{Kind::kFloat, "FLOAT", "Float", true},
    KindInfo{Kind::kFloat4, "FLOAT4", "Float4", false},
    KindInfo{Kind::kFloat8, "FLOAT8", "Float8", false},
    KindInfo{Kind::kReal, "REAL", "Real", false},
    KindInfo{Kind::kDouble, "DOUBLE", "Double", false},
    KindInfo{Kind::kDoublePrecision, "DOUBLE PRECISION", "DoublePrecision", false},
    KindInfo{Kind::kBoolean, "BOOLEAN", "Boolean", false},
    KindInfo{Kind::kBool, "BOOL", "Bool", false},
    KindInfo{Kind::kString, "STRING", "String", true},
    KindInfo{Kind::kVarchar, "VARCHAR", "Varchar", true},
    KindInfo{Kind::kChar, "CHAR", "Char", true},
    KindInfo{Kind::kText, "TEXT", "Text", false},
    KindInfo{Kind::kBinary, "BINARY", "Binary", true},
    KindInfo{Kind::kVarbinary, "VARBINARY", "Varbinary", true},
    KindInfo{Kind::kBlob, "BLOB", "Blob", true},
    KindInfo{Kind::kBytea, "BYTEA", "Bytea", false},
    KindInfo{Kind::kDate, "DATE", "Date", false},
    KindInfo{Kind::kTime, "TIME", "Time", false},
    KindInfo{Kind::kDatetime, "DATETIME", "Datetime", true},
    KindInfo{Kind::kTimestamp, "TIMESTAMP", "Timestamp", false},
    KindInfo{Kind::kInterval, "INTERVAL", "Interval", false},
    KindInfo{Kind::kDecimal, "DECIMAL", "Decimal", false},
    KindInfo{Kind::kNumeric, "NUMERIC", "Numeric", false},
    KindInfo{Kind::kJson, "JSON", "JSON", false},
    KindInfo{Kind::kUuid, "UUID", "Uuid", false},
    KindInfo{Kind::kArray, "ARRAY", "Array", false},
    KindInfo{Kind::kCustom, "", "Custom", false},
};

// Linear search by kind. The reference points into the static table, so callers may keep it. A
// kind without a row gets the kCustom row, which would print an empty SQL name and "Custom" in
// debug text.
const KindInfo& info(Kind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds.back();
}

// A new unsigned kind has to be added here as well as to the table; otherwise to_sql() prints it
// exactly like its signed twin.
bool is_unsigned(Kind kind) {
  return kind == Kind::kUnsignedTinyInt || kind == Kind::kUnsignedSmallInt ||
         kind == Kind::kUnsignedMediumInt || kind == Kind::kUnsignedInt ||
         kind == Kind::kUnsignedInteger || kind == Kind::kUnsignedBigInt;
}

const char* timezone_debug(TimezoneInfo tz) {
  switch (tz) {
    case TimezoneInfo::kWithTimeZone:
      return "WithTimeZone";
    case TimezoneInfo::kWithoutTimeZone:
      return "WithoutTimeZone";
    case TimezoneInfo::kTz:
      return "Tz";
    case TimezoneInfo::kNone:
      break;
  }
  return "None";
}

// The separator goes only between parts: no parts give an empty string, and one part comes back
// unchanged.
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// A present zero stays distinct from an absent value: 0 gives "Some(0)", not "None".
std::string debug_optional(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The kind decides which fields are read, so precision and scale have no effect on the text while
// it is kNone.
std::string ExactNumberInfo::debug() const {
  switch (kind) {
    case Kind::kPrecision:
      return fmt::format("Precision({})", precision);
    case Kind::kPrecisionAndScale:
      return fmt::format("PrecisionAndScale({}, {})", precision, scale);
    case Kind::kNone:
      break;
  }
  return "None";
}

// The suffixes are appended in a fixed order: length, precision and scale, UNSIGNED, time zone.
// For example, kUnsignedInt with length 10 grows from "INT" to "INT(10)" to "INT(10) UNSIGNED".
std::string DataType::to_sql() const {
  if (kind == Kind::kCustom) {
    std::string out = join(custom_name, ".");
    // Without modifiers the parentheses are left out too: parts {"a", "b"} give "a.b", and
    // modifiers {"4", "2"} make it "a.b(4, 2)".
    if (!modifiers.empty()) out += "(" + join(modifiers, ", ") + ")";
    return out;
  }
  // Each array level adds one pair of brackets after its element's text, so an array of arrays of
  // kInt gives "INT[][]". A null element is the bare form and must not be dereferenced.
  if (kind == Kind::kArray) return element ? element->to_sql() + "[]" : std::string("ARRAY");
  if (kind == Kind::kTimestamp && timezone == TimezoneInfo::kTz) return "TIMESTAMPTZ";
  std::string out = info(kind).sql;
  if (length) out += fmt::format("({})", *length);
  if (kind == Kind::kDecimal || kind == Kind::kNumeric) {
    if (number.kind == ExactNumberInfo::Kind::kPrecision)
      out += fmt::format("({})", number.precision);
    if (number.kind == ExactNumberInfo::Kind::kPrecisionAndScale) {
      // No space after the comma here, unlike the debug form: "DECIMAL(10,2)" against
      // "PrecisionAndScale(10, 2)".
      out += fmt::format("({},{})", number.precision, number.scale);
    }
  }
  if (is_unsigned(kind)) out += " UNSIGNED";
  if (timezone == TimezoneInfo::kWithTimeZone) out += " WITH TIME ZONE";
  if (timezone == TimezoneInfo::kWithoutTimeZone) out += " WITHOUT TIME ZONE";
  return out;
}

// Kinds handled in the switch never reach the has_length test at the end, so that flag has no
// effect for them. A kTimestamp with nothing set still shows both parameters: "Timestamp(None,
// None)".
std::string DataType::debug() const {
  const KindInfo& k = info(kind);
  switch (kind) {
    case Kind::kTime:
    case Kind::kTimestamp:
      return fmt::format("{}({}, {})", k.debug, debug_optional(length), timezone_debug(timezone));
    case Kind::kDecimal:
    case Kind::kNumeric:
      return fmt::format("{}({})", k.debug, number.debug());
    case Kind::kArray:
      // The element's own debug text is nested inside, so an array of plain kInt gives
      // "Array(Some(Int(None)))".
      return element ? fmt::format("Array(Some({}))", element->debug())
                     : std::string("Array(None)");
    case Kind::kCustom:
      // The square brackets stay even when there are no modifiers: "Custom(a.b, [])".
      return fmt::format("Custom({}, [{}])", join(custom_name, "."), join(modifiers, ", "));
    default:
      break;
  }
  return k.has_length ? fmt::format("{}({})", k.debug, debug_optional(length)) : k.debug;
}

}  // namespace platform::sql
