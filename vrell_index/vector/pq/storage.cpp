/*
 * Turns Arrow record batches into PQ storages and scores their vectors by table look-up. Batches
 * from a builder and batches read by load_partition both go through make, which checks the sizes
 * first, then the codebook, then the two columns, so later methods index without repeating those
 * checks. For a search, dist_calculator turns the query into a distance table and passes it, with
 * the shared codes, to a PQDistCalculator. write_partition and load_partition carry the same rows
 * to and from a file.
 */
#include "vrell_index/vector/pq/storage.hpp"

#include <arrow/type.h>
#include <fmt/format.h>

#include <algorithm>

#include "vrell_index/pb.hpp"
#include "vrell_index/vector/pq/distance.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_index::vector::pq::storage {

using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr std::string_view kRowIdColumn = "_rowid";
constexpr std::string_view kPqCodeColumn = "__pq_code";
// A code is one byte and selects one of 2^8 = 256 centroids, so check_codebook derives the
// codebook size from this value.
constexpr std::uint32_t kNumBits = 8;

/// The sizes a storage computes with, whether given by a builder or read from a file.
Result<void> check_sizes(std::uint32_t num_bits, std::size_t num_sub_vectors,
                         std::size_t dimension) {
  // Zero is ruled out before the modulo below, which would otherwise divide by zero.
  if (num_sub_vectors == 0)
    return std::unexpected(Error::invalid_input("num_sub_vectors must be positive"));
  if (dimension == 0) return std::unexpected(Error::invalid_input("dimension must be positive"));
  if (num_bits != kNumBits) return std::unexpected(Error::index("nbits can only be 8"));
  // Sub-vectors are equally wide: dimension 128 with 16 sub-vectors gives 8 values each, while 130
  // leaves a remainder of 2 and is refused.
  if (dimension % num_sub_vectors != 0) {
    return std::unexpected(Error::index(fmt::format(
        "dimension {} is not divisible by num_sub_vectors {}", dimension, num_sub_vectors)));
  }
  return {};
}

Result<void> check_codebook(const arrow::FloatArray& codebook, std::size_t dimension) {
  // Each of the num_sub_vectors blocks holds 256 centroids of dimension / num_sub_vectors values,
  // so the number of sub-vectors cancels out. Dimension 128 needs 256 × 128 = 32768 values.
  const std::size_t expected = (std::size_t{1} << kNumBits) * dimension;
  if (static_cast<std::size_t>(codebook.length()) != expected) {
    return std::unexpected(Error::index(
        fmt::format("codebook holds {} values, expected {}", codebook.length(), expected)));
  }
  return {};
}

Result<std::shared_ptr<const arrow::UInt64Array>> row_id_column(const arrow::RecordBatch& batch) {
  const auto column = batch.GetColumnByName(std::string(kRowIdColumn));
  if (column == nullptr) {
    return std::unexpected(Error::index("Row ID column not found from PQ storage"));
  }
  if (column->type_id() != arrow::Type::UINT64) {
    return std::unexpected(Error::index("Row ID column is not of type UInt64"));
  }
  // The cast does no check of its own; the type test above is what makes it valid.
  return std::static_pointer_cast<const arrow::UInt64Array>(column);
}

/// The child codes of the batch's own lists, num_sub_vectors per row.
Result<std::shared_ptr<const arrow::UInt8Array>> code_column(const arrow::RecordBatch& batch,
                                                             std::size_t num_sub_vectors) {
  const auto column = batch.GetColumnByName(std::string(kPqCodeColumn));
  if (column == nullptr) {
    return std::unexpected(
        Error::index(std::string(kPqCodeColumn) + " column not found from PQ storage"));
  }
  const auto& type = *column->type();
  // The list test has to come first: a primitive type has no child field, so field(0) may only be
  // read once the type is known to be a list.
  if (type.id() != arrow::Type::FIXED_SIZE_LIST ||
      type.field(0)->type()->id() != arrow::Type::UINT8) {
    return std::unexpected(Error::index(std::string(kPqCodeColumn) +
                                        " column is not of type UInt8: " + type.ToString()));
  }
  const auto& lists = static_cast<const arrow::FixedSizeListArray&>(*column);
  const auto list_size = static_cast<std::size_t>(lists.list_type()->list_size());
  // The distance loop steps through the codes by num_sub_vectors, so a different list size would
  // make it read codes across row boundaries.
  if (list_size != num_sub_vectors) {
    return std::unexpected(
        Error::index(fmt::format("{} lists hold {} codes, expected num_sub_vectors {}",
                                 kPqCodeColumn, list_size, num_sub_vectors)));
  }
  // values() ignores the offset of a sliced list array, so the child range is worked out here. A
  // slice at offset 3 with 2 rows of 16 codes starts at child value 48 and spans 32, which puts
  // the codes of row 0 at index 0.
  const auto first = static_cast<std::int64_t>(lists.offset()) * lists.list_type()->list_size();
  const auto count = lists.length() * lists.list_type()->list_size();
  return std::static_pointer_cast<const arrow::UInt8Array>(lists.values()->Slice(first, count));
}

}  // namespace

Result<ProductQuantizationMetadata> load_pq_metadata(const SchemaMetadata& metadata) {
  const auto found = metadata.find(kPqMetadataKey);
  if (found == metadata.end()) {
    return std::unexpected(Error::index("Reading PQ storage: metadata key " +
                                        std::string(kPqMetadataKey) + " not found"));
  }
  // A parse failure reports the stored text in place of the parser's own error.
  auto parsed = ProductQuantizationMetadata::from_json(found->second);
  if (!parsed)
    return std::unexpected(Error::index("Failed to parse PQ metadata: " + found->second));
  return *parsed;
}

// codes_ is read from the member pq_code_, because the parameter of nearly the same name has
// already been moved from. This relies on pq_code_ being declared before codes_ in the class.
// Holding the array also keeps the buffer behind the raw pointer alive.
PQDistCalculator::PQDistCalculator(std::vector<float> distance_table,
                                   std::shared_ptr<const arrow::UInt8Array> pq_code,
                                   std::size_t num_sub_vectors, std::size_t num_centroids,
                                   std::size_t len)
    : distance_table_(std::move(distance_table)),
      pq_code_(std::move(pq_code)),
      codes_(pq_code_->raw_values()),
      num_sub_vectors_(num_sub_vectors),
      num_centroids_(num_centroids),
      len_(len) {}

Result<std::vector<float>> PQDistCalculator::distance(std::span<const std::uint32_t> ids) const {
  // Checked in a pass of their own, so the scoring loop below has no branch but its own.
  for (const std::uint32_t id : ids) {
    // One bad id fails the whole call, so a caller gets either a distance for every id or none.
    // Ids are row positions in the storage, not values of the row id column.
    if (id >= len_) {
      return std::unexpected(Error::index(
          fmt::format("vector id {} is out of range: the storage has {} vectors", id, len_)));
    }
  }
  std::vector<float> out(ids.size());
  const float* table = distance_table_.data();
  const std::size_t m = num_sub_vectors_;
  const std::size_t centroids = num_centroids_;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Codes lie row after row, m bytes each: with m = 4, id 2 owns bytes 8 to 11.
    const std::uint8_t* code = codes_ + static_cast<std::size_t>(ids[i]) * m;
    float sum = 0;
    // Row j of the table starts at j × centroids. With 256 centroids, code 7 of sub-vector 1 reads
    // entry 263; a byte is at most 255, so it stays within its row.
    for (std::size_t j = 0; j < m; ++j) sum += table[j * centroids + code[j]];
    out[i] = sum;
  }
  return out;
}

Result<std::shared_ptr<ProductQuantizationStorage>> ProductQuantizationStorage::make(
    std::shared_ptr<arrow::FloatArray> codebook, std::shared_ptr<arrow::RecordBatch> batch,
    std::uint32_t num_bits, std::size_t num_sub_vectors, std::size_t dimension,
    DistanceType metric_type) {
  // The sizes must pass first, since the codebook and column checks compute with them.
  VRELL_TRY(check_sizes(num_bits, num_sub_vectors, dimension));
  VRELL_TRY(check_codebook(*codebook, dimension));
  // The constructor is private, so std::make_shared could not call it; a static member can use new
  // directly.
  std::shared_ptr<ProductQuantizationStorage> out(new ProductQuantizationStorage());
  // Both columns are taken while batch is still valid, as it is moved into the storage just after.
  // They share its buffers, so row i of each belongs to vector id i.
  VRELL_ASSIGN_OR_RETURN(out->row_ids_, row_id_column(*batch));
  VRELL_ASSIGN_OR_RETURN(out->pq_code_, code_column(*batch, num_sub_vectors));
  out->batch_ = std::move(batch);
  out->codebook_ = std::move(codebook);
  out->num_bits_ = num_bits;
  out->num_sub_vectors_ = num_sub_vectors;
  out->dimension_ = dimension;
  out->metric_type_ = metric_type;
  return out;
}

std::span<const std::uint64_t> ProductQuantizationStorage::row_ids() const {
  return {row_ids_->raw_values(), static_cast<std::size_t>(row_ids_->length())};
}

std::span<const std::uint8_t> ProductQuantizationStorage::pq_codes() const {
  return {pq_code_->raw_values(), static_cast<std::size_t>(pq_code_->length())};
}

Result<std::unique_ptr<graph::storage::DistCalculator>> ProductQuantizationStorage::dist_calculator(
    std::span<const float> query) const {
  // Dot is refused here and not in make, so a Dot storage can still be built, loaded and written.
  // Other metrics go on to the L2 table.
  if (metric_type_ == DistanceType::Dot) {
    return std::unexpected(Error::not_supported("not implemented: Metric type not supported: Dot"));
  }
  // The table builder is given no dimension of its own, so the query must be matched against the
  // storage before the call.
  if (query.size() != dimension_) {
    return std::unexpected(Error::index(
        fmt::format("query has {} values, expected dimension {}", query.size(), dimension_)));
  }
  const std::span<const float> codebook(codebook_->raw_values(),
                                        static_cast<std::size_t>(codebook_->length()));
  auto table =
      distance::l2_distance_table<arrow::FloatType>(codebook, num_bits_, num_sub_vectors_, query);
  // The calculator owns its table and shares the codes, so it needs neither the query nor this
  // storage to stay alive.
  return std::make_unique<PQDistCalculator>(std::move(table), pq_code_, num_sub_vectors_,
                                            std::size_t{1} << num_bits_, len());
}

Result<void> ProductQuantizationStorage::write_partition(
    vrell_file::writer::FileWriter& writer) const {
  const auto rows = static_cast<std::size_t>(batch_->num_rows());
  // 25000 rows go out as batches of 10240, 10240 and 4520, the minimum trimming the last one. A
  // storage without rows writes nothing and succeeds.
  for (std::size_t at = 0; at < rows; at += kWriteBatchRows) {
    const auto slice =
        batch_->Slice(static_cast<std::int64_t>(at),
                      static_cast<std::int64_t>(std::min(kWriteBatchRows, rows - at)));
    VRELL_TRY(writer.write(std::span(&slice, 1)));
  }
  return {};
}

Result<std::shared_ptr<ProductQuantizationStorage>> ProductQuantizationStorage::load_partition(
    const vrell_file::reader::FileReader& reader, ivf::storage::RowRange range,
    DistanceType metric_type, const ProductQuantizationMetadata& metadata,
    std::shared_ptr<arrow::FloatArray> codebook) {
  std::shared_ptr<arrow::RecordBatch> batch;
  // A range whose start lies past its end is treated as empty too, not as an error.
  if (range.first >= range.second) {
    // No file batch overlaps an empty range; an empty partition is an empty storage.
    const auto schema = reader.schema().to_arrow();
    // The empty batch keeps the file's schema, so make still finds both columns and checks them as
    // for a filled partition.
    auto empty = arrow::RecordBatch::MakeEmpty(schema);
    if (!empty.ok()) return std::unexpected(Error::arrow_from(empty.status()));
    batch = std::move(*empty);
  } else {
    // Passing the reader's whole schema reads every column, including the two that make looks up.
    VRELL_ASSIGN_OR_RETURN(batch, reader.read_range(range.first, range.second, reader.schema()));
  }
  return make(std::move(codebook), std::move(batch), metadata.num_bits,
              static_cast<std::size_t>(metadata.num_sub_vectors),
              static_cast<std::size_t>(metadata.dimension), metric_type);
}

}  // namespace vrell_index::vector::pq::storage
