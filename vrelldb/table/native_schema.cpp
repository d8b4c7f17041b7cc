// Schema evolution of a native table: each change holds the write lock for its whole run and
// commits one version through the dataset's own operations.

#include <fmt/format.h>

#include "vrelldb/table/native_internal.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

Result<void> NativeTable::add_columns(vrell::dataset::NewColumnTransform transform,
                                      std::optional<std::vector<std::string>> read_columns) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  // Both arguments are handed over to the dataset, which changes in place under the guard; on
  // failure only the error is converted.
  auto added = guard->add_columns(std::move(transform), std::move(read_columns));
  if (!added) return std::unexpected(Error(std::move(added).error()));
  return {};
}

Result<void> NativeTable::alter_columns(std::vector<vrell::dataset::ColumnChange> changes) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  auto altered = guard->alter_columns(changes);
  if (!altered) return std::unexpected(Error(std::move(altered).error()));
  return {};
}

namespace {

// Works out the schema that is left after a drop: from a, b and c, dropping b leaves a and c. All
// names are checked first, so an unknown one gives an error that names it before anything is
// projected.
vrell_core::Result<vrell::dataset::Schema> remaining_schema(const vrell::dataset::Schema& schema,
                                                            const std::vector<std::string>& names) {
  using vrell_core::Error;
  for (const auto& name : names) {
    if (schema.field(name) == nullptr) {
      return std::unexpected(
          Error::invalid_input(fmt::format("Column {} does not exist in the dataset", name)));
    }
  }
  VRELL_ASSIGN_OR_RETURN(auto dropped, schema.project(std::span<const std::string>(names)));
  VRELL_ASSIGN_OR_RETURN(auto rest, schema.exclude(dropped));
  // Naming all the columns is refused here, so the Project operation never gets an empty schema.
  if (rest.fields.empty()) {
    return std::unexpected(Error::invalid_input("Cannot drop all columns from a dataset"));
  }
  return rest;
}

}  // namespace

Result<void> NativeTable::drop_columns(std::vector<std::string> columns) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  // Runs under the write guard, so the schema it starts from and the version given to the
  // transaction belong to the same manifest.
  auto rest = remaining_schema(guard->manifest->schema, columns);
  if (!rest) return std::unexpected(Error(std::move(rest).error()));
  // The operation carries the remaining schema, not the dropped names. This transaction holds no
  // new data.
  const auto transaction = vrell::dataset::transaction::Transaction::create(
      guard->manifest->version, vrell::dataset::transaction::operation::Project{std::move(*rest)},
      std::nullopt);
  // On success the guarded dataset already holds the new manifest when the lock is released.
  return internal::commit_into(*guard, transaction);
}

}  // namespace vrelldb::table
