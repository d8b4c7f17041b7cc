#pragma once
// IVF_PQ index files for tests: partitions of given row counts with recognisable codes and row
// ids, the descriptor parts that go with them, the file written in memory, and an opener that
// walks the stages with constructors converting every tensor (so damaged tensors show).

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vrell_file/tests/memory_io.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/stage_walk.hpp"
#include "vrell_table/format/self_describing.hpp"

namespace vrell_index::testing {

using Bytes = std::vector<std::uint8_t>;

/// The codes of partition p, row r, sub-vector j: 16 p + 4 r + j (mod 256); row ids 1000 p + r.
inline ivf_pq_file::Partition sample_partition(std::size_t p, std::uint32_t rows, std::int32_t m) {
  arrow::UInt8Builder codes;
  arrow::UInt64Builder ids;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::int32_t j = 0; j < m; ++j) {
      EXPECT_TRUE(codes.Append(static_cast<std::uint8_t>(16 * p + 4 * r + j)).ok());
    }
    EXPECT_TRUE(ids.Append(1000 * p + r).ok());
  }
  auto lists = arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), m).ValueOrDie();
  return {std::static_pointer_cast<arrow::FixedSizeListArray>(lists),
          std::static_pointer_cast<arrow::UInt64Array>(ids.Finish().ValueOrDie())};
}

/// A float32 tensor of `rows` × `columns` values 0.5, 1.5, ...
inline pb::Tensor float_tensor(std::uint32_t rows, std::uint32_t columns) {
  Bytes data;
  for (std::uint32_t i = 0; i < rows * columns; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    data.insert(data.end(), b, b + 4);
  }
  return pb::Tensor{2, {rows, columns}, std::move(data)};
}

/// Descriptor parts of an index with `partitions` partitions over 8-d vectors, m = 4, and a
/// codebook tensor of `codebook_rows` rows of 2 values.
inline ivf_pq_file::DescriptorParts sample_parts(std::uint32_t partitions,
                                                 std::uint32_t codebook_rows = 4) {
  ivf_pq_file::DescriptorParts parts;
  parts.name = "vec_idx";
  parts.column = "vector";
  parts.dataset_version = 7;
  parts.dimension = 8;
  parts.centroids = float_tensor(partitions, 8);
  parts.pq = pb::Pq{8, 4, 8, {}, float_tensor(codebook_rows, 2)};
  return parts;
}

/// The whole file of partitions with these row counts, written through the layout's writer.
inline Bytes write_sample_file(const std::vector<std::uint32_t>& rows,
                               const ivf_pq_file::DescriptorParts& parts) {
  vrell_file::testing::MemoryWriter sink;
  std::vector<ivf_pq_file::PartitionExtent> extents;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const auto partition = sample_partition(p, rows[p], 4);
    const std::vector codes = {partition.codes};
    const std::vector ids = {partition.row_ids};
    extents.push_back(ivf_pq_file::write_partition(sink, codes, ids).value());
  }
  EXPECT_TRUE(ivf_pq_file::finish(sink, ivf_pq_file::descriptor(parts, extents)).has_value());
  return sink.bytes;
}

/// What the walk built, as text: "PQ(m)" and "IVF(<partitions>, <sub>)".
inline stage_walk::Constructors<std::string> describing_constructors() {
  return {[](const pb::Pq& pq, stage_walk::DistanceType) -> vrell_core::Result<std::string> {
            if (pq.codebook_tensor) {
              VRELL_TRY(pb::fixed_size_list_from(*pq.codebook_tensor));
            }
            return "PQ(" + std::to_string(pq.num_sub_vectors) + ")";
          },
          [](const pb::Ivf& ivf, std::string sub,
             stage_walk::DistanceType) -> vrell_core::Result<std::string> {
            if (ivf.centroids_tensor) {
              VRELL_TRY(pb::fixed_size_list_from(*ivf.centroids_tensor));
            }
            return "IVF(" + std::to_string(ivf.lengths.size()) + ", " + sub + ")";
          }};
}

/// Opens the file as an index opener does and reads every partition; the first error stops it.
/// A footer of version 0.2 sends the file to the self-describing data-file reader instead.
inline vrell_core::Result<std::string> open_and_read_all(
    const std::shared_ptr<const vrell_io::traits::Reader>& shared) {
  const vrell_io::traits::Reader& reader = *shared;
  VRELL_ASSIGN_OR_RETURN(const auto tail, index_file::read_tail(reader));
  VRELL_ASSIGN_OR_RETURN(const auto version, index_file::version_of(tail));
  if (version != index_file::Version::kIvfPq) {
    VRELL_TRY(
        vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described_from_reader(
            shared, /*cache=*/nullptr));
    return std::string("data file");
  }
  VRELL_ASSIGN_OR_RETURN(const auto proto, index_file::open_index_proto(reader, tail));
  VRELL_ASSIGN_OR_RETURN(std::string opened, stage_walk::open(proto, describing_constructors()));
  const auto& stages = proto.index.vector_index()->stages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (!stages[i].stage) continue;
    const auto* ivf = std::get_if<pb::Ivf>(&*stages[i].stage);
    if (ivf == nullptr) continue;
    const std::uint32_t m = stage_walk::sub_vectors_after(stages, i);
    for (std::size_t p = 0; p < ivf->lengths.size(); ++p) {
      VRELL_TRY(ivf_pq_file::read_partition(reader, *ivf, m, p, proto.position));
    }
  }
  return opened;
}

}  // namespace vrell_index::testing
