// IvfProductQuantizationStorage: opening an auxiliary file and loading its partitions.
#include <fmt/format.h>

#include "vrell_index/pb.hpp"
#include "vrell_index/vector/pq/storage.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_index::vector::pq::storage {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// Reads the tensor stored at codebook_position and flattens its rows into one float array. The
// number of values is not checked here; open leaves that to ProductQuantizationStorage::make.
Result<std::shared_ptr<arrow::FloatArray>> read_codebook(
    const vrell_file::reader::FileReader& reader, const ProductQuantizationMetadata& metadata) {
  VRELL_ASSIGN_OR_RETURN(const auto tensor,
                         vrell_io::utils::read_message<pb::Tensor>(reader.object_reader(),
                                                                   metadata.codebook_position));
  VRELL_ASSIGN_OR_RETURN(const auto lists, pb::fixed_size_list_from(tensor));
  const auto& values = lists->values();
  // Tested before the unchecked cast below, which would otherwise reinterpret values of another
  // width as floats.
  if (values->type_id() != arrow::Type::FLOAT) {
    return std::unexpected(
        Error::index("PQ codebook is not of type Float32: " + values->type()->ToString()));
  }
  // As with the code column, the child values do not follow the list array's offset. Without an
  // offset, 256 lists of 16 values give the range from 0 with 4096 values.
  const auto first = static_cast<std::int64_t>(lists->offset()) * lists->list_type()->list_size();
  return std::static_pointer_cast<arrow::FloatArray>(
      values->Slice(first, lists->length() * lists->list_type()->list_size()));
}

}  // namespace

// The checks run from the index metadata through the partition layout to the codebook, and the
// first failure ends the opening. The reader is taken by value and borrowed by each step until the
// result takes it over.
Result<IvfProductQuantizationStorage> IvfProductQuantizationStorage::open(
    vrell_file::reader::FileReader reader) {
  const auto& schema_metadata = reader.schema().metadata;
  VRELL_ASSIGN_OR_RETURN(const auto index_metadata, read_auxiliary_index_metadata(schema_metadata));
  const auto metric_type = vrell_linalg::distance::try_from(index_metadata.distance_type);
  if (!metric_type) return std::unexpected(Error::arrow_from(metric_type.error()));
  VRELL_ASSIGN_OR_RETURN(auto ivf, ivf::storage::IvfData::load(reader));
  // Only a layout that reaches past the file is refused: partitions summing to 900 rows open in a
  // file of 1000, those summing to 1100 do not.
  if (ivf.total_rows() > reader.len()) {
    return std::unexpected(Error::index(fmt::format(
        "partition lengths sum to {} rows, but the file has {}", ivf.total_rows(), reader.len())));
  }
  VRELL_ASSIGN_OR_RETURN(const auto metadata, load_pq_metadata(schema_metadata));
  VRELL_ASSIGN_OR_RETURN(auto codebook, read_codebook(reader, metadata));
  // Sizes and codebook are checked here once, so a damaged file fails to open rather than on
  // every partition.
  const auto empty = arrow::RecordBatch::MakeEmpty(reader.schema().to_arrow());
  if (!empty.ok()) return std::unexpected(Error::arrow_from(empty.status()));
  // The storage built here is thrown away; only its checks matter. The zero-row batch carries the
  // file's schema, so a missing column or a wrong code-list size also shows up now. The codebook
  // is passed as a shared pointer copy because the result below still needs it.
  VRELL_TRY(ProductQuantizationStorage::make(
      codebook, *empty, metadata.num_bits, static_cast<std::size_t>(metadata.num_sub_vectors),
      static_cast<std::size_t>(metadata.dimension), *metric_type));
  // The reader moves to shared ownership only now that nothing else in this function reads from
  // it, which lets copies of the result use one reader.
  return IvfProductQuantizationStorage(
      std::make_shared<const vrell_file::reader::FileReader>(std::move(reader)), std::move(ivf),
      std::move(codebook), metadata, *metric_type);
}

Result<std::shared_ptr<ProductQuantizationStorage>> IvfProductQuantizationStorage::load_partition(
    std::size_t p) const {
  // An error from row_range is returned before any read of the file. Each loaded partition shares
  // the one codebook held here.
  VRELL_ASSIGN_OR_RETURN(const auto range, ivf_.row_range(p));
  return ProductQuantizationStorage::load_partition(*reader_, range, metric_type_, metadata_,
                                                    codebook_);
}

}  // namespace vrell_index::vector::pq::storage
