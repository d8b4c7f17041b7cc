/*
 * Decides whether a failed read of a dataset version should be reported as the version's removal
 * or as the original error. read_error does the deciding, going from the cheap checks on the error
 * itself to a store lookup of the manifest, and read_failure converts its answer for the query
 * engine. The message text doubles as a recognition key, so it must come from
 * removed_version_message wherever it is built or searched for.
 */
#include "vrell/dataset/removed_version.hpp"

#include <fmt/format.h>

#include <optional>

#include "vrell_query/error.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset {

using vrell_core::Error;
using vrell_core::error::Condition;

namespace {

// Whether the manifest of the dataset's version is gone; none when that cannot be told.
std::optional<bool> manifest_gone(const Dataset& dataset) {
  // A dataset without a store or manifest gives nothing to look up, which counts as unknown rather
  // than gone.
  if (!dataset.object_store || !dataset.manifest) return std::nullopt;
  auto path = dataset.commit_handler
                  ? dataset.commit_handler->resolve_version(dataset.base, dataset.manifest->version,
                                                            dataset.object_store->inner)
                  : Result<Path>(vrell_table::io::commit::manifest_path(dataset.base,
                                                                        dataset.manifest->version));
  if (!path) return std::nullopt;
  auto present = dataset.object_store->exists(*path);
  if (!present) return std::nullopt;
  return !*present;
}

}  // namespace

std::string removed_version_message(std::uint64_t version) {
  return fmt::format("version {} was removed by a cleanup while it was read; open the table again",
                     version);
}

Error removed_version_error(std::uint64_t version, vrell_core::error::Here loc) {
  return Error::io(removed_version_message(version), loc).with_condition(Condition::kVersionRemoved);
}

bool is_removed_version(const Error& error) {
  return error.condition() == Condition::kVersionRemoved;
}

Error read_error(const Dataset& dataset, Error error) {
  // Returning early keeps an already translated error unchanged, so passing one through twice is
  // harmless.
  if (!dataset.manifest || is_removed_version(error)) return error;
  const std::uint64_t version = dataset.manifest->version;
  // Decided by a node where the read failed, and carried here as the plan's text.
  if (error.to_string().find(removed_version_message(version)) != std::string::npos) {
    // Building the error anew restores the condition that was lost when it travelled as text.
    return removed_version_error(version);
  }
  if (error.condition() != Condition::kMissingFile) return error;
  // An unknown answer differs from true as well, so a failed lookup keeps the original error.
  if (manifest_gone(dataset) != std::optional<bool>(true)) return error;
  return removed_version_error(version);
}

platform::query::Error read_failure(const Dataset& dataset, Error error) {
  return vrell_query::to_query_error(read_error(dataset, std::move(error)));
}

}  // namespace vrell::dataset
