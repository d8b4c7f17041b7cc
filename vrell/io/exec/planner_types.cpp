// CAST target types and function calls of the planner.

#include <fmt/format.h>

#include "platform/query/sql_to_expr.hpp"
#include "vrell/io/exec/planner_functions.hpp"
#include "vrell/io/exec/planner_internal.hpp"

namespace vrell::io::exec::planner {

namespace pq = platform::query;
namespace ps = platform::sql;
using vrell_core::Error;

namespace {

using Kind = ps::DataType::Kind;

// Used only as text in the error of parse_type, which does not consult it. A type added to or
// removed from the switch has to be changed here as well.
constexpr const char* kSupportedTypes =
    "[\"int [unsigned]\", \"tinyint [unsigned]\", \"smallint [unsigned]\", \"bigint [unsigned]\", "
    "\"float\", \"double\", \"string\", \"binary\", \"date\", \"timestamp(precision)\", "
    "\"datetime(precision)\", \"decimal(precision,scale)\", \"boolean\"]";

Result<arrow::TimeUnit::type> datetime_unit(const std::optional<std::uint64_t>& precision) {
  // TIMESTAMP or DATETIME without a number means microseconds. A given precision must map to an
  // Arrow time unit and is otherwise refused, not rounded to a nearby one.
  if (!precision) return arrow::TimeUnit::MICRO;
  if (auto unit = pq::time_unit_of_precision(*precision)) return *unit;
  return std::unexpected(
      Error::io(fmt::format("Unsupported datetime resolution: {}", ps::debug_optional(precision))));
}

// Both numbers must be written out: DECIMAL(10, 2) gives decimal128(10, 2), while DECIMAL and
// DECIMAL(10) are refused instead of being given a default scale.
Result<std::shared_ptr<arrow::DataType>> decimal(const ps::ExactNumberInfo& info) {
  if (info.kind != ps::ExactNumberInfo::Kind::kPrecisionAndScale) {
    return std::unexpected(
        Error::io(fmt::format("Must provide precision and scale for decimal: {}", info.debug())));
  }
  // Precision and scale are checked rather than truncated into a different type.
  if (info.precision < 1 || info.precision > 38 || info.scale < -128 || info.scale > 127) {
    return std::unexpected(Error::io(fmt::format(
        "Decimal precision must be between 1 and 38 and scale between -128 and 127, got "
        "DECIMAL({}, {})",
        info.precision, info.scale)));
  }
  return arrow::decimal128(static_cast<int32_t>(info.precision), static_cast<int32_t>(info.scale));
}

}  // namespace

// Maps an SQL type to the Arrow type of a cast. The integer kinds differ in width and sign, with
// INT and INTEGER both 32 bits wide; FLOAT is single and DOUBLE double precision.
Result<std::shared_ptr<arrow::DataType>> Planner::parse_type(const ps::DataType& type) const {
  switch (type.kind) {
    case Kind::kTinyInt:
      return arrow::int8();
    case Kind::kUnsignedTinyInt:
      return arrow::uint8();
    case Kind::kSmallInt:
      return arrow::int16();
    case Kind::kUnsignedSmallInt:
      return arrow::uint16();
    case Kind::kInt:
    case Kind::kInteger:
      return arrow::int32();
    case Kind::kUnsignedInt:
    case Kind::kUnsignedInteger:
      return arrow::uint32();
    case Kind::kBigInt:
      return arrow::int64();
    case Kind::kUnsignedBigInt:
      return arrow::uint64();
    case Kind::kFloat:
      return arrow::float32();
    case Kind::kDouble:
      return arrow::float64();
    case Kind::kBoolean:
      return arrow::boolean();
    case Kind::kString:
      return arrow::utf8();
    case Kind::kBinary:
      return arrow::binary();
    case Kind::kDate:
      return arrow::date32();
    case Kind::kDecimal:
      return decimal(type.number);
    case Kind::kDatetime: {
      VRELL_ASSIGN_OR_RETURN(auto unit, datetime_unit(type.length));
      return arrow::timestamp(unit);
    }
    case Kind::kTimestamp: {
      // The Arrow type built below has no time zone, so a requested one is refused here; otherwise
      // it would be lost unnoticed.
      if (type.timezone != ps::TimezoneInfo::kNone) {
        return std::unexpected(Error::io("Timezone not supported in timestamp"));
      }
      VRELL_ASSIGN_OR_RETURN(auto unit, datetime_unit(type.length));
      return arrow::timestamp(unit);
    }
    default:
      return std::unexpected(Error::io(fmt::format("Unsupported data type: {}. Supported types: {}",
                                                   type.debug(), kSupportedTypes)));
  }
}

// std::get throws std::bad_variant_access for any other node kind. The converter calls this only
// from its overload for function nodes, which keeps the requirement.
Result<Expr> Planner::parse_function(const ps::Expr& call) const {
  const auto& function = std::get<ps::node::Function>(call.node);
  // Handled ahead of the engine's conversion because the provider does not know this name:
  // is_valid(x) is rewritten to the same test that x IS NOT NULL produces.
  if (!function.name.parts.empty() && function.name.parts[0].value == "is_valid") {
    if (function.args.size() != 1) {
      return std::unexpected(
          Error::io(fmt::format("is_valid only support 1 args, got {}", function.args.size())));
    }
    const auto& arg = function.args[0];
    // Checked before arg.expr is dereferenced: a named argument or one that is not an expression,
    // such as the * in is_valid(*), ends here.
    if (arg.name || arg.kind != ps::node::FunctionArg::Kind::kExpr) {
      return std::unexpected(Error::io(fmt::format("Unsupported function args: {}", arg.debug())));
    }
    // This argument follows the planner's own rules for names and literals, whereas the arguments
    // of other functions are converted by the engine's sql_to_expr.
    VRELL_ASSIGN_OR_RETURN(auto operand, parse_sql_expr(*arg.expr));
    return pq::test(pq::TestKind::kIsNotNull, std::move(operand));
  }
  // Provider and context last for this call only. The function object the provider hands out is
  // the shared static instance, so it outlives both.
  const VrellContextProvider provider;
  pq::PlannerContext context;
  auto converted = pq::sql_to_expr(call, *schema_, provider, context);
  // Keeps the engine's message but reports it as an IO error, like the planner's other conversion
  // failures.
  if (!converted) return std::unexpected(Error::io(converted.error().to_string()));
  return std::move(*converted);
}

}  // namespace vrell::io::exec::planner
