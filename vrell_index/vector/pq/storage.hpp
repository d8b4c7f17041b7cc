#pragma once
// `vrell_index::vector::pq::storage`: the PQ codes of the partitions of a graph index.
//
// - ProductQuantizationStorage: the rows ("_rowid", "__pq_code") of one partition with the
//   32-bit float codebook, a graph::storage::VectorStorage whose calculators score vectors by
//   L2 distance-table look-ups (Cosine indexes work on normalised vectors, so they use L2 too).
// - IvfProductQuantizationStorage: an opened auxiliary file (partition rows as data-file batches,
//   "vrell:index", "vrell:ivf" and "vrell:pq" entries, the codebook as a framed pb::Tensor),
//   which loads one partition on request. Nothing is cached; every load reads the file again.
//
// Everything read from a file is checked before it is indexed: code-list size against
// num_sub_vectors, codebook type and size, the partition layout against the file's rows.
//
// Ownership: arrays are shared, never copied; calculators share the storage's codes.
// Thread-safety: read-only after construction; any number of threads may use one storage or
// load partitions of one opened file at once.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/graph/storage.hpp"
#include "vrell_index/vector/ivf/storage.hpp"

namespace vrell_index::vector::pq::storage {

using graph::storage::DistanceType;

/// Rows per file batch written by write_partition.
inline constexpr std::size_t kWriteBatchRows = 10240;

/// The "vrell:pq" entry of `metadata`. Errors: Index "Reading PQ storage: metadata key vrell:pq
/// not found"; Index "Failed to parse PQ metadata: <the stored text>".
[[nodiscard]] vrell_core::Result<ProductQuantizationMetadata> load_pq_metadata(
    const SchemaMetadata& metadata);

/// Scores vectors of one storage against one query through its L2 distance table.
class PQDistCalculator final : public graph::storage::DistCalculator {
 public:
  PQDistCalculator(std::vector<float> distance_table,
                   std::shared_ptr<const arrow::UInt8Array> pq_code, std::size_t num_sub_vectors,
                   std::size_t num_centroids, std::size_t len);
  /// Sums of table[j × num_centroids + code j] in sub-vector order. Errors: Index "vector id <v>
  /// is out of range: the storage has <n> vectors".
  [[nodiscard]] vrell_core::Result<std::vector<float>> distance(
      std::span<const std::uint32_t> ids) const override;

 private:
  std::vector<float> distance_table_;
  std::shared_ptr<const arrow::UInt8Array> pq_code_;
  const std::uint8_t* codes_;
  std::size_t num_sub_vectors_;
  std::size_t num_centroids_;
  std::size_t len_;
};

class ProductQuantizationStorage final : public graph::storage::VectorStorage {
 public:
  /// Errors: InvalidInput "num_sub_vectors must be positive" / "dimension must be positive";
  /// Index "nbits can only be 8"; Index "dimension <d> is not divisible by num_sub_vectors <m>";
  /// Index "codebook holds <n> values, expected <256 × d>"; Index "Row ID column not found from
  /// PQ storage"; Index "Row ID column is not of type UInt64"; Index "__pq_code column not found
  /// from PQ storage"; Index "__pq_code column is not of type UInt8: <type>"; Index "__pq_code
  /// lists hold <k> codes, expected num_sub_vectors <m>".
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<ProductQuantizationStorage>> make(
      std::shared_ptr<arrow::FloatArray> codebook, std::shared_ptr<arrow::RecordBatch> batch,
      std::uint32_t num_bits, std::size_t num_sub_vectors, std::size_t dimension,
      DistanceType metric_type);

  std::size_t len() const override { return static_cast<std::size_t>(batch_->num_rows()); }
  std::span<const std::uint64_t> row_ids() const override;
  DistanceType metric_type() const override { return metric_type_; }
  /// Errors: NotSupported "not implemented: Metric type not supported: Dot"; Index "query has
  /// <n> values, expected dimension <d>".
  [[nodiscard]] vrell_core::Result<std::unique_ptr<graph::storage::DistCalculator>> dist_calculator(
      std::span<const float> query) const override;

  /// The rows in slices of at most kWriteBatchRows, one file batch each; the caller finishes the
  /// writer. Errors: the first write error (earlier slices stay written).
  [[nodiscard]] vrell_core::Result<void> write_partition(
      vrell_file::writer::FileWriter& writer) const;

  /// Rows [range.first, range.second) of the file as a storage (an empty range: an empty one).
  /// Errors: the range read's; make's.
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<ProductQuantizationStorage>>
  load_partition(const vrell_file::reader::FileReader& reader, ivf::storage::RowRange range,
                 DistanceType metric_type, const ProductQuantizationMetadata& metadata,
                 std::shared_ptr<arrow::FloatArray> codebook);

  const std::shared_ptr<arrow::RecordBatch>& batch() const { return batch_; }
  const std::shared_ptr<arrow::FloatArray>& codebook() const { return codebook_; }
  /// The code rows, num_sub_vectors bytes per vector, in vector-id order.
  std::span<const std::uint8_t> pq_codes() const;
  std::size_t num_sub_vectors() const { return num_sub_vectors_; }
  std::size_t dimension() const { return dimension_; }
  std::uint32_t num_bits() const { return num_bits_; }

 private:
  ProductQuantizationStorage() = default;

  std::shared_ptr<arrow::RecordBatch> batch_;
  std::shared_ptr<arrow::FloatArray> codebook_;
  std::shared_ptr<const arrow::UInt8Array> pq_code_;  ///< child values, sliced to this batch
  std::shared_ptr<const arrow::UInt64Array> row_ids_;
  std::size_t num_sub_vectors_ = 0;
  std::size_t dimension_ = 0;
  std::uint32_t num_bits_ = 8;
  DistanceType metric_type_ = DistanceType::L2;
};

/// An opened auxiliary file. Copies share the reader, the layout's centroids and the codebook.
class IvfProductQuantizationStorage {
 public:
  /// Errors: read_auxiliary_index_metadata's; Arrow for an unknown distance name; IvfData::load's;
  /// Index "partition lengths sum to <r> rows, but the file has <n>"; load_pq_metadata's; the
  /// sizes' errors of ProductQuantizationStorage::make; IO "file size is too small" and decode
  /// errors of the codebook; the tensor conversion's; Index "PQ codebook is not of type Float32:
  /// <type>".
  [[nodiscard]] static vrell_core::Result<IvfProductQuantizationStorage> open(
      vrell_file::reader::FileReader reader);

  /// Partition p. Errors: IvfData::row_range's; ProductQuantizationStorage::load_partition's.
  [[nodiscard]] vrell_core::Result<std::shared_ptr<ProductQuantizationStorage>> load_partition(
      std::size_t p) const;

  std::size_t num_partitions() const { return ivf_.num_partitions(); }
  const ivf::storage::IvfData& ivf() const { return ivf_; }
  const std::shared_ptr<arrow::FloatArray>& codebook() const { return codebook_; }
  const ProductQuantizationMetadata& metadata() const { return metadata_; }
  DistanceType metric_type() const { return metric_type_; }

 private:
  IvfProductQuantizationStorage(std::shared_ptr<const vrell_file::reader::FileReader> reader,
                                ivf::storage::IvfData ivf,
                                std::shared_ptr<arrow::FloatArray> codebook,
                                ProductQuantizationMetadata metadata, DistanceType metric_type)
      : reader_(std::move(reader)),
        ivf_(std::move(ivf)),
        codebook_(std::move(codebook)),
        metadata_(metadata),
        metric_type_(metric_type) {}

  std::shared_ptr<const vrell_file::reader::FileReader> reader_;
  ivf::storage::IvfData ivf_;
  std::shared_ptr<arrow::FloatArray> codebook_;
  ProductQuantizationMetadata metadata_;
  DistanceType metric_type_;
};

}  // namespace vrell_index::vector::pq::storage
