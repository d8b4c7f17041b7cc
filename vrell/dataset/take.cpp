// Counting the live rows of a dataset, and fetching rows by their offset among them.

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "platform/log/log.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/random_internal.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell::dataset {

using fragment::FileFragment;
using vrell_core::Error;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

constexpr std::string_view kTarget = "vrell::dataset";
// Caps how many fragments count_rows counts at once. plan_take counts one after another instead,
// as each count decides whether the next is needed.
constexpr std::size_t kCountsAtOnce = 16;

/// Before any row is read: the logical indices of every fragment read, one list for all, and
/// for every request position the index into that list of the row it gets.
struct TakePlan {
  // One fragment's share of `logical`, the half-open range [begin, end). Reads stand in fragment
  // order, leave no gaps and are never empty; gather matches batch b with read b.
  struct Read {
    std::size_t fragment = 0;
    std::size_t begin = 0;  ///< into `logical`
    std::size_t end = 0;
  };
  std::vector<std::uint32_t> logical;
  std::vector<Read> reads;
  std::vector<std::size_t> row_of;  ///< per request position
};

/// Walks the request in ascending order beside the fragments, counting each fragment only when
/// an offset reaches it.
Result<TakePlan> plan_take(std::span<const std::uint64_t> offsets,
                           const std::vector<FileFragment>& fragments) {
  // Positions are sorted rather than offsets, so that each row index can be written back to the
  // place that asked for it. With fragments of 3 and 2 rows, offsets {4, 1, 4} are visited at
  // positions 1, 0, 2; `logical` becomes {1, 1}, the reads {0, 0, 1} and {1, 1, 2}, and `row_of`
  // {1, 0, 1}.
  std::vector<std::size_t> order(offsets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  TakePlan plan;
  plan.row_of.resize(offsets.size());
  std::size_t f = 0;
  std::uint64_t first = 0;
  VRELL_ASSIGN_OR_RETURN(std::uint64_t count, fragments[0].count_rows());
  std::size_t fragment_begin = 0;
  // Captures `f` by reference, so it must run before `f` moves on, or the rows would be booked on
  // the next fragment. A fragment without requested rows gets no read.
  auto close = [&] {
    if (plan.logical.size() > fragment_begin) {
      plan.reads.push_back({f, fragment_begin, plan.logical.size()});
    }
    fragment_begin = plan.logical.size();
  };
  std::optional<std::uint64_t> last_seen;
  for (const std::size_t p : order) {
    const std::uint64_t v = offsets[p];
    // Sorting puts equal offsets side by side, so the wanted row is the last one appended. An
    // empty optional equals no value, so a first offset of 0 is not taken for a repeat.
    if (last_seen == v) {  // a repeat reads nothing more
      plan.row_of[p] = plan.logical.size() - 1;
      continue;
    }
    last_seen = v;
    // The subtraction cannot wrap: `first` grows only by a count that `v - first` has reached, and
    // later offsets are no smaller. A fragment with no live rows is stepped over here.
    while (v - first >= count) {
      close();
      if (++f == fragments.size()) {
        return std::unexpected(Error::invalid_input(
            fmt::format("Row index {} is beyond the range of the dataset.", v)));
      }
      first += count;
      VRELL_ASSIGN_OR_RETURN(count, fragments[f].count_rows());
    }
    plan.row_of[p] = plan.logical.size();
    plan.logical.push_back(static_cast<std::uint32_t>(v - first));
  }
  close();
  return plan;
}

/// The fragment batches as one table, and the request's rows taken from it by global index.
Result<RecordBatchPtr> gather(const std::vector<RecordBatchPtr>& batches, const TakePlan& plan,
                              const std::shared_ptr<arrow::Schema>& schema) {
  // The global indices assume batches of exactly the planned length; a short one would shift every
  // row after it and give wrong data without an error.
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const auto& read = plan.reads[b];
    if (static_cast<std::size_t>(batches[b]->num_rows()) != read.end - read.begin) {
      return std::unexpected(Error::internal(
          fmt::format("take: fragment {} returned {} rows for {} indices", read.fragment,
                      batches[b]->num_rows(), read.end - read.begin)));
    }
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto table, arrow::Table::FromRecordBatches(batches));
  arrow::UInt64Builder indices;
  VRELL_ARROW_TRY(
      indices.AppendValues(std::vector<std::uint64_t>(plan.row_of.begin(), plan.row_of.end())));
  std::shared_ptr<arrow::Array> index_array;
  VRELL_ARROW_TRY(indices.Finish(&index_array));
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto taken, arrow::compute::Take(table, index_array));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, taken.table()->CombineChunksToBatch());
  if (!out->schema()->Equals(*schema)) {
    VRELL_ARROW_ASSIGN_OR_RETURN(out, out->ReplaceSchema(schema));
  }
  return out;
}

// Dataset::take without the check for a version removed under the read.
Result<RecordBatchPtr> take_offsets(const Dataset& dataset, std::span<const std::uint64_t> offsets,
                                    const Schema& projection) {
  const auto schema = projection.to_arrow();
  // Comes before the fragment check, so an empty request succeeds even on an empty dataset. Past
  // this point the plan holds at least one read.
  if (offsets.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(schema));
    return empty;
  }
  const auto fragments = dataset.get_fragments();
  if (fragments.empty()) {
    return std::unexpected(Error::invalid_input("Called take on an empty dataset."));
  }
  VRELL_ASSIGN_OR_RETURN(TakePlan plan, plan_take(offsets, fragments));
  VRELL_ASSIGN_OR_RETURN(
      auto batches,
      fan_out::in_order(runtime::blocking_pool(), plan.reads.size(), 4 * runtime::processor_count(),
                        [&](std::size_t b) {
                          const auto& read = plan.reads[b];
                          return fragments[read.fragment].take(
                              std::span(plan.logical).subspan(read.begin, read.end - read.begin),
                              projection);
                        }));
  return gather(batches, plan, schema);
}

}  // namespace

Result<std::uint64_t> Dataset::count_rows() const {
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "count_rows");
  const auto fragments = get_fragments();
  std::uint64_t total = 0;
  std::optional<Error> failure;
  // The second callback changes plain locals without a lock, so it relies on being called for one
  // result at a time. The sum does not depend on the order of arrival.
  fan_out::as_completed(
      runtime::blocking_pool(), fragments.size(), kCountsAtOnce,
      [&](std::size_t i) { return fragments[i].count_rows(); },
      [&](std::size_t, Result<std::uint64_t> count) {
        if (!count) {
          failure.emplace(std::move(count).error());
          return false;
        }
        total += *count;
        return true;
      });
  if (failure) return std::unexpected(read_error(*this, std::move(*failure)));
  return total;
}

Result<RecordBatchPtr> Dataset::take(std::span<const std::uint64_t> offsets,
                                     const Schema& projection) const {
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "take", [&] {
    return std::vector<platform::log::Field>{{"num_rows", std::to_string(offsets.size())}};
  });
  return checked_read(*this, take_offsets(*this, offsets, projection));
}

// Draws distinct offsets, so no row comes up twice. take keeps request order, so the rows come out
// as drawn, not in dataset order.
Result<RecordBatchPtr> Dataset::sample(std::uint64_t n, const Schema& projection) const {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, count_rows());
  if (n > rows) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Cannot sample {} rows from a dataset of {} rows", n, rows)));
  }
  auto& generator = random_internal::thread_generator();
  std::vector<std::uint64_t> drawn;
  drawn.reserve(n);
  // Up to half of the rows, a draw hits an unseen row at least half the time, so redrawing stays
  // cheap: 5 of 10 goes this way, 6 of 10 to the shuffle. With no rows `rows - 1` wraps to the
  // largest value, but n is then 0 and nothing is drawn.
  if (n * 2 <= rows) {
    // Few rows: draw until n distinct ones came up.
    std::uniform_int_distribution<std::uint64_t> any(0, rows - 1);
    std::unordered_set<std::uint64_t> seen;
    while (drawn.size() < n) {
      const std::uint64_t v = any(generator);
      if (seen.insert(v).second) drawn.push_back(v);
    }
  } else {
    // Many: the first n places of a partial shuffle.
    std::vector<std::uint64_t> all(rows);
    std::iota(all.begin(), all.end(), 0);
    // Places before i are settled and place i gets a random pick from i to rows - 1, so no offset
    // can repeat and nothing is redrawn.
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uniform_int_distribution<std::uint64_t> rest(i, rows - 1);
      std::swap(all[i], all[rest(generator)]);
      drawn.push_back(all[i]);
    }
  }
  return take(drawn, projection);
}

}  // namespace vrell::dataset
