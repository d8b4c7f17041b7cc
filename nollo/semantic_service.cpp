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

namespace {

constexpr std::string_view kTarget = "nollo";

Result<semantic::semantic::Semantic> initialize_semantic() {
  ZORV_ASSIGN_OR_RETURN(const std::string location,
                        vector_database_location(platform::dirs::data_dir()));
  ZORV_INFO(kTarget, "vrell path: {}", location);
  const std::filesystem::path* resources = RESOURCE_PATH.get();
  if (resources == nullptr) {
    return std::unexpected(Error("The resource directory has not been recorded"));
  }
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "initialize", [&] {
    return std::vector<platform::log::Field>{
        {"collection", location}, {"table_name", std::string(semantic::semantic::kTableName)}};
  });
  return semantic::semantic::Semantic::initialize(location, semantic::semantic::kTableName,
                                                  *resources);
}

}  // namespace

Result<std::string> vector_database_location(const std::optional<std::filesystem::path>& base_dir) {
  ZORV_ASSIGN_OR_RETURN(const std::string base, application_data_text(base_dir));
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
