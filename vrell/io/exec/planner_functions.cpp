/*
 * Supplies the planner's addition to the query engine's SQL conversion: a cast of float lists to
 * half precision, and the provider through which the conversion finds it by name. The announced
 * result type and the type used when the cast runs both come from f16_list_type, so they follow
 * one rule. One shared function instance serves every lookup.
 */
#include "vrell/io/exec/planner_functions.hpp"

#include "vrell/io/exec/planner_internal.hpp"
#include "vrell_arrow/cast.hpp"

namespace vrell::io::exec::planner {

namespace pq = platform::query;

namespace {

// Gives the Float16 counterpart of a list type: a fixed-size list of 128 Float32 items becomes a
// fixed-size list of 128 Float16 items. The callers word the refusal of other types differently,
// hence not_a_list.
pq::Result<std::shared_ptr<arrow::DataType>> f16_list_type(const arrow::DataType& type,
                                                           const char* not_a_list) {
  if (type.id() != arrow::Type::LIST && type.id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(pq::Error::execution(not_a_list));
  }
  const auto& item = type.field(0);
  const auto id = item->type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::HALF_FLOAT) {
    return std::unexpected(
        pq::Error::execution("cast_list_f16 only supports list of float32 or float16"));
  }
  auto f16_item = arrow::field(item->name(), arrow::float16(), item->nullable());
  if (type.id() == arrow::Type::LIST) return arrow::list(std::move(f16_item));
  return arrow::fixed_size_list(std::move(f16_item),
                                static_cast<const arrow::FixedSizeListType&>(type).list_size());
}

}  // namespace

pq::Result<std::shared_ptr<arrow::DataType>> CastListF16Udf::return_type(
    const std::vector<std::shared_ptr<arrow::DataType>>& arg_types) const {
  // Relies on the signature's single argument: at(0) throws std::out_of_range on an empty vector.
  return f16_list_type(*arg_types.at(0),
                       "cast_list_f16 only supports FixedSizeList/List arguments");
}

pq::Result<arrow::Datum> CastListF16Udf::invoke(const std::vector<arrow::Datum>& args) const {
  // A scalar argument is refused as well as a missing one.
  if (args.empty() || !args[0].is_array()) {
    return std::unexpected(pq::Error::execution("cast_list_f16 only supports array arguments"));
  }
  auto array = args[0].make_array();
  ZORV_ASSIGN_OR_RETURN(
      auto target, f16_list_type(*array->type(), "cast_list_f16 only supports array arguments"));
  auto cast = vrell_arrow::cast::cast_with_options(array, target);
  if (!cast.ok()) return std::unexpected(pq::Error::arrow(cast.status().ToString()));
  return arrow::Datum(*cast);
}

std::string CastListF16Udf::debug() const {
  return "CastListF16Udf { signature: " + signature_.debug() + " }";
}

std::shared_ptr<const pq::ScalarFunction> VrellContextProvider::get_function(
    std::string_view name) const {
  if (name == "_cast_list_f16") return internal::cast_list_f16();
  return nullptr;
}

pq::Result<void> VrellContextProvider::get_table(const platform::sql::ObjectName& name) const {
  return std::unexpected(pq::Error::not_implemented("Attempt to reference inner table " +
                                                    name.to_sql() + " not supported"));
}

std::shared_ptr<const pq::ScalarFunction> internal::cast_list_f16() {
  // Built on the first call, which C++ guarantees to be thread-safe for a local static; later
  // calls share that instance.
  static const auto f = std::make_shared<const CastListF16Udf>();
  return f;
}

}  // namespace vrell::io::exec::planner
