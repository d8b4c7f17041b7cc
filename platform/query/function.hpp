#pragma once
// Scalar functions of logical expressions. A call names a ScalarFunction, which says how many
// arguments it takes, what it returns for given argument types and how it lowers to an Arrow
// expression. Built-in functions map onto Arrow compute functions (builtin_function()); functions
// Arrow lacks are UdfFunctions, whose invoke() runs as the kernel of an Arrow function that plan
// evaluation registers in a registry of its own (PhysicalExpr), never in Arrow's global one.
//
// Thread-safety: functions are immutable and shared.

#include <arrow/compute/expression.h>
#include <arrow/compute/function.h>
#include <arrow/datum.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/query/error.hpp"
#include "platform/query/stream.hpp"

namespace platform::query {

enum class Volatility : std::uint8_t { kImmutable, kStable, kVolatile };

/// Accepted arguments: between min_args and max_args of any type.
struct Signature {
  std::size_t min_args = 1;
  std::size_t max_args = 1;
  Volatility volatility = Volatility::kImmutable;

  /// "Signature { type_signature: Any(1), volatility: Immutable }"; VariadicAny for a range.
  std::string debug() const;
};

class ScalarFunction {
 public:
  virtual ~ScalarFunction() = default;

  virtual const std::string& name() const = 0;
  virtual const Signature& signature() const = 0;
  /// The result type for arguments of these types.
  [[nodiscard]] virtual Result<DataTypePtr> return_type(
      const std::vector<DataTypePtr>& arg_types) const = 0;
  /// The Arrow expression of a call over these lowered arguments.
  [[nodiscard]] virtual Result<arrow::compute::Expression> lower(
      std::vector<arrow::compute::Expression> args) const = 0;
  /// For functions Arrow lacks: the Arrow function that evaluates calls (named as lower() calls
  /// it), to be registered in the evaluating registry. Null for Arrow's own functions.
  virtual std::shared_ptr<arrow::compute::Function> arrow_function() const { return nullptr; }
  virtual std::string debug() const { return name(); }
};

/// A function computed by invoke() on columnar values; lowers to a call of its own name.
class UdfFunction : public ScalarFunction {
 public:
  /// Runs the function. Arguments are arrays of one length or scalars; the result may be a
  /// scalar (broadcast to the batch length).
  [[nodiscard]] virtual Result<arrow::Datum> invoke(
      const std::vector<arrow::Datum>& args) const = 0;

  Result<arrow::compute::Expression> lower(
      std::vector<arrow::compute::Expression> args) const override;
  /// A new Arrow function whose kernel calls invoke() on this object; it holds a plain pointer,
  /// so this function must outlive it (PhysicalExpr keeps both).
  std::shared_ptr<arrow::compute::Function> arrow_function() const override;
};

/// The built-in function of that SQL name (matched exactly, lower case), or null.
std::shared_ptr<const ScalarFunction> builtin_function(std::string_view name);

/// The function behind the % operator (Arrow has no remainder kernel).
std::shared_ptr<const ScalarFunction> remainder_function();

/// regexp_match(text, pattern [, flags]): the capture groups of the first match as a list of
/// strings (the whole match when the pattern has no group), null when nothing matches.
std::shared_ptr<const ScalarFunction> regexp_match_function();

/// The type of the Arrow expression `make(args)` when args are field references of these types,
/// bound by Arrow's dispatch rules with Arrow's own registry.
[[nodiscard]] Result<DataTypePtr> bound_call_type(
    const std::function<
        Result<arrow::compute::Expression>(std::vector<arrow::compute::Expression>)>& make,
    const std::vector<DataTypePtr>& arg_types);

/// bound_call_type of a plain call of the Arrow function `function`.
[[nodiscard]] Result<DataTypePtr> arrow_call_type(const std::string& function,
                                                  const std::vector<DataTypePtr>& arg_types);

/// Registers Arrow's compute kernels once per process; later calls return the first outcome.
[[nodiscard]] Result<void> ensure_compute_initialized();

}  // namespace platform::query
