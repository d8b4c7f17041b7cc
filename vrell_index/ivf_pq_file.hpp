#pragma once
// `vrell_index::ivf_pq_file`: the IVF_PQ "index.idx", byte by byte (little-endian throughout):
//
//   partition 0, 1, ... P-1   partition p of n rows at offsets[p]: n × m code bytes (row after
//                             row), then n u64 row ids; an empty partition takes no bytes
//   u32 L                     at position D, where the partition region ends
//   L bytes                   the pb::Index descriptor
//   footer                    D (u64), major 0, minor 1 (i16 each), "VREL"
//
// m is the quantiser's num_sub_vectors. The descriptor's stages are the transforms, one Ivf stage
// (offsets and lengths of the partitions, centroids as a tensor, the older centroid list empty)
// and one Pq stage (codebook as a tensor, the older codebook list empty).
//
// A descriptor comes from the file, so before its partitions are indexed or anything is
// allocated for them check_ivf_stage verifies it against the file: one offset per partition,
// centroid rows (or older centroid values) matching the partitions, and every partition's
// offset + n × (m + 8) at or before D.
//
// Thread-safety: pure functions; a writer is used by one thread at a time, a reader is only read.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_io/traits.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index::ivf_pq_file {

inline constexpr std::int16_t kMajorVersion = 0;
inline constexpr std::int16_t kMinorVersion = 1;

/// Where one partition lies: its first byte and its row count.
struct PartitionExtent {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const PartitionExtent&) const = default;
};

/// Writes one partition at the writer's position: the code lists of `codes`, one byte per code,
/// then the row ids of `row_ids`, both in list order. Nothing is written for a partition without
/// rows. Errors: InvalidInput when the codes and row ids count different rows, when code lists
/// are not of UInt8 or differ in list size, or for more than 4,294,967,295 rows; the writer's.
[[nodiscard]] vrell_core::Result<PartitionExtent> write_partition(
    vrell_io::traits::Writer& writer,
    std::span<const std::shared_ptr<arrow::FixedSizeListArray>> codes,
    std::span<const std::shared_ptr<arrow::UInt64Array>> row_ids);

/// What the descriptor of an IVF_PQ file holds besides the partition extents.
struct DescriptorParts {
  std::string name;
  std::string column;
  std::uint64_t dataset_version = 0;
  std::uint32_t dimension = 0;
  vrell_linalg::distance::DistanceType metric_type = vrell_linalg::distance::DistanceType::L2;
  std::vector<pb::Transform> transforms;
  pb::Tensor centroids;  ///< shape [partitions, dimension]
  pb::Pq pq;             ///< num_bits, num_sub_vectors, dimension and codebook_tensor
};

/// The descriptor: index_type 0, spec_version 1, stages = transforms, Ivf (offsets and lengths
/// from `extents`, the older centroid list empty), Pq (its older codebook list emptied).
pb::Index descriptor(const DescriptorParts& parts, std::span<const PartitionExtent> extents);

/// Writes the framed descriptor at the writer's position, the footer (that position, 0.1,
/// "VREL") and completes the object. Errors: the writer's; IO for a failed completion.
[[nodiscard]] vrell_core::Result<void> finish(vrell_io::traits::Writer& writer,
                                              const pb::Index& descriptor);

/// The checks above for the Ivf stage of a file whose quantiser has `m` sub-vectors and whose
/// partition region ends at `region_end`. Errors: Index "Ivf stage has <a> offsets for <n>
/// partitions"; Index "Ivf stage has <r> centroid rows for <n> partitions"; Index "Ivf stage
/// without a centroids tensor has <v> centroid values for <n> partitions"; Index "partition <p>
/// of <n> rows at <o> runs past the partition region, which ends at <d>".
[[nodiscard]] vrell_core::Result<void> check_ivf_stage(const pb::Ivf& ivf, std::uint32_t m,
                                                       std::uint64_t region_end);

/// One partition as read: n code lists of m UInt8 codes (item field "item"), n row ids.
struct Partition {
  std::shared_ptr<arrow::FixedSizeListArray> codes;
  std::shared_ptr<arrow::UInt64Array> row_ids;
};

/// Partition p: n × m code bytes at offsets[p] and n row ids after them, in one read. Errors:
/// Index "partition <p> does not exist: the index has <n> partitions"; check_ivf_stage's for this
/// partition; the reader's.
[[nodiscard]] vrell_core::Result<Partition> read_partition(const vrell_io::traits::Reader& reader,
                                                           const pb::Ivf& ivf, std::uint32_t m,
                                                           std::size_t p, std::uint64_t region_end);

}  // namespace vrell_index::ivf_pq_file
