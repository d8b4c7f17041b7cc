#pragma once
// SQL data types as written in CAST targets and typed strings, with their SQL text and their
// debug form (the kind's name and its parameters, e.g. "Varchar(Some(20))",
// "Decimal(Precision(10))", "Timestamp(Some(3), WithTimeZone)").
//
// Thread-safety: plain values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::sql {

/// Precision and scale of DECIMAL / NUMERIC. Debug: "None", "Precision(10)",
/// "PrecisionAndScale(10, 2)".
struct ExactNumberInfo {
  enum class Kind : std::uint8_t { kNone, kPrecision, kPrecisionAndScale };
  Kind kind = Kind::kNone;
  std::uint64_t precision = 0;
  std::int64_t scale = 0;

  std::string debug() const;
};

/// Time-zone qualifier of TIME and TIMESTAMP. Debug: "None", "WithTimeZone", "WithoutTimeZone",
/// "Tz" (the TIMESTAMPTZ spelling).
enum class TimezoneInfo : std::uint8_t { kNone, kWithTimeZone, kWithoutTimeZone, kTz };

struct DataType {
  enum class Kind : std::uint8_t {
    kTinyInt,
    kUnsignedTinyInt,
    kSmallInt,
    kUnsignedSmallInt,
    kMediumInt,
    kUnsignedMediumInt,
    kInt,
    kUnsignedInt,
    kInteger,
    kUnsignedInteger,
    kBigInt,
    kUnsignedBigInt,
    kInt2,
    kInt4,
    kInt8,
    kFloat,
    kFloat4,
    kFloat8,
    kReal,
    kDouble,
    kDoublePrecision,
    kBoolean,
    kBool,
    kString,
    kVarchar,
    kChar,
    kText,
    kBinary,
    kVarbinary,
    kBlob,
    kBytea,
    kDate,
    kTime,
    kDatetime,
    kTimestamp,
    kInterval,
    kDecimal,
    kNumeric,
    kJson,
    kUuid,
    kArray,
    kCustom,
  };

  Kind kind = Kind::kInt;
  /// Display width, length or precision in parentheses, when written.
  std::optional<std::uint64_t> length;
  /// DECIMAL and NUMERIC.
  ExactNumberInfo number;
  /// TIME and TIMESTAMP.
  TimezoneInfo timezone = TimezoneInfo::kNone;
  /// ARRAY element type (absent for a bare ARRAY).
  std::shared_ptr<const DataType> element;
  /// kCustom: the type's name parts and modifiers in parentheses, as written.
  std::vector<std::string> custom_name;
  std::vector<std::string> modifiers;

  /// SQL text, e.g. "INT UNSIGNED", "DECIMAL(10,2)", "TIMESTAMP(3) WITH TIME ZONE".
  std::string to_sql() const;
  std::string debug() const;
};

/// "Some(5)" or "None".
std::string debug_optional(const std::optional<std::uint64_t>& value);

}  // namespace platform::sql
