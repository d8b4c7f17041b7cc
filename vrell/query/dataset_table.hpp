#pragma once
// A dataset, or a stream of record batches that can be read once, as a table of the query
// engine (platform/query/table.hpp), so that its own operators can work on dataset rows.
//
// read_vrell(session, dataset, with_row_id): a data frame over a VrellTableProvider. The table's
// schema is the dataset's columns, followed by "_rowid" (UInt64, not nullable) when asked. Every
// scan builds a Scanner over the dataset: the projection's columns (the position of "_rowid"
// turns row ids on; a projection naming only "_rowid" projects no data column, and an empty one
// yields batches of no column that carry the row count), the filters and-ed from left to right
// (applied exactly, so the engine adds no filter above), the limit without an offset; its plan
// is the scanner's create_plan, its columns in the projection's order (a projection over the
// scanner's when "_rowid" was asked for before the last place).
//
// read_one_shot(session, stream): a data frame over a streaming table of one partition that
// hands out the stream on its first execution; every later one fails with the Execution error
// "Attempt to consume a one shot dataframe multiple times".
//
// Errors are the query engine's: engine errors of the scanner arrive as its Execution errors.
// read_vrell with row ids on a dataset that already has a "_rowid" column fails with Plan
// "The dataset already has a column named _rowid".
//
// Thread-safety: providers are immutable; the one-shot partition's hand-out is under a mutex.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/query/table.hpp"
#include "vrell/dataset.hpp"

namespace vrell::query {

class VrellTableProvider final : public platform::query::TableProvider {
 public:
  VrellTableProvider(std::shared_ptr<const vrell::dataset::Dataset> dataset,
                     platform::query::SchemaPtr table_schema,
                     std::optional<std::size_t> row_id_position)
      : dataset_(std::move(dataset)),
        table_schema_(std::move(table_schema)),
        row_id_position_(row_id_position) {}

  platform::query::SchemaPtr schema() const override { return table_schema_; }
  std::optional<std::size_t> row_id_position() const { return row_id_position_; }
  /// Every filter is applied exactly.
  std::vector<platform::query::FilterPushDown> supports_filters_pushdown(
      const std::vector<platform::query::Expr>& filters) const override {
    return std::vector<platform::query::FilterPushDown>(filters.size(),
                                                        platform::query::FilterPushDown::kExact);
  }
  /// Errors: the scanner's, as Execution errors; "Limit must be non-negative" for a limit past
  /// the largest signed 64-bit value.
  platform::query::Result<platform::query::PlanPtr> scan(
      const platform::query::SessionState& state,
      const std::optional<std::vector<std::size_t>>& projection,
      const std::vector<platform::query::Expr>& filters,
      std::optional<std::size_t> limit) const override;

 private:
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  platform::query::SchemaPtr table_schema_;
  std::optional<std::size_t> row_id_position_;
};

class OneShotPartitionStream final : public platform::query::PartitionStream {
 public:
  explicit OneShotPartitionStream(platform::query::BoxedStream stream)
      : schema_(stream->schema()), stream_(std::make_shared<Slot>()) {
    stream_->stream = std::move(stream);
  }
  platform::query::SchemaPtr schema() const override { return schema_; }
  platform::query::Result<platform::query::BoxedStream> execute(
      std::shared_ptr<platform::query::TaskContext> context) const override;

 private:
  struct Slot {
    std::mutex mutex;
    platform::query::BoxedStream stream;
  };
  platform::query::SchemaPtr schema_;
  std::shared_ptr<Slot> stream_;
};

[[nodiscard]] platform::query::Result<platform::query::DataFrame> read_vrell(
    const platform::query::SessionContext& session,
    std::shared_ptr<const vrell::dataset::Dataset> dataset, bool with_row_id);

/// Requires: `stream` is not null.
[[nodiscard]] platform::query::Result<platform::query::DataFrame> read_one_shot(
    const platform::query::SessionContext& session, platform::query::BoxedStream stream);

}  // namespace vrell::query
