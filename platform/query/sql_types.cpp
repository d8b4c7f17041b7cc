// The engine's mapping of SQL types onto Arrow types.

#include <fmt/format.h>

#include "platform/query/sql_to_expr.hpp"

namespace platform::query {

namespace {

using Kind = sql::DataType::Kind;

// A missing precision means nanoseconds, so TIMESTAMP and TIMESTAMP(9) give the same unit. A
// precision without a matching unit is a Plan error and is not rounded to a neighbour:
// TIMESTAMP(4) fails.
Result<arrow::TimeUnit::type> time_unit(const std::optional<std::uint64_t>& precision) {
  if (!precision) return arrow::TimeUnit::NANO;
  if (auto unit = time_unit_of_precision(*precision)) return *unit;
  return std::unexpected(Error::plan(fmt::format("Unsupported time precision: {}", *precision)));
}

// The starting values stand when the type names neither precision nor scale: DECIMAL becomes
// decimal128(38, 10), DECIMAL(12) becomes (12, 0) and DECIMAL(12, 2) stays (12, 2).
Result<DataTypePtr> decimal(const sql::ExactNumberInfo& info) {
  std::uint64_t p = 38;
  std::int64_t s = 10;
  if (info.kind == sql::ExactNumberInfo::Kind::kPrecision) {
    p = info.precision;
    s = 0;
  } else if (info.kind == sql::ExactNumberInfo::Kind::kPrecisionAndScale) {
    p = info.precision;
    s = info.scale;
  }
  // The range is checked on the 64-bit values, before the casts below: a precision of 4294967306
  // would otherwise narrow to 10 and pass. The upper bound on p is tested first, so the signed
  // comparison with s only sees a p that fits. Negative scales down to -128 are accepted, while
  // DECIMAL(5, 7) fails because its scale exceeds its precision.
  if (p < 1 || p > 38 || s < -128 || s > 127 || s > static_cast<std::int64_t>(p)) {
    return std::unexpected(Error::plan(
        fmt::format("Decimal(precision = {}, scale = {}) is out of range: precision must be 1 to "
                    "38 and scale at most the precision",
                    p, s)));
  }
  return arrow::decimal128(static_cast<int32_t>(p), static_cast<int32_t>(s));
}

}  // namespace

std::optional<arrow::TimeUnit::type> time_unit_of_precision(std::uint64_t precision) {
  switch (precision) {
    case 0:
      return arrow::TimeUnit::SECOND;
    case 3:
      return arrow::TimeUnit::MILLI;
    case 6:
      return arrow::TimeUnit::MICRO;
    case 9:
      return arrow::TimeUnit::NANO;
    default:
      return std::nullopt;
  }
}

Result<DataTypePtr> sql_type_to_arrow(const sql::DataType& type) {
  switch (type.kind) {
    case Kind::kTinyInt:
      return arrow::int8();
    case Kind::kUnsignedTinyInt:
      return arrow::uint8();
    case Kind::kSmallInt:
    case Kind::kInt2:
      return arrow::int16();
    case Kind::kUnsignedSmallInt:
      return arrow::uint16();
    // Arrow has no 24-bit integer, so the medium kinds widen to 32 bits.
    case Kind::kMediumInt:
    case Kind::kInt:
    case Kind::kInteger:
    case Kind::kInt4:
      return arrow::int32();
    case Kind::kUnsignedMediumInt:
    case Kind::kUnsignedInt:
    case Kind::kUnsignedInteger:
      return arrow::uint32();
    case Kind::kBigInt:
    // The digit counts bytes here, as in kInt2, kInt4, kFloat4 and kFloat8, so this is the 64-bit
    // type and not arrow::int8().
    case Kind::kInt8:
      return arrow::int64();
    case Kind::kUnsignedBigInt:
      return arrow::uint64();
    case Kind::kFloat:
      // The length counts binary digits, and a 32-bit float holds 24 of them: FLOAT(24) is
      // float32, FLOAT(25) is float64, and FLOAT without a length is float32.
      return type.length && *type.length > 24 ? arrow::float64() : arrow::float32();
    case Kind::kFloat4:
    case Kind::kReal:
      return arrow::float32();
    case Kind::kFloat8:
    case Kind::kDouble:
    case Kind::kDoublePrecision:
      return arrow::float64();
    case Kind::kBoolean:
    case Kind::kBool:
      return arrow::boolean();
    // A declared length is dropped, so VARCHAR(10) and TEXT give the same type.
    case Kind::kString:
    case Kind::kVarchar:
    case Kind::kChar:
    case Kind::kText:
      return arrow::utf8();
    case Kind::kBinary:
    case Kind::kVarbinary:
    case Kind::kBlob:
    case Kind::kBytea:
      return arrow::binary();
    case Kind::kDate:
      return arrow::date32();
    case Kind::kTime:
      // Unlike the timestamps below, the precision is not read: TIME(3) is also in nanoseconds.
      return arrow::time64(arrow::TimeUnit::NANO);
    case Kind::kDatetime:
    case Kind::kTimestamp: {
      ZORV_ASSIGN_OR_RETURN(auto unit, time_unit(type.length));
      const bool zoned = type.timezone == sql::TimezoneInfo::kWithTimeZone ||
                         type.timezone == sql::TimezoneInfo::kTz;
      return arrow::timestamp(unit, zoned ? "+00:00" : "");
    }
    case Kind::kDecimal:
    case Kind::kNumeric:
      return decimal(type.number);
    default:
      return std::unexpected(Error::not_implemented("Unsupported SQL type " + type.to_sql()));
  }
}

}  // namespace platform::query
