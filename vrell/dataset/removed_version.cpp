#include "vrell/dataset/removed_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "vrell_table/io/commit.hpp"

namespace vrell::dataset {

using vrell_core::Error;
using vrell_core::error::ErrorKind;

namespace {

// The removed-version error's text around its version number.
constexpr std::string_view kRemovedPrefix = "version ";
constexpr std::string_view kRemovedSuffix =
    " was removed by a cleanup while it was read; open the table again";

// How a missing file shows in an error's text once the query engine has carried it as text: the
// engine's NotFound, the object store's and a dataset's missing-path texts, the system's ENOENT.
constexpr std::array<std::string_view, 3> kMissingTexts = {"ot found: ", "was not found",
                                                           "No such file or directory"};

bool tells_of_missing_file(const Error& error, const std::string& text) {
  if (error.kind() == ErrorKind::NotFound || error.kind() == ErrorKind::DatasetNotFound) {
    return true;
  }
  for (const auto marker : kMissingTexts) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Whether the manifest of the dataset's version is gone; none when that cannot be told.
std::optional<bool> manifest_gone(const Dataset& dataset) {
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
  return fmt::format("{}{}{}", kRemovedPrefix, version, kRemovedSuffix);
}

bool is_removed_version(const Error& error) {
  if (error.kind() != ErrorKind::IO) return false;
  const std::string text = error.message();
  const std::string_view message = text;
  if (!message.starts_with(kRemovedPrefix) || !message.ends_with(kRemovedSuffix)) return false;
  const std::string_view number = message.substr(
      kRemovedPrefix.size(), message.size() - kRemovedPrefix.size() - kRemovedSuffix.size());
  return !number.empty() &&
         std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

Error read_error(const Dataset& dataset, Error error) {
  if (!dataset.manifest) return error;
  const std::string message = removed_version_message(dataset.manifest->version);
  if (error.kind() == ErrorKind::IO && error.message() == message) return error;
  const std::string text = error.to_string();
  // Decided where the read failed, and carried here as text.
  if (text.find(message) != std::string::npos) return Error::io(message);
  if (!tells_of_missing_file(error, text)) return error;
  if (manifest_gone(dataset) != std::optional<bool>(true)) return error;
  return Error::io(message);
}

}  // namespace vrell::dataset
