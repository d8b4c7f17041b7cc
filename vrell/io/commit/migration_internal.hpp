#pragma once
// The fragment jobs of a manifest migration, over the two storage reads they may need, so that
// the fan-out can be exercised without a dataset.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell::io::commit::migration_internal {

using vrell_core::Result;
using vrell_table::format::fragment::Fragment;

/// The reads of one fragment job. Both may run at once, for one fragment or for several.
struct FragmentReads {
  /// The rows stored in the fragment's data files.
  std::function<Result<std::uint64_t>(const Fragment&)> physical_rows;
  /// The rows the fragment's deletion file marks deleted (none when nothing comes back).
  /// Requires: the fragment has a deletion file.
  std::function<Result<std::optional<std::uint64_t>>(const Fragment&)> deleted_rows;
};

/// Whether a manifest's fragments need the jobs: always when `recompute`, else when one lacks
/// physical_rows or has a deletion file without num_deleted_rows.
bool needs_migration(const std::vector<Fragment>& fragments, bool recompute);

/// One job per fragment, at most 2 × processors in flight on the blocking pool, results in
/// list order; the first failure in list order is returned.
[[nodiscard]] Result<std::vector<Fragment>> migrate_with(const FragmentReads& reads,
                                                         const std::vector<Fragment>& fragments,
                                                         bool recompute);

}  // namespace vrell::io::commit::migration_internal
