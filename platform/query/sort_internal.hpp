#pragma once
// The sorting machinery behind SortExec: buffering with a memory reservation, sorted runs
// spilled to IPC files, and the merge of runs.

#include <arrow/compute/ordering.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/query/context.hpp"
#include "platform/query/properties.hpp"
#include "platform/query/stream.hpp"

namespace platform::query::internal {

/// Batches carry their evaluated sort keys as extra trailing columns while they are sorted.
struct SortLayout {
  SchemaPtr schema;                                ///< the input's schema
  SchemaPtr augmented;                             ///< the input's fields, then one field per key
  std::vector<arrow::compute::SortKey> sort_keys;  ///< over the key columns of `augmented`
  std::size_t batch_size = 8192;
};

/// A sorted run written to a temporary file.
struct SpilledRun {
  std::shared_ptr<TempFile> file;
  int batches = 0;
};

/// `batches` (augmented) concatenated and sorted; only the first `fetch` rows when given.
[[nodiscard]] Result<BatchPtr> sort_batches(const SortLayout& layout,
                                            const std::vector<BatchPtr>& batches,
                                            std::optional<std::size_t> fetch);

/// The augmented batch made of `batch` and its keys.
[[nodiscard]] Result<BatchPtr> augment(const SortLayout& layout, const Ordering& keys,
                                       const BatchPtr& batch);

/// `sorted` (augmented) written in batches of batch_size rows to a new temporary file.
[[nodiscard]] Result<SpilledRun> spill_run(const SortLayout& layout, DiskManager& disk,
                                           const BatchPtr& sorted);

/// The rows of `sorted` without the key columns, in batches of batch_size, at most `fetch`.
BoxedStream sorted_stream(const SortLayout& layout, BatchPtr sorted);

/// The merge of sorted runs, without the key columns, at most `fetch` rows.
[[nodiscard]] Result<BoxedStream> merge_runs(const SortLayout& layout, std::vector<SpilledRun> runs,
                                             std::optional<std::size_t> fetch);

}  // namespace platform::query::internal
