/*
 * Answers two questions of a commit from values its caller has already loaded: a conflict comes
 * back as an error holding both transactions' debug text, a stale or absent index bitmap as true.
 */
#include "vrell/io/commit/conflict.hpp"

#include <fmt/format.h>

namespace vrell::io::commit {

using vrell_core::Error;

Result<void> check_transaction(const Transaction& transaction, std::uint64_t other_version,
                               const std::optional<Transaction>& other) {
  // Comes first because the conflict test below dereferences other.
  if (!other) {
    return std::unexpected(Error::internal(fmt::format(
        "There was a conflicting transaction at version {}, and it was missing transaction "
        "metadata.",
        other_version)));
  }
  if (transaction.conflicts_with(*other)) {
    return std::unexpected(Error::commit_conflict(
        other_version,
        fmt::format("There was a concurrent commit that conflicts with this one and it cannot be "
                    "automatically resolved. Please rerun the operation off the latest version of "
                    "the table.\n Transaction: {}\n Conflicting Transaction: Some({})",
                    transaction.debug(), other->debug())));
  }
  return {};
}

bool must_recalculate_fragment_bitmap(
    const vrell_table::format::index::Index& index,
    const std::optional<vrell_table::format::manifest::WriterVersion>& writer_version) {
  if (!writer_version) return true;
  if (!index.fragment_bitmap) return true;
  // The bound is strict: a bitmap from 0.8.14 is computed again, one from 0.8.15 is carried
  // forward.
  return writer_version->older_than(0, 8, 15);
}

}  // namespace vrell::io::commit
