// The built-in scalar functions: SQL names mapped onto Arrow compute functions.

#include <arrow/compute/api_scalar.h>
#include <fmt/format.h>

#include <array>
#include <string>

#include "platform/query/function.hpp"

namespace platform::query {

namespace cp = arrow::compute;

namespace {

// How a call is turned into an Arrow call: as it stands, with rounding options, or with an extra
// separator argument and join options.
enum class Lowering : std::uint8_t { kPlain, kRound, kConcat };

// One table row. The names must be string literals or otherwise outlive the row, since just the
// pointers are kept.
struct BuiltinSpec {
  const char* name;
  const char* arrow_name;
  std::size_t min_args;
  std::size_t max_args;
  Lowering lowering = Lowering::kPlain;
};

// The upper argument bound for the variadic rows, so concat and coalesce declare 1 to 1024
// arguments.
constexpr std::size_t kMany = 1024;

// Registered from data: one row per SQL name.
constexpr std::array kBuiltins = {
    BuiltinSpec{"abs", "abs", 1, 1},
    BuiltinSpec{"acos", "acos", 1, 1},
    BuiltinSpec{"asin", "asin", 1, 1},
    BuiltinSpec{"atan", "atan", 1, 1},
    BuiltinSpec{"atan2", "atan2", 2, 2},
    BuiltinSpec{"cos", "cos", 1, 1},
    BuiltinSpec{"exp", "exp", 1, 1},
    BuiltinSpec{"ln", "ln", 1, 1},
    BuiltinSpec{"log10", "log10", 1, 1},
    BuiltinSpec{"log2", "log2", 1, 1},
    BuiltinSpec{"power", "power", 2, 2},
    BuiltinSpec{"pow", "power", 2, 2},
    BuiltinSpec{"round", "round", 1, 1, Lowering::kRound},
    BuiltinSpec{"signum", "sign", 1, 1},
    BuiltinSpec{"sin", "sin", 1, 1},
    BuiltinSpec{"sqrt", "sqrt", 1, 1},
    BuiltinSpec{"tan", "tan", 1, 1},
    BuiltinSpec{"trunc", "trunc", 1, 1},
    BuiltinSpec{"isnan", "is_nan", 1, 1},
    BuiltinSpec{"lower", "utf8_lower", 1, 1},
    BuiltinSpec{"upper", "utf8_upper", 1, 1},
    BuiltinSpec{"length", "utf8_length", 1, 1},
    BuiltinSpec{"char_length", "utf8_length", 1, 1},
    BuiltinSpec{"character_length", "utf8_length", 1, 1},
    BuiltinSpec{"octet_length", "binary_length", 1, 1},
    BuiltinSpec{"ltrim", "utf8_ltrim_whitespace", 1, 1},
    BuiltinSpec{"rtrim", "utf8_rtrim_whitespace", 1, 1},
    BuiltinSpec{"btrim", "utf8_trim_whitespace", 1, 1},
    BuiltinSpec{"reverse", "utf8_reverse", 1, 1},
    BuiltinSpec{"concat", "binary_join_element_wise", 1, kMany, Lowering::kConcat},
    BuiltinSpec{"coalesce", "coalesce", 1, kMany},
    BuiltinSpec{"array_length", "list_value_length", 1, 1},
    BuiltinSpec{"year", "year", 1, 1},
    BuiltinSpec{"month", "month", 1, 1},
    BuiltinSpec{"day", "day", 1, 1},
    BuiltinSpec{"hour", "hour", 1, 1},
    BuiltinSpec{"minute", "minute", 1, 1},
    BuiltinSpec{"second", "second", 1, 1},
};

// Serves every row of the table. It leaves arrow_function() at its null default because the
// kernels are in Arrow's own registry already.
class ArrowBuiltin final : public ScalarFunction {
 public:
  // Volatility is not given, so it takes the Signature default, kImmutable.
  explicit ArrowBuiltin(const BuiltinSpec& spec)
      : spec_(spec), name_(spec.name), signature_{spec.min_args, spec.max_args} {}

  const std::string& name() const override { return name_; }
  const Signature& signature() const override { return signature_; }

  Result<cp::Expression> lower(std::vector<cp::Expression> args) const override {
    switch (spec_.lowering) {
      case Lowering::kRound:
        // Rounds to zero decimals with ties away from zero: 2.5 gives 3 and -2.5 gives -3. Arrow's
        // default mode would send ties to the even neighbour, giving 2 and -2.
        return cp::call(spec_.arrow_name, std::move(args),
                        cp::RoundOptions(0, cp::RoundMode::HALF_TOWARDS_INFINITY));
      case Lowering::kConcat:
        // SQL concat skips nulls; the last argument of the Arrow function is the separator.
        args.push_back(cp::literal(""));
        // Without SKIP, Arrow's default makes the whole result null as soon as one argument is
        // null. The separator has to be appended after the caller's arguments, so concat(x)
        // reaches Arrow with two.
        return cp::call(spec_.arrow_name, std::move(args), cp::JoinOptions(cp::JoinOptions::SKIP));
      case Lowering::kPlain:
        break;
    }
    return cp::call(spec_.arrow_name, std::move(args));
  }

  // Binds the very expression that lower() builds, so the reported type accounts for the options
  // and the added separator and cannot drift from what is evaluated.
  Result<DataTypePtr> return_type(const std::vector<DataTypePtr>& arg_types) const override {
    return bound_call_type(
        [this](std::vector<cp::Expression> args) { return lower(std::move(args)); }, arg_types);
  }

 private:
  BuiltinSpec spec_;
  std::string name_;
  Signature signature_;
};

}  // namespace

std::shared_ptr<const ScalarFunction> builtin_function(std::string_view name) {
  // Has to be answered before the scan, as regexp_match is a UDF without a table row.
  if (name == "regexp_match") return regexp_match_function();
  for (const auto& spec : kBuiltins) {
    // Each hit makes a new object holding a copy of the row; aliases such as pow and power give
    // distinct objects that call the same Arrow function.
    if (name == spec.name) return std::make_shared<ArrowBuiltin>(spec);
  }
  return nullptr;
}

}  // namespace platform::query
