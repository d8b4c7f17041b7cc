#pragma once
// `vrell_index::traits::DatasetIndexExt`: the index operations of a dataset, implemented by the
// dataset handle. Only `load_indices_by_name` has a body here: it keeps the entries of
// `load_indices` whose name equals the given one, in manifest order.
//
// create_index and optimize_indices commit a new version of the dataset; the other three only
// read. Every operation blocks until done and answers its Result.
//
// Thread-safety: as the implementing dataset handle says.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"
#include "vrell_table/format/index.hpp"

namespace vrell_index::optimize {

/// Options of an index optimisation.
struct OptimizeOptions {
  /// For every index name, how many of its newest entries are merged with the new rows into one
  /// new index; 0 writes a new delta holding only the new rows.
  std::size_t num_indices_to_merge = 1;

  /// `OptimizeOptions { num_indices_to_merge: 1 }`.
  std::string debug() const;
};

}  // namespace vrell_index::optimize

namespace vrell_index::traits {

using IndexEntry = vrell_table::format::index::Index;

class DatasetIndexExt {
 public:
  virtual ~DatasetIndexExt() = default;

  /// Builds an index named `name` (or a name of the implementation's choice) over `columns`.
  [[nodiscard]] virtual vrell_core::Result<void> create_index(std::span<const std::string> columns,
                                                              IndexType index_type,
                                                              std::optional<std::string> name,
                                                              const IndexParams& params,
                                                              bool replace) = 0;
  /// The dataset's index entries, in manifest order.
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<const std::vector<IndexEntry>>>
  load_indices() const = 0;
  /// Copies of the entries of load_indices whose name equals `name` byte for byte, in manifest
  /// order (the deltas of one index share a name); none is an empty list. Errors: load_indices'.
  [[nodiscard]] virtual vrell_core::Result<std::vector<IndexEntry>> load_indices_by_name(
      std::string_view name) const;
  /// The entry of a scalar index on `column`, or none.
  [[nodiscard]] virtual vrell_core::Result<std::optional<IndexEntry>> load_scalar_index_for_column(
      std::string_view column) const = 0;
  [[nodiscard]] virtual vrell_core::Result<void> optimize_indices(
      const optimize::OptimizeOptions& options) = 0;
};

}  // namespace vrell_index::traits
