// Fetching rows by row id (fragment id in the high 32 bits, physical offset in the low 32). The
// request's shape chooses the way of reading:
// - contiguous: consecutive offsets of one fragment, read as one range of the fragment (across
//   its file batches);
// - ascending: strictly ascending ids, read fragment by fragment and concatenated;
// - general: anything else (descending stretches, interleaved fragments, repeats): the ids are
//   sorted and grouped by fragment, read with their row ids and put back in request order.
// Fragment reads run at most 4 per logical CPU at once on the blocking pool, the caller taking
// part.

#include <arrow/api.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell::dataset {

using fragment::FileFragment;
using vrell_core::Error;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

enum class Shape { kContiguous, kAscending, kGeneral };

Shape classify(std::span<const std::uint64_t> ids) {
  bool ascending = true;
  bool contiguous = true;
  const std::uint32_t first_fragment = vrell_core::row_id_fragment(ids.front());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ascending = ascending && ids[i] > ids[i - 1];
    contiguous = contiguous && ids[i] == ids[i - 1] + 1 &&
                 vrell_core::row_id_fragment(ids[i]) == first_fragment;
  }
  if (contiguous) return Shape::kContiguous;
  return ascending ? Shape::kAscending : Shape::kGeneral;
}

/// One fragment's read: its rows at `offsets`, in offset order.
struct FragmentTake {
  FileFragment fragment;
  std::vector<std::uint32_t> offsets;
};

/// The reads, at most 4 per logical CPU at once, results in list order.
Result<std::vector<RecordBatchPtr>> run_takes(const std::vector<FragmentTake>& takes,
                                              const Schema& projection, bool with_row_id) {
  return fan_out::in_order(runtime::blocking_pool(), takes.size(),
                           4 * runtime::processor_count(), [&](std::size_t i) {
                             return takes[i].fragment.take_rows(takes[i].offsets, projection,
                                                                with_row_id);
                           });
}

Result<RecordBatchPtr> concatenate(const std::vector<RecordBatchPtr>& batches) {
  if (batches.size() == 1) return batches.front();
  VRELL_ARROW_ASSIGN_OR_RETURN(auto joined,
                               arrow::ConcatenateRecordBatches(batches, arrow::default_memory_pool()));
  return joined;
}

// The ids whose fragment the dataset lacks: how many, and the first in request order.
Error missing_fragments(std::span<const std::uint64_t> ids, const Dataset& dataset) {
  std::size_t missing = 0;
  std::optional<std::uint64_t> first;
  std::optional<std::uint32_t> known;  // the last fragment id found, to skip repeated lookups
  for (const std::uint64_t id : ids) {
    const std::uint32_t fragment = vrell_core::row_id_fragment(id);
    if (known == fragment) continue;
    if (dataset.get_fragment(fragment)) {
      known = fragment;
      continue;
    }
    ++missing;
    if (!first) first = id;
  }
  return Error::invalid_input(fmt::format(
      "{} of {} row ids are not in the dataset: row_id {} belongs to non-existant fragment: {}",
      missing, ids.size(), *first, vrell_core::row_id_fragment(*first)));
}

Result<RecordBatchPtr> take_contiguous(const Dataset& dataset, std::span<const std::uint64_t> ids,
                                       const Schema& projection) {
  auto fragment = dataset.get_fragment(vrell_core::row_id_fragment(ids.front()));
  if (!fragment) {
    return std::unexpected(Error::invalid_input(
        fmt::format("row_id belongs to non-existant fragment: {}", ids.front())));
  }
  VRELL_ASSIGN_OR_RETURN(auto reader, fragment->open(projection, /*with_row_id=*/false));
  return reader.read_range(vrell_core::row_id_offset(ids.front()),
                           std::uint64_t{vrell_core::row_id_offset(ids.back())} + 1);
}

Result<RecordBatchPtr> take_ascending(const Dataset& dataset, std::span<const std::uint64_t> ids,
                                      const Schema& projection) {
  // Every run is looked up before anything is read, so a missing fragment reads nothing.
  std::vector<FragmentTake> takes;
  for (std::size_t i = 0; i < ids.size();) {
    const std::uint32_t id = vrell_core::row_id_fragment(ids[i]);
    auto fragment = dataset.get_fragment(id);
    if (!fragment) return std::unexpected(missing_fragments(ids, dataset));
    FragmentTake take{std::move(*fragment), {}};
    for (; i < ids.size() && vrell_core::row_id_fragment(ids[i]) == id; ++i) {
      take.offsets.push_back(vrell_core::row_id_offset(ids[i]));
    }
    takes.push_back(std::move(take));
  }
  VRELL_ASSIGN_OR_RETURN(auto batches, run_takes(takes, projection, /*with_row_id=*/false));
  return concatenate(batches);
}

// The position, for each requested id in request order, of the first returned row carrying
// it; ids that came back without a row get none.
std::shared_ptr<arrow::UInt32Array> order_index(std::span<const std::uint64_t> ids,
                                                const arrow::UInt64Array& returned) {
  std::unordered_map<std::uint64_t, std::uint32_t> first;
  first.reserve(static_cast<std::size_t>(returned.length()));
  for (std::int64_t r = 0; r < returned.length(); ++r) {
    first.try_emplace(returned.Value(r), static_cast<std::uint32_t>(r));
  }
  arrow::UInt32Builder positions;
  for (const std::uint64_t id : ids) {
    auto found = first.find(id);
    if (found != first.end()) (void)positions.Append(found->second);
  }
  std::shared_ptr<arrow::UInt32Array> out;
  (void)positions.Finish(&out);
  return out;
}

Result<RecordBatchPtr> take_general(const Dataset& dataset, std::span<const std::uint64_t> ids,
                                    const Schema& projection) {
  std::vector<std::uint64_t> sorted(ids.begin(), ids.end());
  std::stable_sort(sorted.begin(), sorted.end());
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_fragment;
  for (const std::uint64_t id : sorted) {
    by_fragment[vrell_core::row_id_fragment(id)].push_back(vrell_core::row_id_offset(id));
  }
  std::vector<FragmentTake> takes;
  for (auto& fragment : dataset.get_fragments()) {
    auto entry = by_fragment.find(static_cast<std::uint32_t>(fragment.id()));
    if (entry == by_fragment.end()) continue;
    takes.push_back({std::move(fragment), std::move(entry->second)});
    by_fragment.erase(entry);
  }
  // Ids of fragments the version lacks would get no row: a short answer, never a silent one.
  if (!by_fragment.empty()) return std::unexpected(missing_fragments(ids, dataset));
  VRELL_ASSIGN_OR_RETURN(auto batches, run_takes(takes, projection, /*with_row_id=*/true));
  VRELL_ASSIGN_OR_RETURN(auto joined, concatenate(batches));
  const auto row_ids = joined->GetColumnByName(std::string(vrell_core::kRowIdColumn));
  if (!row_ids || row_ids->type_id() != arrow::Type::UINT64) {
    return std::unexpected(Error::internal("ROW_ID column not found"));
  }
  const auto positions = order_index(ids, static_cast<const arrow::UInt64Array&>(*row_ids));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto without_ids, joined->RemoveColumn(joined->num_columns() - 1));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto ordered, vrell_arrow::take(*without_ids, *positions));
  return ordered;
}

}  // namespace

Result<RecordBatchPtr> Dataset::take_rows(std::span<const std::uint64_t> row_ids,
                                          const Schema& projection) const {
  if (row_ids.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(projection.to_arrow()));
    return empty;
  }
  switch (classify(row_ids)) {
    case Shape::kContiguous:
      return checked_read(*this, take_contiguous(*this, row_ids, projection));
    case Shape::kAscending:
      return checked_read(*this, take_ascending(*this, row_ids, projection));
    case Shape::kGeneral:
      break;
  }
  return checked_read(*this, take_general(*this, row_ids, projection));
}

}  // namespace vrell::dataset
