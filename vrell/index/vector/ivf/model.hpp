#pragma once
// `vrell::index::vector::ivf::Ivf`: the IVF model of an opened or a new index: one centroid per
// partition, and for every partition where its data starts (`offsets`) and how many rows it has
// (`lengths`). In an IVF_PQ file an offset is the byte position of the partition's codes; when
// the stored message has no offsets they are the running sums of the lengths (each partition's
// first row, the partitions lying one after another).
//
// A model being written starts with its centroids and no partitions; the partition writer adds
// one (offset, length) per partition, in partition order (add_partition). Its message form
// (`vrell_index::pb::Ivf`) carries the centroids as a tensor; older messages carry them as a flat
// list of 32-bit floats, the dimension being their count over the number of lengths.
//
// Ownership: the centroid array is shared, never copied. Thread-safety: a plain value; share it
// read-only.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Result;
using vrell_linalg::distance::DistanceType;

struct Ivf {
  /// One list per partition of Float16, Float32 or Float64; the list size is the dimension.
  std::shared_ptr<arrow::FixedSizeListArray> centroids;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> lengths;

  Ivf() = default;
  /// Those centroids and no partitions yet.
  explicit Ivf(std::shared_ptr<arrow::FixedSizeListArray> centroids)
      : centroids(std::move(centroids)) {}

  /// The number of centroid rows (0 without centroids).
  std::size_t num_partitions() const;
  /// The centroids' list size (0 without centroids).
  std::size_t dimension() const;

  /// Appends the next partition.
  void add_partition(std::uint64_t offset, std::uint32_t length) {
    offsets.push_back(offset);
    lengths.push_back(length);
  }

  /// The model of a stored message. Errors: the tensor conversion's (pb::fixed_size_list_from);
  /// Index "Ivf: the centroid list of <n> values has no partition lengths to divide it by" (an
  /// older message with floats but no lengths); Arrow when the older floats do not divide into
  /// whole centroids.
  [[nodiscard]] static Result<Ivf> from_proto(const vrell_index::pb::Ivf& message);

  /// The message: the offsets, the lengths, the centroids as a tensor, the older list empty.
  /// Errors: IO "Ivf model has not been populated" unless there is one offset per centroid row;
  /// the tensor conversion's.
  [[nodiscard]] Result<vrell_index::pb::Ivf> to_proto() const;

  /// The ids of the min(nprobes, partitions) centroids nearest to `query` under `distance`,
  /// nearest first. Requires nothing of the query: Cosine callers normalise it and pass L2.
  /// Errors: those of vrell_index::vector::ivf::new_ivf and of its find_partitions (a query of
  /// another float type or length).
  [[nodiscard]] Result<std::shared_ptr<arrow::UInt32Array>> find_partitions(
      const arrow::Array& query, std::size_t nprobes, DistanceType distance) const;

  bool operator==(const Ivf& other) const;
};

}  // namespace vrell::index::vector::ivf
