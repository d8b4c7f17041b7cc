// Compaction planning: candidacy of each fragment, bins of neighbouring candidates with equal
// index coverage, and the size split of each bin into tasks.

#include <algorithm>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::optimize {

using vrell_core::Error;

namespace rt = vrell_core::utils::runtime;

// A fragment without rows answers 0 here instead of dividing 0 by 0, which would give NaN.
float FragmentMetrics::deletion_share() const {
  if (physical_rows == 0) return 0.0F;
  return static_cast<float>(num_deletions) / static_cast<float>(physical_rows);
}

// A lone fragment marked TooManyDeletions is still work, because rewriting it drops its deleted
// rows. A lone small one would just be copied.
bool CandidateBin::is_noop() const {
  return fragments.empty() || (fragments.size() == 1 && kinds.front() == CandidateKind::TooFewRows);
}

// Works greedily from the front and keeps the order. With min_rows 100 and live rows 60, 50, 70,
// 20, 30, the first run stops at 110 and leaves 120, so it is split off; the next run takes all
// 120, leaves 0 and becomes the last part. A min_rows of 0 would never advance start.
std::vector<CandidateBin> CandidateBin::split_for_size(std::uint64_t min_rows) && {
  std::vector<CandidateBin> out;
  std::size_t start = 0;
  const std::size_t n = fragments.size();
  // Moves the fragments out of this bin, so the ranges passed in must not overlap. The parts get
  // no indices, as coverage no longer matters once the bins are formed.
  auto take = [&](std::size_t from, std::size_t to) {
    CandidateBin bin;
    for (std::size_t i = from; i < to; ++i) {
      bin.fragments.push_back(std::move(fragments[i]));
      bin.kinds.push_back(kinds[i]);
      bin.row_counts.push_back(row_counts[i]);
    }
    out.push_back(std::move(bin));
  };
  while (start < n) {
    std::size_t end = start;
    std::uint64_t prefix = 0;
    while (end < n && prefix < min_rows) prefix += row_counts[end++];
    std::uint64_t rest = 0;
    for (std::size_t i = end; i < n; ++i) rest += row_counts[i];
    // A remainder below min_rows joins the current run rather than becoming an undersized task of
    // its own.
    if (rest < min_rows) {
      take(start, n);
      break;
    }
    take(start, end);
    start = end;
  }
  return out;
}

// metrics[i] must describe fragments[i]. The order of fragments decides which ones count as
// neighbours.
Result<std::vector<TaskData>> plan_from_metrics(const std::vector<Fragment>& fragments,
                                                const std::vector<FragmentMetrics>& metrics,
                                                const std::vector<FragmentSet>& coverage,
                                                CompactionOptions options) {
  if (options.target_rows_per_fragment == 0) {
    return std::unexpected(Error::invalid_input("target_rows_per_fragment must be at least 1"));
  }
  // A share is at most 1 and the test below is strict, so no fragment could pass such a threshold.
  if (options.deletion_threshold >= 1.0F) options.materialize_deletions = false;
  std::vector<CandidateBin> bins;
  std::optional<CandidateBin> open;
  auto close = [&] {
    if (open) bins.push_back(std::move(*open));
    open.reset();
  };
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const auto& m = metrics[i];
    std::optional<CandidateKind> kind;
    // Deletions are tested first, so a small fragment with many of them is worth rewriting even
    // alone. The comparison is strict: at the default threshold, 100 deleted of 1000 rows does not
    // qualify, 101 does.
    if (options.materialize_deletions && m.deletion_share() > options.deletion_threshold) {
      kind = CandidateKind::TooManyDeletions;
    } else if (m.physical_rows < options.target_rows_per_fragment) {
      kind = CandidateKind::TooFewRows;
    }
    if (!kind) {
      close();
      continue;
    }
    // Positions are collected in ascending order, so comparing two of these vectors compares the
    // sets of covering indexes.
    std::vector<std::size_t> covering;
    for (std::size_t x = 0; x < coverage.size(); ++x) {
      if (coverage[x].contains(static_cast<std::uint32_t>(fragments[i].id))) covering.push_back(x);
    }
    if (open && open->indices != covering) close();
    if (!open) open = CandidateBin{{}, {}, {}, covering};
    open->fragments.push_back(fragments[i]);
    open->kinds.push_back(*kind);
    open->row_counts.push_back(m.physical_rows - m.num_deletions);
  }
  // Candidates at the end of the list have no later fragment to close their bin.
  close();
  std::vector<TaskData> tasks;
  for (auto& bin : bins) {
    // Checking before the split is enough: a part split off holds at least the target in live
    // rows, which a TooFewRows fragment cannot reach alone.
    if (bin.is_noop()) continue;
    for (auto& part : std::move(bin).split_for_size(options.target_rows_per_fragment)) {
      tasks.push_back(TaskData{std::move(part.fragments)});
    }
  }
  return tasks;
}

Result<std::vector<FragmentSet>> load_index_fragmaps(const Dataset& dataset) {
  VRELL_ASSIGN_OR_RETURN(const auto indices, dataset.load_indices());
  std::vector<FragmentSet> out;
  out.reserve(indices->size());
  for (const auto& index : *indices) {
    FragmentSet ids;
    if (index.fragment_bitmap) {
      vrell_core::utils::roaring::for_each(*index.fragment_bitmap,
                                           [&](std::uint32_t id) { ids.insert(id); });
    } else {
      VRELL_ASSIGN_OR_RETURN(Dataset built, dataset.checkout_version(index.dataset_version));
      // The range is inclusive and may name ids that no longer exist; they do no harm, since
      // planning just looks up ids of present fragments.
      for (std::uint64_t id = 0; id <= built.manifest->max_fragment_id; ++id) ids.insert(id);
    }
    out.push_back(std::move(ids));
  }
  return out;
}

Result<CompactionPlan> plan_compaction(const Dataset& dataset, CompactionOptions options) {
  // Checked here as well as in plan_from_metrics, so that a bad option fails before any metrics
  // are read.
  if (options.target_rows_per_fragment == 0) {
    return std::unexpected(Error::invalid_input("target_rows_per_fragment must be at least 1"));
  }
  const auto fragments = dataset.get_fragments();
  // Results come back in fragment order whatever order the reads finish in, which
  // plan_from_metrics needs to pair them by position.
  VRELL_ASSIGN_OR_RETURN(
      auto metrics,
      vrell_core::utils::fan_out::in_order(
          rt::blocking_pool(), fragments.size(), 2 * rt::processor_count(),
          [&](std::size_t i) -> Result<FragmentMetrics> {
            VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, fragments[i].physical_rows());
            VRELL_ASSIGN_OR_RETURN(const std::uint64_t deleted, fragments[i].count_deletions());
            return FragmentMetrics{rows, deleted};
          }));
  VRELL_ASSIGN_OR_RETURN(auto coverage, load_index_fragmaps(dataset));
  std::vector<Fragment> metadata;
  for (const auto& f : fragments) metadata.push_back(f.metadata());
  VRELL_ASSIGN_OR_RETURN(auto tasks, plan_from_metrics(metadata, metrics, coverage, options));
  return CompactionPlan{dataset.manifest->version, std::move(tasks)};
}

}  // namespace vrell::dataset::optimize
