/*
 * Opens the vector table and builds the semantic service over it, both on demand. get_semantic
 * fills SEMANTIC through initialize_semantic, which takes its table from get_vector_table, so
 * asking for the service fills VECTOR_TABLE too, while asking for the table alone leaves SEMANTIC
 * empty. The service needs RESOURCE_PATH to be set first; the table needs only the data directory.
 */
#include "nollo/semantic_service.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/utf8.hpp"

namespace nollo {

OnceCell<semantic::semantic::Semantic> SEMANTIC;
OnceCell<std::shared_ptr<vrelldb::table::Table>> VECTOR_TABLE;

namespace {

constexpr std::string_view kTarget = "nollo";

Result<std::shared_ptr<vrelldb::table::Table>> open_process_table() {
  ZORV_ASSIGN_OR_RETURN(const std::string location,
                        vector_database_location(platform::dirs::data_dir()));
  ZORV_INFO(kTarget, "vrell path: {}", location);
  return semantic::semantic::open_vector_table(location, semantic::semantic::kTableName);
}

Result<semantic::semantic::Semantic> initialize_semantic() {
  // Checked before the table is asked for, so a call that comes too early creates no folder and
  // opens no database.
  const std::filesystem::path* resources = RESOURCE_PATH.get();
  if (resources == nullptr) {
    return std::unexpected(Error("The resource directory has not been recorded"));
  }
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "initialize", [&] {
    return std::vector<platform::log::Field>{
        {"table_name", std::string(semantic::semantic::kTableName)}};
  });
  // Goes through the cell, not open_process_table, so a table opened earlier is reused. If the
  // model then fails, the table stays open for the next try.
  ZORV_ASSIGN_OR_RETURN(auto table, get_vector_table());
  return semantic::semantic::Semantic::with_table(std::move(table), *resources);
}

}  // namespace

Result<std::shared_ptr<vrelldb::table::Table>> get_vector_table() {
  auto table = VECTOR_TABLE.get_or_try_init(open_process_table);
  if (!table) return std::unexpected(std::move(table).error());
  return **table;
}

Result<std::string> vector_database_location(const std::optional<std::filesystem::path>& base_dir) {
  ZORV_ASSIGN_OR_RETURN(const std::string base, application_data_text(base_dir));
  // With a base of "/data" the location is "/data/zorv".
  const std::string location = base + "/zorv";
  ZORV_TRY(create_folder(location));
  return location;
}

Result<const semantic::semantic::Semantic*> get_semantic() {
  auto service = SEMANTIC.get_or_try_init(initialize_semantic);
  if (!service) return std::unexpected(std::move(service).error());
  return *service;
}

}  // namespace nollo
