#pragma once
// `vrell_index::vector::ivf::storage::IvfData`: the partition layout of an IVF index file, the
// row count of every partition and where its rows start when all partitions are written one
// after another, with the partition centroids when the file needs them. Stored as a framed
// pb::Ivf message inside the data file, located by the "vrell:ivf" schema-metadata entry
// (vrell_index/file_metadata.hpp).
//
// Invariant: offsets() starts with 0 and has one entry more than lengths().
// Ownership: the centroid array is shared. Thread-safety: read-only after it was built; built by
// one thread.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/pb/index.hpp"

namespace vrell_index::vector::ivf::storage {

/// Half-open range of rows [first, second).
using RowRange = std::pair<std::uint64_t, std::uint64_t>;

class IvfData {
 public:
  /// No centroids, no partitions.
  static IvfData empty() { return IvfData(nullptr); }
  /// Those centroids (one list per partition), no partitions yet.
  static IvfData with_centroids(std::shared_ptr<arrow::FixedSizeListArray> centroids) {
    return IvfData(std::move(centroids));
  }

  /// Appends the next partition, in partition order.
  void add_partition(std::uint32_t num_rows);

  std::size_t num_partitions() const { return lengths_.size(); }
  const std::vector<std::uint32_t>& lengths() const { return lengths_; }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  const std::shared_ptr<arrow::FixedSizeListArray>& centroids() const { return centroids_; }
  /// The rows of all partitions together.
  std::uint64_t total_rows() const { return offsets_.back(); }

  /// The rows of partition p. Errors: Index "partition <p> does not exist: the layout has <n>
  /// partitions".
  [[nodiscard]] vrell_core::Result<RowRange> row_range(std::size_t p) const;

  /// lengths and the centroids as a tensor; offsets and the older centroid list left empty.
  /// Errors: the tensor conversion's.
  [[nodiscard]] vrell_core::Result<pb::Ivf> to_proto() const;
  /// Offsets recomputed from the lengths; the message's offsets and older centroids are ignored.
  /// Errors: the tensor conversion's.
  [[nodiscard]] static vrell_core::Result<IvfData> from_proto(pb::Ivf message);

  /// Writes the message at the writer's position and records it under "vrell:ivf"; the caller
  /// finishes the writer. Errors: the conversion's and the write's (metadata not added then).
  [[nodiscard]] vrell_core::Result<void> write(vrell_file::writer::FileWriter& writer) const;
  /// Errors: Index "vrell:ivf not found during search"; Index "Failed to parse IVF metadata:
  /// <reader's text>"; IO "file size is too small" and decode errors; the tensor conversion's.
  [[nodiscard]] static vrell_core::Result<IvfData> load(
      const vrell_file::reader::FileReader& reader);

  bool operator==(const IvfData& other) const;

 private:
  explicit IvfData(std::shared_ptr<arrow::FixedSizeListArray> centroids)
      : centroids_(std::move(centroids)) {}

  std::shared_ptr<arrow::FixedSizeListArray> centroids_;
  std::vector<std::uint32_t> lengths_;
  std::vector<std::uint64_t> offsets_{0};
};

}  // namespace vrell_index::vector::ivf::storage
