#pragma once
// `Metadata`: the in-memory form of a data file's metadata message: the cumulative row counts of
// its batches, the page-table position, the schema-block position and, when the file carries
// page statistics, their schema and page table. It maps row ranges and row positions onto the
// file's batches.
//
// Row counts are signed 32-bit on the wire, so a file holds at most 2^31 - 1 rows;
// push_batch_length refuses a batch that would go past that (or a negative count) instead of
// wrapping. Metadata read from a file is checked with validate() before use.
//
// Thread-safety: a plain value; const members may run concurrently.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/format/pb.hpp"

namespace vrell_file::format::metadata {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;

/// The footer version of a data file: the writer stores it and the reader accepts no other.
inline constexpr std::int16_t kMajorVersion = 0;
inline constexpr std::int16_t kMinorVersion = 2;

/// The schema of the statistics batch, all its field ids in pre-order, and the position of the
/// statistics page table.
struct StatisticsMetadata {
  Schema schema;
  std::vector<std::int32_t> fields;
  std::uint64_t page_table_position = 0;
};

/// The rows of one batch that a take touches: offsets within the batch, ascending.
struct BatchOffsets {
  std::int32_t batch_id = 0;
  std::vector<std::uint32_t> offsets;
  bool operator==(const BatchOffsets&) const = default;
};

/// A half-open range of row offsets within one batch.
struct BatchRange {
  std::int32_t batch_id = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const BatchRange&) const = default;
};

struct Metadata {
  std::vector<std::int32_t> batch_offsets;
  std::uint64_t page_table_position = 0;
  std::optional<std::uint64_t> manifest_position;
  std::optional<StatisticsMetadata> statistics;

  /// From the message; `manifest_position` is always present (also when 0). Errors: IO when the
  /// statistics schema's field list is corrupt.
  [[nodiscard]] static Result<Metadata> from_pb(pb::Metadata message);
  /// To the message; an absent schema-block position is written as 0.
  pb::Metadata to_pb() const;

  /// Number of batches: entries - 1, or 0 when there are none.
  std::int32_t num_batches() const;
  /// Rows of the file: the last entry, or 0.
  std::uint64_t num_rows() const;

  /// Appends one batch of `rows` rows. Errors: InvalidInput for a negative count or one that
  /// takes the file past 2^31 - 1 rows; nothing changes then.
  [[nodiscard]] Result<void> push_batch_length(std::int64_t rows);

  /// Checks offsets read from a file: they start at 0 and never decrease (so each batch's rows
  /// stay below 2^31). Errors: IO naming the first offending entry.
  [[nodiscard]] Result<void> validate() const;

  /// Splits [start, end) into per-batch slices. Errors: IO "Range {start}..{end} is out of
  /// bounds {rows}" when end is past the file's rows.
  [[nodiscard]] Result<std::vector<BatchRange>> range_to_batches(std::uint64_t start,
                                                                 std::uint64_t end) const;

  /// Groups row positions by batch, sorted ascending, repetitions kept. A position at or past
  /// the file's rows lands in a group whose batch id equals num_batches().
  std::vector<BatchOffsets> group_indices_to_batches(std::vector<std::uint32_t> indices) const;
};

}  // namespace vrell_file::format::metadata
