/*
 * Fills in the physical and deleted row counts that fragments lack. migrate_manifest asks
 * needs_migration whether there is work, then migrate_fragments wraps the dataset in two read
 * callbacks and hands them to migrate_with, which runs one job per fragment. A job reads the
 * counts that reads_rows and reads_deletions ask for, takes the others from the fragment and
 * builds a new Fragment. The manifest is changed after all jobs have succeeded.
 */
#include "vrell/io/commit/migration.hpp"

#include "vrell/dataset/fragment.hpp"
#include "vrell/io/commit/migration_internal.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::io::commit::migration_internal {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;

namespace {

struct Counts {
  std::uint64_t physical_rows = 0;
  std::optional<std::uint64_t> deleted_rows;
};

bool reads_rows(const Fragment& f, bool recompute) { return recompute || !f.physical_rows; }

bool reads_deletions(const Fragment& f, bool recompute) {
  // A fragment without a deletion file has nothing to count, even with recompute.
  return f.deletion_file && (recompute || !f.deletion_file->num_deleted_rows);
}

// Both counts of one fragment; the two reads run at the same time when both are needed.
Result<Counts> count(const FragmentReads& reads, const Fragment& f, bool recompute) {
  const bool rows = reads_rows(f, recompute);
  const bool deletions = reads_deletions(f, recompute);
  Counts out;
  if (!rows) out.physical_rows = *f.physical_rows;
  if (!deletions && f.deletion_file) out.deleted_rows = f.deletion_file->num_deleted_rows;
  if (rows && deletions) {
    std::optional<std::uint64_t> deleted;
    // The two jobs write separate variables, so they need no lock; when both fail, the error of
    // the row count is the one returned.
    VRELL_TRY(fan_out::in_order(runtime::blocking_pool(), 2, 2, [&](std::size_t i) -> Result<void> {
      if (i == 0) {
        VRELL_ASSIGN_OR_RETURN(out.physical_rows, reads.physical_rows(f));
      } else {
        VRELL_ASSIGN_OR_RETURN(deleted, reads.deleted_rows(f));
      }
      return {};
    }));
    out.deleted_rows = deleted;
  } else if (rows) {
    VRELL_ASSIGN_OR_RETURN(out.physical_rows, reads.physical_rows(f));
  } else if (deletions) {
    VRELL_ASSIGN_OR_RETURN(out.deleted_rows, reads.deleted_rows(f));
  }
  return out;
}

// Starts from the id alone, so whatever else must survive migration has to be copied here; a field
// newly added to Fragment would otherwise be lost.
Result<Fragment> migrate_one(const FragmentReads& reads, const Fragment& f, bool recompute) {
  VRELL_ASSIGN_OR_RETURN(const Counts counts, count(reads, f, recompute));
  Fragment out(f.id);
  out.files = f.files;
  out.physical_rows = counts.physical_rows;
  if (f.deletion_file) {
    out.deletion_file = *f.deletion_file;
    // If the read gave none, the count stays none, and needs_migration will answer true for this
    // fragment again.
    out.deletion_file->num_deleted_rows = counts.deleted_rows;
  }
  return out;
}

}  // namespace

bool needs_migration(const std::vector<Fragment>& fragments, bool recompute) {
  if (recompute) return true;
  for (const Fragment& f : fragments) {
    if (reads_rows(f, false) || reads_deletions(f, false)) return true;
  }
  return false;
}

Result<std::vector<Fragment>> migrate_with(const FragmentReads& reads,
                                           const std::vector<Fragment>& fragments, bool recompute) {
  // With 8 processors, 16 fragments are in flight, and each may have two reads running.
  const std::size_t in_flight = 2 * runtime::processor_count();
  return fan_out::in_order(
      runtime::blocking_pool(), fragments.size(), in_flight,
      [&](std::size_t i) { return migrate_one(reads, fragments[i], recompute); });
}

}  // namespace vrell::io::commit::migration_internal

namespace vrell::io::commit {

using vrell::dataset::Dataset;
using vrell_table::format::fragment::Fragment;

Result<std::vector<Fragment>> migrate_fragments(const Dataset& dataset,
                                                const std::vector<Fragment>& fragments,
                                                bool recompute) {
  // One copy of the dataset is made here and shared by all the FileFragments below, instead of one
  // copy per read.
  const auto shared = std::make_shared<const Dataset>(dataset);
  const migration_internal::FragmentReads reads{
      [&](const Fragment& f) {
        return vrell::dataset::fragment::FileFragment(shared, f).physical_rows();
      },
      [&](const Fragment& f) -> Result<std::optional<std::uint64_t>> {
        // Read as every other reader reads it: checked against the fragment's rows, so that a
        // damaged file's offsets past them are not counted as deleted rows.
        VRELL_ASSIGN_OR_RETURN(
            auto vector, vrell::dataset::fragment::FileFragment(shared, f).get_deletion_vector());
        // No deletion vector gives none, which is kept apart from a count of zero.
        if (!vector) return std::nullopt;
        return vector->len();
      }};
  return migration_internal::migrate_with(reads, fragments, recompute);
}

Result<void> migrate_manifest(const Dataset& dataset,
                              vrell_table::format::manifest::Manifest& manifest, bool recompute) {
  if (!migration_internal::needs_migration(*manifest.fragments, recompute)) return {};
  VRELL_ASSIGN_OR_RETURN(auto migrated, migrate_fragments(dataset, *manifest.fragments, recompute));
  // The list is shared and const, so a new one takes its place; holders of the old pointer keep
  // the old counts.
  manifest.fragments = std::make_shared<const std::vector<Fragment>>(std::move(migrated));
  // The running row offsets follow the counts just filled in.
  manifest.fragment_offsets =
      vrell_table::format::manifest::compute_fragment_offsets(*manifest.fragments);
  return {};
}

}  // namespace vrell::io::commit
