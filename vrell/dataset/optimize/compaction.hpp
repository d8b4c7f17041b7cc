#pragma once
// `vrell::dataset::optimize`: compaction rewrites runs of neighbouring small fragments, and
// fragments with many deleted rows, into fewer and fuller fragments, and commits them as one
// Rewrite version whose indexes stay valid. The steps: plan_compaction groups candidate fragments
// into bins (never across a fragment that needs no work, never mixing fragments covered by
// different index sets) and splits the bins by live rows; rewrite_files reads each task's
// fragments with their row ids, writes new fragments, reserves their ids with a ReserveFragments
// commit and maps old row ids to new ones; commit_compaction has the index remapper rewrite the
// indexes covering the rewritten fragments and commits the Rewrite.
//
// Row-id capture: ids must ascend within each fragment (offsets only grow in a scan); fragments
// of one task may come in any id order (a fragment written by an earlier compaction has a higher
// id than the older ones beside it, and stays in their place), and the map is built per old
// fragment in task order. The map is checked against the rows written before anything commits.
//
// compact_files holds a version claim (vrell/io/commit/version_claim.hpp) from before planning
// until the Rewrite commits, so a cleanup of old versions running meanwhile keeps the versions the
// Rewrite's commit must read. Failures commit no Rewrite; the ReserveFragments versions stay for
// the cleanup of old versions. Whatever step fails (a task's rewrite or reservation, another
// task, the remapping, the Rewrite's commit), the new data files and remapped index files are
// deleted again (best effort), unless the Rewrite's commit may yet have landed (an unknown
// outcome on a store whose failed calls may still land).
// Concurrent writers are ordered by the commit protocol: appends survive; a committed delete or
// update of a rewritten fragment, or an index commit, makes the Rewrite fail with CommitConflict.
//
// Thread-safety: planning and rewriting read the dataset only; compact_files needs the dataset
// exclusively and moves it to the committed version.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/optimize/remapping.hpp"
#include "vrell_core/result.hpp"

namespace vrell::dataset::optimize {

struct CompactionOptions {
  /// Fewer physical rows make a fragment a candidate; also the least live rows of a split bin
  /// and the most rows per written file. At least 1.
  std::uint64_t target_rows_per_fragment = 1024 * 1024;
  std::uint64_t max_rows_per_group = 1024;
  /// Tasks rewritten at once; the default is the machine's processor count.
  std::uint64_t num_threads = 0;
  bool materialize_deletions = true;
  float deletion_threshold = 0.1F;

  /// The defaults, num_threads read from the machine.
  static CompactionOptions defaults();
};

struct CompactionStats {
  std::uint64_t fragments_removed = 0;
  std::uint64_t fragments_added = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t files_added = 0;
  bool operator==(const CompactionStats&) const = default;
};

struct FragmentMetrics {
  std::uint64_t physical_rows = 0;
  std::uint64_t num_deletions = 0;
  /// num_deletions / physical_rows as 32-bit floats; 0 without rows.
  float deletion_share() const;
};

enum class CandidateKind : std::uint8_t { TooFewRows = 0, TooManyDeletions = 1 };

struct CandidateBin {
  std::vector<Fragment> fragments;
  std::vector<CandidateKind> kinds;
  std::vector<std::uint64_t> row_counts;  ///< live rows
  std::vector<std::size_t> indices;       ///< positions in the index list

  /// Empty, or one fragment that is only too small.
  bool is_noop() const;
  /// Splits off leading runs of at least `min_rows` live rows while the rest still holds that
  /// many. Requires: min_rows >= 1.
  std::vector<CandidateBin> split_for_size(std::uint64_t min_rows) &&;
};

struct TaskData {
  std::vector<Fragment> fragments;
};

struct CompactionPlan {
  std::uint64_t read_version = 0;
  std::vector<TaskData> tasks;
};

struct RewriteResult {
  CompactionStats stats;
  std::vector<Fragment> new_fragments;
  std::vector<Fragment> old_fragments;
  RowIdMap row_id_map;
};

/// The fragment ids one index covers.
using FragmentSet = std::unordered_set<std::uint64_t>;

/// One set per index of the dataset, in index-list order: its fragment bitmap, or, without one,
/// every id from 0 through the max_fragment_id of the version it was built from. Errors: the
/// index list's; checkout_version's.
[[nodiscard]] Result<std::vector<FragmentSet>> load_index_fragmaps(const Dataset& dataset);

/// Plans from fragment metrics (candidacy, bins, splits), with `coverage` the fragment-id sets of
/// the dataset's indexes in list order. Pure; the part of plan_compaction that reads nothing.
/// Errors: InvalidInput "target_rows_per_fragment must be at least 1".
[[nodiscard]] Result<std::vector<TaskData>> plan_from_metrics(
    const std::vector<Fragment>& fragments, const std::vector<FragmentMetrics>& metrics,
    const std::vector<FragmentSet>& coverage, CompactionOptions options);

/// Errors: InvalidInput "target_rows_per_fragment must be at least 1"; fragment metric errors.
[[nodiscard]] Result<CompactionPlan> plan_compaction(const Dataset& dataset,
                                                     CompactionOptions options);
[[nodiscard]] Result<RewriteResult> rewrite_files(const Dataset& dataset, const TaskData& task,
                                                  const CompactionOptions& options);
/// Gives `fragments` the ids a ReserveFragments commit reserved.
[[nodiscard]] Result<void> reserve_fragment_ids(const Dataset& dataset,
                                                std::vector<Fragment>& fragments);
/// The row ids a rewrite read, per old fragment id, ascending.
using CapturedRowIds = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>;
/// The map of every row of the old fragments: the kept rows, old fragment after old fragment in
/// task order (the order they were written in), get the new fragments' ids in order; the others
/// none. Errors: Internal "Fragment doesn't have physical rows recorded"; Internal when the rows
/// captured and the rows written differ in number, or a captured id is no row of an old
/// fragment (a map that would point indexes at other rows).
[[nodiscard]] Result<RowIdMap> transpose_row_ids(const CapturedRowIds& captured,
                                                 const std::vector<Fragment>& old_fragments,
                                                 const std::vector<Fragment>& new_fragments);
/// Remaps the indexes (a remapper from `remap_options`, the dataset's own when null) and commits
/// one Rewrite of all results on the dataset's version; moves `dataset` to the committed one.
/// No results: zero stats, nothing committed. Errors: the remapper's; the commit's.
[[nodiscard]] Result<CompactionStats> commit_compaction(
    Dataset& dataset, std::vector<RewriteResult> results,
    std::shared_ptr<const IndexRemapperOptions> remap_options = nullptr);
/// Plans, rewrites the tasks (num_threads at once, on one copy of the planned version) and
/// commits. Moves `dataset` to the committed version. Errors: every step's.
[[nodiscard]] Result<CompactionStats> compact_files(
    Dataset& dataset, CompactionOptions options,
    std::shared_ptr<const IndexRemapperOptions> remap_options = nullptr);

}  // namespace vrell::dataset::optimize
