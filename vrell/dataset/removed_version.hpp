#pragma once
// Reads of a version that a cleanup removes under them. A cleanup of age 0 may remove the version
// a reader holds, and the reader then misses the files only that version named. Such a read
// fails with the IO error "version N was removed by a cleanup while it was read; open the table
// again" (N the version read) rather than with the missing file's error, which would read as
// damage. The two are told apart after a failure that tells of a missing file: the version's
// manifest, which a cleanup removes before any file of the version, is gone only in the first
// case. A missing file of a version whose manifest is still there is reported as it is.
//
// Thread-safety: stateless; the check reads the store.

#include <cstdint>
#include <string>
#include <utility>

#include "vrell/dataset.hpp"

namespace vrell::dataset {

/// "version <version> was removed by a cleanup while it was read; open the table again".
std::string removed_version_message(std::uint64_t version);

/// Whether `error` is the removed-version error of some version: the read may succeed on the
/// table opened again.
[[nodiscard]] bool is_removed_version(const vrell_core::Error& error);

/// What a read of `dataset` reports for its failure `error`: the removed-version error when the
/// error (or the text it carries) tells of a missing file, or already says the version was
/// removed, and the version's manifest is gone; `error` itself otherwise, also when the manifest
/// cannot be looked up.
[[nodiscard]] vrell_core::Error read_error(const Dataset& dataset, vrell_core::Error error);

/// `result`, its error passed through read_error.
template <typename T>
[[nodiscard]] Result<T> checked_read(const Dataset& dataset, Result<T> result) {
  if (result.has_value()) return result;
  return std::unexpected(read_error(dataset, std::move(result).error()));
}

}  // namespace vrell::dataset
