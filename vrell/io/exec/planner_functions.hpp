#pragma once
// The names the planner adds to the query engine's SQL conversion: the context provider that
// resolves the engine's own function "_cast_list_f16" and refuses table references, and that
// function itself.
//
// CastListF16Udf ("_cast_list_f16"): converts a List or FixedSizeList of Float32 (or Float16)
// into the same list kind of Float16, keeping the item field's name and nullability (vector
// columns stored at half precision). Errors (the query engine's Execution kind): "cast_list_f16
// only supports FixedSizeList/List arguments", "cast_list_f16 only supports list of float32 or
// float16", "cast_list_f16 only supports array arguments"; a cast failure is an Arrow error.
//
// Thread-safety: both are immutable and may be shared.

#include <memory>
#include <string>

#include "platform/query/function.hpp"
#include "platform/query/sql_to_expr.hpp"

namespace vrell::io::exec::planner {

class CastListF16Udf final : public platform::query::UdfFunction {
 public:
  const std::string& name() const override { return name_; }
  const platform::query::Signature& signature() const override { return signature_; }
  platform::query::Result<std::shared_ptr<arrow::DataType>> return_type(
      const std::vector<std::shared_ptr<arrow::DataType>>& arg_types) const override;
  platform::query::Result<arrow::Datum> invoke(
      const std::vector<arrow::Datum>& args) const override;
  /// "CastListF16Udf { signature: Signature { type_signature: Any(1), volatility: Immutable } }".
  std::string debug() const override;

 private:
  std::string name_ = "_cast_list_f16";
  platform::query::Signature signature_{1, 1, platform::query::Volatility::kImmutable};
};

class VrellContextProvider final : public platform::query::ContextProvider {
 public:
  /// "_cast_list_f16" gives CastListF16Udf; every other name nothing.
  std::shared_ptr<const platform::query::ScalarFunction> get_function(
      std::string_view name) const override;
  /// NotImplemented "Attempt to reference inner table <name> not supported".
  platform::query::Result<void> get_table(const platform::sql::ObjectName& name) const override;
  const platform::query::ConfigOptions& options() const override { return options_; }

 private:
  platform::query::ConfigOptions options_;
};

}  // namespace vrell::io::exec::planner
