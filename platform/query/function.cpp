/*
 * Connects ScalarFunction objects to Arrow's compute layer in both directions. Result types are
 * found by binding a trial call, without computing any data. A UdfFunction is wrapped as an Arrow
 * function whose kernel carries a pointer back to it; Arrow then calls resolve_output for the type
 * and exec_udf for the values. Errors are turned from Result into Status at that border.
 */
#include "platform/query/function.hpp"

#include <arrow/array/util.h>
#include <arrow/compute/initialize.h>
#include <arrow/compute/kernel.h>
#include <arrow/compute/registry.h>
#include <fmt/format.h>

namespace platform::query {

namespace cp = arrow::compute;

std::string Signature::debug() const {
  const char* v = volatility == Volatility::kImmutable ? "Immutable"
                  : volatility == Volatility::kStable  ? "Stable"
                                                       : "Volatile";
  const std::string type = min_args == max_args
                               ? fmt::format("Any({})", min_args)
                               : fmt::format("VariadicAny({}..{})", min_args, max_args);
  return fmt::format("Signature {{ type_signature: {}, volatility: {} }}", type, v);
}

Result<void> ensure_compute_initialized() {
  // Initialisation of a local static is thread-safe and runs once, so a failure is kept and
  // returned to later callers too.
  static const arrow::Status status = cp::Initialize();
  return to_result(status);
}

Result<DataTypePtr> bound_call_type(
    const std::function<Result<cp::Expression>(std::vector<cp::Expression>)>& make,
    const std::vector<DataTypePtr>& arg_types) {
  ZORV_TRY(ensure_compute_initialized());
  arrow::FieldVector fields;
  std::vector<cp::Expression> args;
  for (std::size_t i = 0; i < arg_types.size(); ++i) {
    // The field names serve just to tie each reference to its type: for two arguments the schema
    // is a0, a1 and the call is made over those names.
    fields.push_back(arrow::field(fmt::format("a{}", i), arg_types[i]));
    args.push_back(cp::field_ref(fmt::format("a{}", i)));
  }
  ZORV_ASSIGN_OR_RETURN(auto call, make(std::move(args)));
  QUERY_ARROW_ASSIGN_OR_RETURN(auto bound, call.Bind(*arrow::schema(fields)));
  return bound.type()->GetSharedPtr();
}

Result<DataTypePtr> arrow_call_type(const std::string& function,
                                    const std::vector<DataTypePtr>& arg_types) {
  return bound_call_type(
      [&](std::vector<cp::Expression> args) -> Result<cp::Expression> {
        return cp::call(function, std::move(args));
      },
      arg_types);
}

namespace {

struct UdfState final : cp::KernelState {
  explicit UdfState(const UdfFunction* f) : function(f) {}
  const UdfFunction* function;
};

// Valid just for kernels built by arrow_function(), which puts a UdfState in the kernel's data;
// the cast is unchecked.
const UdfFunction& udf_of(cp::KernelContext* ctx) {
  return *static_cast<const UdfState&>(*ctx->kernel()->data).function;
}

arrow::Result<arrow::TypeHolder> resolve_output(cp::KernelContext* ctx,
                                                const std::vector<arrow::TypeHolder>& types) {
  std::vector<DataTypePtr> args;
  for (const auto& t : types) args.push_back(t.GetSharedPtr());
  auto r = udf_of(ctx).return_type(args);
  if (!r) return to_status(r.error());
  return arrow::TypeHolder(std::move(*r));
}

arrow::Status exec_udf(cp::KernelContext* ctx, const cp::ExecSpan& span, cp::ExecResult* out) {
  std::vector<arrow::Datum> args;
  args.reserve(span.values.size());
  for (const auto& v : span.values) {
    if (v.is_scalar()) {
      args.emplace_back(v.scalar->GetSharedPtr());
    } else {
      args.emplace_back(v.array.ToArray());
    }
  }
  auto r = udf_of(ctx).invoke(args);
  if (!r) return to_status(r.error());
  // The kernel must yield an array of span.length rows, so a scalar is repeated: 5 over a span of
  // 3 becomes [5, 5, 5].
  if (r->is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(auto array, arrow::MakeArrayFromScalar(*r->scalar(), span.length));
    out->value = array->data();
  } else if (r->is_array()) {
    out->value = r->array();
  } else {
    return to_status(Error::internal(udf_of(ctx).name() + " returned neither array nor scalar"));
  }
  return arrow::Status::OK();
}

}  // namespace

Result<cp::Expression> UdfFunction::lower(std::vector<cp::Expression> args) const {
  return cp::call(name(), std::move(args));
}

std::shared_ptr<cp::Function> UdfFunction::arrow_function() const {
  const Signature& sig = signature();
  // A range such as {2, 3} becomes VarArgs(2), and the last input type then also covers the
  // further arguments.
  const bool varargs = sig.min_args != sig.max_args;
  const auto arity = varargs ? cp::Arity::VarArgs(static_cast<int>(sig.min_args))
                             : cp::Arity(static_cast<int>(sig.min_args));
  // The last argument marks the function as pure, which permits Arrow to fold calls over
  // constants; stable and volatile functions must not be folded.
  auto function = std::make_shared<cp::ScalarFunction>(
      name(), arity, cp::FunctionDoc::Empty(), nullptr, sig.volatility == Volatility::kImmutable);
  std::vector<cp::InputType> inputs(sig.min_args, cp::InputType::Any());
  cp::ScalarKernel kernel(
      cp::KernelSignature::Make(std::move(inputs), cp::OutputType(resolve_output), varargs),
      exec_udf);
  kernel.data = std::make_shared<UdfState>(this);
  // invoke() builds its own buffers and validity bitmap and exec_udf replaces the output with
  // them, so Arrow must neither preallocate memory nor ask for writes into slices of a larger
  // buffer.
  kernel.null_handling = cp::NullHandling::COMPUTED_NO_PREALLOCATE;
  kernel.mem_allocation = cp::MemAllocation::NO_PREALLOCATE;
  kernel.can_write_into_slices = false;
  if (!function->AddKernel(std::move(kernel)).ok()) return nullptr;
  return function;
}

}  // namespace platform::query
