#pragma once
// `vrell::index::scalar`: the dataset side of building a B-tree index over one column.
// build_scalar_index checks the column and trains the index into base/_indices/<uuid> from a
// TrainingRequest: a scan of the whole column with row ids, sorted ascending with nulls first
// by the query engine (spilling to disk beyond a 100 MiB pool), cut into chunks of exactly the
// trainer's chunk size (the last holds the rest). Deleted rows are not part of the scan.
//
// Nothing is committed here (index creation commits, vrell/index/create.hpp); a failed build
// leaves what it wrote under the index directory, unreferenced.
//
// Thread-safety: a build reads the dataset only; the sort runs on the query engine's tasks.

#include <memory>
#include <string>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"
#include "vrell_index/scalar/btree_traits.hpp"

namespace vrell::index::scalar {

/// The parameters of a scalar (B-tree) index; it has no settings.
class ScalarIndexParams final : public vrell_index::IndexParams {
 public:
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
};

/// Memory the sort of a training scan may hold before it spills.
inline constexpr std::uint64_t kTrainingSortPoolBytes = 100 * 1024 * 1024;

/// The sorted scan of one column that a B-tree trains from.
class TrainingRequest final : public vrell_index::scalar::btree::BtreeTrainingSource {
 public:
  TrainingRequest(std::shared_ptr<const dataset::Dataset> dataset, std::string column)
      : dataset_(std::move(dataset)), column_(std::move(column)) {}

  /// Column 0 the values, column 1 "_rowid", ascending with nulls first, every batch
  /// `chunk_size` rows but the last. Errors: the scanner's (projection, ordering, planning);
  /// errors while the sort runs arrive as stream items.
  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(
      std::uint32_t chunk_size) override;

 private:
  std::shared_ptr<const dataset::Dataset> dataset_;
  std::string column_;
};

/// Trains the B-tree index of `column` (a dotted name reaches a nested field) into the index
/// directory of `uuid` (span "build_scalar_index" is the caller's). Errors: InvalidInput "No
/// column with name <column>"; InvalidInput "A scalar index can only be created on a non-nested
/// field." for lists, structs, unions and maps (a dictionary judged by its value type), both
/// before anything is written; train_btree_index's (among them its NaN refusal, and the failure
/// of a dataset without rows).
[[nodiscard]] vrell_core::Result<void> build_scalar_index(const dataset::Dataset& dataset,
                                                          std::string_view column,
                                                          std::string_view uuid);

}  // namespace vrell::index::scalar
