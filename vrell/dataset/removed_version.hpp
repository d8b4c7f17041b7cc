#pragma once
// Reads of a version that a cleanup removes under them. A cleanup of age 0 may remove the version
// a reader holds, and the reader then misses the files only that version named. Such a read
// fails with the IO error "version N was removed by a cleanup while it was read; open the table
// again" (N the version read, condition kVersionRemoved) rather than with the missing file's
// error, which would read as damage. The two are told apart after a failure whose condition is
// kMissingFile: the version's manifest, which a cleanup removes before any file of the version,
// is gone only in the first case. A missing file of a version whose manifest is still there is
// reported as it is.
//
// Errors are told by their condition, never by their words. The query engine carries an error
// only as text, so the nodes that read a version's files in a plan decide where the read fails
// (read_failure), and the removed-version error they hand on is recognised after the plan by its
// exact text for the version read.
//
// Thread-safety: stateless; the check reads the store.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/query/error.hpp"
#include "vrell/dataset.hpp"

namespace vrell::dataset {

/// "version <version> was removed by a cleanup while it was read; open the table again".
std::string removed_version_message(std::uint64_t version);

/// The removed-version error of `version`: IO with removed_version_message, condition
/// kVersionRemoved, located at the caller.
[[nodiscard]] vrell_core::Error removed_version_error(
    std::uint64_t version, vrell_core::error::Here loc = vrell_core::error::Here::current());

/// Whether `error` is a removed-version error (its condition): the read may succeed on the table
/// opened again.
[[nodiscard]] bool is_removed_version(const vrell_core::Error& error);

/// What a read of `dataset` reports for its failure `error`: `error` when it already is a
/// removed-version error; the removed-version error of the dataset's version when the error
/// tells of a missing file (kMissingFile) and the version's manifest is gone, or when the error
/// carries that error's text (handed on by a plan); `error` itself otherwise, also when the
/// manifest cannot be looked up.
[[nodiscard]] vrell_core::Error read_error(const Dataset& dataset, vrell_core::Error error);

/// read_error's answer as the query engine's error: for the nodes of a plan that read the
/// dataset's files.
[[nodiscard]] platform::query::Error read_failure(const Dataset& dataset, vrell_core::Error error);

/// `result`, its error passed through read_error.
template <typename T>
[[nodiscard]] Result<T> checked_read(const Dataset& dataset, Result<T> result) {
  if (result.has_value()) return result;
  return std::unexpected(read_error(dataset, std::move(result).error()));
}

/// `result` as the query engine's result, its error passed through read_failure.
template <typename T>
[[nodiscard]] platform::query::Result<T> read_result(const Dataset& dataset, Result<T> result) {
  if (!result.has_value()) return std::unexpected(read_failure(dataset, std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vrell::dataset
