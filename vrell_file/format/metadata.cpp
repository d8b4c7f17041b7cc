/*
 * Maps file-wide row numbers onto batches through `batch_offsets`, a cumulative list with one more
 * entry than there are batches: {0, 3, 5} stands for batches of 3 and 2 rows. A writer grows the
 * list with push_batch_length. A list that arrives through from_pb has not been checked, so
 * validate() must come before the lookups, which rely on it starting at 0 and never decreasing.
 */
#include "vrell_file/format/metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vrell_file/datatypes.hpp"

namespace vrell_file::format::metadata {

using vrell_core::Error;

Result<Metadata> Metadata::from_pb(pb::Metadata message) {
  Metadata m;
  m.batch_offsets = std::move(message.batch_offsets);
  m.page_table_position = message.page_table_position;
  m.manifest_position = message.manifest_position;
  if (message.statistics) {
    // The message holds the schema as a flat list; rebuilding the tree can fail, and that error
    // ends the conversion.
    VRELL_ASSIGN_OR_RETURN(Schema schema, datatypes::schema_from_fields(message.statistics->schema));
    m.statistics = StatisticsMetadata{std::move(schema), std::move(message.statistics->fields),
                                      message.statistics->page_table_position};
  }
  return m;
}

pb::Metadata Metadata::to_pb() const {
  pb::Metadata out;
  out.batch_offsets = batch_offsets;
  out.page_table_position = page_table_position;
  // The message cannot express absence here, so a missing position comes back from from_pb as a
  // present 0.
  out.manifest_position = manifest_position.value_or(0);
  if (statistics) {
    out.statistics = pb::metadata::StatisticsMetadata{
        datatypes::flatten(statistics->schema), statistics->fields,
        statistics->page_table_position};
  }
  return out;
}

std::int32_t Metadata::num_batches() const {
  // The empty check matters because size() is unsigned and 0 - 1 would wrap.
  return batch_offsets.empty() ? 0 : static_cast<std::int32_t>(batch_offsets.size() - 1);
}

std::uint64_t Metadata::num_rows() const {
  return batch_offsets.empty() ? 0 : static_cast<std::uint64_t>(batch_offsets.back());
}

Result<void> Metadata::push_batch_length(std::int64_t rows) {
  const std::int64_t last = batch_offsets.empty() ? 0 : batch_offsets.back();
  if (rows < 0 || last + rows > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "a batch of {} rows would take the file past {} rows", rows,
        std::numeric_limits<std::int32_t>::max())));
  }
  // The leading 0 arrives with the first batch: pushing 3 and then 2 gives {0, 3} and then {0, 3,
  // 5}. A batch of 0 rows is accepted and repeats the last offset.
  if (batch_offsets.empty()) batch_offsets.push_back(0);
  batch_offsets.push_back(static_cast<std::int32_t>(last + rows));
  return {};
}

Result<void> Metadata::validate() const {
  if (batch_offsets.empty()) return {};
  if (batch_offsets[0] != 0) {
    return std::unexpected(Error::io(
        fmt::format("batch offsets must start at 0, found {}", batch_offsets[0])));
  }
  for (std::size_t i = 1; i < batch_offsets.size(); ++i) {
    // Equal neighbours pass, as they describe an empty batch.
    if (batch_offsets[i] < batch_offsets[i - 1]) {
      return std::unexpected(Error::io(fmt::format(
          "batch offset {} ({}) is below the one before it ({})", i, batch_offsets[i],
          batch_offsets[i - 1])));
    }
  }
  return {};
}

Result<std::vector<BatchRange>> Metadata::range_to_batches(std::uint64_t start,
                                                           std::uint64_t end) const {
  const std::uint64_t bound = num_rows();
  if (end > bound) {
    return std::unexpected(
        Error::io(fmt::format("Range {}..{} is out of bounds {}", start, end, bound)));
  }
  // Halving search for `start` among the offsets; without a match, the batch before the
  // insertion point.
  std::size_t lo = 0;
  std::size_t hi = batch_offsets.size();
  std::int64_t found = -1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto probe = static_cast<std::uint64_t>(batch_offsets[mid]);
    if (probe < start) {
      lo = mid + 1;
    } else if (probe > start) {
      hi = mid;
    } else {
      found = static_cast<std::int64_t>(mid);
      break;
    }
  }
  // With {0, 3, 5} and start 4 the search ends at lo = 2, which selects batch 1. When offsets
  // repeat, it may stop at any equal entry; the rows from `start` on still lie in that batch or
  // later ones.
  std::int64_t i = found >= 0 ? found : static_cast<std::int64_t>(lo) - 1;
  std::vector<BatchRange> out;
  const std::int64_t n = num_batches();
  if (i < 0) i = 0;
  // The range 2..4 over {0, 3, 5} yields 2..3 in batch 0 and 0..1 in batch 1.
  while (i < n && static_cast<std::uint64_t>(batch_offsets[i]) < end) {
    const auto first = static_cast<std::uint64_t>(batch_offsets[i]);
    const auto next = static_cast<std::uint64_t>(batch_offsets[i + 1]);
    out.push_back(BatchRange{static_cast<std::int32_t>(i),
                             static_cast<std::uint32_t>(std::max(start, first) - first),
                             static_cast<std::uint32_t>(std::min(end, next) - first)});
    ++i;
  }
  return out;
}

std::vector<BatchOffsets> Metadata::group_indices_to_batches(
    std::vector<std::uint32_t> indices) const {
  // Sorting lets `batch` move only forward, so one pass over the offsets serves all indices. With
  // {0, 3, 5}, the indices 4, 1, 4 become offset 1 in batch 0 and offsets 1, 1 in batch 1; index 7
  // becomes offset 2 in group 2.
  std::sort(indices.begin(), indices.end());
  const std::int32_t n = num_batches();
  std::vector<BatchOffsets> out;
  std::int32_t batch = 0;
  for (std::uint32_t index : indices) {
    while (batch < n && index >= static_cast<std::uint32_t>(batch_offsets[batch + 1])) ++batch;
    // Groups are opened on demand, so a batch that no index falls into gets none.
    if (out.empty() || out.back().batch_id != batch) out.push_back(BatchOffsets{batch, {}});
    // Past the last batch the offsets count from the file's rows; with no batches at all, from 0.
    const std::uint32_t first =
        batch_offsets.empty() ? 0 : static_cast<std::uint32_t>(batch_offsets[batch]);
    out.back().offsets.push_back(index - first);
  }
  return out;
}

}  // namespace vrell_file::format::metadata
